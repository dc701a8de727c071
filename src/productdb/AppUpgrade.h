#pragma once

#include "util/InUseLock.h"

#include <QString>

#include <functional>

namespace sqlite {
class Database;
}

// Brings the product, reader and recordings databases to the application's
// schema version at start-up, before anything else opens them. Each database is upgraded on a working copy
// ("<name>_copy.<ext>" beside the live file) that replaces the live file
// only when every statement succeeded; the schema version is the file's
// PRAGMA user_version. One object per start: create, updateDatabaseSchema(),
// discard.
class AppUpgrade
{
public:
    // The application's database version text; 2000 as a number.
    static constexpr const char *kApplicationDatabaseVersion = "2.00.0";
    // How long a start waits for another start's upgrade of the same
    // databases before it tells the user (it goes on waiting).
    static constexpr qint64 kOtherUpgradeWaitBeforeAlertMs = 20000;

    // ---- state of one run ----
    QString tavrixDBFilePath;       // working path of the product database
    QString javaScriptDBFilePath;   // working path of the reader database
    QString annotationDBFilePath;   // working path of the recordings database
    bool logoutUser = false;        // no database needing an upgrade found yet
    bool isOperationSuccessful = false;
    bool shouldRequireAppUpgrade = false;
    bool isDelayRequired = false;   // the first older database had a version above 2

    // The whole run: product, then reader, then recordings database; a
    // failure ends the chain. When a database needed an upgrade, the loader
    // is shown over the main window and the user is signed out with
    // isDelayRequired as the app-updating flag.
    void updateDatabaseSchema();
    // The same in two halves: the database work, on any one thread, then
    // the loader over the main window (when there is one) and the sign-out,
    // on the main thread.
    void upgradeDatabases();
    void finishOnMainThread();

    // Prepare the working copy (or, for a missing live file, seed it and work
    // on it directly). False when no working path could be set.
    bool copyDatabaseTavrix();
    bool copyDatabaseJavaScript();
    bool copyDatabaseAnnotationFilesData();

    // The version steps. False when a statement failed; the live file is
    // then left as it was and no version is written, except the reader
    // database's, which takes the application's version all the same.
    bool updateDatabaseTavrix(qint64 appVersion);
    bool updateDatabaseJavaScript(qint64 appVersion);
    bool updateDatabaseAnnotationFilesData(qint64 appVersion);

    // The owner columns of the learning statements (Login_ID, Tenant_ID)
    // came without a new schema version: a reader database at or below the
    // application's version that lacks them gets them in place. Adding a
    // nullable column rewrites no row, and the reads name their columns.
    // False when a column could not be added (the upgrade goes on).
    static bool addStatementOwnerColumns(const QString &path, qint64 appVersion);

    // Rebuilds Products with the 2.0 columns and defaults in one
    // transaction. A failure before the old table is dropped skips the rest
    // and commits; one after it (making or refilling the new table) rolls
    // everything back so no row is lost, and only then is the answer false
    // (the step fails and the next start tries again).
    bool updateProductsTableForTavrix2_0Update();

    // ---- version and probes on a caller's connection ----
    // The stored version, 0 when it cannot be read.
    static qint64 queryDatabaseVersion(sqlite::Database &database);
    static bool updateDatabaseVersion(sqlite::Database &database, qint64 version);
    static bool updateDataBaseOnPath(const QString &path, qint64 version);
    // Runs one statement that returns no row; true when it completed.
    static bool executeQuery(const QString &query, sqlite::Database &database);
    // True when the column (or its whole table) is absent.
    static bool validateColumn(const QString &column, const QString &table, sqlite::Database &database);
    // True when the table exists.
    static bool validateTableName(const QString &table, sqlite::Database &database);

private:
    using VersionCases = std::function<bool(sqlite::Database &, qint64 storedVersion)>;

    InUseLock workingCopyInUse; // the working copy of the step under way
    InUseLock liveInUse;        // the live file's folder, for as long as the step may replace the file

    bool prepareWorkingCopy(const QString &folder, const QString &name, const QString &extension,
                            const std::function<QString()> &fallback, QString &workingPath);
    bool runStep(const QString &workingPath, const QString &livePath, const char *equalText, qint64 appVersion,
                 bool zeroMeansFirstRecordingsVersion, const VersionCases &cases);
    bool productCases(sqlite::Database &database, qint64 storedVersion);
    bool readerCases(sqlite::Database &database, qint64 storedVersion);
    bool recordingsCases(sqlite::Database &database, qint64 storedVersion);
};
