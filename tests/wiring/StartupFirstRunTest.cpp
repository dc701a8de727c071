// The first start on a clean system account: the delegate's start-up
// routine prepares folders, settings and databases and restores nothing.
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "LogCapture.h"
#include "StartupFixture.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "platform/CrashReporting.h"
#include "productdb/AppUpgrade.h"
#include "productdb/Sqlite.h"
#include "shelf/BookshelfManager.h"
#include "util/Scheduler.h"
#include "wiring/AppSetup.h"
#include "wiring/ApplicationHooks.h"
#include "wiring/StartupHooks.h"

#include <QApplication>
#include <QFileInfo>

#include <memory>

using namespace startuptest;

// The routine runs once, in initTestCase(), and the slots then examine what it left. Qt Test runs
// them in the order they are declared, and some depend on that: the upload test needs the clock
// where the start left it, and the hook test counts log lines of the whole run.
class StartupFirstRunTest : public QObject
{
    Q_OBJECT

    fake::Keychain m_keychain;
    FakeReachability m_reachability{true};
    // Each entry is the time since m_started, so the expected values do not depend on where the
    // manual clock begins.
    QList<qint64> m_uploads; // on the scheduler's clock, from the start
    qint64 m_started = 0;
    QStringList m_steps;
    std::unique_ptr<LogCapture> m_log; // made once Qt Test has set up its own handler

private slots:
    void initTestCase()
    {
        // Made before the routine runs, so that the messages of the start itself can be counted
        // later.
        m_log = std::make_unique<LogCapture>();
        // Set before anything is scheduled: the timers of the start then move only when a test
        // advances the clock.
        Scheduler::shared().useManualClock();
        // The precondition of the whole class: a data folder left by another run would make this
        // an ordinary later start.
        QVERIFY(!QFileInfo::exists(TavrixManager::applicationDataRoot()));
        ApplicationHooks::install();
        store()->setLearningStatementUpload([this] { m_uploads << Scheduler::shared().now() - m_started; });
        m_started = Scheduler::shared().now();
        AppSetup::setStepObserver([this](const QString &step) { m_steps << step; });
        AppDelegate::sharedDelegate()->applicationWillFinishLaunching();
        // Clearing the observer does not cut the list short: the steps that run later, inside
        // drain(), still reach it, as stepsRunInOrder() needs. It keeps the second start in
        // tileDisplayDefaultIsStored() out of the list.
        AppSetup::setStepObserver({});
        drain();
    }

    void stepsRunInOrder()
    {
        // The whole list is compared first. A missing name would give indexOf() the value -1,
        // which could pass the order checks below unnoticed.
        QCOMPARE(m_steps, expectedSteps());
        // The upgrade may sign out: the single-sign-on data it clears must be
        // loaded before it, and the session values read after it.
        QVERIFY(m_steps.indexOf("single-sign-on data") < m_steps.indexOf("schema upgrade"));
        QVERIFY(m_steps.indexOf("schema upgrade") < m_steps.indexOf("session values"));
    }

    void learningStatementsUploadAfterFiveSecondsThenEveryTwoMinutes()
    {
        // One millisecond short of the delay nothing may have been sent; the next step reaches
        // 5000 exactly.
        Scheduler::shared().advance(4999);
        QCOMPARE(m_uploads, QList<qint64>());
        Scheduler::shared().advance(1);
        QCOMPARE(m_uploads, QList<qint64>{5000});
        // The clock goes from 5000 to 245000, the very moment the third upload is due: 5000 +
        // 120000 = 125000, and 120000 more is 245000.
        Scheduler::shared().advance(240000);
        QCOMPARE(m_uploads, (QList<qint64>{5000, 125000, 245000}));
    }

