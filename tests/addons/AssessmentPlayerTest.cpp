// The assessment player update against the fake tenant: which package a run
// installs for each version, every failure road, and what stays on disk.
#include "AddonsFixture.h"
#include "TestMain.h"

#include "addons/AssessmentPlayerService.h"
#include "zip/ZipArchive.h"

#include <QRandomGenerator>
#include <QScopeGuard>

#include <filesystem>
#include <system_error>

using namespace addonstest;

namespace {

// The settings entry that holds the installed version. The tests set it up and read back what the
// service recorded, so both have to use the same key.
const QString kKey = QStringLiteral("AssessmentPlayerVersion");

// A server package whose files say which version it is.
QByteArray serverPackage(const QString &version)
{
    // The version file is the marker installed() looks for. The script lies under js/, so this
    // package is not mistaken for the bundled one, which has player.js at its top level.
    return fake::zipPackage({{QStringLiteral("index.html"), "<html>server player</html>"},
                             {QStringLiteral("server-version.txt"), version.toUtf8()},
                             {QStringLiteral("js/player.js"), "window.player = true;"}});
}

QString playerFolder()
{
    // Asked from the store at each call and not kept, because init() resets the store's path
    // between tests.
    return store()->assessmentsDownloadPath();
}

// What the player folder holds: "bundled", "server <version>", or "" when empty.
QString installed()
{
    const QString folder = playerFolder();
    // The server marker is looked for first and its content gives the version, so a package for
    // 48415 yields "server 48415". A folder with neither marker file counts as empty, even if it
    // holds other files.
    if (QFile::exists(folder + "/server-version.txt"))
        return "server " + QString::fromUtf8(readFile(folder + "/server-version.txt"));
    if (QFile::exists(folder + "/player.js"))
        return QStringLiteral("bundled");
    return QString();
}

QString recorded()
{
    return store()->appSetting(kKey).toString();
}

} // namespace

// Most tests set the version and package the fake status service offers, call run(), and then
// compare the completion, the player folder, the recorded version and the number of requests. Our
// own package has version 48414, which is why the server's versions are chosen around that number.
class AssessmentPlayerTest : public QObject
{
    Q_OBJECT

    AddonsFixture f;
    // Held by pointer because it is built in initTestCase(), after the fixture has been started.
    std::unique_ptr<fake::AssessmentPlayerStatus> m_status;

    // Runs one update to its end. The completion writes into a local by reference, so drain() must
    // come before the return. Tests compare calls as well as value: value starts as false, and
    // false alone could also mean that the completion was not called.
    Outcome run()
    {
        Outcome outcome;
        AssessmentPlayerService::create()->getAssessmentPlayerWithCompletionBlock([&outcome](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
        });
        drain();
        return outcome;
    }

    int packageRequests() const { return f.server.requestCount(fake::AssessmentPlayerStatus::packagePath()); }
    int statusRequests() const { return f.server.requestCount(fake::AssessmentPlayerStatus::statusPath()); }

    // Installs our own package, as a first sign-in would.
    void installBundled()
    {
        // The server offers the same version as ours, so our own package is taken and the empty
        // one is not downloaded.
        m_status->setPlayer("48414", QByteArray());
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(installed(), QStringLiteral("bundled"));
        // Forgets this run's requests, so that packageRequests() and statusRequests() count only
        // what the test itself causes.
        f.server.clearRequests();
    }

private slots:
    void initTestCase()
    {
        f.startAll();
        m_status = std::make_unique<fake::AssessmentPlayerStatus>(
            f.server, [this](const QString &token) { return f.tenant->issuedTokens().contains(token); });
    }

    void init()
    {
        m_status->clearFaults();
        // offline() leaves reachability switched off; it is turned on again here for the next
        // test.
        f.reachability.setOnline(true);
        // Without a recorded version and a player folder, each test and data row starts like a
        // first installation and does not depend on the order of the rows.
        store()->setAppSetting(kKey, QVariant());
        QDir(playerFolder()).removeRecursively();
        store()->setAssessmentsDownloadPath(QString());
        f.server.clearRequests();
    }

    void cleanup()
    {
        // Work still queued may yet remove the loader, so it has to finish before the loaders are
        // counted.
        drain();
        QCOMPARE(f.loaders().size(), 0); // every road removes the loader
    }

