/*
 * Brings three SQLite databases (the product, reader and recordings databases) to the
 * application's schema version, one after another; a step that reports failure stops the ones
 * after it. Each step locks the live file's folder, alters a copy, stamps the new version into it
 * and renames it over the live file; where no live file exists, it works on the file a fallback
 * names. The schema changes are tables of data that CaseRunner walks from the stored version.
 * Paths, locks and sign-out flags are members handed from the copy half of a step to its update
 * half, so upgradeDatabases() must run before finishOnMainThread().
 */
#include "productdb/AppUpgrade.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/ProductIndexes.h"
#include "productdb/Sqlite.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;

namespace {

// ---- the version cases as data ----

struct UpgradeStep
{
    // Column and Table steps look at the schema first and run only where something is absent, so
    // repeating them does no harm. LogOnly and ProductsRebuild check nothing and therefore depend
    // on the stored version alone.
    enum Kind { Column, Table, LogOnly, ProductsRebuild };
    Kind kind;
    const char *table = nullptr;    // Column: its table; Table: the table
    const char *column = nullptr;   // Column only
    const char *statement = nullptr;
    // Logged when the statement fails. It stays null for LogOnly and ProductsRebuild, which never
    // reach the code that prints it.
    const char *failureText = nullptr;
};

// One stage of the schema's growth. A database stamped with one of the versions starts here and
// goes on through the later entries.
struct UpgradeEntry
{
    // The place in the list decides the order, not the number: 114 shares an entry with 1140 and
    // so comes after 1132. The search takes the first entry that matches, so a version belongs in
    // one entry only.
    std::vector<qint64> versions;
    std::vector<UpgradeStep> steps;
};

// Fills UpgradeStep by position, so the arguments must follow the order of its fields. Only the
// pointers are kept, which is why string literals are passed.
UpgradeStep column(const char *table, const char *name, const char *statement, const char *failure)
{
    return {UpgradeStep::Column, table, name, statement, failure};
}

// Leaves the column null, since a Table step is decided by whether the table exists.
UpgradeStep table(const char *name, const char *statement, const char *failure)
{
    return {UpgradeStep::Table, name, nullptr, statement, failure};
}

// Failure texts that several steps of one entry share; they are log output and do not influence
// the upgrade.
const char *const kCase181 = "Case:181--Tavrix Database update process has not been comeleted successfully.";
const char *const kCase190 = "Case:190--Tavrix Database update process has not been comeleted successfully.";
const char *const kCase1110 = "Case:1110--Tavrix Database update process has not been comeleted successfully.";
const char *const kCase1160 = "Case:1160--Kestovine Database update process has not been comeleted successfully.";
const char *const kCase1181 = "Case:1180-1171--Kestovine Database update process has not been comeleted successfully.";
const char *const kCase3Reader = "Case:3--JavaScript Database update process has not been comeleted successfully.";

// The order carries a dependency. The rebuild at 114 copies columns by name, among them
// ProductOrder, keywords and isAvlToTeachers, so the entries that add those come before it. It
// also recreates Products without thumbnailVersion, launchToolId, folder and the like, so the
// entries that add those must stay after it.
const std::vector<UpgradeEntry> &productEntries()
{
    // Built on the first call and kept until the program ends; CaseRunner holds only a reference
    // to it.
    static const std::vector<UpgradeEntry> entries{
        {{1, 2},
         {column("Products", "ProductOrder", "ALTER TABLE Products ADD COLUMN ProductOrder INTEGER DEFAULT 0",
                 "Case:2--Tavrix Database update process has not been comeleted successfully.")}},
        {{3, 180, 181},
         {column("Products", "ContentVersion", "ALTER TABLE Products ADD COLUMN ContentVersion TEXT DEFAULT NULL", kCase181),
          column("Products", "NewContentVersion", "ALTER TABLE Products ADD COLUMN NewContentVersion TEXT DEFAULT NULL", kCase181),
          column("Products", "ForceUpdate", "ALTER TABLE Products ADD COLUMN ForceUpdate TEXT DEFAULT 0", kCase181)}},
        {{190},
         {column("Products", "description", "ALTER TABLE Products ADD COLUMN description TEXT DEFAULT ''", kCase190),
          column("Products", "keywords", "ALTER TABLE Products ADD COLUMN keywords TEXT DEFAULT ''", kCase190),
          table("ProductFilters",
                "CREATE TABLE ProductFilters (ProductId TEXT DEFAULT '', grade TEXT DEFAULT '', subjects TEXT DEFAULT '', "
                "readinglevel TEXT DEFAULT '', theme TEXT DEFAULT '', dralevel TEXT DEFAULT '', readingearly TEXT DEFAULT '', "
                "readingguided TEXT DEFAULT '', contentgroup TEXT DEFAULT '', popularcat TEXT DEFAULT '')",
                "Case:190--Tavrix Database:ProductFilters Table update process has not been comeleted successfully.")}},
        {{1110},
         {column("User_Notifications", "EntityObjectID", "ALTER TABLE User_Notifications ADD COLUMN EntityObjectID TEXT DEFAULT ''", kCase1110),
          column("User_Notifications", "NotificationMessage",
                 "ALTER TABLE User_Notifications ADD COLUMN NotificationMessage TEXT DEFAULT ''", kCase1110),
          column("Reader_Types", "Reader_Version_Update", "ALTER TABLE Reader_Types ADD COLUMN Reader_Version_Update TEXT DEFAULT ''",
                 kCase1110),
          column("Products", "ReaderThemeId", "ALTER TABLE Products ADD COLUMN ReaderThemeId TEXT DEFAULT NULL", kCase1110),
          column("Products", "ReaderThemeVersion", "ALTER TABLE Products ADD COLUMN ReaderThemeVersion TEXT DEFAULT NULL", kCase1110),
          table("ReaderTheme", "CREATE TABLE ReaderTheme (ReaderThemeId TEXT DEFAULT '', ReaderThemeVersion TEXT DEFAULT '')",
                "Case:1110--Tavrix Database:ReaderTheme Table Creation process has not been comeleted successfully.")}},
        {{1111}, {{UpgradeStep::LogOnly}}},
        {{1120}, {{UpgradeStep::LogOnly}}},
        {{1121, 1130, 1131, 1132},
         {column("Products", "isAvlToTeachers", "ALTER TABLE Products ADD COLUMN isAvlToTeachers TEXT DEFAULT 0",
                 "Case:1132--Tavrix Database update process has not been comeleted successfully.")}},
        {{114, 1140, 1141, 1142}, {{UpgradeStep::ProductsRebuild}}},
        {{1150},
         {column("Products", "thumbnailVersion", "ALTER TABLE Products ADD COLUMN thumbnailVersion TEXT DEFAULT NULL",
                 "Case:1150--Kestovine Database update process has not been comeleted successfully.")}},
        {{1160},
         {column("Products", "launchToolId", "ALTER TABLE Products ADD COLUMN launchToolId TEXT DEFAULT ''", kCase1160),
          column("Products", "launchToolType", "ALTER TABLE Products ADD COLUMN launchToolType TEXT DEFAULT ''", kCase1160),
          column("ProductFilters", "productmetalanguage", "ALTER TABLE ProductFilters ADD COLUMN productmetalanguage TEXT DEFAULT NULL",
                 "Case:1116--Kestovine Database update process has not been comeleted successfully.")}},
        {{1170, 1171},
         {column("ProductFilters", "productmetapublisher", "ALTER TABLE ProductFilters ADD COLUMN productmetapublisher TEXT DEFAULT NULL",
                 "Case:1170-1171--Kestovine Database update process has not been comeleted successfully.")}},
        {{1181},
         {column("Products", "folder", "ALTER TABLE Products ADD COLUMN folder TEXT DEFAULT NULL", kCase1181),
          column("Products", "parent", "ALTER TABLE Products ADD COLUMN parent TEXT DEFAULT NULL", kCase1181)}},
    };
    return entries;
}

// With its single entry, a stored version outside 1 to 3, such as 190, finds no start and gets the
// same five columns through the completing pass. Either way they are added only where absent.
const std::vector<UpgradeEntry> &readerEntries()
{
    static const std::vector<UpgradeEntry> entries{
        {{1, 2, 3},
         {column("AssignmentDetails", "DueStatus", "ALTER TABLE AssignmentDetails ADD COLUMN DueStatus TEXT DEFAULT 0", kCase3Reader),
          column("AssignmentDetails", "TeacherProfileImageAdded",
                 "ALTER TABLE AssignmentDetails ADD COLUMN TeacherProfileImageAdded TEXT DEFAULT null", kCase3Reader),
          column("AssignmentDetails", "TeacherProfileImagePath",
                 "ALTER TABLE AssignmentDetails ADD COLUMN TeacherProfileImagePath TEXT DEFAULT null", kCase3Reader),
          column("AssignmentDetails", "TeacherFirstName", "ALTER TABLE AssignmentDetails ADD COLUMN TeacherFirstName TEXT DEFAULT null",
                 kCase3Reader),
          column("AssignmentDetails", "TeacherUserName", "ALTER TABLE AssignmentDetails ADD COLUMN TeacherUserName TEXT DEFAULT null",
                 kCase3Reader)}},
    };
    return entries;
}

// Stands in for a stored version of 0 in the recordings database. It has to stay in the version
// list below so that such a file finds its entry.
constexpr qint64 kFirstRecordingsVersion = 182;

// The primary key allows one row for each combination of user, product, object and hot spot. A
// database with a version not listed here still gets the table, because the completing pass checks
// for it too.
const std::vector<UpgradeEntry> &recordingsEntries()
{
    static const std::vector<UpgradeEntry> entries{
        {{1, 2, 180, 181, kFirstRecordingsVersion, 190},
         {table("AnnotationFilesDataTeacherSubmission",
                "CREATE TABLE IF NOT EXISTS AnnotationFilesDataTeacherSubmission (userID TEXT NOT NULL, productID\tTEXT NOT NULL, "
                "hotSpotID TEXT NOT NULL, transactionID TEXT, objectID TEXT NOT NULL, pageTitle TEXT NOT NULL, fileDownloadPath TEXT, "
                "fileLocalPath TEXT, fileChecksum TEXT, actionType TEXT, resourceStatus TEXT, isDirty TEXT NOT NULL DEFAULT FALSE, "
                "resourceTitle TEXT, resourceDescription TEXT, resourceDuration TEXT, visibilityToTeacher TEXT, "
                "resourceRecordingDataType TEXT, resourceRecordingType TEXT, resourceType TEXT, "
                "PRIMARY KEY(userID,productID,objectID,hotSpotID))",
                "Case:1110--AnnotationFilesData Database:AnnotationFilesDataTeacherSubmission Table Creation process has not been "
                "comeleted successfully.")}},
    };
    return entries;
}

// Runs the entries for a stored version: the entry that lists the version
// and every entry after it, in order. Entries before it, or all entries
// for a version that none lists, are then checked too, so that a database
// stamped with a skipped version still reaches the current schema. A column
// is added only to a table that exists: a missing table (nothing creates
// the reader's AssignmentDetails in an existing file) would fail the same
// way at every start.
class CaseRunner
{
public:
    // Keeps references to the database and the entries, so both must outlive the runner. The
    // callers create it as a temporary and call run() in the same expression.
    CaseRunner(Database &db, const std::vector<UpgradeEntry> &entries, std::function<bool()> rebuild)
        : m_db(db)
        , m_entries(entries)
        , m_rebuild(std::move(rebuild))
    {
    }

