// Theme downloads that do not end in a package: refused answers, broken
// transfers and cancels. Each takes its theme off the downloading list,
// leaves an installed theme as it was, and shows at most one alert per
// error episode. A link in place of the themes folder is refused, not
// written through.
#include "ThemeFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"
#include "util/OperationQueue.h"
#include "util/Scheduler.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

using namespace themetest;
using Fault = fake::Tenant::Fault;

// Runs theme downloads against the fake tenant, whose theme answers can be refused, dropped, cut
// short or held back, and then reads the alerts, the downloading list, the themes folder and the
// table. The clock is manual, so the delayed clean-up after a refusal happens only when
// passRefusalDelay() moves it on. init() puts the fault, the network, the sign-in, the error
// episode and the screens back, and cleanup() demands that no transfer is left. The service, the
// shelf and the database live on between tests, which is why the test that signs out comes last.
class ThemeDownloadTest : public QObject
{
    Q_OBJECT

    ThemeFixture f;
    // The count runs on over the whole class, so the tests compare it with a value read
    // beforehand. The same goes for the reload counters of the library screen.
    fake::AlertPresenter alerts;
    FakeLibrary library;

    ReaderThemesDownloadServices *service() { return ReaderThemesDownloadServices::sharedInstance(); }

    void start(const QStringList &ids)
    {
        // Nothing is drained between the starts, so the ids are under way together and their
        // failures can fall into one error episode. An id given twice starts two transfers.
        for (const QString &id : ids)
            ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), id);
    }

    // The clean-up of a refused answer waits 0.6 seconds.
    void passRefusalDelay()
    {
        // The first drain handles the answer and so schedules the clean-up, the clock then makes
        // it due, and the second drain runs it. Moving the clock first would pass over a clean-up
        // that is not scheduled yet.
        drain();
        Scheduler::shared().advance(600);
        drain();
    }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : alerts.shown())
            messages << shown.alert.message;
        return messages;
    }

