// The interactive-content player update against the fake player service:
// which modules a run fetches, how they are installed, and that a failure
// anywhere leaves every installed module as it was.
#include "AddonsFixture.h"
#include "TestMain.h"

#include "net/CurlAccessManager.h"

#include <QScopeGuard>

#include "addons/PlayerSupport.h"
#include "addons/ZenthoPlayerService.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace addonstest;

namespace {

using Module = fake::PlayerService::Module;

QString zenthoFolder()
{
    return store()->zenthoDownloadPath();
}

QString tempFolder()
{
    return store()->dataDownloadPath() + "/Zentho_Temp";
}

// Describes a module whose package holds a version.json and one script named after the module:
// "zentho-core" at structure "core" ends up on disk as core/version.json and core/zentho-core.js.
// The last field, the path, stays empty here; packagePathsAreEncoded() sets it where the path
// itself is under test.
Module module(const QString &name, const QString &structure, const QString &version)
{
    return {name, structure, version, fake::PlayerService::modulePackage(version, name + ".js"), QString()};
}

// Puts a module on disk as if an earlier run had installed it, without using the service. The
// version file is taken as raw bytes so that a test can also store something that is not valid
// JSON. A QVERIFY that fails in here returns from this helper only: the test is marked as failed,
// but its caller goes on.
void installModule(const QString &structure, const QByteArray &versionFile, const QString &extraFile = QString())
{
    const QString folder = zenthoFolder() + '/' + structure;
    QVERIFY(writeFile(folder + "/version.json", versionFile));
    // The extra file has a name that the new packages lack, so finding it after a run proves that
    // the old folder is still in place.
    if (!extraFile.isEmpty())
        QVERIFY(writeFile(folder + '/' + extraFile, "old"));
}

// The version is written as a JSON string, which keeps its spelling: "1.0" and "1" stay different
// texts, as downloadRequired() needs. The row with a JSON number writes its bytes by hand.
QByteArray versionFile(const QString &version)
{
    return QJsonDocument::fromVariant(QVariantMap{{"version", version}}).toJson();
}

// Yields an empty string when the file is not a JSON object or its version is absent or not a
// string, because each QJson step falls back to an empty value. A test can therefore compare with
// QString() to show that nothing was installed.
QString installedVersion(const QString &structure)
{
    return QJsonDocument::fromJson(readFile(zenthoFolder() + '/' + structure + "/version.json"))
        .object()
        .value("version")
        .toString();
}

} // namespace

// A typical test sets up modules on disk and on the fake server, calls run(), then compares the
// outcome, the folders and the recorded requests. All slots share the fixture f. init() resets the
// modules, faults, folders, request log and online state, but not the player domain or the allowed
// origins, so a test that changes those has to put them back itself.
class ZenthoPlayerTest : public QObject
{
    Q_OBJECT

    AddonsFixture f;

    // Starts one run on a new service and works off the queues until it has ended. The pointer
    // from create() is a temporary that goes at the end of the statement, so a run must not depend
    // on its caller keeping the object. The callback holds a reference to the local outcome, which
    // is why drain() has to come before the return. Calls are counted rather than flagged, so a
    // completion that comes twice is noticed.
    Outcome run()
    {
        Outcome outcome;
        ZenthoPlayerService::create()->getZenthoPlayerWithCompletionBlock([&outcome](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
        });
        drain();
        return outcome;
    }

    // Counts whatever the player server received apart from the release request, so a request to
    // an unexpected path is included: one release request and two packages give 3 - 1 = 2.
    int packageRequests() const
    {
        return f.playerServer.requestCount() - f.playerServer.requestCount(fake::PlayerService::releasePath());
    }

