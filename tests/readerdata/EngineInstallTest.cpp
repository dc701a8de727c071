// The reader engine's install check: when it installs, from which package,
// what it records, and what stays when a package is refused or missing.
#include "ReaderEngineFixture.h"
#include "TestMain.h"

#include "readerdata/ReaderEngineInstaller.h"
#include "util/Resources.h"

#include <QDirIterator>

using namespace readerenginetest;

namespace {

// The state of the working package before the check runs. Whole is a package to install, and the
// three kinds after it must be refused; a new kind needs a case in leftoverPackage() and, if it is
// to be refused, a place in the condition at the end of installCheck().
enum class Leftover { None, Whole, Damaged, Hostile, Stray };

// The calls are counted apart from the value, so that a completion that never comes or comes twice
// is not mistaken for a result.
struct InstallOutcome
{
    int calls = 0;
    bool value = false;
};

// The install check as its callers run it, on the operations queue.
InstallOutcome runInstallCheck()
{
    // The outcome is shared with both lambdas, so it stays alive for as long as either may still
    // write to it, even after this function has returned.
    auto outcome = std::make_shared<InstallOutcome>();
    store()->operationsQueue().async([outcome] {
        store()->moveReaderToAppPathWithCompletion([outcome](bool ok) {
            ++outcome->calls;
            outcome->value = ok;
        });
    });
    // The check runs on the queue, so the outcome may be read only after the drain.
    drain();
    return *outcome;
}

void record(const QString &version)
{
    // The version is kept in two places, the database and the settings. Both are set here so that
    // a test starts from a record that agrees with itself.
    DatabaseConnect::updateReaderVersionToDatabase(QStringLiteral("orilla"), version);
    store()->updateAppSettingsAndWrite([&](QVariantMap &s) { s.insert(QStringLiteral("ReaderVersion"), version); });
    // Without the drain the check under test could start before these writes are done.
    drain();
}

QByteArray leftoverPackage(Leftover kind)
{
    switch (kind) {
    case Leftover::Whole:
        return fake::ReaderEngine::enginePackage(QStringLiteral("102.0"));
    case Leftover::Damaged: {
        const QByteArray whole = fake::ReaderEngine::enginePackage(QStringLiteral("102.0"));
        // A zip file has its directory of entries at the end, so the first half alone cannot be
        // opened as an archive.
        return whole.left(whole.size() / 2);
    }
    case Leftover::Hostile:
        // The entry name starts with the expected folder but climbs two levels up, so it would
        // land beside the unpacking folder. A check of the name's beginning alone would let it
        // through.
        return fake::ReaderEngine::enginePackage(QStringLiteral("102.0"), {{QStringLiteral("orilla/../../escaped.txt"), "x"}});
    case Leftover::Stray:
        // This entry lies outside "orilla/" and has the name of a settings file. Unpacked, it
        // could replace the stored settings, which installCheck looks for through the key
        // "Hijacked".
        return fake::ReaderEngine::enginePackage(
            QStringLiteral("102.0"), {{QStringLiteral(".Settings.plist"), "<plist><dict><key>Hijacked</key><string>yes</string></dict></plist>"}});
    case Leftover::None:
        break;
    }
    return {};
}

QString unpackingMessage()
{
    return settingKey("ID_READER_UNZIP_MESSAGE");
}

} // namespace

// Qt needs this to carry the enum through a test data column and QFETCH. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Leftover)

class EngineInstallTest : public QObject
{
    Q_OBJECT

    ReaderEngineFixture f;

private slots:
    void initTestCase() { f.startAll(); }
    void init() { f.reset(); }

