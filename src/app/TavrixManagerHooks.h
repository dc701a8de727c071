#pragma once

// Private to the store's implementation files.

#include "app/TavrixManager.h"

#include <vector>

struct TavrixManager::Hooks
{
    struct Step
    {
        SignOutStage stage;
        QString name;
        std::function<void()> run;
    };

    std::mutex mutex;
    std::vector<Step> signOutSteps;
    std::function<int()> ssoLoginType;
    std::function<void(bool)> autoLogin;
    ReaderEngineOperations readerEngine;
    std::function<void()> learningStatementUpload;
    ReaderDataSync readerDataSync;
};