    // Returns false if a statement or the rebuild failed, but does not stop there: the remaining
    // steps still run, and the caller decides what happens to the file. Example for the products:
    // 1150 is found at index 8, so entries 8 to 11 run first, then 0 to 7 are checked.
    bool run(qint64 storedVersion)
    {
        // -1 means that no entry lists the version; a start of 0 is a real match, hence the
        // comparisons with zero.
        int start = -1;
        for (int i = 0; i < int(m_entries.size()) && start < 0; ++i) {
            for (const qint64 version : m_entries[std::size_t(i)].versions) {
                if (version == storedVersion)
                    start = i;
            }
        }
        if (start >= 0) {
            for (std::size_t i = std::size_t(start); i < m_entries.size(); ++i) {
                for (const UpgradeStep &step : m_entries[i].steps)
                    runStep(step, false);
            }
        }
        // How many leading entries the second pass covers: those before the start, or the whole
        // list without a start. A product database with version 0 thus has all 12 entries checked
        // and none run as its own.
        const std::size_t checked = start >= 0 ? std::size_t(start) : m_entries.size();
        for (std::size_t i = 0; i < checked; ++i) {
            for (const UpgradeStep &step : m_entries[i].steps)
                runStep(step, true);
        }
        return m_result;
    }

private:
    // `completing` is true for entries outside the stored version's own path. Column and Table
    // steps behave the same in both passes; the log line and the rebuild belong to the first pass
    // only.
    void runStep(const UpgradeStep &step, bool completing)
    {
        switch (step.kind) {
        case UpgradeStep::LogOnly:
            if (!completing)
                qInfo().noquote() << "Updates are not available.";
            return;
        case UpgradeStep::ProductsRebuild:
            // Not run while completing: a database past this version may already have columns such
            // as thumbnailVersion, which the rebuilt table lacks, and their contents would be
            // lost.
            if (!completing && !m_rebuild())
                m_result = false;
            return;
        case UpgradeStep::Table:
            if (AppUpgrade::validateTableName(QLatin1String(step.table), m_db))
                return;
            break;
        case UpgradeStep::Column:
            // validateColumn() answers true when the column is absent, and also when the whole
            // table is, so the table needs its own check. A table made by an earlier step of the
            // same run counts as existing.
            if (!AppUpgrade::validateColumn(QLatin1String(step.column), QLatin1String(step.table), m_db)
                || !AppUpgrade::validateTableName(QLatin1String(step.table), m_db))
                return;
            break;
        }
        // Each statement takes effect by itself, as the runner opens no transaction. What keeps a
        // half-altered schema away from the live file is that the caller discards the working copy
        // when the result is false.
        if (!AppUpgrade::executeQuery(QLatin1String(step.statement), m_db)) {
            qWarning().noquote() << step.failureText;
            m_result = false;
        }
        // The new text column takes each engine's numeric version.
        if (step.kind == UpgradeStep::Column && qstrcmp(step.column, "Reader_Version_Update") == 0)
            DatabaseConnect::updateReaderVersionColumn(QStringLiteral("Reader_Version_Update"), m_db);
    }