    // Two installed modules at 0.9, and a release that changes both.
    void installTwoOldModules()
    {
        installModule("core", versionFile("0.9"), "old-core.js");
        installModule("widgets/quiz", versionFile("0.9"), "old-quiz.js");
    }
    QStringList twoOldModules() const
    {
        return {"core/old-core.js", "core/version.json", "widgets/quiz/old-quiz.js", "widgets/quiz/version.json"};
    }

private slots:
    void initTestCase() { f.startAll(); }

    // Qt Test calls this before every slot and again before every data row, so no row sees the
    // modules or requests of the row before it. If a QVERIFY fails here, the slot itself is not
    // run.
    void init()
    {
        f.player->clearFaults();
        f.player->setModules({});
        f.reachability.setOnline(true);
        QDir(zenthoFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(zenthoFolder()));
        // The temporary folder is removed and, unlike the player folder, not made again. Making it
        // is the service's task, which bundledModulesInstall() checks.
        QDir(tempFolder()).removeRecursively();
        f.playerServer.clearRequests();
        // The sign-in chain shows its loader before it starts a run.
        Utility::startDZLoaderInView(f.window.get(), CustomLocalizedString("ID_ZENTHO_CHECK_UPDATE_MESSAGE"));
        // Finishes what the loader start has queued, so a test body begins with one loader
        // showing; offline() and releaseRoads() count on that.
        drain();
    }

    // Runs after a failed slot as well, so a loader left showing is not counted by the next test.
    void cleanup()
    {
        Utility::stopDZLoaderInView(f.window.get());
        drain();
    }

    // The modules built from resources/players install into their folders,
    // parents created; the release request carries no credentials.
    void bundledModulesInstall()
    {
        f.player->setModules({{"zentho-core", "core", "1.0.0", fake::PlayerService::bundledModulePackage("zentho-core"), QString()},
                              {"zentho-quiz", "widgets/quiz", "1.0.0", fake::PlayerService::bundledModulePackage("zentho-quiz"), QString()}});
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(filesUnder(zenthoFolder()),
                 (QStringList{"core/version.json", "core/zentho.js", "widgets/quiz/quiz.js", "widgets/quiz/version.json"}));
        QCOMPARE(installedVersion("widgets/quiz"), QStringLiteral("1.0.0"));
        QVERIFY(QFileInfo(tempFolder()).isDir());
        // The run empties the temporary folder but keeps the folder itself.
        QCOMPARE(entriesOf(tempFolder()), QStringList());
        QCOMPARE(f.loaderMessage(), CustomLocalizedString("ID_ZENTHO_DOWNLOAD_MESSAGE")); // the loader stays for the chain

        const auto releases = f.playerServer.requests(fake::PlayerService::releasePath());
        QCOMPARE(releases.size(), 1);
        QVERIFY(releases[0].query.isEmpty());
        QVERIFY(releases[0].header("authorization").isEmpty());
        QCOMPARE(packageRequests(), 2);
    }

    // With equal versions on both sides the run asks for the release and nothing else. It still
    // ends with true and moves the loader on to the download message, just as a run that installs
    // something does.
    void allCurrent()
    {
        installModule("core", versionFile("1.0.0"));
        installModule("widgets/quiz", versionFile("1.0.0"));
        f.player->setModules({module("zentho-core", "core", "1.0.0"), module("zentho-quiz", "widgets/quiz", "1.0.0")});
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(packageRequests(), 0);
        QCOMPARE(f.loaderMessage(), CustomLocalizedString("ID_ZENTHO_DOWNLOAD_MESSAGE"));
        QCOMPARE(entriesOf(tempFolder()), QStringList());
    }

