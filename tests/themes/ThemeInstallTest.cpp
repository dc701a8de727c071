// Theme installation: a downloaded package becomes the theme's folder, map
// entry and table row; a package that does not unpack whole leaves the
// installed theme as it was; hostile theme ids name nothing.
#include "ThemeFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"

using namespace themetest;

// Takes theme packages through the whole path of download, unpacking, exchange of the folder, map
// entry and table row, and checks that these agree afterwards. Good packages must replace a theme
// whole, and bad ones must leave every trace of the installed version alone. Most tests go through
// fetch(), which drains the queues before anything is read; others start the download themselves
// to look at the list first. The themes folder and the records live on between tests, so several
// tests reuse the id "classic" and clear away a package they leave behind.
class ThemeInstallTest : public QObject
{
    Q_OBJECT

    ThemeFixture f;
    fake::AlertPresenter alerts;
    FakeLibrary library;

    // Gives the failure tests a known version to fall back on. A failing QCOMPARE in here leaves
    // only this helper: the test is marked as failed, but its caller goes on.
    void installClassic(const QString &version)
    {
        f.themes->setTheme("classic", version);
        f.fetch("classic");
        QCOMPARE(shelf()->readerThemeData().value("classic").toMap(), entry("classic", version));
    }

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        setStack({&library});
    }

    void init()
    {
        f.themes->setFault({});
        f.themes->setCutShort(false);
        // The requests of earlier tests are dropped, so the first test can demand exactly one.
        f.server.clearRequests();
    }

    void installRecordsTheFolderTheMapAndTheRow()
    {
        f.themes->setTheme("classic", "1.0", {{"fonts/serif.woff", "font data"}});
        const int reloads = library.gridReloads;
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), "classic");
        // The id is listed by the start itself, before any queue has run.
        QCOMPARE(shelf()->arrReaderThemesDownloading(), QStringList{"classic"});
        drain();

        const QList<fake::Request> requests = f.themes->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests[0], "devicetype"), QStringLiteral("9"));
        // The tenant's name is sent in lower case, whatever its spelling in the configuration.
        QCOMPARE(fake::formValue(requests[0], "tenantId"), f.tenant->tenantName().toLower());
        QCOMPARE(fake::formValue(requests[0], "readerThemeId"), QStringLiteral("classic"));

        // The style sheet and version.json come from setTheme() itself, and only the font was
        // added here. The subfolder shows that paths inside the package are kept.
        QCOMPARE(filesUnder(themePath("classic")),
                 (QStringList{"fonts/serif.woff", fake::ReaderThemes::StyleSheet, "version.json"}));
        QCOMPARE(readFile(themePath("classic", "/orilla-0.3.9.css")), fake::ReaderThemes::styleSheetText("classic", "1.0"));
        // Package and temporary folder are gone.
        QCOMPARE(themesFolderEntries().filter("classic"), QStringList{"classic"});
        QCOMPARE(shelf()->readerThemeData().value("classic").toMap(), entry("classic", "1.0"));
        QCOMPARE(themeRow("classic"), entry("classic", "1.0"));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        // Refreshed once after the install and once after the row's write.
        QCOMPARE(library.gridReloads, reloads + 2);
        // This holds as an absolute number because no test before this one raises an alert.
        QCOMPARE(alerts.count(), 0);
    }

    void updateReplacesTheWholeFolder()
    {
        // This image is in 1.0 only. If the new package were unpacked over the old folder,
        // images/old.png would survive and show in the list below.
        f.themes->setTheme("classic", "1.0", {{"images/old.png", "old"}});
        f.fetch("classic");
        QVERIFY(QFile::exists(themePath("classic", "/images/old.png")));

        f.themes->setTheme("classic", "2.0", {{"images/new.png", "new"}});
        f.fetch("classic");
        QCOMPARE(filesUnder(themePath("classic")),
                 (QStringList{"images/new.png", fake::ReaderThemes::StyleSheet, "version.json"}));
        QCOMPARE(shelf()->readerThemeData().value("classic").toMap(), entry("classic", "2.0"));
        QCOMPARE(themeRow("classic"), entry("classic", "2.0"));
        QCOMPARE(themesFolderEntries().filter("classic"), QStringList{"classic"});
    }

    void versionIsReadFromVersionJson_data()
    {
        QTest::addColumn<QList<testzip::Entry>>("entries");
        QTest::addColumn<QString>("version");
        const QByteArray css = "body {}";
        QTest::newRow("text") << QList<testzip::Entry>{{"version.json", "{\"readerThemeVersion\": \"3.1\"}"}, {"orilla-0.3.9.css", css}}
                              << "3.1";
        // A JSON number is stored as text, 4 as "4", so the map and the row hold strings for both
        // forms.
        QTest::newRow("number") << QList<testzip::Entry>{{"version.json", "{\"readerThemeVersion\": 4}"}, {"orilla-0.3.9.css", css}}
                                << "4";
        // A theme without a readable version is still installed, with an empty version. This row
        // follows one that stored "4" under the same id, so an old version.json or an old entry
        // left behind would show.
        QTest::newRow("no version.json") << QList<testzip::Entry>{{"orilla-0.3.9.css", css}} << "";
        QTest::newRow("no key") << QList<testzip::Entry>{{"version.json", "{\"version\": \"3\"}"}, {"orilla-0.3.9.css", css}} << "";
        // There is no object here to look the key up in, so the outcome is the same as for a
        // missing file.
        QTest::newRow("not JSON") << QList<testzip::Entry>{{"version.json", "3.1"}, {"orilla-0.3.9.css", css}} << "";
        QTest::newRow("array") << QList<testzip::Entry>{{"version.json", "[\"3.1\"]"}, {"orilla-0.3.9.css", css}} << "";
    }

    void versionIsReadFromVersionJson()
    {
        QFETCH(QList<testzip::Entry>, entries);
        QFETCH(QString, version);
        // Unlike setTheme(), this serves the bytes as they are and adds no version.json or style
        // sheet, so the rows decide what the package holds.
        f.themes->setPackage("plain", fake::ReaderThemes::package(entries));
        f.fetch("plain");
        QVERIFY(QFile::exists(themePath("plain", "/orilla-0.3.9.css")));
        QCOMPARE(shelf()->readerThemeData().value("plain").toMap(), entry("plain", version));
        QCOMPARE(themeRow("plain"), entry("plain", version));
    }

    // A package that does not unpack whole changes nothing that is installed.
    void failedUnpackLeavesTheInstalledTheme_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::newRow("not a ZIP") << QByteArray("<html><body>Service unavailable</body></html>");
        QTest::newRow("empty body") << QByteArray();
        // The first entry is harmless. One path that climbs out spoils the whole package, so the
        // style sheet before it must not be installed either.
        QTest::newRow("unsafe entry") << fake::ReaderThemes::package({{"orilla-0.3.9.css", "x"}, {"../escape.css", "x"}});
        // The second entry is damaged: the first one was already written.
        QTemporaryDir dir;
        // The folder goes away when this function returns. That does no harm, as the row keeps the
        // bytes and not the path.
        const QString damaged = dir.filePath("damaged.zip");
        // Random bytes hardly compress, so big.bin makes up nearly all of the roughly 200000 bytes
        // and the damage at 100000 falls well inside it, past the small style sheet.
        QVERIFY(testzip::write(damaged, {{"orilla-0.3.9.css", "new"}, {"big.bin", noise(200000)}}));
        QVERIFY(testzip::corrupt(damaged, 100000));
        QTest::newRow("damaged part-way") << readFile(damaged);
    }

    void failedUnpackLeavesTheInstalledTheme()
    {
        QFETCH(QByteArray, package);
        installClassic("1.0");
        // Read from the disk before the attempt, so the comparison also notices a style sheet that
        // was rewritten in place.
        const QByteArray installedCss = readFile(themePath("classic", "/orilla-0.3.9.css"));
        const int alertsBefore = alerts.count();
        LogCapture log;

        f.themes->setPackage("classic", package);
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), "classic");
        drain();

        QCOMPARE(readFile(themePath("classic", "/orilla-0.3.9.css")), installedCss);
        QCOMPARE(filesUnder(themePath("classic")), (QStringList{fake::ReaderThemes::StyleSheet, "version.json"}));
        QCOMPARE(shelf()->readerThemeData().value("classic").toMap(), entry("classic", "1.0"));
        QCOMPARE(themeRow("classic"), entry("classic", "1.0"));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        // The download itself succeeded, so a failed unpacking is only logged and not shown to the
        // user.
        QCOMPARE(alerts.count(), alertsBefore);
        // No temporary folder stays; the package stays for a later attempt.
        QCOMPARE(themesFolderEntries().filter("classic"), (QStringList{"classic", "classic.zip"}));
        QVERIFY(log.countContaining("UNZIP ERROR") >= 1);
        // Taken away so that it does not turn up in the folder listings of later rows and tests.
        QFile::remove(themePath("classic.zip"));
    }

    void staleTemporaryFolderIsNeverInstalled()
    {
        installClassic("1.0");
        writeFile(themePath("classic_temp", "/stale.css"), "stale");
        // Has the name of a file every good theme carries. If the old temporary folder were taken
        // for a finished unpacking, the installed style sheet would read "stale".
        writeFile(themePath("classic_temp", "/orilla-0.3.9.css"), "stale");

        // A failing package: the stale folder goes, the installed theme stays.
        f.themes->setPackage("classic", "not a zip");
        f.fetch("classic");
        QCOMPARE(readFile(themePath("classic", "/orilla-0.3.9.css")), fake::ReaderThemes::styleSheetText("classic", "1.0"));
        QVERIFY(!QFileInfo::exists(themePath("classic_temp")));

        // A good package: only its own files are installed.
        writeFile(themePath("classic_temp", "/stale.css"), "stale");
        f.themes->setTheme("classic", "2.0");
        f.fetch("classic");
        QCOMPARE(filesUnder(themePath("classic")), (QStringList{fake::ReaderThemes::StyleSheet, "version.json"}));
        QCOMPARE(themesFolderEntries().filter("classic"), QStringList{"classic"});
    }

    void hostileThemeIdsNameNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "..";
        QTest::newRow("dot") << ".";
        // Joined to the themes folder, this id gives the victim folder beside it, and with the
        // suffixes victim_temp and victim.zip. The test puts a file at each of these.
        QTest::newRow("climbs out") << "../victim";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("absolute") << "/tmp/victim";
        // An empty id would make the theme's path the themes folder itself, so a removal would
        // take every theme with it.
        QTest::newRow("empty") << "";
    }

    void hostileThemeIdsNameNothing()
    {
        QFETCH(QString, id);
        // Files beside the themes folder that a climbing id would name.
        const QString outside = QFileInfo(themesFolder()).path();
        // These three stand for the theme folder, the temporary folder and the package. Each must
        // keep its content whichever step is called.
        writeFile(outside + "/victim/keep.txt", "keep");
        writeFile(outside + "/victim_temp/keep.txt", "keep");
        writeFile(outside + "/victim.zip", "keep");
        const QStringList before = themesFolderEntries();
        const int requests = f.themes->requests().size();

        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), id);
        // Even straight calls of the later steps touch nothing.
        ReaderThemeManager::finishedDownloadReaderThemeZipFile(*shelf(), id);
        ReaderThemeManager::cancelDownloadReaderThemeZipFile(*shelf(), id);
        drain();

        QCOMPARE(f.themes->requests().size(), requests);
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        QVERIFY(!shelf()->readerThemeData().contains(id));
        QCOMPARE(themesFolderEntries(), before);
        QCOMPARE(readFile(outside + "/victim/keep.txt"), QByteArray("keep"));
        QCOMPARE(readFile(outside + "/victim_temp/keep.txt"), QByteArray("keep"));
        QCOMPARE(readFile(outside + "/victim.zip"), QByteArray("keep"));
    }

    void idWithQueryCharactersStaysOneValue()
    {
        // Put into the form unescaped, this id would end at the ampersand and arrive as "dark",
        // with a second field named mode. The server must see it as one value, and the folder, the
        // map and the list use it unchanged.
        f.themes->setTheme("dark&mode=x", "1");
        f.fetch("dark&mode=x");
        QCOMPARE(f.themes->requestedThemes().last(), QStringLiteral("dark&mode=x"));
        QCOMPARE(shelf()->readerThemeData().value("dark&mode=x").toMap(), entry("dark&mode=x", "1"));
    }

    void startingTwiceListsTheIdTwiceAndOneEndClearsBoth()
    {
        f.themes->setTheme("twice", "1");
        // The answers are held back for a while, so the second start comes while the first
        // transfer is still running.
        f.themes->setFault(fake::Tenant::Fault::silent(300));
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), "twice");
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), "twice");
        // The start does not look for an id already listed, so the list may hold duplicates.
        // Whoever takes an id off has to remove every copy, or the theme would seem to load for
        // ever.
        QCOMPARE(shelf()->arrReaderThemesDownloading(), (QStringList{"twice", "twice"}));
        drain();
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        QCOMPARE(themeRow("twice"), entry("twice", "1"));
        // Both packages go to the same place, and still one folder is left, with no package or
        // temporary folder beside it.
        QCOMPARE(themesFolderEntries().filter("twice"), QStringList{"twice"});
    }

    void detailScreenOnTopIsRefreshed()
    {
        // Product 10 uses the theme that is installed here and product 20 another one. The screen
        // on top is matched by its product's theme, not by the theme's id alone.
        shelf()->setBookShelfProductsData({{"10", QVariantMap{{"readerThemeId", "classic"}}},
                                           {"20", QVariantMap{{"readerThemeId", "other"}}}});
        FakeProductDetail uses;
        uses.shown = "10";
        FakeProductDetail usesOther;
        usesOther.shown = "20";
        f.themes->setTheme("classic", "5");

        // Success: shown as ready once the row is written.
        setStack({&library, &uses});
        f.fetch("classic");
        QCOMPARE(uses.shownAsReady, 1);
        QCOMPARE(uses.messageRedraws, 1);

        // A failed unpacking refreshes it too.
        f.themes->setPackage("classic", "broken");
        f.fetch("classic");
        QCOMPARE(uses.shownAsReady, 2);
        QCOMPARE(uses.messageRedraws, 2);

        // Another product's detail screen only redraws its messages.
        setStack({&library, &usesOther});
        f.themes->setTheme("classic", "6");
        f.fetch("classic");
        // Its product has another theme, so nothing became ready for it. The single redraw comes
        // from the one fetch made while it was on top.
        QCOMPARE(usesOther.shownAsReady, 0);
        QCOMPARE(usesOther.messageRedraws, 1);
        // Both detail screens are locals, so they must be off the stack before the test returns
        // and they are destroyed.
        setStack({&library});
        QFile::remove(themePath("classic.zip"));
    }
};

TAVRIX_TEST(ThemeInstallTest)
#include "ThemeInstallTest.moc"