    Database &m_db;
    const std::vector<UpgradeEntry> &m_entries;
    std::function<bool()> m_rebuild;
    // Only ever goes from true to false, so a runner is good for one run().
    bool m_result = true;
};

// The rebuild of Products, statement by statement with its log texts.
struct RebuildStatement
{
    const char *sql;
    const char *success;
    const char *failure;
};

// Shared by the temporary and the new table because the refill uses SELECT *, which matches
// columns by position. The SELECT that fills the backup names the same 28 columns in the same
// order; a column added, removed or moved here must change there too.
#define PRODUCTS_2_0_COLUMNS                                                                                                     \
    "ProductId TEXT DEFAULT '', ProductType TEXT DEFAULT '', RenderMetaData TEXT DEFAULT '', Title TEXT DEFAULT '', "          \
    "ISBN13 TEXT DEFAULT '', ReadingLevel TEXT DEFAULT '', GridThumbnailPath TEXT DEFAULT '', ListThumbnailPath TEXT DEFAULT '', " \
    "isThumbnailDownloaded TEXT DEFAULT '', isProductDownloaded TEXT DEFAULT '', ProductServerPath TEXT DEFAULT '', "          \
    "Downloaded TEXT DEFAULT '', TotalSize TEXT DEFAULT '', Author TEXT DEFAULT '', isArchived TEXT DEFAULT '', "               \
    "TotalContent TEXT DEFAULT '', ModifiedDate DATE, ReadingLevelAsDigit INTEGER DEFAULT 0, isProductExtracted TEXT DEFAULT '', " \
    "ProductOrder INTEGER DEFAULT 0, ContentVersion TEXT DEFAULT '', NewContentVersion TEXT DEFAULT '', ForceUpdate TEXT DEFAULT '', " \
    "description TEXT DEFAULT '', keywords TEXT DEFAULT '', ReaderThemeId TEXT DEFAULT '', ReaderThemeVersion TEXT DEFAULT '', " \
    "isAvlToTeachers TEXT DEFAULT ''"

// updateProductsTableForTavrix2_0Update() refers to the create and the refill by index, 3 and 4,
// so inserting or reordering statements means changing those constants. DROP TABLE also takes the
// indexes of Products with it; productCases() asks for them again after the run.
const RebuildStatement kRebuild[] = {
    {"CREATE TEMPORARY TABLE IF NOT EXISTS Products_backup(" PRODUCTS_2_0_COLUMNS ")",
     "CREATE TEMPORARY TABLE update process has been completed successfully.", "Failed to CREATE TEMPORARY TABLE."},
    {"INSERT INTO Products_backup SELECT ProductId, ProductType, RenderMetaData, Title, ISBN13, ReadingLevel, GridThumbnailPath, "
     "ListThumbnailPath, isThumbnailDownloaded, isProductDownloaded, ProductServerPath, Downloaded, TotalSize, Author, isArchived, "
     "TotalContent, ModifiedDate, ReadingLevelAsDigit,isProductExtracted,ProductOrder,ContentVersion,NewContentVersion,ForceUpdate,"
     "description,keywords,ReaderThemeId,ReaderThemeVersion,isAvlToTeachers FROM Products",
     "INSERT IN TEMPORARY TABLE update process has been completed successfully.", "Failed to INSERT IN TEMPORARY TABLE."},
    {"DROP TABLE Products", "DROP Products TABLE update process has been completed successfully.", "Failed to DROP Products TABLE."},
    {"CREATE TABLE IF NOT EXISTS Products(" PRODUCTS_2_0_COLUMNS ")", "CREATE Products TABLE update process has been completed successfully.",
     "Failed to CREATE Products TABLE."},
    {"INSERT INTO Products SELECT * FROM Products_backup", "INSERT IN Products TABLE update process has been completed successfully.",
     "Failed to INSERT IN Products TABLE."},
    {"DROP TABLE Products_backup", "DROP Products_backup TABLE update process has been completed successfully.",
     "Failed to DROP Products_backup TABLE."},
};

#undef PRODUCTS_2_0_COLUMNS

// Returns 0 both for a file that was never stamped, SQLite's default, and for one that cannot be
// read; `readable` tells the two apart.
qint64 readVersion(Database &db, bool *readable)
{
    Statement pragma(db, QStringLiteral("PRAGMA user_version"));
    // SQLite reads a file only when it first needs it, so a file that is no database can open
    // without an error and fail here.
    if (!pragma.isPrepared()) {
        qWarning().noquote() << QStringLiteral("ERROR Preparing: , %1").arg(db.errorMessage());
        *readable = false;
        return 0;
    }
    *readable = true;
    return pragma.next() ? qint64(pragma.intValue(0)) : 0;
}

} // namespace