    // Our own package is what the build zipped from resources/players.
    void bundledPackageIsBuilt()
    {
        QStringList names = ZipArchive::entryNames(AssessmentPlayerService::applicationPackagePath());
        names.sort();
        QCOMPARE(names, (QStringList{"index.html", "player.css", "player.js"}));
    }

    // The newest of the server's package and our own is installed, unless
    // the recorded version is as new; versions compare as numbers.
    void versions_data()
    {
        // The two versions are variants so that rows can tell a missing value from an empty text,
        // and a number from a text.
        QTest::addColumn<QVariant>("recordedBefore");
        QTest::addColumn<QVariant>("server");
        QTest::addColumn<QString>("expected"); // what is installed afterwards, "" for nothing
        QTest::addColumn<QString>("recordedAfter");

        const QVariant none;
        // On a tie our own package wins, which saves the download.
        QTest::newRow("none recorded, server equal to ours") << none << QVariant("48414") << "bundled" << "48414";
        QTest::newRow("none recorded, server newer") << none << QVariant("48415") << "server 48415" << "48415";
        // Compared as text, "9" would come after "48414" and look newer. The next row is the
        // reverse: "100000" would come before "48414" although it is the larger number.
        QTest::newRow("none recorded, server 9 is older") << none << QVariant("9") << "bundled" << "48414";
        QTest::newRow("none recorded, server 100000 is newer") << none << QVariant("100000") << "server 100000" << "100000";
        QTest::newRow("server version as a number") << none << QVariant(48500) << "server 48500" << "48500";
        // A missing version, or one that is not a number as in the next row, loses against our own
        // package and does not end the run.
        QTest::newRow("server without a version") << none << QVariant() << "bundled" << "48414";
        QTest::newRow("server version not a number") << none << QVariant("latest") << "bundled" << "48414";
        // The text "(NULL)" and an empty text both count as no recorded version, so the player is
        // installed even though an entry exists.
        QTest::newRow("recorded (null)") << QVariant("(NULL)") << QVariant("48414") << "bundled" << "48414";
        QTest::newRow("recorded empty") << QVariant("") << QVariant("48414") << "bundled" << "48414";
        QTest::newRow("recorded equal to both") << QVariant("48414") << QVariant("48414") << "" << "48414";
        // The recorded version matches the server's, yet 48414 is newer than 40000, so our own
        // package is installed without a download.
        QTest::newRow("recorded older, server older than ours") << QVariant("40000") << QVariant("40000") << "bundled" << "48414";
        QTest::newRow("recorded ours, server newer") << QVariant("48414") << QVariant("48415") << "server 48415" << "48415";
        QTest::newRow("recorded newer than both") << QVariant("50000") << QVariant("49999") << "" << "50000";
        QTest::newRow("recorded 100000, server 9") << QVariant("100000") << QVariant("9") << "" << "100000";
        QTest::newRow("recorded older, server without version") << QVariant("40000") << QVariant() << "bundled" << "48414";
        // Each part is compared as a number of its own: 10 is greater than 9, so 48414.10 is newer
        // than 48414.9. Read as decimal fractions they would be the other way round.
        QTest::newRow("dotted, server newer by number") << QVariant("48414.9") << QVariant("48414.10") << "server 48414.10" << "48414.10";
        QTest::newRow("dotted, server older by number") << QVariant("48414.10") << QVariant("48414.9") << "" << "48414.10";
    }
    void versions()
    {
        QFETCH(QVariant, recordedBefore);
        QFETCH(QVariant, server);
        QFETCH(QString, expected);
        QFETCH(QString, recordedAfter);
        store()->updateAppSettingsAndWrite([&](QVariantMap &settings) { settings.insert(kKey, recordedBefore); });
        // The package is on offer even where it should not be used, so a request count of zero
        // shows that the service decided against it.
        m_status->setPlayer(server, serverPackage(server.toString()));

        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        // The completion says whether something was installed, not whether a usable player exists:
        // a run that finds everything up to date reports false.
        QCOMPARE(outcome.value, !expected.isEmpty());
        QCOMPARE(installed(), expected);
        QCOMPARE(recorded(), recordedAfter);
        QCOMPARE(packageRequests(), expected.startsWith("server") ? 1 : 0);
        // The recorded version reached the settings file too.
        QCOMPARE(readPlist(settingsPath()).value(kKey).toString(), recordedAfter);
        // Nothing is left beside the player: no package, no temporary copy.
        QVERIFY(!QFile::exists(playerFolder() + "/Assessment.zip"));
        // A run that installs ends without Assessment_Temp, while one that installs nothing leaves
        // that folder behind. The filter keeps every entry with "Assessment" in its name, so a
        // stray copy under a similar name would fail too.
        const QStringList left = expected.isEmpty() ? QStringList{"Assessment", "Assessment_Temp"} : QStringList{"Assessment"};
        QCOMPARE(entriesOf(store()->dataDownloadPath()).filter(QStringLiteral("Assessment")), left);
    }

