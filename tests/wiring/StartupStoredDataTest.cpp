// What the start-up routine restores from an earlier run: session values,
// the tile display switch, the filter definition, the reader configuration,
// and a schema upgrade that signs the user out before the values are read.
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "StartupFixture.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "platform/CredentialStore.h"
#include "productdb/AppUpgrade.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/Sqlite.h"
#include "server/ReaderConfigurationServices.h"
#include "util/Scheduler.h"
#include "wiring/AppSetup.h"
#include "wiring/StartupHooks.h"

#include <QApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <future>
#include <memory>

using namespace startuptest;

namespace {

// A settings entry left out of the file.
const QVariant kAbsent;

// Builds a settings file's content. An invalid value leaves its entry out, while an empty string
// is valid and is stored, which is how the "absent" and "empty" rows differ. The tile switch is
// present from the beginning, so that the start has no default to add to the file.
QVariantMap sessionSettings(const QVariant &token, const QVariant &userName)
{
    QVariantMap settings{{"HideTitleAndAuthorInfo", "0"}, {"AppleLanguage", "en"}};
    if (token.isValid())
        settings.insert(settingKey("ID_TOKEN"), token);
    if (userName.isValid())
        settings.insert(settingKey("ID_USERDETAIL_USER_NAME"), userName);
    return settings;
}

// The answer is JSON within JSON: the list of elements is first turned into text, and that text
// becomes a string value of the outer object. A reader has to parse twice, once for the answer and
// once for configReaderJson.
QByteArray readerConfigurationAnswer(const QVariantList &elements)
{
    const QString text = QString::fromUtf8(QJsonDocument::fromVariant(elements).toJson(QJsonDocument::Compact));
    return QJsonDocument::fromVariant(QVariantMap{{"object", QVariantMap{{"code", 200}, {"configReaderJson", text}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// The slots share one process, one data folder and one store, so what one of them writes is still
// there for the next. Each therefore plants the files it needs and, where an old value in memory
// could pass for a restored one, clears that value before restart().
class StartupStoredDataTest : public QObject
{
    Q_OBJECT

    fake::Keychain m_keychain;

    // Another start of the program over the files as they are now.
    static void restart()
    {
        // This runs the routine again within the same process. Files are read anew, but a value in
        // the store stays unless a step replaces it.
        AppSetup::initializeApp();
        drain();
    }

private slots:
    void initTestCase()
    {
        // Keeps the timers of the many starts below from firing by real time in the middle of a
        // test.
        Scheduler::shared().useManualClock();
        // A first start on the empty account makes the folders and databases that the tests then
        // change.
        restart();
    }

    // The words "null" and "(NULL)" count as an empty value, not as a name or token. An absent
    // entry differs from an empty one: it leaves the user name and password null, while the token
    // is an empty string either way.
    void sessionValuesAreRestored_data()
    {
        QTest::addColumn<QVariant>("token");
        QTest::addColumn<QVariant>("userName");
        QTest::addColumn<QVariant>("keychainPassword");
        QTest::addColumn<QVariant>("settingsPassword"); // where older versions kept it
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<QString>("expectedUserName"); // null: none
        QTest::addColumn<QString>("expectedPassword");

        QTest::newRow("absent") << kAbsent << kAbsent << kAbsent << kAbsent << "" << QString() << QString();
        QTest::newRow("empty") << QVariant("") << QVariant("") << QVariant("") << kAbsent << "" << "" << "";
        QTest::newRow("null") << QVariant("null") << QVariant("null") << QVariant("null") << kAbsent << "" << "" << "";
        QTest::newRow("(NULL)") << QVariant("(NULL)") << QVariant("(NULL)") << QVariant("(NULL)") << kAbsent << "" << "" << "";
        QTest::newRow("valid") << QVariant("tok-1") << QVariant("learner1") << QVariant("pw-1") << kAbsent << "tok-1"
                               << "learner1" << "pw-1";
        // The keychain has nothing here, so the password must come from the settings entry; the
        // test then also checks that it has moved.
        QTest::newRow("password in the settings") << QVariant("tok-2") << QVariant("learner2") << kAbsent << QVariant("pw-old")
                                                  << "tok-2" << "learner2" << "pw-old";
    }
    void sessionValuesAreRestored()
    {
        QFETCH(QVariant, token);
        QFETCH(QVariant, userName);
        QFETCH(QVariant, keychainPassword);
        QFETCH(QVariant, settingsPassword);
        QFETCH(QString, expectedToken);
        QFETCH(QString, expectedUserName);
        QFETCH(QString, expectedPassword);

        QVariantMap settings = sessionSettings(token, userName);
        if (settingsPassword.isValid())
            settings.insert(CredentialStore::key(), settingsPassword);
        writeSettingsFile(settings);
        // The keychain outlives a row, so the password of the row before must go first; otherwise
        // "absent" and "password in the settings" would find it.
        m_keychain.deletePassword(CredentialStore::key());
        if (keychainPassword.isValid())
            m_keychain.writePassword(CredentialStore::key(), keychainPassword.toString());
        restart();

        QCOMPARE(store()->strToken(), expectedToken);
        QCOMPARE(store()->strUserName(), expectedUserName);
        // QCOMPARE takes a null and an empty QString for equal, so this line is what tells
        // "absent" from "empty". The same holds for the password below.
        QCOMPARE(store()->strUserName().isNull(), expectedUserName.isNull());
        QCOMPARE(store()->strPassword(), expectedPassword);
        QCOMPARE(store()->strPassword().isNull(), expectedPassword.isNull());
        // Restoring reads only: the user counts as signed in only once the
        // splash screen restores the session.
        QVERIFY(!store()->isUserLoggedIn());
        // A password found in the settings moves: it must be in the keychain and gone from the
        // store, from the parsed file and from the file's raw bytes. The last check would also
        // find it kept under another key.
        if (settingsPassword.isValid()) {
            QCOMPARE(m_keychain.secret(CredentialStore::key()), settingsPassword.toString());
            QVERIFY(!store()->appSetting(CredentialStore::key()).isValid());
            QVERIFY(!readSettingsFile().contains(CredentialStore::key()));
            QVERIFY(!readFile(settingsFile()).contains(settingsPassword.toByteArray()));
        }
    }

    void storedTileDisplaySwitchStays()
    {
        QVariantMap settings = sessionSettings("tok-3", "learner3");
        settings.insert("HideTitleAndAuthorInfo", "1");
        writeSettingsFile(settings);
        // Taken before the start and compared after it: a switch that is already stored must lead
        // to no write at all, and the "1" must not fall back to the default "0".
        const QByteArray before = readFile(settingsFile());
        restart();
        QCOMPARE(store()->appSetting("HideTitleAndAuthorInfo"), QVariant("1"));
        QCOMPARE(readFile(settingsFile()), before);
    }

    // Content that is not a property list, and a proper property list whose top level is an array,
    // both end like a missing file: with an empty definition.
    void filterDefinition_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<QVariantMap>("expected");
        const QVariantMap filters{{"grade", QVariantMap{{"title", "Grade"}, {"values", QVariantList{"K", "1"}}}}};
        QTest::newRow("present") << PropertyList::toXml(filters) << filters;
        QTest::newRow("absent") << QByteArray() << QVariantMap();
        QTest::newRow("damaged") << QByteArray("{\"grade\": not a property list") << QVariantMap();
        QTest::newRow("not a dictionary") << PropertyList::toXml(QVariant(QVariantList{"grade"})) << QVariantMap();
    }
    void filterDefinition()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVariantMap, expected);
        const QString path = dataFolder() + QStringLiteral("/filterData.json");
        // The file of the row before must not serve this one, least of all the "absent" row, which
        // writes none.
        QFile::remove(path);
        if (!file.isEmpty())
            QVERIFY(writeFile(path, file));
        // Emptied so that the definition compared below can only have come from this start.
        store()->setDicFilterInfo({});
        // Made just before the start, so that it counts the messages of this one alone.
        LogCapture log;
        restart();
        QCOMPARE(store()->dicFilterInfo(), expected);
        QCOMPARE(log.countContaining("filterData.json"), 0); // the start-up says nothing about it
    }

    // The stored answer is read for the tenant of the stored tenant
    // configuration, which the server configuration step applies first.
    void readerConfiguration()
    {
        // The name is stored as DemoTenant while the answer below has demotenant as its key: the
        // lookup must not depend on the case of the stored name.
        const QVariantMap tenantConfiguration{
            {"object", QVariantMap{{"tenatName", "DemoTenant"}, {"tenantPrimaryDomain", "127.0.0.1:9"}, {"httpsEnabled", "false"}}}};
        QVERIFY(PropertyList::writeAtomically(dataFolder() + QStringLiteral("/.TenantConfig.plist"), tenantConfiguration));
        const QVariantMap entry{{"AudioRecording", QVariantMap{{"enabled", true}, {"userTypeString", QVariantList{"TEACHER"}}}}};
        const QString path = ReaderConfigurationServices::readerConfigFilePath();
        // The answer has one element for the tenant and one named default. The result joins them:
        // AudioRecording comes from the first and Smil from the second, which makes two keys.
        QVERIFY(writeFile(path, readerConfigurationAnswer({QVariantMap{{"demotenant", entry}}, QVariantMap{{"default", QVariantMap{{"Smil", "s"}}}}})));
        store()->setDicReaderConfigParamInfo({});
        restart();
        QVariantMap expected = entry;
        expected.insert("Smil", "s");
        QCOMPARE(store()->dicReaderConfigParamInfo(), expected);

        QFile::remove(path);
        // Without this the values restored above would still be in memory and would hide whether
        // the start without a file restores anything.
        store()->setDicReaderConfigParamInfo({});
        restart();
        QVERIFY(store()->dicReaderConfigParamInfo().isEmpty());
    }

    // The learning-statement timer starts last, once per start, with the
    // session values in place.
    void learningStatementTimerStartsLast()
    {
        QStringList tokensSeen;
        // Noting the token on each call proves two things at once: a single entry means the timer
        // step ran once, and "tok-ls" means the session values had been read by then.
        StartupHooks::set(StartupHooks::Step::LearningStatementTimer, [&] { tokensSeen << store()->strToken(); });
        writeSettingsFile(sessionSettings("tok-ls", "learner-ls"));
        restart();
        // The hook refers to a local list, so it has to go before this slot ends. Later starts
        // then skip the step.
        StartupHooks::set(StartupHooks::Step::LearningStatementTimer, {});
        QCOMPARE(tokensSeen, QStringList{"tok-ls"});
    }

    // An older product database makes the upgrade sign the user out before
    // the session values are read. An upgrade that asks for a delay keeps
    // the user for the automatic sign-in that follows.
    void upgradeSignsOutBeforeSessionValues_data()
    {
        // The version put into the database decides the path. From 2 the user is signed out, so
        // the token is empty and the name null; from 1110 both stay and the updating flag is set
        // for the sign-in to come.
        QTest::addColumn<qint64>("storedVersion");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<QString>("expectedUserName");
        QTest::addColumn<bool>("updating");
        QTest::newRow("signed out") << qint64(2) << "" << QString() << false;
        QTest::newRow("kept for the automatic sign-in") << qint64(1110) << "tok-up" << "learner-up" << true;
    }
    void upgradeSignsOutBeforeSessionValues()
    {
        QFETCH(qint64, storedVersion);
        QFETCH(QString, expectedToken);
        QFETCH(QString, expectedUserName);
        QFETCH(bool, updating);
        writeSettingsFile(sessionSettings("tok-up", "learner-up"));
        m_keychain.writePassword(CredentialStore::key(), "pw-up");
        const QString database = dataFolder() + QStringLiteral("/Tavrix.sqlite");
        // Marks the existing product database as an older one, so that the next start has an
        // upgrade to do.
        QVERIFY(AppUpgrade::updateDataBaseOnPath(database, storedVersion));
        // The flag lives in the store and may still be set from an earlier start; the row expects
        // the value that this start gives it.
        store()->setIsAppUpdatingProcess(false);

        restart();

        QCOMPARE(store()->strToken(), expectedToken);
        QCOMPARE(store()->strUserName(), expectedUserName);
        QCOMPARE(store()->strUserName().isNull(), expectedUserName.isNull());
        // The sign-out must reach the file too, or the next start would restore the old token. An
        // entry that was removed reads as an empty string and so matches as well.
        QCOMPARE(readSettingsFile().value(settingKey("ID_TOKEN")).toString(), expectedToken);
        QCOMPARE(store()->isAppUpdatingProcess(), updating);
        sqlite::Database db;
        QVERIFY(db.open(database, sqlite::OpenMode::ReadOnly));
        // Whether the user was signed out or kept, the database ends at version 2000.
        QCOMPARE(AppUpgrade::queryDatabaseVersion(db), qint64(2000));
        // The upgrade's loader had no window to go on: nothing was made.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // A run killed while unpacking, replacing or downloading left its own
    // temporary names behind: the next start clears them, puts back old
    // content whose folder is missing and recordings kept aside, and
    // keeps downloads that resume and every other name.
    void killedRunsLeftoversGoAtStart()
    {
        const QString data = dataFolder();
        const QString content = data + QStringLiteral("/content/en");
        const QString themes = content + QStringLiteral("/UserData/ReaderThemes");
        // A failed write is recorded as a test failure, but the QVERIFY inside returns from this
        // lambda alone, so the remaining files are still planted.
        const auto plant = [](const QString &path, const QByteArray &bytes = "x") { QVERIFY(writeFile(path, bytes)); };
        // Product 5 was being unpacked and has no old content, so nothing can be put back: the
        // temporary folder goes and no folder 5 may appear.
        plant(content + "/.5.unpacking-0123456789ab/OPS/a.xhtml");
        // Product 6 was caught between moving the old content aside and putting the new in place.
        // Its folder is missing, so the old content returns to it.
        plant(content + "/.6.old-0123456789ab/index.html", "old 6");
        // Product 7 has its new content already, so the old copy beside it is dropped and does not
        // overwrite it.
        plant(content + "/7/index.html", "new 7");
        plant(content + "/.7.old-0123456789ab/index.html", "old 7");
        // Product 8 has its new package, but the user's files are still aside. They go back into
        // UserData: both.txt from the user replaces the one from the package, the recording is
        // added, and index.html stays as it is.
        plant(content + "/8/index.html", "8");
        plant(content + "/8/UserData/both.txt", "from the package");
        plant(content + "/.8.UserData-0123456789ab/both.txt", "kept");
        plant(content + "/.8.UserData-0123456789ab/AudioRecordings/r.wav", "voice");
        // A complete archive carries no temporary name and stays.
        plant(content + "/9.zip", "PK");
        plant(data + "/.orilla.unpacking-0123456789ab/index.html");
        plant(data + "/Incomplete/Caches9", "resumable");
        plant(data + "/reader.zip.part");
        plant(data + "/11_GRID_THUMBNAIL.png.aB3dE9.part");
        // This name and .notes.old-0123456789ab.txt resemble leftovers but go on after the telling
        // part. They guard against matching it anywhere in a name instead of at its end.
        plant(data + "/notes.part.txt", "not ours");
        plant(data + "/11_GRID_THUMBNAIL.png", "picture");
        plant(data + "/.TenantConfig.plist.saving-Xx12Yy", "<?xml half");
        plant(data + "/.notes.old-0123456789ab.txt", "not ours");
        // A theme follows the rule of product 6: folder 3 is missing, so the replaced copy becomes
        // theme 3 again.
        plant(themes + "/.3.replaced-0123456789ab/theme.css", "theme 3");
        plant(themes + "/3.zip.part");

        restart();

        const auto names = [](const QString &folder) {
            // Hidden entries have to be listed, because the leftovers looked for begin with a dot.
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        };
        // No dot name at all may remain among the products, whether it was removed or put back
        // under its proper name.
        QCOMPARE(names(content).filter(QRegularExpression("^\\.")), QStringList());
        QCOMPARE(readFile(content + "/6/index.html"), QByteArray("old 6"));
        QCOMPARE(readFile(content + "/7/index.html"), QByteArray("new 7"));
        QCOMPARE(readFile(content + "/8/UserData/both.txt"), QByteArray("kept"));
        QCOMPARE(readFile(content + "/8/UserData/AudioRecordings/r.wav"), QByteArray("voice"));
        QCOMPARE(readFile(content + "/8/index.html"), QByteArray("8"));
        QVERIFY(QFile::exists(content + "/9.zip"));
        QVERIFY(!QFileInfo::exists(content + "/5"));
        QVERIFY(!QFileInfo::exists(data + "/.orilla.unpacking-0123456789ab"));
        QVERIFY(!QFileInfo::exists(data + "/reader.zip.part"));
        QVERIFY(!QFileInfo::exists(data + "/11_GRID_THUMBNAIL.png.aB3dE9.part"));
        QCOMPARE(readFile(data + "/Incomplete/Caches9"), QByteArray("resumable"));
        QCOMPARE(readFile(data + "/notes.part.txt"), QByteArray("not ours"));
        QCOMPARE(readFile(data + "/11_GRID_THUMBNAIL.png"), QByteArray("picture"));
        QVERIFY(!QFileInfo::exists(data + "/.TenantConfig.plist.saving-Xx12Yy"));
        QCOMPARE(readFile(data + "/.notes.old-0123456789ab.txt"), QByteArray("not ours"));
        // Among the themes an unfinished download must be gone too, so the pattern also takes
        // names that end in .part.
        QCOMPARE(names(themes).filter(QRegularExpression("^\\.|\\.part$")), QStringList());
        QCOMPARE(readFile(themes + "/3/theme.css"), QByteArray("theme 3"));
    }

    // The first window does not wait for the upgrade: the routine returns
    // with it queued on the database queue. Meanwhile another thread's open
    // waits at the gate, and the steps after the upgrade (its sign-out
    // first) run once it has ended.
    void laterStepsWaitForTheUpgrade()
    {
        writeSettingsFile(sessionSettings("tok-wait", "learner-wait"));
        const QString database = dataFolder() + QStringLiteral("/Tavrix.sqlite");
        // Version 2 is the case that signs the user out, so a later step that did not wait would
        // show by restoring "tok-wait".
        QVERIFY(AppUpgrade::updateDataBaseOnPath(database, 2));
        store()->setIsAppUpdatingProcess(false);
        // A marker: as long as the store holds this text, the step that reads the session values
        // has not run.
        store()->setStrToken(QStringLiteral("not read yet"));

        // Releases the database queue when it is destroyed. A failed check returns from the test
        // early, and the queue would then stay blocked for good if the release were a plain
        // statement further down.
        struct Hold
        {
            std::promise<void> promise;
            ~Hold() { promise.set_value(); }
        };
        auto hold = std::make_unique<Hold>();
        // A std::future can only be moved; the shared one is copied into the queued function. It
        // also keeps the shared state alive after the promise is destroyed along with hold.
        std::shared_future<void> released = hold->promise.get_future().share();
        // Has to be queued before the routine starts, so that it stands ahead of the upgrade and
        // keeps it from beginning.
        store()->databaseQueue().async([released] { released.wait(); });

        QStringList steps;
        AppSetup::setStepObserver([&steps](const QString &step) { steps << step; });
        AppSetup::initializeApp();
        // The steps still to come report to the observer all the same: the list ends with "schema
        // upgrade" here and is complete after drain().
        AppSetup::setStepObserver({});
        QCOMPARE(steps.last(), QStringLiteral("schema upgrade"));
        bool ended = false;
        // Asked for while the upgrade is held, so the function must be kept and run later, not
        // called at once.
        AppDelegate::sharedDelegate()->afterStartupRoutine([&ended] { ended = true; });
        QVERIFY(!ended);

        std::atomic<bool> opening{false};
        // Starts at -1, so that an open that fails cannot be taken for a version. Both values are
        // atomic because another thread writes them.
        std::atomic<qint64> versionSeen{-1};
        store()->operationsQueue().async([&opening, &versionSeen, database] {
            opening = true;
            sqlite::Database db;
            if (db.open(database, sqlite::OpenMode::ReadOnly))
                versionSeen = AppUpgrade::queryDatabaseVersion(db);
        });
        // Set just before the open, this shows that the other thread has got that far while the
        // upgrade is still held.
        QTRY_VERIFY(opening.load());
        QCOMPARE(store()->strToken(), QStringLiteral("not read yet"));
        // Lets the queue go on: the upgrade runs, then the waiting steps and the other thread's
        // open, and drain() returns when all of it is done.
        hold.reset();
        drain();

        QVERIFY(ended);
        QCOMPARE(steps, expectedSteps());
        // Reading 2000 and not 2 shows that the open waited for the upgrade to end instead of
        // seeing the old version.
        QCOMPARE(versionSeen.load(), qint64(2000));
        // Neither the marker nor "tok-wait" may be left: the session values were read after the
        // sign-out had emptied them.
        QCOMPARE(store()->strToken(), QString(""));
        QVERIFY(store()->strUserName().isNull());
    }

    // Recordings an older version kept inside a product's folder (its user
    // named like the product) are in the users' folder once the program has
    // started, and their row names them there.
    void oldRecordingsMoveOutOfProductFoldersAtStart()
    {
        const QString content = store()->productDownloadPath();
        // User 1234 shares the name of product 1234, so the user's recordings for P1 lie within
        // that product's own folder.
        const QString old = content + "/1234/UserData/P1/AudioRecordings/Page 1.wav";
        QVERIFY(writeFile(old, "RIFF"));
        // A file of the product itself, which must stay behind when the recordings leave.
        QVERIFY(writeFile(content + "/1234/index.html", "<p/>"));
        DataObjectAnnotationFilesVO row;
        row.userID = "1234";
        row.productID = "P1";
        row.objectID = "o1";
        row.pageTitle = "Page 1";
        // The row names the old place, so moving the file without changing the row would leave it
        // pointing at nothing.
        row.fileLocalPath = old;
        row.actionType = "insert";
        row.isDirty = "false";
        row.resourceType = "1";
        DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(row);

        restart();
        const QString moved = TavrixManager::recordingsFolderPath(content, "1234", "P1") + "/Page 1.wav";
        QCOMPARE(readFile(moved), QByteArray("RIFF"));
        // Only the product's own file may remain: the UserData folder has to go as well, not just
        // the recording in it. Hidden entries are listed so that a temporary name left behind
        // would show.
        QCOMPARE(QDir(content + "/1234").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"index.html"});
        const auto rows = DatabaseAnnotationFilesConnect::getAnnotationsFromAnnotationFilesDataTableWithUserID("1234", "P1");
        // The rows are looked up by their objectID, here "o1". The path is stored as a file URL
        // after the move and has to be turned back before it can be compared.
        QCOMPARE(QUrl(rows.value("o1").fileLocalPath).toLocalFile(), moved);
    }
};

TAVRIX_TEST(StartupStoredDataTest)
#include "StartupStoredDataTest.moc"