// ============================================================ driver

void AppUpgrade::updateDatabaseSchema()
{
    // Sets the flags that the next call reads, so the two cannot change places.
    upgradeDatabases();
    finishOnMainThread();
}

void AppUpgrade::upgradeDatabases()
{
    const qint64 appVersion = Utility::versionNumberFromString(QLatin1String(kApplicationDatabaseVersion));
    // Armed once per run and cleared by the first database found to be older, so that one alone
    // decides whether the sign-out is delayed.
    logoutUser = true;

    // From here each stage runs only if the one before reported success. Success includes a
    // database that was skipped because it does not open, is current or is newer; a failed copy, a
    // failed statement or a failed version stamp ends the chain.
    isOperationSuccessful = copyDatabaseTavrix();
    if (isOperationSuccessful)
        isOperationSuccessful = updateDatabaseTavrix(appVersion);
    if (isOperationSuccessful) {
        isOperationSuccessful = copyDatabaseJavaScript();
        if (isOperationSuccessful)
            isOperationSuccessful = updateDatabaseJavaScript(appVersion);
    }
    if (isOperationSuccessful) {
        isOperationSuccessful = copyDatabaseAnnotationFilesData();
        if (isOperationSuccessful)
            isOperationSuccessful = updateDatabaseAnnotationFilesData(appVersion);
    }
}