private slots:
    void initTestCase()
    {
        // With a running clock the state between the alert and the delayed clean-up, which one
        // test looks at, would depend on timing.
        Scheduler::shared().useManualClock();
        f.startSignedIn();
        // Nobody is there to press a button, so each alert is answered as it appears.
        alerts.setAutoAnswer(TXAlert::DefaultButton);
        setStack({&library});
    }

    void init()
    {
        f.themes->setFault({});
        f.themes->setCutShort(false);
        f.reachability.setOnline(true);
        // transferFailureAfterSignOutIsNotReported() clears this. Left so, later failures would
        // raise no alert.
        store()->setIsUserLoggedIn(true);
        // An episode left open would swallow the next alert. The offline test depends on this
        // most, since a start made while offline does not close the episode.
        ReaderThemesDownloadServices::setIsErrorOcurredinReaderTheme(false);
        setStack({&library});
    }

    void cleanup()
    {
        // Held answers are let go, so the server's threads are free again.
        f.server.releaseStalledAnswers();
        // A transfer still running here would be counted by the next test, which expects exact
        // numbers such as 2 for two starts.
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(0));
        QVERIFY(service()->readerThemeDownloadQueue().operations().empty());
    }

    void refusedAnswersAlertOncePerEpisodeAndLeaveTheList()
    {
        f.themes->setFault(Fault::httpStatus(404));
        const int before = alerts.count();
        start({"a", "b"});
        drain();
        // Both failed in one episode: one alert.
        QCOMPARE(alerts.count(), before + 1);
        QVERIFY(alerts.last().message.startsWith("COD 404: "));
        // The alert comes with the answer, but the ids stay listed until the 0.6 seconds have
        // passed.
        QCOMPARE(shelf()->arrReaderThemesDownloading(), (QStringList{"a", "b"}));
        passRefusalDelay();
        // The theme whose alert was suppressed leaves the list as well.
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        QVERIFY(!QFileInfo::exists(themePath("a.zip")));
        QVERIFY(!QFileInfo::exists(themePath("b.zip")));
        QCOMPARE(alerts.count(), before + 1);

        // A new request made while online ends the episode.
        start({"c"});
        // The same 404 is told again because the start of "c" closed the first episode: two alerts
        // for three failed themes.
        passRefusalDelay();
        QCOMPARE(alerts.count(), before + 2);
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    void aLinkInPlaceOfTheThemesFolderTakesNothing()
    {
        f.themes->setTheme("linked", "1.0");
        QTemporaryDir outside;
        const QString folder = themesFolder();
        const QString kept = folder + QStringLiteral(".kept");
        // The folder is moved aside, not deleted, because themes installed by other tests are in
        // it. The server has a good package for this theme, so only the link stands in the way of
        // the install.
        QVERIFY(QDir().rename(folder, kept));
        QVERIFY(QFile::link(outside.path(), folder));

        start({"linked"});
        passRefusalDelay();

        // The findings are gathered first and compared only after the folder is back. A failing
        // QCOMPARE leaves the test at once, and the link would then stay in place for the tests
        // that follow.
        const QStringList landed = QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        const bool stillLink = QFileInfo(folder).isSymLink();
        // Removes the link itself, not the folder it points to.
        QFile::remove(folder);
        QVERIFY(QDir().rename(kept, folder));
        QCOMPARE(landed, QStringList());
        // The link must not have been swapped for a new folder either.
        QVERIFY(stillLink);
        QVERIFY(themeRow("linked").isEmpty());
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    void aFailedDownloadLeavesTheInstalledTheme_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<QString>("alert");
        QTest::newRow("server error") << Fault::httpStatus(500) << false << "COD 500: ";
        // The status had already arrived when the connection broke, so the alert names 200
        // although the transfer failed.
        QTest::newRow("dropped after the headers") << Fault::dropped() << false << "COD 200: ";
        // No fault is set here. The answer is an ordinary 200 whose body ends too early, which
        // must not pass as a finished package.
        QTest::newRow("cut short") << Fault() << true << "COD 200: ";
    }

    void aFailedDownloadLeavesTheInstalledTheme()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, cutShort);
        QFETCH(QString, alert);
        f.themes->setTheme("classic", "1.0");
        start({"classic"});
        drain();
        QCOMPARE(themeRow("classic"), entry("classic", "1.0"));

        // Random bytes hardly compress, so the package stays about 100000 bytes long and there is
        // a sizeable body to cut short. The new version number would show in the map and the row
        // if the update were recorded.
        f.themes->setTheme("classic", "2.0", {{"big.bin", noise(100000)}});
        f.themes->setFault(fault);
        f.themes->setCutShort(cutShort);
        const int before = alerts.count();
        start({"classic"});
        // The server error needs the delay to pass before its id leaves the list. For the two
        // broken transfers the extra time changes nothing.
        passRefusalDelay();

        QCOMPARE(alerts.count(), before + 1);
        QVERIFY2(alerts.last().message.startsWith(alert), qPrintable(alerts.last().message));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        // File, map and row must agree on 1.0. A failure that touched one of them would leave the
        // theme half updated.
        QCOMPARE(readFile(themePath("classic", "/orilla-0.3.9.css")), fake::ReaderThemes::styleSheetText("classic", "1.0"));
        QCOMPARE(shelf()->readerThemeData().value("classic").toMap(), entry("classic", "1.0"));
        QCOMPARE(themeRow("classic"), entry("classic", "1.0"));
        // No package and no partial file stay behind.
        QCOMPARE(themesFolderEntries().filter("classic"), QStringList{"classic"});
    }

    void transferFailureWhileOfflineShowsTheNetworkAlertOnce()
    {
        f.themes->setFault(Fault::dropped());
        // Only the reachability report says offline. The server still takes the requests and drops
        // its answers, the failure that reads "COD 200: " while online, so the report is what
        // selects the other message.
        f.reachability.setOnline(false);
        const QStringList before = alertMessages();
        start({"d", "e"});
        drain();
        const QStringList shown = alertMessages().mid(before.size());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0], CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
        // A plain drain is enough: a broken transfer leaves the list without the delay of a
        // refused answer.
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        QVERIFY(ReaderThemesDownloadServices::isErrorOcurredinReaderTheme());

        // Still offline: a new request keeps the episode open.
        start({"f"});
        drain();
        // The open episode keeps "f" silent. In the refusal test the same step made while online
        // brings a second alert.
        QCOMPARE(alertMessages().size(), before.size() + 1);
    }

    // No answer at all is said as every request without one is: with the
    // network up, that the school's server does not answer, not a code.
    void noAnswerAtAllSaysTheServerIsSilent()
    {
        fake::TenantServer closed;
        // Started only to be given an address and then stopped, so that nothing listens there and
        // the request gets neither a status nor headers.
        QVERIFY(closed.start());
        const QString address = closed.url(fake::ReaderThemes::Path).toString();
        closed.stop();
        // The request goes straight to the service and skips the manager's start, which would have
        // listed the id. It is listed by hand so that its removal can be seen.
        shelf()->setArrReaderThemesDownloading({"nowhere"});
        const int before = alerts.count();
        service()->requestForReaderDownloading(address, "nowhere");
        drain();
        QCOMPARE(alerts.count(), before + 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG"));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    // A theme address that names a local file or a service of this machine
    // fetches nothing: no package lands in the themes folder, nothing is
    // asked there, and the failure is told as any other.
    void addressesOfThisMachineFetchNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a local file") << QStringLiteral("file");
        QTest::newRow("a local service") << QStringLiteral("service");
        QTest::newRow("a local service by name") << QStringLiteral("named");
    }
    void addressesOfThisMachineFetchNothing()
    {
        QFETCH(QString, kind);
        QTemporaryDir outside;
        const QString zip = outside.filePath(QStringLiteral("theme.zip"));
        QFile file(zip);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("PK\x05\x06") + QByteArray(18, '\0'));
        file.close();
        fake::TenantServer local;
        QVERIFY(local.start());
        // Any path is answered with a file, so a request that got through would be counted and
        // would also bring something to store.
        local.on(QStringLiteral("GET"), QStringLiteral("^/.*"), fake::Response::file("PK", "application/zip"));
        QString address = local.url(QStringLiteral("/theme.zip")).toString();
        // The "service" row keeps the numeric address. The "named" row reaches the same server as
        // localhost, which a check for numeric addresses alone would let pass.
        if (kind == QLatin1String("file"))
            address = QUrl::fromLocalFile(zip).toString();
        else if (kind == QLatin1String("named"))
            address.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        // An id for each row keeps the package path and the table row of one from standing in for
        // another's.
        const QString id = QStringLiteral("local-") + kind;
        shelf()->setArrReaderThemesDownloading({id});
        const int before = alerts.count();

        service()->requestForReaderDownloading(address, id);
        passRefusalDelay();

        // This speaks for the two service rows. For the local file the missing package below is
        // what counts, as no server is involved.
        QCOMPARE(local.requestCount(), 0);
        QVERIFY(!QFileInfo::exists(ReaderThemeManager::readerThemePackagePath(id)));
        QVERIFY(themeRow(id).isEmpty());
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        QCOMPARE(alerts.count(), before + 1);
    }

    void transferFailureAfterSignOutIsNotReported()
    {
        f.themes->setFault(Fault::dropped());
        // Only the flag is cleared, so the transfer still runs and fails. Its id has to leave the
        // list all the same, just without an alert.
        store()->setIsUserLoggedIn(false);
        const int before = alerts.count();
        start({"late"});
        drain();
        QCOMPARE(alerts.count(), before);
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    void partialContentCountsAsFinished()
    {
        f.themes->setTheme("partial", "7");
        fake::Response answer = fake::Response::file(fake::ReaderThemes::package(
            {{"version.json", "{\"readerThemeVersion\": \"7\"}"}, {"orilla-0.3.9.css", "p"}}));
        // The package is complete and only the status differs from 200. It must be installed, not
        // treated as a refusal.
        answer.status = 206;
        f.themes->setFault(Fault::custom(answer));
        start({"partial"});
        drain();
        QCOMPARE(themeRow("partial"), entry("partial", "7"));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    void cancelStopsEveryTransferOfTheTheme()
    {
        f.themes->setTheme("slow", "1");
        // The answers are held back, so both transfers stay open until they are cancelled.
        f.themes->setFault(Fault::silent());
        const int before = alerts.count();
        start({"slow", "slow"});
        // Transfers are counted, not themes: the same id started twice gives 2.
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(2));
        QVERIFY(f.server.waitForRequests(fake::ReaderThemes::Path, 2));

        // Ids are compared exactly.
        service()->requestForCancelDownloading("SLOW");
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(2));

        const int reloads = library.gridReloads;
        // Goes through the shelf, which stops the transfers and clears the list in the same call.
        // Both are checked before the drain, so neither may wait for the main queue.
        shelf()->cancelDownloadReaderThemeZipFile("slow");
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(0));
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        drain();
        // A cancelled transfer ends without a package, yet it is no error to report.
        QCOMPARE(alerts.count(), before);
        QVERIFY(library.gridReloads > reloads);
        QVERIFY(themeRow("slow").isEmpty());
        QVERIFY(themesFolderEntries().filter("slow").isEmpty());

        // A cancel of a theme not on the list refreshes nothing.
        const int after = library.gridReloads;
        shelf()->cancelDownloadReaderThemeZipFile("slow");
        drain();
        QCOMPARE(library.gridReloads, after);
    }

    // A transfer that has ended stops counting at once: a sign-out before
    // the main thread handles its end finds nothing running.
    void anEndedTransferStopsCountingBeforeItsEndIsHandled()
    {
        f.themes->setFault(Fault::dropped());
        start({"ended"});
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(1));
        // Waits without running the main thread's queue.
        QDeadlineTimer deadline(30000);
        while (!service()->readerThemeDownloadQueue().operations().empty() && !deadline.hasExpired())
            QThread::msleep(5);
        // The loop also ends when its time is up. This check tells that apart from a transfer that
        // has ended.
        QVERIFY(service()->readerThemeDownloadQueue().operations().empty());
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(0));
        drain();
        // The count falls without the main thread, while the list is cleared only once the drain
        // has handled the end.
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
    }

    void waitingTransfersAreCancelledToo()
    {
        f.themes->setFault(Fault::silent());
        QStringList ids;
        for (int i = 0; i < 12; ++i)
            ids << QStringLiteral("many%1").arg(i);
        start(ids);
        // Of the twelve ids, many0 to many9 take the ten places, and many10 and many11 wait.
        QCOMPARE(service()->readerThemeDownloadQueue().maxConcurrentOperationCount(), 10);
        QVERIFY(f.server.waitForRequests(fake::ReaderThemes::Path, 10));
        // The waiting ones first: a running one cancelled earlier would free
        // its place for them.
        for (auto id = ids.crbegin(); id != ids.crend(); ++id)
            shelf()->cancelDownloadReaderThemeZipFile(*id);
        drain();
        QVERIFY(shelf()->arrReaderThemesDownloading().isEmpty());
        // The two that waited for a place never reached the server.
        QCOMPARE(f.themes->requestCount("many10") + f.themes->requestCount("many11"), 0);
    }

    void failureRefreshesTheScreenOnTop()
    {
        // Product 10 uses the failing theme and product 20 another one, so the two detail screens
        // below must react differently to the same failure.
        shelf()->setBookShelfProductsData({{"10", QVariantMap{{"readerThemeId", "t"}}},
                                           {"20", QVariantMap{{"readerThemeId", "u"}}}});
        f.themes->setFault(Fault::dropped());

        start({"t"});
        drain();
        QCOMPARE(library.themeReloads.last(), QStringLiteral("t"));

        FakeProductDetail uses;
        uses.shown = "10";
        setStack({&library, &uses});
        start({"t"});
        drain();
        // The shown product uses the theme, so its data is set again besides the redraw of its
        // messages.
        QCOMPARE(uses.productDataRefreshes, 1);
        QVERIFY(uses.messageRedraws >= 1);

        FakeProductDetail other;
        other.shown = "20";
        setStack({&library, &other});
        start({"t"});
        drain();
        // For a product with another theme only the messages are redrawn.
        QCOMPARE(other.productDataRefreshes, 0);
        QVERIFY(other.messageRedraws >= 1);
        // The detail screens are locals of this test, so the stack must let go of them before it
        // returns.
        setStack({&library});
    }

    // Last: the user signs out.
    void signOutCancelsRunningThemeDownloads()
    {
        f.themes->setTheme("away", "1");
        f.themes->setFault(Fault::silent());
        // Holding the pointer keeps the signed-in user's shelf readable after the sign-out,
        // whatever singletonInstance() returns by then.
        const std::shared_ptr<BookshelfManager> previous = shelf();
        const int requests = f.themes->requests().size();
        start({"away"});
        // The total includes requests of earlier tests, so one more than before means this request
        // has arrived and the sign-out meets a running transfer.
        QVERIFY(f.server.waitForRequests(fake::ReaderThemes::Path, requests + 1));
        const int before = alerts.count();

        store()->logOutUser();
        // The count and the list are read before the drain: signing out has to stop the transfers
        // itself and not leave it to the main queue.
        QCOMPARE(service()->totalDownloadReaderThemesCounter(), quint64(0));
        QVERIFY(previous->arrReaderThemesDownloading().isEmpty());
        drain();
        QCOMPARE(alerts.count(), before);
        QVERIFY(themeRow("away").isEmpty());
        QVERIFY(!QFileInfo::exists(themePath("away")));
    }
};

TAVRIX_TEST(ThemeDownloadTest)
#include "ThemeDownloadTest.moc"