    // Whether a module is fetched: any version whose text differs from the
    // installed one, even where both read as the same number; a version
    // file that cannot be read counts as none.
    void downloadRequired_data()
    {
        QTest::addColumn<QByteArray>("installedFile"); // null: no file
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("required");
        // The release is the older version here and is still wanted: the rule is "different", not
        // "newer", so a release can also take a module back to an earlier version.
        QTest::newRow("1.10 installed, 1.9 released") << versionFile("1.10") << "1.9" << true;
        QTest::newRow("1.9 installed, 1.10 released") << versionFile("1.9") << "1.10" << true;
        QTest::newRow("equal") << versionFile("2.3.1") << "2.3.1" << false;
        QTest::newRow("2.0 over 2.0.0") << versionFile("2.0.0") << "2.0" << true;
        QTest::newRow("1.0 over 1") << versionFile("1") << "1.0" << true;
        QTest::newRow("01 over 1") << versionFile("1") << "01" << true;
        QTest::newRow("1.0a over 1.0A") << versionFile("1.0A") << "1.0a" << true;
        QTest::newRow("blank before 1.0") << versionFile("1.0") << " 1.0" << true;
        QTest::newRow("blank after 1.0 installed") << versionFile("1.0 ") << "1.0" << true;
        // The JSON number 3 is read as the text "3" and so equals the release. installedVersion()
        // above would give an empty string for the same file.
        QTest::newRow("number in the file") << QByteArray("{\"version\": 3}") << "3" << false;
        QTest::newRow("no version file") << QByteArray() << "1.0" << true;
        // A missing file counts as an empty version, and empty equals empty, so nothing is
        // fetched. With the release "1.0" in the row before, the texts differ.
        QTest::newRow("no version file, empty release version") << QByteArray() << "" << false;
        QTest::newRow("not JSON") << QByteArray("version=1.0") << "1.0" << true;
        QTest::newRow("no version member") << QByteArray("{\"build\": \"1.0\"}") << "1.0" << true;
        // QByteArray("") is empty but not null, so a file of zero bytes is written; the null
        // QByteArray() of the rows above writes no file at all.
        QTest::newRow("empty file") << QByteArray("") << "1.0" << true;
    }
    void downloadRequired()
    {
        QFETCH(QByteArray, installedFile);
        QFETCH(QString, release);
        QFETCH(bool, required);
        if (!installedFile.isNull())
            installModule("core", installedFile);
        auto service = ZenthoPlayerService::create();
        ZenthoPlayerService::Module record;
        // The record has to be accepted before it can be compared, also with a version of "" or "
        // 1.0". Its blanks must be kept as well: if the version were trimmed on the way in, the
        // row "blank before 1.0" would compare equal and fail.
        QVERIFY(service->moduleFromRecord(QVariantMap{{"name", "core"}, {"path", "/p/core.zip"}, {"structure", "core"}, {"version", release}},
                                          &record));
        QCOMPARE(service->packageDownloadRequired(record), required);
    }

    // A replaced module is replaced whole: files the new package lacks go.
    void replacementIsWhole()
    {
        installTwoOldModules();
        f.player->setModules({module("zentho-core", "core", "1.0"), module("zentho-quiz", "widgets/quiz", "1.0")});
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(filesUnder(zenthoFolder()), (QStringList{"core/version.json", "core/zentho-core.js",
                                                          "widgets/quiz/version.json", "widgets/quiz/zentho-quiz.js"}));
        QCOMPARE(installedVersion("core"), QStringLiteral("1.0"));
        // No copy of the old or new content is left beside the modules.
        QCOMPARE(entriesOf(zenthoFolder()), (QStringList{"core", "widgets"}));
        // A nested module is replaced within its own parent folder, so that folder is listed too:
        // for the structure "widgets/quiz" a leftover copy could lie in widgets, where the listing
        // above does not look.
        QCOMPARE(entriesOf(zenthoFolder() + "/widgets"), QStringList{"quiz"});
    }