void AppUpgrade::finishOnMainThread()
{
    // Set as soon as an older database is found, before its statements run, so the sign-out
    // happens even when that upgrade then fails.
    if (shouldRequireAppUpgrade) {
        LoaderOverlay::start(QString(), QString(), LoaderOverlay::Host::Window);
        TavrixManager::singletonInstance()->logOutUserWithUpgrade(isDelayRequired);
        // Cleared so that a second call does not sign the user out again.
        shouldRequireAppUpgrade = false;
    }
}

// ============================================================ working copies

namespace {

// Locks the folder of the live database `livePath` for an upgrade of it
// (the file itself is never locked: closing a descriptor of it would drop
// the locks this process's connections hold). An upgrade of another process
// on the same folder holds it for its whole step: this one waits for it and
// then finds the database as that one left it, never touching its copy.
// A hung one keeps this start waiting for good: past a bound the user is
// told, once per run, what holds it and what they can do; the wait goes on.
InUseLock lockForUpgrade(const QString &folder, const QString &livePath)
{
    InUseLock lock = InUseLock::tryTake(folder);
    // errno has to be read straight after the attempt. EWOULDBLOCK means another holder, which is
    // worth waiting for; after any other error the unheld lock goes back, and the caller logs it
    // and carries on without one.
    if (lock.held() || errno != EWOULDBLOCK)
        return lock;
    // Shared with the timer's callback, which may still run while or after this function returns;
    // a plain local could be gone by then.
    auto waiting = std::make_shared<std::atomic<bool>>(true);
    const Scheduler::TimerId tell = Scheduler::shared().after(AppUpgrade::kOtherUpgradeWaitBeforeAlertMs, [waiting, livePath] {
        static bool told = false;
        // The order matters: the flag is tested first, so a timer that fires after the wait has
        // ended does not use up the one alert of this run.
        if (!*waiting || std::exchange(told, true))
            return;
        qWarning().noquote() << QStringLiteral("Another start holds the data folder: its upgrade of %1 has not ended after %2 s; this start waits for it")
                                    .arg(livePath)
                                    .arg(AppUpgrade::kOtherUpgradeWaitBeforeAlertMs / 1000);
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QStringLiteral("ID_START_UPGRADE_WAIT_MSG")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    });
    qInfo().noquote() << QStringLiteral("Waiting for the upgrade of %1 that another start runs").arg(livePath);
    // Blocks until the other holder lets go, with no limit of its own; the timer only informs.
    lock = InUseLock::take(folder);
    *waiting = false;
    Scheduler::shared().cancel(tell);
    return lock;
}

} // namespace