    // The request carries the token intact and the device type.
    void statusRequest()
    {
        m_status->setPlayer("48414", QByteArray());
        // Nothing is recorded after init(), so our own package is installed and the run reports
        // true.
        QVERIFY(run().value);
        const auto requests = f.server.requests(fake::AssessmentPlayerStatus::statusPath());
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests[0], "token"), f.token);
        QCOMPARE(fake::formValue(requests[0], "deviceType"), store()->strDeviceType());
    }

    // Roads that end before anything is installed: completion false once,
    // loader removed, nothing on disk changed.
    void refusedAnswers_data()
    {
        QTest::addColumn<fake::Response>("answer");
        QTest::newRow("HTTP 500") << fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 500}}}}, 500);
        QTest::newRow("not JSON") << fake::Response::text("<html>maintenance</html>", 200, "text/html");
        QTest::newRow("JSON array") << fake::Response::json(QVariantList{1, 2});
        QTest::newRow("empty body") << fake::Response::empty();
        // Here the refusal is in the body's own code and not in the HTTP status, so both have to
        // be checked.
        QTest::newRow("code 403") << fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 403}}}});
        // The code is 200 but stands outside "object", where it does not count.
        QTest::newRow("no object") << fake::Response::json(QVariantMap{{"code", 200}});
        QTest::newRow("dropped") << fake::Response::dropped();
    }
    void refusedAnswers()
    {
        QFETCH(fake::Response, answer);
        installBundled();
        // Set only now, because installBundled() needs a good status answer for its own run.
        m_status->setStatusAnswer(answer);
        store()->setAppSetting(kKey, "40000"); // anything would be installed
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, false);
        QCOMPARE(installed(), QStringLiteral("bundled"));
        // Still 40000 and not 48414: a refused answer must not touch the version, or the next run
        // would take the player for up to date.
        QCOMPARE(recorded(), QStringLiteral("40000"));
        QCOMPARE(packageRequests(), 0);
    }

    void codeAsText()
    {
        // The status code may arrive as the text "200" and is accepted like the number.
        m_status->setStatusCode("200");
        m_status->setPlayer("48415", serverPackage("48415"));
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(installed(), QStringLiteral("server 48415"));
    }

    void offline()
    {
        f.reachability.setOnline(false);
        // The test puts up a loader itself, so that the completion can record whether it is still
        // there. cleanup() then checks that it has gone.
        Utility::startDZLoaderInView(f.window.get(), "Checking");
        drain();
        bool loaderAtCompletion = false;
        Outcome outcome;
        // Written out instead of using run() because the completion also has to look at the
        // loader.
        AssessmentPlayerService::create()->getAssessmentPlayerWithCompletionBlock([&](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
            loaderAtCompletion = !f.loaders().isEmpty();
        });
        drain();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, false);
        QVERIFY(loaderAtCompletion); // the completion comes before the loader goes
        QCOMPARE(statusRequests(), 0);
        QCOMPARE(installed(), QString());
    }

    // The server unreachable while we have our own package: no player, as
    // nothing could be asked; once it answers our own package is installed.
    void serverUnreachable()
    {
        // A server started and stopped again yields an address that was just valid but has nobody
        // listening. Reachability still says online, so unlike offline() the failure comes from
        // the request itself.
        fake::TenantServer gone;
        QVERIFY(gone.start());
        const QString address = gone.baseUrl();
        gone.stop();
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{
            {"object", QVariantMap{{"tenantPrimaryDomain", QUrl(address).authority()}, {"tenatName", "DemoTenant"}}}});
        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, false);
        QCOMPARE(installed(), QString());
        // Points the client back at the fake tenant, for the second half of this test and for the
        // tests after it.
        f.configure();
        m_status->setPlayer("48414", QByteArray());
        QVERIFY(run().value);
        QCOMPARE(installed(), QStringLiteral("bundled"));
    }

    // A newer server package that cannot be installed leaves the installed
    // player and the recorded version as they were.
    void brokenDownloads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not found") << "404";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("hostile entry name") << "hostile";
        QTest::newRow("link entry") << "link";
        QTest::newRow("not a package") << "html";
        QTest::newRow("no player path") << "no path";
        QTest::newRow("file address") << "file";
    }
    void brokenDownloads()
    {
        QFETCH(QString, kind);
        // Gives every row a player and the recorded version 48414 to lose; 48500 is newer, so the
        // service does try to use the server's package.
        installBundled();
        // Where the entry "../escaped.js" would land if it were unpacked in a folder directly
        // below the data folder.
        const QString escape = store()->dataDownloadPath() + "/escaped.js";
        // Large enough that a flipped byte lands inside the compressed data.
        QByteArray noise(200000, Qt::Uninitialized);
        // Random bytes hardly compress, so the package stays near 200000 bytes and the positions
        // at a half and a third of it fall inside the data of index.html.
        for (char &c : noise)
            c = char(QRandomGenerator::global()->generate());
        QByteArray package = fake::zipPackage({{"index.html", noise}});
        m_status->setPlayer("48500", package);
        if (kind == "404") {
            m_status->setPackageAnswer(fake::Response::text("gone", 404));
        } else if (kind == "cut") {
            fake::Response cut = fake::Response::file(package);
            // Half of the package is sent before the connection ends, so the end of the archive is
            // missing.
            cut.cutAfterBytes = package.size() / 2;
            m_status->setPackageAnswer(cut);
        } else if (kind == "damaged") {
            package[package.size() / 3] = char(package[package.size() / 3] ^ 0x5a);
            package[package.size() / 3 + 1] = char(package[package.size() / 3 + 1] ^ 0xa5);
            // The bytes were changed after the first setPlayer(), so the package is handed over
            // again for the damaged version to be served.
            m_status->setPlayer("48500", package);
        } else if (kind == "hostile") {
            // The first entry is a good one: the whole package has to be refused, not just the
            // entry that climbs out of the folder.
            m_status->setPlayer("48500", fake::zipPackage({{"index.html", "ok"}, {"../escaped.js", "evil"}}));
        } else if (kind == "link") {
            // The third value makes the entry a link, with the second as its target.
            m_status->setPlayer("48500", fake::zipPackage({{"index.html", "ok"}, {"link", "/etc/passwd", true}}));
        } else if (kind == "html") {
            // The download itself succeeds with HTTP 200, so only a look at the content can reveal
            // that this is no package.
            m_status->setPackageAnswer(fake::Response::text("<html>login</html>", 200, "text/html"));
        } else if (kind == "no path") {
            m_status->setPlayerPath(QVariant());
        } else if (kind == "file") {
            // An address on the local disk must not be taken as a download source.
            m_status->setPlayerPath("file:///etc/passwd");
        }

        const Outcome outcome = run();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.value, false);
        QCOMPARE(installed(), QStringLiteral("bundled"));
        QCOMPARE(filesUnder(playerFolder()), (QStringList{"index.html", "player.css", "player.js"}));
        // As the old version stays recorded, a later run still sees 48500 as newer and tries
        // again.
        QCOMPARE(recorded(), QStringLiteral("48414"));
        QVERIFY(!QFile::exists(escape));
        // Neither the broken package nor a part of it stays behind.
        QCOMPARE(entriesOf(store()->dataDownloadPath()).filter(QStringLiteral("Assessment")),
                 (QStringList{"Assessment", "Assessment_Temp"}));
    }

    // A later run tries again and installs the package once it is whole.
    void retryAfterABrokenDownload()
    {
        m_status->setPlayer("48500", serverPackage("48500"));
        m_status->setPackageAnswer(fake::Response::dropped());
        QCOMPARE(run().value, false);
        // Removes the dropped answer but not the offered version and package, so the second run
        // gets the same 48500 in full.
        m_status->clearFaults();
        QVERIFY(run().value);
        QCOMPARE(installed(), QStringLiteral("server 48500"));
        QCOMPARE(recorded(), QStringLiteral("48500"));
    }

    // A temporary folder that cannot be made leaves the path empty and logs
    // the system's text for the error, nothing else.
    void aTemporaryFolderThatCannotBeMadeLogsItsError()
    {
        const QString temp = store()->dataDownloadPath() + "/Assessment_Temp";
        // A file cannot be created where a folder of that name exists, and earlier runs may have
        // left one.
        QDir(temp).removeRecursively();
        QVERIFY(writeFile(temp, "a file in the folder's place"));
        // A failed check returns from the function at once; the guard still removes the file,
        // which would otherwise block the temporary folder in later tests.
        const auto undo = qScopeGuard([temp] { QFile::remove(temp); });
        std::error_code expected;
        // Makes the same mistake on purpose to get the error text of the system the test runs on,
        // instead of writing one down. The check below ensures that the call really failed.
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(temp).toStdString()), expected);
        QVERIFY(expected);
        LogCapture log;
        QCOMPARE(AssessmentPlayerService::create()->strAssessmentsTempDownloadPath(), QString());
        QCOMPARE(log.count(QString::fromLocal8Bit(expected.message())), 1);
        QCOMPARE(log.countContaining(temp), 0);
    }

    // The package's address may carry a signature: the log lines name it
    // without its query.
    void addressesAreLoggedWithoutTheirQuery()
    {
        // The address as the log should show it, with nothing from the "?" on.
        const QString address = f.server.baseUrl() + fake::AssessmentPlayerStatus::packagePath();
        m_status->setPlayer("48500", serverPackage("48500"));
        m_status->setPlayerPath(address + "?sig=s3cret");
        // The failing download makes the service log its failure line too, so one run covers both
        // lines that name the address.
        m_status->setPackageAnswer(fake::Response::text("gone", 404));
        LogCapture log;
        QCOMPARE(run().value, false);
        QCOMPARE(log.count(QStringLiteral("downloadPath= %1 \n\n playerVersion = 48500").arg(address)), 1);
        QCOMPARE(log.count(QStringLiteral("requestFailed:::::%1").arg(address)), 1);
        QCOMPARE(log.countContaining(QStringLiteral("s3cret")), 0);
    }

    // While the package is on its way the loader says so; the end of the
    // download shows the unpack text, and the loader goes at the end.
    void loaderTexts()
    {
        // Random content keeps the package close to 300000 bytes, so the download has progress to
        // report.
        QByteArray noise(300000, Qt::Uninitialized);
        for (char &c : noise)
            c = char(QRandomGenerator::global()->generate());
        const QByteArray package = fake::zipPackage({{"index.html", noise}, {"server-version.txt", "48600"}});
        m_status->setPlayer("48600", package);
        // The delay keeps the download open long enough for its text to be seen on the loader.
        m_status->setPackageAnswer(fake::Response::slow(fake::Response::file(package), 400));
        LogCapture log;
        Outcome outcome;
        // run() would drain before returning, and by then the loader and its text would be gone.
        AssessmentPlayerService::create()->getAssessmentPlayerWithCompletionBlock([&](bool ok) {
            ++outcome.calls;
            outcome.value = ok;
        });
        QTRY_COMPARE(f.loaderMessage(), CustomLocalizedString("ID_ASSESSMENT_DOWNLOAD_MESSAGE"));
        drain();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.value);
        QCOMPARE(installed(), QStringLiteral("server 48600"));
        QVERIFY(log.countContaining(QStringLiteral("Progress\u2026 ")) >= 1);
        // The package's full size is logged as progress exactly once, so the count ends at the
        // last byte and that line is not repeated.
        QCOMPARE(log.count(QStringLiteral("Progress\u2026 %1").arg(package.size())), 1);
        QCOMPARE(log.count(QStringLiteral("responseCode::: 200")), 1);
    }
};

TAVRIX_TEST(AssessmentPlayerTest)
#include "AssessmentPlayerTest.moc"
