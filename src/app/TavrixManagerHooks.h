/*
 * Gathers what other subsystems plug into the store: a list of named sign-out steps, and one Hook
 * slot for each operation supplied from outside.
 */
#pragma once

// Private to the store's implementation files.

#include "app/TavrixManager.h"
#include "util/Hook.h"

#include <vector>

// The store holds this through a unique_ptr to a forward declaration, so its destructor must be
// defined where this header is included.
struct TavrixManager::Hooks
{
    struct Step
    {
        SignOutStage stage;
        QString name;
        std::function<void()> run;
    };

    std::mutex mutex;
    // A vector keeps the order of adding, which decides between steps of one stage.
    std::vector<Step> signOutSteps;
    Hook<int()> ssoLoginType{"TavrixManager single-sign-on login type"};
    Hook<void(bool)> autoLogin{"TavrixManager automatic sign-in"};
    Hook<void(std::function<void(bool)>)> moveReaderToAppPath{"TavrixManager reader engine install"};
    Hook<void(std::function<void(bool)>)> setReaderVersionInDB{"TavrixManager reader engine version record"};
    Hook<void()> initDatabaseInstanceThroughJavaScript{"TavrixManager reader database page"};
    Hook<void()> updateAppsDatabaseVersionsSchema{"TavrixManager reader database schema update"};
    Hook<void(bool)> initiateReaderUpdateProcess{"TavrixManager reader engine update"};
    Hook<void()> learningStatementUpload{"TavrixManager learning-statement upload"};
    Hook<void()> syncAndGetReaderData{"TavrixManager reader-data sync before a launch"};
    Hook<void(std::function<void(bool)>)> syncReaderDataOnly{"TavrixManager reader-data upload"};
};