    // A move that fails after the installed folder was set aside puts that
    // folder back: the module is never left missing.
    void failedMoveKeepsTheInstalledModule()
    {
        installModule("core", versionFile("0.9"), "old-core.js");
        QString message;
        // The source "gone" is never made, as init() has removed the whole temporary folder, so
        // the move into place is bound to fail. Calling replaceFolder() directly reaches this step
        // without a package that would first have to be fetched and unpacked.
        QCOMPARE(PlayerSupport::replaceFolder(tempFolder() + "/gone", zenthoFolder() + "/core", &message),
                 PlayerSupport::ReplaceError::NewNotMoved);
        QVERIFY(!message.isEmpty());
        QCOMPARE(filesUnder(zenthoFolder()), (QStringList{"core/old-core.js", "core/version.json"}));
        QCOMPARE(installedVersion("core"), QStringLiteral("0.9"));
    }

    // One bad module: no module of the release moves, the run still ends
    // with true (the release was processed), and the temporary folder is
    // emptied. The next run tries again.
    void failedModule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not found") << "404";
        QTest::newRow("server error") << "500";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("dropped") << "dropped";
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("hostile entry name") << "hostile";
        QTest::newRow("version file only in a sub-folder") << "nested";
        QTest::newRow("version null") << "null";
        QTest::newRow("version empty") << "empty";
        QTest::newRow("no version member") << "none";
    }
    void failedModule()
    {
        QFETCH(QString, kind);
        installTwoOldModules();
        // Only the first module is made to fail. The second stays good, so finding its old files
        // afterwards shows that one failure holds back the whole release.
        Module first = module("zentho-core", "core", "1.0");
        const Module second = module("zentho-quiz", "widgets/quiz", "1.0");
        // The array starts uninitialized and the loop sets each byte; a fixed formula gives the
        // same package every time. At 100000 bytes big.js outweighs the small version file, which
        // puts the middle of the package inside its data.
        QByteArray noise(100000, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919) ^ (i >> 3));
        if (kind == "damaged") {
            first.package = fake::zipPackage({{"version.json", versionFile("1.0")}, {"big.js", noise}});
            // XOR with a mask other than zero is certain to change the byte, so the package keeps
            // its length and differs in exactly one place.
            first.package[first.package.size() / 2] = char(first.package[first.package.size() / 2] ^ 0x55);
        } else if (kind == "hostile") {
            first.package = fake::zipPackage({{"version.json", versionFile("1.0")}, {"../../escaped.js", "evil"}});
        } else if (kind == "nested") {
            first.package = fake::zipPackage({{"sub/version.json", versionFile("1.0")}, {"a.js", "a"}});
        } else if (kind == "null") {
            // This package and the next two are whole and can be unpacked; what sets them apart is
            // the version they carry: the text "null", an empty text and, with an invalid
            // QVariant, no version member.
            first.package = fake::PlayerService::modulePackage("null");
        } else if (kind == "empty") {
            first.package = fake::PlayerService::modulePackage("");
        } else if (kind == "none") {
            first.package = fake::PlayerService::modulePackage(QVariant());
        }
        f.player->setModules({first, second});
        const QString firstPath = fake::PlayerService::packagePath(first);
        if (kind == "404")
            f.player->setPackageAnswer(firstPath, fake::Response::text("gone", 404));
        else if (kind == "500")
            f.player->setPackageAnswer(firstPath, fake::Response::text("oops", 500));
        else if (kind == "dropped")
            f.player->setPackageAnswer(firstPath, fake::Response::dropped());
        else if (kind == "cut") {
            // The answer begins like a good one and stops at half the package, so the failure
            // shows only in the middle of the download, not in the status as with 404 and 500.
            fake::Response cut = fake::Response::file(first.package);
            cut.cutAfterBytes = first.package.size() / 2;
            f.player->setPackageAnswer(firstPath, cut);
        }

        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(filesUnder(zenthoFolder()), twoOldModules());
        QCOMPARE(entriesOf(tempFolder()), QStringList());
        // (beside the temporary folder's staging copy, "../../" is the data folder)
        QVERIFY(!QFile::exists(store()->dataDownloadPath() + "/escaped.js"));
        // The second module is never asked for once the first failed.
        QVERIFY(fake::sentOnce(f.playerServer.requestCount(firstPath), kind == "dropped"));
        QCOMPARE(f.playerServer.requestCount(fake::PlayerService::packagePath(second)), 0);

        f.player->clearFaults();
        // The first module is built anew because the variable still holds the package prepared for
        // the failure. Both modules then go from 0.9 to 1.0, so nothing left by the failed run
        // stands in the way of the next.
        f.player->setModules({module("zentho-core", "core", "1.0"), second});
        QVERIFY(run().value);
        QCOMPARE(installedVersion("core"), QStringLiteral("1.0"));
        QCOMPARE(installedVersion("widgets/quiz"), QStringLiteral("1.0"));
    }

    // Records that would lead outside the player's folders or its server
    // refuse the release: nothing is fetched or moved.
    void refusedRecords_data()
    {
        QTest::addColumn<QVariantMap>("record");
        const QVariantMap good{{"name", "bad"}, {"path", "/packages/bad.zip"}, {"structure", "bad"}, {"version", "1.0"}};
        // Copies the good record and overwrites one key, a QVariantMap holding one value per key.
        // Each row made this way differs from the good record in a single field, which is then the
        // one that decides.
        const auto with = [&good](const QString &key, const QVariant &value) {
            QVariantMap record = good;
            record.insert(key, value);
            return record;
        };
        QTest::newRow("structure climbs out") << with("structure", "../../escape");
        QTest::newRow("structure absolute") << with("structure", "/etc");
        QTest::newRow("structure with an empty level") << with("structure", "a//b");
        QTest::newRow("name with a slash") << with("name", "x/y");
        QTest::newRow("name ..") << with("name", "..");
        QTest::newRow("path without a leading slash") << with("path", "packages/bad.zip");
        // Appended to a domain as it stands, this path would turn the domain into the user-info
        // part of the address, and the text after the "@" would become the host.
        QTest::newRow("path naming another host") << with("path", "@evil.example/bad.zip");
        QTest::newRow("version not text") << with("version", QVariantMap{{"major", 1}});
        QTest::newRow("name missing") << QVariantMap{{"path", "/p.zip"}, {"structure", "p"}, {"version", "1"}};
    }
    void refusedRecords()
    {
        QFETCH(QVariantMap, record);
        installTwoOldModules();
        const Module good = module("zentho-core", "core", "1.0");
        f.player->setModules({good});
        // The good record comes first and is due for download, as 1.0 differs from the installed
        // 0.9. A service that worked through the records one by one would have fetched it before
        // meeting the bad one, so zero package requests show that the whole list is checked before
        // the first fetch.
        f.player->setReleaseRecords({QVariantMap{{"name", good.name}, {"path", fake::PlayerService::packagePath(good)},
                                                 {"structure", good.structure}, {"version", good.version}},
                                     record});
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(packageRequests(), 0);
        QCOMPARE(filesUnder(zenthoFolder()), twoOldModules());
        QCOMPARE(entriesOf(store()->dataDownloadPath()).contains("escape"), false);
    }

    // Roads of the release request: the completion comes once, the loader
    // goes after a failure and stays when the answer was simply unusable.
    void releaseRoads_data()
    {
        QTest::addColumn<fake::Response>("answer");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("loaderStays");
        QTest::newRow("HTTP 500") << fake::Response::json(QVariantMap{}, 500) << false << false;
        QTest::newRow("not JSON") << fake::Response::text("<html/>", 200, "text/html") << false << false;
        QTest::newRow("dropped") << fake::Response::dropped() << false << false;
        // From here on the loader stays. An array or an empty body is not an object and gives
        // false. An object whose module list is absent or not a list counts as a release with
        // nothing to install and gives true.
        QTest::newRow("JSON array") << fake::Response::json(QVariantList{QVariantMap{{"module", QVariantList{}}}}) << false << true;
        QTest::newRow("empty body") << fake::Response::empty() << false << true;
        QTest::newRow("no module list") << fake::Response::json(QVariantMap{{"id", "r2"}}) << true << true;
        QTest::newRow("module list not a list") << fake::Response::json(QVariantMap{{"module", "core"}}) << true << true;
    }
    void releaseRoads()
    {
        QFETCH(fake::Response, answer);
        QFETCH(bool, value);
        QFETCH(bool, loaderStays);
        installTwoOldModules();
        f.player->setReleaseAnswer(answer);
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, value);
        QCOMPARE(f.loaders().size(), loaderStays ? 1 : 0);
        QCOMPARE(packageRequests(), 0);
        QCOMPARE(filesUnder(zenthoFolder()), twoOldModules());
    }

    // Offline: the completion gets false before the loader stop is asked
    // for, and nothing is requested.
    void offline()
    {
        f.reachability.setOnline(false);
        f.player->setModules({module("zentho-core", "core", "1.0")});
        Outcome outcome;
        // run() is not used here because the loaders must be counted inside the completion. The
        // start value -1 keeps "never called" apart from "called with no loader showing".
        int loadersAtCompletion = -1;
        ZenthoPlayerService::create()->getZenthoPlayerWithCompletionBlock([&](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
            loadersAtCompletion = int(f.loaders().size());
        });
        drain();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, false);
        QCOMPARE(loadersAtCompletion, 1);
        QCOMPARE(f.loaders().size(), 0);
        QCOMPARE(f.playerServer.requestCount(), 0);
    }

    // A package the player domain sends elsewhere is fetched from a content
    // host, never from a service of this machine.
    void packagesBehindARedirect_data()
    {
        QTest::addColumn<bool>("allowed"); // the other server stands for a host elsewhere
        QTest::newRow("to a content host") << true;
        QTest::newRow("to a service of this machine") << false;
    }
    void packagesBehindARedirect()
    {
        QFETCH(bool, allowed);
        fake::TenantServer other;
        QVERIFY(other.start());
        // Every GET path is answered with the package, so a count of 0 in the refused case means
        // that the redirect was not followed, not that its path was unknown.
        other.on(QStringLiteral("GET"), QStringLiteral("^/.*"),
                 fake::Response::file(fake::PlayerService::modulePackage(QStringLiteral("2.0")), "application/zip"));
        CurlAccessManager::setOriginsAllowedOnThisMachine(allowed ? QList<QUrl>{other.url()} : QList<QUrl>{});
        // The setting is static and outlives this slot. The guard empties it on every way out,
        // including the early return of a failed QCOMPARE, so that later tests do not run with
        // this origin still allowed.
        const auto allowNone = qScopeGuard([] { CurlAccessManager::setOriginsAllowedOnThisMachine({}); });
        const Module moved = module("moved", "moved", "2.0");
        f.player->setModules({moved});
        f.player->setPackageAnswer(fake::PlayerService::packagePath(moved),
                                   fake::Response::redirect(other.url(QStringLiteral("/cdn/moved.zip")).toString(), 302));

        // (A failed module ends the run as other download failures do.)
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        if (allowed)
            QVERIFY(outcome.value);
        QCOMPARE(other.requestCount(), allowed ? 1 : 0);
        QCOMPARE(installedVersion("moved"), allowed ? QStringLiteral("2.0") : QString());
    }

    // Package paths are encoded as a whole: a blank and a "%" arrive as the
    // characters they were.
    void packagePathsAreEncoded()
    {
        Module spaced = module("spaced", "spaced", "1.0");
        spaced.path = "/packages/with blank.zip";
        Module percent = module("percent", "percent", "1.0");
        // The path holds the characters "%25" as plain text, so the "%" itself has to be encoded
        // and travels as "%2525". Sent as it stands, it would be decoded to "100% sure.zip" and
        // the count below would be 0.
        percent.path = "/packages/100%25 sure.zip";
        f.player->setModules({spaced, percent});
        QVERIFY(run().value);
        QCOMPARE(f.playerServer.requestCount("/packages/with blank.zip"), 1);
        QCOMPARE(f.playerServer.requestCount("/packages/100%25 sure.zip"), 1);
        QCOMPARE(installedVersion("percent"), QStringLiteral("1.0"));
    }

    // The release address is built once per service; package addresses
    // follow the player domain of the moment.
    void addressesFollowTheDomain()
    {
        auto service = ZenthoPlayerService::create();
        const QString release = service->strZenthoPlayerService();
        QCOMPARE(release, f.player->domain() + "/api/Releases/current");
        // No server is needed behind this domain: the test builds addresses and starts no run.
        f.tenant->setPlayerSettings("{}", "other.example:8080", "p", "r");
        f.configure();
        QCOMPARE(service->strZenthoPlayerService(), release);
        QCOMPARE(service->prepareServiceParamForZenthoPlayer("/x.zip").toString(), QStringLiteral("http://other.example:8080/x.zip"));
        QCOMPARE(ZenthoPlayerService::create()->strZenthoPlayerService(), QStringLiteral("http://other.example:8080/api/Releases/current"));
        // init() leaves the player domain alone, so the fake server's own domain is put back here
        // for the tests that follow.
        f.tenant->setPlayerSettings("{}", f.player->domain(), "p", "r");
        f.configure();
    }

    // Without its temporary folder a run touches nothing: the emptying step
    // never turns an empty path into "/".
    void noTemporaryFolder()
    {
        // A plain file at this path keeps the folder from being made. It has to be there before
        // the service is created, which then reports an empty temporary path.
        QVERIFY(writeFile(tempFolder(), "a file where the folder should be"));
        const QString sentinel = store()->dataDownloadPath() + "/keep.txt";
        QVERIFY(writeFile(sentinel, "keep"));
        auto service = ZenthoPlayerService::create();
        QCOMPARE(service->strZenthoTempDownloadPath(), QString());
        QCOMPARE(service->cleanTempFolderData(), false);
        installTwoOldModules();
        f.player->setModules({module("zentho-core", "core", "1.0")});
        Outcome outcome;
        service->getZenthoPlayerWithCompletionBlock([&outcome](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
        });
        // The caller lets go of the service before the queues are worked off. The completion must
        // still arrive, and only once.
        service.reset();
        drain();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(packageRequests(), 0);
        QCOMPARE(filesUnder(zenthoFolder()), twoOldModules());
        QVERIFY(QFile::exists(sentinel));
        QVERIFY(QFileInfo(tempFolder()).isFile());
        // QDir::removeRecursively() in init() does nothing for a path that is a file, so leaving
        // this one behind would deny later tests their temporary folder.
        QFile::remove(tempFolder());
        QFile::remove(sentinel);
    }

    // One object serves one run; a second start is answered false at once.
    void secondStartOnOneObject()
    {
        auto service = ZenthoPlayerService::create();
        Outcome first;
        Outcome second;
        service->getZenthoPlayerWithCompletionBlock([&first](bool ok) { ++first.calls; first.value = ok; });
        service->getZenthoPlayerWithCompletionBlock([&second](bool ok) { ++second.calls; second.value = ok; });
        // Checked before drain(), because the refusal has to come within the call itself and not
        // by way of a queue.
        QCOMPARE(second.calls, 1);
        QCOMPARE(second.value, false);
        drain();
        QCOMPARE(first.calls, 1);
        // init() has set an empty module list, so the first run has nothing to install and ends
        // with true, undisturbed by the refused start.
        QVERIFY(first.value);
        QCOMPARE(f.playerServer.requestCount(fake::PlayerService::releasePath()), 1);
    }
};

TAVRIX_TEST(ZenthoPlayerTest)
#include "ZenthoPlayerTest.moc"