    void versionNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("number");
        QTest::newRow("resource version") << "101.4" << true << 101.4;
        // The trailing zero has no meaning: "101.40" and "101.4" give the same number.
        QTest::newRow("two decimals") << "101.40" << true << 101.4;
        QTest::newRow("whole number") << "102" << true << 102.0;
        QTest::newRow("blanks and a sign") << " +102.50 " << true << 102.5;
        // A number at the beginning is enough and the rest is ignored. Text that starts with
        // anything else, such as "V102", gives no value at all rather than 0.
        QTest::newRow("trailing text") << "7b" << true << 7.0;
        QTest::newRow("capital V") << "V102" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("comma") << ",5" << false << 0.0;
    }

    void versionNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, number);
        const auto value = ReaderEngine::versionNumber(text);
        QCOMPARE(value.has_value(), isNumber);
        // The number column only has a meaning for rows that are numbers; reading the empty
        // optional in the other rows would be undefined.
        if (isNumber)
            QCOMPARE(*value, number);
    }

    void versionsCompareAsDecimals()
    {
        QVERIFY(ReaderEngine::isAtLeast("102", "101.4"));     // not 102 < 1014
        // Equal versions count as "at least", so an engine recorded as "101.40" is not installed
        // again over a resource of 101.4.
        QVERIFY(ReaderEngine::isAtLeast("101.40", "101.4"));  // the update's "%.2f" form
        QVERIFY(ReaderEngine::isAtLeast("102.50", "101.4"));
        QVERIFY(!ReaderEngine::isAtLeast("101.3", "101.4"));
        QVERIFY(!ReaderEngine::isAtLeast("101.39", "101.4")); // not 10139 > 1014
        // A text without a number is never recent enough. In the install check this leads to a
        // fresh install, as in the "not a number" row.
        QVERIFY(!ReaderEngine::isAtLeast("", "101.4"));
        QVERIFY(!ReaderEngine::isAtLeast("abc", "101.4"));
    }

    void installCheck_data()
    {
        QTest::addColumn<QString>("recorded"); // null: none
        QTest::addColumn<bool>("folder");
        QTest::addColumn<Leftover>("leftover");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("recordAfter");
        QTest::addColumn<bool>("unpacks");
        QTest::addColumn<bool>("leftoverStays");

        // A null text means that nothing is recorded, which is not the same as recording an empty
        // version. The test calls record() only if the text is not null.
        const QString none;
        const QString resource = QStringLiteral("resource 101.4");
        // "old" is the engine the test puts in place itself. Seeing it afterwards proves that the
        // folder was not touched.
        QTest::newRow("current") << "101.4" << true << Leftover::None << "old" << "101.4" << false << false;
        QTest::newRow("current, written 101.40") << "101.40" << true << Leftover::None << "old" << "101.40" << false << false;
        QTest::newRow("102 is newer") << "102" << true << Leftover::None << "old" << "102" << false << false;
        QTest::newRow("an update's version") << "102.50" << true << Leftover::None << "old" << "102.50" << false << false;
        QTest::newRow("older") << "101.3" << true << Leftover::None << resource << "101.4" << true << false;
        QTest::newRow("nothing recorded") << none << true << Leftover::None << resource << "101.4" << true << false;
        QTest::newRow("not a number") << "abc" << true << Leftover::None << resource << "101.4" << true << false;
        // The recorded version is not enough by itself: if the engine folder is gone, the engine
        // is installed again.
        QTest::newRow("current, folder gone") << "101.4" << false << Leftover::None << resource << "101.4" << true << false;
        QTest::newRow("nothing at all") << none << false << Leftover::None << resource << "101.4" << true << false;
        // A usable left-over package goes before the application's own one, so 102.0 is installed
        // and recorded although the resource holds 101.4.
        QTest::newRow("left-over package") << "101.3" << true << Leftover::Whole << "package 102.0" << "102.0" << true << false;
        // A refused package does not end the check. The resource is installed instead, and the
        // left-over is removed, as in the two rows after this one.
        QTest::newRow("damaged left-over") << none << false << Leftover::Damaged << resource << "101.4" << true << false;
        QTest::newRow("hostile left-over") << "101.3" << true << Leftover::Hostile << resource << "101.4" << true << false;
        QTest::newRow("left-over with a settings file") << "101.3" << true << Leftover::Stray << resource << "101.4" << true << false;
        // With a current engine the left-over is not even opened: the old engine stays, and so
        // does the package.
        QTest::newRow("current, left-over kept") << "101.4" << true << Leftover::Whole << "old" << "101.4" << false << true;
    }

    void installCheck()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, folder);
        QFETCH(Leftover, leftover);
        QFETCH(QString, engine);
        QFETCH(QString, recordAfter);
        QFETCH(bool, unpacks);
        QFETCH(bool, leftoverStays);

        // The engine is placed without a version because the next step records it separately. That
        // allows a folder without a record and a record without a folder.
        if (folder)
            placeOldEngine(QString());
        if (!recorded.isNull())
            record(recorded);
        if (leftover != Leftover::None)
            QVERIFY(writeFile(workingPackage(), leftoverPackage(leftover)));
        // An unrelated setting shows that the install changes only the version and does not write
        // the settings file anew from nothing.
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert(QStringLiteral("Marker"), QStringLiteral("kept")); });

        LogCapture log;
        const InstallOutcome outcome = runInstallCheck();
        QCOMPARE(outcome.calls, 1);
        // The result is true for every row, also when nothing had to be installed or when a
        // left-over was refused and the resource took its place.
        QVERIFY(outcome.value);
        QCOMPARE(installedEngine(), engine);
        QCOMPARE(recordedInDatabase(), recordAfter);
        // The version has to agree in the database, in the settings in memory and in the settings
        // file. A difference could make the next start decide differently.
        QCOMPARE(recordedInSettings(), recordAfter);
        const QVariantMap file = readPlist(settingsPath());
        QCOMPARE(file.value(QStringLiteral("ReaderVersion")).toString(), recordAfter);
        QCOMPARE(file.value(QStringLiteral("Marker")).toString(), QStringLiteral("kept"));
        QVERIFY(!file.contains(QStringLiteral("Hijacked")));
        // From the unpacking folder, "orilla/../../escaped.txt" leads to the folder above it. Both
        // that place and the unpacking folder itself are searched.
        QVERIFY(!QFile::exists(store()->dataDownloadPath() + "/escaped.txt"));
        QVERIFY(!QFile::exists(QFileInfo(store()->dataDownloadPath()).absolutePath() + "/escaped.txt"));
        QCOMPARE(QFile::exists(workingPackage()), leftoverStays);
        // The unpacking loader stays up for the caller to take down.
        if (unpacks) {
            QCOMPARE(f.loaderMessage(), unpackingMessage());
            QCOMPARE(log.count(QStringLiteral("reader folder exists")), 0);
        } else {
            QVERIFY(f.loaders().isEmpty());
            QCOMPARE(log.count(QStringLiteral("reader folder exists")), 1);
        }
        // Only these three kinds may log a refusal, and just once. A whole package that is left
        // alone because the engine is current is not a refusal.
        const bool refused = leftover == Leftover::Damaged || leftover == Leftover::Hostile || leftover == Leftover::Stray;
        QCOMPARE(log.countContaining(QStringLiteral("was not installed")), refused ? 1 : 0);
    }

    void ourPackageHoldsTheEnginePage()
    {
        const QStringList names = ZipArchive::entryNames(ReaderEngine::resourcePackagePath());
        QVERIFY(names.contains(QStringLiteral("orilla/version.xml")));
        QVERIFY(names.contains(QStringLiteral("orilla/web/build/index.html")));
        // The installer refuses a left-over with an entry outside "orilla/", so the application's
        // own package must keep to that folder too.
        for (const QString &name : names)
            QVERIFY2(name.startsWith(QStringLiteral("orilla/")), qPrintable(name));
        QVERIFY(runInstallCheck().value);
        // The version inside the package must be the 101.4 that the install check expects. A new
        // engine package needs both changed together.
        QCOMPARE(ReaderEngine::versionInFile(ReaderEngine::versionFilePath()), std::optional<QString>(QStringLiteral("101.4")));
        QVERIFY(QFile::exists(engineFolder() + "/web/build/reader.js"));
    }

    void versionRecord_data()
    {
        QTest::addColumn<QByteArray>("versionFile"); // empty: none
        QTest::addColumn<bool>("settingKept");
        QTest::addColumn<QString>("settingAfter");
        QTest::addColumn<QString>("databaseAfter");
        // The blanks around the version are dropped before it is recorded.
        QTest::newRow("version") << QByteArray("<orilla><VERSION> 103.2 </VERSION></orilla>") << true << "103.2" << "103.2";
        // A file that exists but names no version clears the old record: the setting is removed
        // and the database gets an empty text. VERSION counts only directly below the root
        // element, as the next row shows.
        QTest::newRow("no VERSION element") << QByteArray("<orilla><NAME>x</NAME></orilla>") << false << "" << "";
        QTest::newRow("VERSION deeper down") << QByteArray("<orilla><a><VERSION>9</VERSION></a></orilla>") << false << "" << "";
        QTest::newRow("not XML") << QByteArray("VERSION=103") << false << "" << "";
        // A missing file is a different case from an unreadable one: the record of 100.1 stays in
        // both places.
        QTest::newRow("no version file") << QByteArray() << true << "100.1" << "100.1";
    }

    // The record follows the version file; without one nothing changes.
    void versionRecord()
    {
        QFETCH(QByteArray, versionFile);
        QFETCH(bool, settingKept);
        QFETCH(QString, settingAfter);
        QFETCH(QString, databaseAfter);
        // An earlier version is recorded first, so that a cleared record can be told from one that
        // was never written.
        record(QStringLiteral("100.1"));
        if (!versionFile.isEmpty())
            QVERIFY(writeFile(ReaderEngine::versionFilePath(), versionFile));
        int calls = 0;
        bool value = false;
        store()->setReaderVersionInDBWithCompletion([&](bool ok) {
            ++calls;
            value = ok;
        });
        // The completion has to come during the call. Only the writes behind it may take longer,
        // so the file and the database are read after the drain.
        QCOMPARE(calls, 1);
        QVERIFY(value);
        drain();
        const QVariantMap file = readPlist(settingsPath());
        // A removed key and an empty value both read as "" below, so the presence of the key is
        // checked by itself.
        QCOMPARE(file.contains(QStringLiteral("ReaderVersion")), settingKept);
        QCOMPARE(file.value(QStringLiteral("ReaderVersion")).toString(), settingAfter);
        QCOMPARE(recordedInDatabase(), databaseAfter);
        // QCOMPARE does not tell null from empty. This check makes sure that a cleared version
        // comes back from the database as an empty text and not as null.
        QVERIFY(!recordedInDatabase().isNull());
    }

    // The client keeps the reader database itself: the hidden page is among
    // the resources but never loaded.
    void hiddenDatabasePageIsNotLoaded()
    {
        QVERIFY(QFile::exists(Resources::path(QStringLiteral("backgroundDBInit.html"))));
        LogCapture log;
        // The second call must behave like the first, with one log line each and still no web
        // view.
        store()->initDatabaseInstanceThroughJavaScript();
        store()->initDatabaseInstanceThroughJavaScript();
        drain();
        QVERIFY(!store()->appBgWebView());
        QCOMPARE(log.countContaining(QStringLiteral("backgroundDBInit.html is not loaded")), 2);
    }

    void withoutTheSubsystemTheStoreAnswersAtOnce()
    {
        // With empty operations the store has nothing to hand the work to. It must still answer
        // each completion, with false, instead of leaving its caller waiting.
        store()->setReaderEngineOperations({});
        LogCapture log;
        QList<bool> results;
        store()->moveReaderToAppPathWithCompletion([&](bool ok) { results << ok; });
        store()->setReaderVersionInDBWithCompletion([&](bool ok) { results << ok; });
        store()->initiateReaderUpdateProcessWithExistingData(true);
        // The operations are put back before the first check. A failing QCOMPARE returns at once
        // and would otherwise leave the later tests without them.
        ReaderEngineInstaller::installStoreOperations();
        QCOMPARE(results, (QList<bool>{false, false}));
        // Three calls give three lines. The update has no completion, so its log line and the
        // unchanged request count are the only signs that it did nothing.
        QCOMPARE(log.countContaining(QStringLiteral("no reader-engine subsystem installed")), 3);
        QVERIFY(!QFileInfo::exists(engineFolder()));
        QCOMPARE(f.engine->updateRequestCount(), 0);
    }
};