// Sets `workingPath` to the copy, or to what `fallback` returns when there is no live file; false
// means there is nothing to work on. After a successful copy the lock members stay taken on
// purpose: runStep() releases them once the copy has replaced the live file or been thrown away.
bool AppUpgrade::prepareWorkingCopy(const QString &folder, const QString &name, const QString &extension,
                                    const std::function<QString()> &fallback, QString &workingPath)
{
    const QString livePath = DatabaseFiles::fileIn(folder, name, extension);
    if (folder.isEmpty() || !QFileInfo::exists(livePath)) {
        // Only a null string counts as failure here. The fallback path takes no lock and makes no
        // copy, so runStep() normally alters that file in place.
        const QString seeded = fallback();
        if (seeded.isNull())
            return false;
        workingPath = seeded;
        return true;
    }
    liveInUse = lockForUpgrade(folder, livePath);
    // Not a reason to stop: the upgrade goes on without the protection, and only the log tells.
    if (!liveInUse.held())
        qWarning().noquote() << QStringLiteral("The folder of %1 could not be locked for its upgrade (%2): another start's upgrade is not kept out")
                                    .arg(livePath, QString::fromLocal8Bit(std::strerror(errno)));
    // The copy must hold the whole database: finish what a crashed process
    // left in a journal or write-ahead log first. No connection may stay on
    // a file that the finished copy will replace.
    DatabaseConnect::releaseKeptConnections();
    sqlite::settleFile(livePath);
    const QString copyPath = DatabaseFiles::copyFileIn(folder, name, extension);
    // A stale journal beside an old copy would be applied to the new one.
    DatabaseFiles::removeWithCompanions(copyPath);
    QString error;
    // Locked from its making on, while the step works on it: a second
    // start's sweep leaves it.
    if (!DatabaseFiles::copyWholeLocked(livePath, copyPath, workingCopyInUse, &error)) {
        DatabaseFiles::logCopyFailure(error);
        // runStep() will not be reached for this database, so the folder has to be released here
        // or other starts would keep waiting.
        liveInUse.release();
        return false;
    }
    // Assigned only after the copy is complete, so a failure leaves the member as it was.
    workingPath = copyPath;
    return true;
}

// The path it stores is read twice: by updateDatabaseTavrix() and by the Products rebuild, which
// opens the same file again.
bool AppUpgrade::copyDatabaseTavrix()
{
    return prepareWorkingCopy(TavrixManager::singletonInstance()->dataDownloadPath(), QStringLiteral("Tavrix"), QStringLiteral("sqlite"),
                              &DatabaseConnect::connectToDatabase, tavrixDBFilePath);
}

bool AppUpgrade::copyDatabaseJavaScript()
{
    return prepareWorkingCopy(TavrixManager::singletonInstance()->readerDataPath(), QStringLiteral("0000000000000001"),
                              QStringLiteral("db"), &DatabaseReaderConnect::connectToDatabase, javaScriptDBFilePath);
}

bool AppUpgrade::copyDatabaseAnnotationFilesData()
{
    return prepareWorkingCopy(TavrixManager::singletonInstance()->dataDownloadPath(), QStringLiteral("AnnotationFilesData"),
                              QStringLiteral("db"), &DatabaseAnnotationFilesConnect::connectToDatabase, annotationDBFilePath);
}

// ============================================================ step frame

bool AppUpgrade::runStep(const QString &workingPath, const QString &livePath, const char *equalText, qint64 appVersion,
                         bool zeroMeansFirstRecordingsVersion, const VersionCases &cases)
{
    // Declared before the guard below, so the guard still finds it alive when the function
    // returns.
    Database db;
    // A working copy that does not become the live file goes at the end of
    // the step, with its journals: nothing reads it again.
    const bool workingOnCopy = workingPath.contains(QLatin1String("_copy")) && workingPath != livePath;
    // Covers each early return: it closes the connection before deleting the file under it, and
    // gives both locks back. It is dismissed only after the copy has been renamed, when there is
    // nothing left to delete.
    auto discardCopy = qScopeGuard([&] {
        db.close();
        if (workingOnCopy)
            DatabaseFiles::removeWithCompanions(workingPath);
        workingCopyInUse.release();
        liveInUse.release();
    });
    // Reported as success so that the databases after this one still get their turn.
    if (!db.open(workingPath, OpenMode::ReadWrite))
        return true;
    bool readable = false;
    qint64 storedVersion = readVersion(db, &readable);
    // A file that is not a database counts like one that does not open.
    if (!readable)
        return true;
    // Without this a 0 would match no entry and would also count as "not above 2" for the delay
    // below. With it, an unstamped recordings database is treated as 182.
    if (storedVersion == 0 && zeroMeansFirstRecordingsVersion)
        storedVersion = kFirstRecordingsVersion;

    // Written by a newer application: the user is told, the live file stays untouched, and the
    // remaining databases are still handled.
    if (storedVersion > appVersion) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QStringLiteral("ID_ERROR_REINSTALL")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        qWarning().noquote() << QStringLiteral("Database Path For Another Application = %1").arg(workingPath);
        return true;
    }
    if (storedVersion == appVersion) {
        qInfo().noquote() << equalText;
        return true;
    }

    if (logoutUser) {
        // Only versions above 2 ask for the delay: a stored 2 gives false, 190 gives true.
        isDelayRequired = storedVersion > 2;
        shouldRequireAppUpgrade = true;
        logoutUser = false;
    }
    // Returning here lets the guard drop the copy. The live file keeps its old version, so the
    // next start begins this step again unless the caller stamps the file itself.
    if (!cases(db, storedVersion))
        return false;
    // Only a database whose every statement succeeded carries the new version.
    if (!updateDatabaseVersion(db, appVersion)) {
        qWarning().noquote() << QStringLiteral("Could not write the schema version of %1: %2").arg(workingPath, db.errorMessage());
        return false;
    }
    // Closing first folds the write-ahead log into the file that is moved.
    db.close();
    if (workingOnCopy) {
        // The copy lies in the live file's folder, so the rename replaces it in one move and a
        // reader finds either the old or the new database. If it fails, the guard deletes the copy
        // and the live file, still at its old version, is upgraded at the next start.
        if (std::rename(QFile::encodeName(workingPath).constData(), QFile::encodeName(livePath).constData()) != 0)
            qWarning().noquote() << QString::fromLocal8Bit(std::strerror(errno));
        else
            discardCopy.dismiss();
    }
    workingCopyInUse.release();
    liveInUse.release();
    return true;
}