    void foldersSettingsAndDatabasesExist()
    {
        for (const QString &folder : {store()->dataDownloadPath(), store()->userDataPath(), store()->productDownloadPath(),
                                      store()->readerThemesDownloadPath(), store()->zenthoDownloadPath(), store()->readerDataPath()}) {
            QVERIFY2(!folder.isEmpty() && QFileInfo(folder).isDir(), qPrintable(folder));
        }
        QCOMPARE(store()->dataDownloadPath(), dataFolder());
        for (const char *name : {".Settings.plist", ".TenantConfig.plist", ".TenantModuleConfig.plist", "Tavrix.sqlite", "AnnotationFilesData.db"})
            QVERIFY2(QFileInfo::exists(dataFolder() + u'/' + QLatin1String(name)), name);
        const QString readerDatabase = store()->readerDataPath() + QStringLiteral("/0000000000000001.db");
        QVERIFY(QFileInfo::exists(readerDatabase));
        sqlite::Database db;
        // Opened for reading, so that the check itself cannot change the file it examines.
        QVERIFY(db.open(readerDatabase, sqlite::OpenMode::ReadOnly));
        QCOMPARE(AppUpgrade::queryDatabaseVersion(db), qint64(2000));
    }

    void tileDisplayDefaultIsStored()
    {
        QCOMPARE(store()->appSetting("HideTitleAndAuthorInfo"), QVariant("0"));
        // The value must have reached the file as well as the store's memory.
        QCOMPARE(readSettingsFile().value("HideTitleAndAuthorInfo"), QVariant("0"));
        // The next start finds it and writes nothing for it.
        const QByteArray before = readFile(settingsFile());
        // A second run over the same files; comparing the bytes shows that it left the settings
        // file as it was.
        AppSetup::initializeApp();
        drain();
        QCOMPARE(readFile(settingsFile()), before);
    }

    void nothingIsRestored()
    {
        // QCOMPARE takes a null and an empty QString for equal, so the user name and password are
        // asked for isNull() instead: without a stored value they must be null, not just empty.
        QCOMPARE(store()->strToken(), QString(""));
        QVERIFY(store()->strUserName().isNull());
        QVERIFY(store()->strPassword().isNull());
        QVERIFY(store()->dicFilterInfo().isEmpty());
        QVERIFY(store()->dicReaderConfigParamInfo().isEmpty());
        QVERIFY(!store()->isUserLoggedIn());
        QVERIFY(!store()->isAppUpdatingProcess());
        QCOMPARE(BookshelfManager::singletonInstance()->bookShelfDataDisplayMode(), QStringLiteral("All Books"));
    }

    void crashReportingIsStarted()
    {
        QVERIFY(CrashReporting::isStarted());
        QCOMPARE(CrashReporting::reportFolder(), TavrixManager::applicationDataRoot() + QStringLiteral("/CrashReports"));
        QVERIFY(QFileInfo(CrashReporting::reportFolder()).isDir());
        // Masking leaves the read bits of the group and of others; the result must hold neither.
        QCOMPARE(QFileInfo(CrashReporting::reportFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    // The reader database page is the store's (which only logs); a start-up
    // step whose hook is unset logs an error once and is skipped.
    void startupStepHooks()
    {
        QVERIFY(m_log->countContaining("backgroundDBInit.html is not loaded") > 0);
        // Checked before the hook is taken away below, since the log covers the whole run and the
        // count of 1 further down relies on starting from 0.
        QCOMPARE(m_log->countContaining("was never set"), 0);

        // An empty function unsets the hook. The two runs that follow must add one log line
        // between them.
        StartupHooks::set(StartupHooks::Step::ReaderDatabasePage, {});
        StartupHooks::run(StartupHooks::Step::ReaderDatabasePage);
        StartupHooks::run(StartupHooks::Step::ReaderDatabasePage);
        QCOMPARE(m_log->countContaining("Start-up reader database page is called but was never set"), 1);

        int runs = 0;
        StartupHooks::set(StartupHooks::Step::ReaderDatabasePage, [&runs] { ++runs; });
        StartupHooks::run(StartupHooks::Step::ReaderDatabasePage);
        QCOMPARE(runs, 1);
        // Puts a lasting hook back: the one above refers to the local counter, which ends with
        // this slot.
        StartupHooks::set(StartupHooks::Step::ReaderDatabasePage, [] { store()->initDatabaseInstanceThroughJavaScript(); });
    }

    // The routine runs before any window exists.
    void noWindowIsMade()
    {
        // The list holds hidden windows too, so one that was made but not shown would also fail
        // this.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }
};

TAVRIX_TEST(StartupFirstRunTest)
#include "StartupFirstRunTest.moc"