TAVRIX_TEST(EngineInstallTest)

// The application's resources lack the engine package (this process only).
class EngineResourceMissingTest : public QObject
{
    Q_OBJECT

    ReaderEngineFixture f;

public:
    // The folder is prepared in the constructor because the environment variable has to be set
    // before initTestCase starts the parts that look for resources.
    EngineResourceMissingTest()
    {
        // Every resource but the engine package, through links.
        const QString real = QDir(QCoreApplication::applicationDirPath() + "/../resources").absolutePath();
        const QString copy = QDir(testsupport::isolatedHome()).filePath("resources-without-engine");
        QDir().mkpath(copy);
        // Hidden entries are included so that nothing but the engine package is absent. The
        // entries "." and ".." are left out, as links to them would lead back into the folder
        // tree.
        for (const QFileInfo &entry : QDir(real).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.fileName() != QLatin1String("reader.zip"))
                QFile::link(entry.absoluteFilePath(), copy + u'/' + entry.fileName());
        }
        qputenv("TAVRIX_RESOURCES_DIR", copy.toUtf8());
    }

private slots:
    void initTestCase()
    {
        f.startAll();
        // This confirms that the replaced folder is in use. If it fails, Qt Test skips the tests
        // of this class, which would otherwise install the real package.
        QVERIFY(!QFile::exists(ReaderEngine::resourcePackagePath()));
    }
    void init() { f.reset(); }

    void nothingInstalledNothingChanged_data()
    {
        QTest::addColumn<bool>("oldEngine");
        QTest::newRow("first start") << false;
        QTest::newRow("older engine installed") << true;
    }

    void nothingInstalledNothingChanged()
    {
        // One row has nothing installed, the other an engine with version 100.0. Without any
        // package the check must report false and leave either state as it was.
        QFETCH(bool, oldEngine);
        if (oldEngine)
            placeOldEngine(QStringLiteral("100.0"));
        LogCapture log;
        const InstallOutcome outcome = runInstallCheck();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.value);
        // The old engine must not be removed before a replacement is at hand, or a missing package
        // would leave the user with none.
        QCOMPARE(installedEngine(), oldEngine ? QStringLiteral("old") : QString());
        QCOMPARE(recordedInDatabase(), oldEngine ? QStringLiteral("100.0") : QString());
        QCOMPARE(recordedInSettingsFile(), oldEngine ? QStringLiteral("100.0") : QString());
        QVERIFY(!QFile::exists(workingPackage()));
        QCOMPARE(log.countContaining(QStringLiteral("is missing")), 1);
        // The unpacking message is shown even though nothing could be unpacked, so a caller has to
        // take the loader down after a failure too.
        QCOMPARE(f.loaderMessage(), unpackingMessage());
    }
};

TAVRIX_TEST(EngineResourceMissingTest)

#include "EngineInstallTest.moc"