bool AppUpgrade::updateDatabaseTavrix(qint64 appVersion)
{
    // Worked out again because tavrixDBFilePath may name the copy; runStep() compares the two to
    // tell whether there is something to move.
    const QString live = DatabaseFiles::fileIn(TavrixManager::singletonInstance()->dataDownloadPath(), QStringLiteral("Tavrix"),
                                               QStringLiteral("sqlite"));
    return runStep(tavrixDBFilePath, live, "Tavrix Database already updated with latest verison.", appVersion, false,
                   [this](Database &db, qint64 version) { return productCases(db, version); });
}

bool AppUpgrade::updateDatabaseJavaScript(qint64 appVersion)
{
    const QString live = DatabaseFiles::fileIn(TavrixManager::singletonInstance()->readerDataPath(), QStringLiteral("0000000000000001"),
                                               QStringLiteral("db"));
    if (!runStep(javaScriptDBFilePath, live, "Reader Database already updated with latest verison.", appVersion, false,
                 [this](Database &db, qint64 version) { return readerCases(db, version); })) {
        // The live file takes the version all the same: a statement that
        // fails once fails again, and a database left older would sign the
        // user out and hold back the recordings database at every start.
        if (QFileInfo::exists(live))
            updateDataBaseOnPath(live, appVersion);
        // Holds back the recordings database for this start only: the live file stamped above
        // counts as current next time.
        return false;
    }
    // The owner columns are asked for at every start; a failure waits for
    // the next one and stops nothing.
    addStatementOwnerColumns(live, appVersion);
    return true;
}

// Works directly on the live file, without copy or lock. True also covers the cases with nothing
// to do: no file that opens, a newer version or no such table. False means that an ALTER failed.
bool AppUpgrade::addStatementOwnerColumns(const QString &path, qint64 appVersion)
{
    Database db;
    if (!db.open(path, OpenMode::ReadWrite))
        return true;
    bool readable = false;
    // readVersion() has to be the left operand, since it sets `readable`. An unreadable file gives
    // 0, passes the comparison and is caught by the second test.
    if (readVersion(db, &readable) > appVersion || !readable)
        return true;
    const QString table = QStringLiteral("ProductTinCanInformation");
    if (!validateTableName(table, db))
        return true;
    // Each column is checked separately, so if the first was added and the second failed, the next
    // start adds only the second.
    for (const char *column : {"Login_ID", "Tenant_ID"}) {
        if (!validateColumn(QLatin1String(column), table, db))
            continue;
        if (!executeQuery(QStringLiteral("ALTER TABLE ProductTinCanInformation ADD COLUMN %1 TEXT DEFAULT NULL").arg(QLatin1String(column)), db)) {
            qWarning().noquote() << QStringLiteral("Reader Database: the column %1 of ProductTinCanInformation could not be added: %2")
                                        .arg(QLatin1String(column), db.errorMessage());
            return false;
        }
    }
    return true;
}

bool AppUpgrade::updateDatabaseAnnotationFilesData(qint64 appVersion)
{
    // Without a usable path there is no file to open, and unlike a file that fails to open this
    // counts as a failure.
    if (!isStringValid(annotationDBFilePath))
        return false;
    const QString live = DatabaseFiles::fileIn(TavrixManager::singletonInstance()->dataDownloadPath(),
                                               QStringLiteral("AnnotationFilesData"), QStringLiteral("db"));
    // The only step that passes true for the zero rule; in the other two databases a stored 0
    // stays 0 and matches no entry.
    return runStep(annotationDBFilePath, live, "Reader Database already updated with latest verison.", appVersion, true,
                   [this](Database &db, qint64 version) { return recordingsCases(db, version); });
}

bool AppUpgrade::productCases(Database &database, qint64 storedVersion)
{
    // The rebuild is passed as a callback because it needs the path member and a connection of its
    // own, neither of which CaseRunner has.
    const bool result = CaseRunner(database, productEntries(), [this] { return updateProductsTableForTavrix2_0Update(); }).run(storedVersion);
    // A rebuilt or older table has none of the seed's indexes until now.
    productindexes::ensure(database);
    return result;
}

bool AppUpgrade::readerCases(Database &database, qint64 storedVersion)
{
    // The reader's entries hold no ProductsRebuild step, so this callback only fills the
    // parameter.
    return CaseRunner(database, readerEntries(), [] { return true; }).run(storedVersion);
}

bool AppUpgrade::recordingsCases(Database &database, qint64 storedVersion)
{
    return CaseRunner(database, recordingsEntries(), [] { return true; }).run(storedVersion);
}

// ============================================================ Products rebuild

bool AppUpgrade::updateProductsTableForTavrix2_0Update()
{
    // A second connection to the file that CaseRunner has open. The columns added by earlier steps
    // are already committed there, so the SELECT can find them. The temporary backup table belongs
    // to this connection and disappears with it.
    Database db;
    if (!db.open(tavrixDBFilePath, OpenMode::ReadWrite))
        return true;
    QString error;
    if (!db.begin(&error)) {
        qWarning().noquote() << QStringLiteral("Failed to update data to DB : Products Table : ERROR %1").arg(error);
        return false;
    }
    // Positions in kRebuild, counted from 0. They mark the stretch where the old table is dropped
    // and the rows exist only in the backup.
    constexpr int kCreateProducts = 3;
    constexpr int kRefillProducts = 4;
    for (int i = 0; i < int(std::size(kRebuild)); ++i) {
        const RebuildStatement &statement = kRebuild[i];
        if (executeQuery(QLatin1String(statement.sql), db)) {
            qInfo().noquote() << statement.success;
            continue;
        }
        qWarning().noquote() << statement.failure;
        // A failure at 0, 1 or 2 leaves the old Products in place and one at 5 comes after the
        // refill, so those only end the loop. If the backup cannot be filled, for instance, the
        // DROP is never reached.
        if (i == kCreateProducts || i == kRefillProducts) {
            // The old table is dropped already: committing would lose every
            // product row, so nothing of the rebuild is kept, and the step
            // fails so that the next start tries again.
            db.rollback();
            qWarning().noquote() << "Products table rebuild rolled back; the table is unchanged.";
            return false;
        }
        // Before the drop (or after the refill) the rows are safe: the rest
        // is skipped and the commit keeps what was done.
        break;
    }
    if (db.commit(&error))
        qInfo().noquote() << "data updateSQL to DB : Products Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to update data to DB : Products Table : ERROR %1").arg(error);
    return true;
}

// ============================================================ version and probes

qint64 AppUpgrade::queryDatabaseVersion(Database &database)
{
    bool readable = false;
    // The flag is dropped here, so a caller cannot tell an unstamped database from an unreadable
    // one; both give 0.
    return readVersion(database, &readable);
}

bool AppUpgrade::updateDatabaseVersion(Database &database, qint64 version)
{
    return executeQuery(QStringLiteral("PRAGMA user_version = %1").arg(version), database);
}

// Stamps the file without touching its schema. It uses its own connection, which closes when the
// function returns.
bool AppUpgrade::updateDataBaseOnPath(const QString &path, qint64 version)
{
    Database db;
    if (!db.open(path, OpenMode::ReadWrite))
        return false;
    return updateDatabaseVersion(db, version);
}

bool AppUpgrade::executeQuery(const QString &query, Database &database)
{
    return sqlite::execute(database, query);
}

// True means that the column is absent and may be added, the opposite sense of
// validateTableName(), where true means that the table exists.
bool AppUpgrade::validateColumn(const QString &column, const QString &table, Database &database)
{
    // Absent when the table is missing or does not declare the column.
    const QStringList columns = database.columnNames(table);
    // SQLite ignores case in column names, so a table with "Description" must count as having
    // "description"; otherwise ALTER TABLE would fail with a duplicate column.
    for (const QString &name : columns) {
        if (name.compare(column, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

bool AppUpgrade::validateTableName(const QString &table, Database &database)
{
    return database.tableExists(table);
}
