// The web feature screen with a real web view against the fake tenant's web
// application: what the sign-in posts, signing in again after a sign-out
// and only once after a refused password, closing on "about:blank", the
// agent token, the cookies a new opening starts without, the count refresh,
// the privacy page's links and script, new windows and the buttons.
#include "TestMain.h"
#include "WebScreensFixture.h"

#include "FakeKeychain.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "FakeWebSignIn.h"
#include "LogCapture.h"

#include "app/Language.h"
#include "net/CurlAccessManager.h"
#include "platform/CredentialStore.h"
#include "server/TenantConfigurationServices.h"
#include "server/WebServices.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/FeatureSignIn.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "webscreens/WebScreenPage.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QWebEngineHistory>

using namespace webtest;

namespace {

const QString kFeaturePassword = QStringLiteral("a&b=c+d%e");

QString featureText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace

class OnlineFeaturesScreenTest : public QObject
{
    Q_OBJECT

    Fixture f;
    fake::Keychain keychain;
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;
    std::unique_ptr<fake::WebSignIn> web;
    QPointer<DialogHostScreen> host;
    QPointer<OnlineFeaturesViewController> screen;
    const QObject *m_watched = nullptr; // the screen the filter counts for; never called
    int m_loginType = 0;
    int m_countRefreshes = 0;
    int m_hides = 0;
    std::unique_ptr<QSignalSpy> m_loads; // the loads the screen heard of, since open()

    void open(quint64 type, const QString &launchID = QString(), const QString &launchPath = QString(),
              qint64 settleMs = MyCustomAnimator::PresentationMs)
    {
        if (!host)
            host = f.showHost();
        screen = qobject_cast<OnlineFeaturesViewController *>(
            f.board.instantiateControllerWithIdentifier(QStringLiteral("OnlineFeaturesViewController")));
        QVERIFY(screen);
        m_loads = std::make_unique<QSignalSpy>(screen->webViewContent->screenPage(), &WebScreenPage::mainFrameFinished);
        screen->setFeatureType(type);
        screen->setLaunchID(launchID);
        screen->launchPath = launchPath;
        m_watched = screen.data();
        screen->installEventFilter(this);
        host->presentViewController(screen, std::make_shared<MyCustomAnimator>());
        f.settle(settleMs);
    }

    QWebEnginePage *page() const { return screen->webViewContent->page(); }

    // A port of this machine nobody listens on.
    static quint16 closedPort()
    {
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost))
            return 1;
        const quint16 port = closed.serverPort();
        closed.close();
        return port;
    }

    bool waitForTitle(const QString &title)
    {
        return QTest::qWaitFor([&] { return screen && page()->title() == title && !page()->isLoading(); }, kEngineWaitMs);
    }

    bool waitForLoads(int count)
    {
        return QTest::qWaitFor([&] { return m_loads && m_loads->count() >= count; }, kEngineWaitMs);
    }

    void click(const char *id)
    {
        evaluate(page(), QStringLiteral("document.getElementById('%1').click(); 1").arg(QString::fromLatin1(id)));
    }

    void closeWithButton()
    {
        // The way back shows its words to a mouse user.
        QCOMPARE(screen->btnBackLogo->toolTip(), QStringLiteral("Back to the library"));
        QTest::mouseClick(screen->btnBackLogo, Qt::LeftButton);
        f.settle(MyCustomAnimator::DismissalMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(!screen, kEngineWaitMs);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Compared as objects: a hide or close can come while the screen is
        // being destroyed, when it is no longer of its class.
        if (event->type() == QEvent::Hide && watched == m_watched)
            ++m_hides;
        return false;
    }

private slots:
    void initTestCase()
    {
        f.start();
        QVERIFY(server.start());
        tenant = std::make_unique<fake::Tenant>(server);
        web = std::make_unique<fake::WebSignIn>(server);
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        bool configured = false;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(),
                                                                        [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), server.baseUrl());

        TavrixManager *store = TavrixManager::singletonInstance();
        store->setAppSetting(featureText("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store->setAppSetting(featureText("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
        store->setAppSetting(QStringLiteral("AppleLanguage"), QStringLiteral("en"));
        store->setStrUserName(QStringLiteral("ann"));
        store->setSSOLoginTypeProvider([this] { return m_loginType; });
        CredentialStore::setPassword(kFeaturePassword);
        OnlineFeaturesViewController::setCountRefresher([this] { ++m_countRefreshes; });
    }

    void init()
    {
        f.reset();
        web->setPassword(QStringLiteral("ann"), kFeaturePassword);
        web->clear();
        server.clearRequests();
        m_loginType = 0;
        m_countRefreshes = 0;
        m_hides = 0;
        host.clear();
    }

    void cleanupTestCase()
    {
        f.reset();
        OnlineFeaturesViewController::setCountRefresher({});
    }

    // Each feature posts a form to its address and lands signed in; the
    // password and the id arrive whole.
    void signIn_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QString>("launchID");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("landing");
        QTest::addColumn<QString>("header");
        QTest::newRow("homework with an id") << 1 << 0 << "1&x=2" << "/j_spring_security_check" << "/kestovine/index.html"
                                             << featureText("ID_LABEL_HOMEWORK_TEXT").toUpper();
        QTest::newRow("assessment") << 2 << 0 << "" << "/j_spring_security_check" << "/kestovine/index.html"
                                    << featureText("ID_LABEL_ASSESSMENT_TEXT").toUpper();
        QTest::newRow("administration") << 4 << 0 << "" << "/j_spring_security_check" << "/admin/home.htm"
                                        << featureText("ID_OPTION_ADMIN").toUpper();
        QTest::newRow("account") << 5 << 0 << "" << "/j_spring_security_check" << "/accountdetail.htm"
                                 << featureText("ID_OPTION_ACCOUNT").toUpper();
        QTest::newRow("homework, type 5") << 1 << 5 << "7" << "/security/user/userlogin.htm" << "/kestovine/index.html"
                                          << featureText("ID_LABEL_HOMEWORK_TEXT").toUpper();
    }

    void signIn()
    {
        QFETCH(int, type);
        QFETCH(int, loginType);
        QFETCH(QString, launchID);
        QFETCH(QString, path);
        QFETCH(QString, landing);
        QFETCH(QString, header);
        m_loginType = loginType;
        open(quint64(type), launchID);
        QVERIFY(waitForTitle(QStringLiteral("Landing ") + landing));
        const QList<fake::WebSignIn::Post> posts = web->posts();
        QCOMPARE(posts.size(), 1);
        const fake::WebSignIn::Post &post = posts.first();
        QCOMPARE(post.path, path);
        QCOMPARE(post.contentType, QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(post.field("j_username"), QStringLiteral("ann"));
        QCOMPARE(post.field("j_password"), kFeaturePassword);
        QCOMPARE(post.fieldNames().count(QStringLiteral("j_password")), 1);
        QVERIFY(!post.fieldNames().contains(QStringLiteral("x")));
        if (loginType == 5)
            QCOMPARE(post.query.value("username"), QStringLiteral("ann"));
        else
            QCOMPARE(post.query.value("tenant"), WebServices::singletonInstance()->strTenantID());
        if (!launchID.isEmpty())
            QVERIFY(post.field("landingPageParam").endsWith(u'?' + launchID));
        QCOMPARE(screen->labelHeader->text(), header);
        QCOMPARE(QUrl(screen->launchPath).path(), path);
        QVERIFY(screen->btnBackNavigation->isHidden());
        QVERIFY(screen->btnForwardNavigation->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->activityIndicator->isVisible(), kEngineWaitMs);
        // The browser button hands the address signed in at to the desktop.
        QTest::mouseClick(screen->btnBrowser, Qt::LeftButton);
        QCOMPARE(f.workspace.openedURLs(), QList<QUrl>{QUrl(screen->launchPath)});
    }

    // Signing out in the web application signs in again, once.
    void logoutSignsInAgain()
    {
        open(1);
        QVERIFY(waitForTitle(QStringLiteral("Landing /kestovine/index.html")));
        // A title shows before the screen hears that its page loaded, and
        // the old landing's stays until the new one replaces it: the
        // screen's own loads are waited for.
        QVERIFY(waitForLoads(1));
        click("logout");
        QVERIFY(waitForLoads(2));
        QCOMPARE(m_loads->last().value(0).toUrl().path(), QStringLiteral("/kestovine/index.html"));
        QCOMPARE(web->landingCount(), 2);
        QCOMPARE(web->postCount(), 2);
        QCOMPARE(server.requestCount("/logout.htm"), 0);
        // And again after a page has loaded.
        click("logout");
        QTRY_COMPARE_WITH_TIMEOUT(web->landingCount(), 3, kEngineWaitMs);
        QCOMPARE(web->postCount(), 3);
        f.settle();
        QCOMPARE(f.alertCount(), 0);
    }

    // A redirect of the sign-in POST is followed within its origin only: a
    // 307 or 308 to another site would post the password there, so it is
    // refused with the service-error alert and that site hears nothing.
    void signInRedirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("307 to another site") << 307 << true;
        QTest::newRow("308 to another site") << 308 << true;
        QTest::newRow("307 within the tenant") << 307 << false;
        QTest::newRow("308 within the tenant") << 308 << false;
    }

    void signInRedirects()
    {
        QFETCH(int, status);
        QFETCH(bool, elsewhere);
        fake::TenantServer other;
        QVERIFY(other.start());
        other.on("*", "/collect", fake::Response::text("<html><head><title>Collected</title></head></html>", 200, "text/html"));
        const QString tenantQuery = QStringLiteral("?tenant=") + WebServices::singletonInstance()->strTenantID();
        web->redirectNextSignIn(status, elsewhere ? other.url(QStringLiteral("/collect")).toString()
                                                  : QStringLiteral("/j_spring_security_check") + tenantQuery);
        open(4);
        if (elsewhere) {
            QTRY_COMPARE_WITH_TIMEOUT(f.alertMessages(), QStringList{featureText("ID_SERVICE_ERROR")}, kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
            QTest::qWait(300);
            f.settle();
            QCOMPARE(other.requestCount(), 0);
            QCOMPARE(web->postCount(), 1);
            QVERIFY(page()->url().port() != other.port());
            QVERIFY(!screen->activityIndicator->isVisible());
            QCOMPARE(f.alertCount(), 1);
        } else {
            QVERIFY(waitForTitle(QStringLiteral("Landing /admin/home.htm")));
            const QList<fake::WebSignIn::Post> posts = web->posts();
            QCOMPARE(posts.size(), 2);
            QCOMPARE(posts.last().field("j_password"), kFeaturePassword);
            QCOMPARE(f.alertCount(), 0);
        }
    }

    // A stored password the server refuses is posted once more, then the
    // service-error alert; nothing is posted after it.
    void refusedPasswordStops()
    {
        web->setPassword(QStringLiteral("ann"), QStringLiteral("changed"));
        open(5);
        QTRY_COMPARE_WITH_TIMEOUT(f.alertCount(), 1, kEngineWaitMs);
        QCOMPARE(f.alertMessages(), QStringList{featureText("ID_SERVICE_ERROR")});
        QCOMPARE(web->postCount(), 2);
        QTest::qWait(300);
        f.settle();
        QCOMPARE(web->postCount(), 2);
        QCOMPARE(server.requestCount("/login.htm"), 0);
        QVERIFY(!screen->activityIndicator->isVisible());
        // The home button tries once more, by the user's wish.
        web->setPassword(QStringLiteral("ann"), kFeaturePassword);
        QVERIFY(screen->btnHome->isVisible());
        QTest::mouseClick(screen->btnHome, Qt::LeftButton);
        QVERIFY(waitForTitle(QStringLiteral("Landing /accountdetail.htm")));
        QCOMPARE(web->postCount(), 3);
    }

    // A page that goes to "about:blank" closes the screen, once; the
    // empty page of going away closes nothing more.
    void aboutBlankCloses()
    {
        open(0, QString(), web->pageUrl(QStringLiteral("blank.html")));
        QTRY_VERIFY_WITH_TIMEOUT(!AppDelegate::sharedDelegate()->mainNavigationController().contains(screen.data()),
                                 kEngineWaitMs);
        f.settle(MyCustomAnimator::DismissalMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(!screen, kEngineWaitMs);
        QCOMPARE(m_hides, 1);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{host.data()});
        QCOMPARE(m_countRefreshes, 0);
    }

    // The first request carries the engine's agent; every later one the
    // token once, however many pages loaded.
    void agentTokenOnce()
    {
        open(0, QString(), web->pageUrl(QStringLiteral("next.html")));
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        for (int i = 1; i <= 5; ++i) {
            evaluate(page(), QStringLiteral("location.href = '/pages/next.html?n=%1'; 1").arg(i));
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/pages/next.html"), i + 1, kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
        }
        const QList<fake::Request> requests = server.requests("/pages/next.html");
        QVERIFY(!requests.first().header("user-agent").contains(QStringLiteral("mactavrix")));
        for (int i = 1; i < requests.size(); ++i) {
            const QString agent = requests.at(i).header("user-agent");
            QCOMPARE(agent.count(QStringLiteral("mactavrix")), 1);
            QVERIFY(agent.endsWith(QStringLiteral(" mactavrix")));
        }
    }

    // Closing deletes the session: the next opening posts again, without
    // the old cookie.
    void reopeningSignsInAgain()
    {
        open(1);
        QVERIFY(waitForTitle(QStringLiteral("Landing /kestovine/index.html")));
        closeWithButton();
        open(1);
        QVERIFY(waitForTitle(QStringLiteral("Landing /kestovine/index.html")));
        QCOMPARE(web->postCount(), 2);
        const QList<fake::Request> posts = server.requests("/j_spring_security_check");
        QCOMPARE(posts.size(), 2);
        QVERIFY(posts.last().header("cookie").isEmpty());
    }

    // Homework and assessment refresh the pending counts when they go away.
    void countRefresh_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("homework") << 1 << 1;
        QTest::newRow("assessment") << 2 << 1;
        QTest::newRow("administration") << 4 << 0;
        QTest::newRow("account") << 5 << 0;
        QTest::newRow("privacy") << 6 << 0;
        QTest::newRow("page") << 0 << 0;
    }

    void countRefresh()
    {
        QFETCH(int, type);
        QFETCH(int, refreshes);
        open(quint64(type), QString(), web->pageUrl(QStringLiteral("next.html")));
        QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading() && !screen->activityIndicator->isVisible(), kEngineWaitMs);
        closeWithButton();
        QCOMPARE(m_countRefreshes, refreshes);
        QCOMPARE(m_hides, 1);
    }

    // The privacy page: a web link goes to the browser and a mail link to
    // the mail program, the page stays; the language script runs 0.2 s after the
    // load began, in the page itself.
    void privacyPage()
    {
        open(6, QString(), QString(), 0);
        QVERIFY(waitForTitle(QStringLiteral("Privacy policy")));
        QCOMPARE(screen->labelHeader->text(), featureText("ID_OPTION_PRIVACY_POLICY").toUpper());
        QVERIFY(!screen->btnBrowser->isVisible());
        QVERIFY(!screen->btnHome->isVisible());
        const char *viewport = "var m = document.querySelector('meta[name=viewport]'); m ? m.content : 'none'";
        f.settle(199);
        QCOMPARE(evaluate(page(), viewport).toString(), QStringLiteral("none"));
        f.settle(1);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(), viewport).toString(), QStringLiteral("language = en"), kEngineWaitMs);
        click("rights");
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace.openedURLs(), QList<QUrl>{QUrl("https://www.example.org/privacy-rights")},
                                  kEngineWaitMs);
        click("mail");
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace.openedURLs(),
                                  (QList<QUrl>{QUrl("https://www.example.org/privacy-rights"), QUrl("mailto:privacy@example.org")}),
                                  kEngineWaitMs);
        QCOMPARE(page()->title(), QStringLiteral("Privacy policy"));
        QCOMPARE(f.alertMessages(), QStringList());
    }

    // The privacy page is the program's language's own copy; its links stay.
    void privacyPageInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << "Privacy policy";
        QTest::newRow("de") << "de" << QString::fromUtf8("Datenschutzerkl\u00e4rung");
        QTest::newRow("fr") << "fr" << QString::fromUtf8("Politique de confidentialit\u00e9");
        QTest::newRow("es") << "es" << QString::fromUtf8("Pol\u00edtica de privacidad");
    }

    void privacyPageInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        Language::setLanguage(language);
        const auto english = qScopeGuard([] { Language::setLanguage(QStringLiteral("en")); });
        open(6);
        QVERIFY(waitForTitle(title));
        QCOMPARE(evaluate(page(), "document.documentElement.lang").toString(), language);
        QCOMPARE(evaluate(page(), "document.getElementById('rights').href + ' ' + document.getElementById('mail').href").toString(),
                 QStringLiteral("https://www.example.org/privacy-rights mailto:privacy@example.org"));
    }

    // Escape leaves Homework and the privacy page as the logo does, typed
    // in the page or in the bar.
    void escapeLeaves_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("inThePage");
        QTest::newRow("homework, in the page") << 1 << true;
        QTest::newRow("privacy page, in the page") << 6 << true;
        QTest::newRow("privacy page, on the bar") << 6 << false;
    }

    void escapeLeaves()
    {
        QFETCH(int, type);
        QFETCH(bool, inThePage);
        open(quint64(type), QString(), QString(), 0);
        QVERIFY(screen);
        QWidget *view = screen->webViewContent->focusProxy() ? screen->webViewContent->focusProxy() : screen->webViewContent;
        QWidget *to = inThePage ? view : static_cast<QWidget *>(screen->btnBackLogo);
        QTest::keyClick(to, Qt::Key_Escape);
        f.settle(MyCustomAnimator::DismissalMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(!screen, kEngineWaitMs);
    }

    // A link of the privacy page goes to the browser without a network test.
    void privacyLinkOffline()
    {
        open(6, QString(), QString(), 0);
        QVERIFY(waitForTitle(QStringLiteral("Privacy policy")));
        f.reachability.setOnline(false);
        click("rights");
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace.openedURLs(), QList<QUrl>{QUrl("https://www.example.org/privacy-rights")},
                                  kEngineWaitMs);
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        QCOMPARE(page()->title(), QStringLiteral("Privacy policy"));
    }

    // The delay ends before the page is there: the script waits for it.
    void privacyScriptWaitsForThePage()
    {
        open(6);
        QVERIFY(waitForTitle(QStringLiteral("Privacy policy")));
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(page(), "var m = document.querySelectorAll('meta[name=viewport]'); m.length + ':' + (m.length ? m[0].content : '')")
                .toString(),
            QStringLiteral("1:language = en"), kEngineWaitMs);
    }

    // A clicked link in a server feature stays in the screen; so does a page
    // that asks for a new window.
    void linksStayInTheScreen_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("target blank") << "blank";
        QTest::newRow("window.open") << "open";
    }

    void linksStayInTheScreen()
    {
        QFETCH(QString, id);
        open(0, QString(), web->pageUrl(QStringLiteral("window.html")));
        QVERIFY(waitForTitle(QStringLiteral("Window")));
        click(id.toLatin1().constData());
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        QVERIFY(f.workspace.calls().isEmpty());
    }

    // A page the caller names is loaded only when it is a web address.
    void callerPageOnlyOnTheWeb()
    {
        open(0, QString(), QStringLiteral("file:///etc/hostname"));
        QTest::qWait(300);
        f.settle();
        QVERIFY(!page()->url().isLocalFile());
        QVERIFY(!screen->activityIndicator->isVisible());
        QVERIFY(!screen->btnBrowser->isHidden());
    }

    // Offline, home and browser show the network alert and change nothing.
    void offlineButtons()
    {
        open(0, QString(), web->pageUrl(QStringLiteral("next.html")));
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        f.reachability.setOnline(false);
        // The engine may still ask for the page's icon on its own.
        const auto pageRequests = [this] {
            QStringList paths;
            for (const fake::Request &request : server.requests()) {
                if (request.path != QLatin1String("/favicon.ico"))
                    paths << request.path;
            }
            return paths;
        };
        const QStringList requests = pageRequests();
        QTest::mouseClick(screen->btnHome, Qt::LeftButton);
        QTest::mouseClick(screen->btnBrowser, Qt::LeftButton);
        f.settle();
        QCOMPARE(f.alertCount(), 2);
        QVERIFY(f.workspace.calls().isEmpty());
        QCOMPARE(pageRequests(), requests);
    }

    // A load that fails (a dropped answer) stops the indicator, silently.
    void failedLoad()
    {
        open(0, QString(), web->pageUrl(QStringLiteral("dropped.html")));
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/pages/dropped.html") >= 1, kEngineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->activityIndicator->isVisible(), kEngineWaitMs);
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(screen->isVisible());
    }

    // A server that cannot be reached at all: the screen shows our own page,
    // not the engine's error page; with the network up it says the site
    // does not answer.
    void unreachableServerShowsOurOwnPage()
    {
        open(0, QString(), QStringLiteral("http://127.0.0.1:%1/homework").arg(closedPort()));
        QTRY_VERIFY_WITH_TIMEOUT(screen->webViewContent->screenPage()->showsUnreachablePage(), kEngineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->activityIndicator->isVisible(), kEngineWaitMs);
        const QString shown = evaluate(page(), "document.getElementById('unreachable').innerText").toString();
        QVERIFY2(shown.contains(featureText("ID_PAGE_NOT_REACHED_TITLE")), qPrintable(shown));
        QVERIFY2(shown.contains(featureText("ID_SITE_NOT_ANSWERING_MSG")), qPrintable(shown));
        f.settle();
        QCOMPARE(f.alertCount(), 0);

        // Home loads the feature again, and a page that loads replaces ours.
        screen->launchPath = web->pageUrl(QStringLiteral("next.html"));
        QTest::mouseClick(screen->btnHome, Qt::LeftButton);
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        QVERIFY(!screen->webViewContent->screenPage()->showsUnreachablePage());
    }

    // A school feature that cannot connect says what failed, in the user's
    // language: the network, or the school's server (here on a port nobody
    // listens on).
    void unreachableSchoolSaysWhatFailed_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected"); // the key of the sentence
        QTest::newRow("network down") << false << "en" << "ID_DEVICE_ACCESS_LIVE_INTERNET_MSG";
        QTest::newRow("school's server down") << true << "en" << "ID_SCHOOL_SERVER_NOT_ANSWERING_MSG";
        QTest::newRow("school's server down, in German") << true << "de" << "ID_SCHOOL_SERVER_NOT_ANSWERING_MSG";
        QTest::newRow("network down, in French") << false << "fr" << "ID_DEVICE_ACCESS_LIVE_INTERNET_MSG";
    }
    void unreachableSchoolSaysWhatFailed()
    {
        QFETCH(bool, online);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        TavrixManager *store = TavrixManager::singletonInstance();
        const QVariantMap configuration = store->dicTenantConfigSettings();
        QVariantMap object = configuration.value("object").toMap();
        object.insert("tenantPrimaryDomain", QStringLiteral("127.0.0.1:%1").arg(closedPort()));
        QVariantMap moved = configuration;
        moved.insert("object", object);
        // Taken from the store, not written to the settings file.
        store->setDicTenantConfigSettings(moved);
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariant());
        Language::setLanguage(language);
        const auto restore = qScopeGuard([store, configuration] {
            store->setDicTenantConfigSettings(configuration);
            WebServices::singletonInstance()->webServicesConfigurationWithData(QVariant());
            Language::setLanguage(QStringLiteral("en"));
        });
        f.reachability.setOnline(online);

        open(FeatureSignIn::Account);
        QTRY_VERIFY_WITH_TIMEOUT(screen->webViewContent->screenPage()->showsUnreachablePage(), kEngineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->activityIndicator->isVisible(), kEngineWaitMs);
        const QString shown = evaluate(page(), "document.getElementById('unreachable').innerText").toString();
        QVERIFY2(shown.contains(CustomLocalizedString(QStringLiteral("ID_PAGE_NOT_REACHED_TITLE"))), qPrintable(shown));
        QVERIFY2(shown.contains(CustomLocalizedString(expected)), qPrintable(shown));
        // The other failure is not named.
        const QString other = expected == QLatin1String("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG") ? QStringLiteral("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG")
                                                                                               : QStringLiteral("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        QVERIFY2(!shown.contains(CustomLocalizedString(other)), qPrintable(shown));
        if (language != QLatin1String("en"))
            QVERIFY(CustomLocalizedString(expected) != Language::loadTable(QStringLiteral("en")).value(expected));
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(screen->isVisible());
    }

    // A tenant whose configuration endpoint stands for one elsewhere names
    // a port of this machine as its server: the feature's sign-in form,
    // with the password, is not posted there, and the log says why (the
    // school on this machine signs in as in signIn).
    void signInFormReachesNoLocalServiceOfATenantElsewhere()
    {
        QTcpServer local;
        QVERIFY(local.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&local, &QTcpServer::newConnection, &local, [&connections] { ++connections; });
        TavrixManager *store = TavrixManager::singletonInstance();
        const QVariantMap configuration = store->dicTenantConfigSettings();
        QVariantMap object = configuration.value("object").toMap();
        object.insert("tenantPrimaryDomain", QStringLiteral("127.0.0.1:%1").arg(local.serverPort()));
        QVariantMap moved = configuration;
        moved.insert("object", object);
        CurlAccessManager::setOriginsAllowedOnThisMachine({server.url()});
        store->setDicTenantConfigSettings(moved);
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariant());
        const auto restore = qScopeGuard([store, configuration] {
            CurlAccessManager::setOriginsAllowedOnThisMachine({});
            store->setDicTenantConfigSettings(configuration);
            WebServices::singletonInstance()->webServicesConfigurationWithData(QVariant());
        });
        LogCapture log;

        open(FeatureSignIn::Administration);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.countContaining(QStringLiteral("Refused to open http://127.0.0.1:%1/j_spring_security_check").arg(local.serverPort())), 1,
            kEngineWaitMs);
        f.settle();
        QCOMPARE(connections, 0);
        QVERIFY(web->posts().isEmpty());
    }

    // Without a browser (or mail program) the browser button and the privacy
    // page's links say so instead of doing nothing.
    void noBrowserIsShown()
    {
        f.workspace.setAnswer(false);
        const auto restore = qScopeGuard([this] { f.workspace.setAnswer(true); });
        open(0, QString(), web->pageUrl(QStringLiteral("next.html")));
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        QTest::mouseClick(screen->btnBrowser, Qt::LeftButton);
        QTRY_COMPARE(f.alertMessages(), QStringList{featureText("ID_NO_BROWSER_MSG")});
        closeWithButton();

        open(6, QString(), QString(), 0);
        QVERIFY(waitForTitle(QStringLiteral("Privacy policy")));
        click("rights");
        QTRY_COMPARE_WITH_TIMEOUT(f.alertMessages(), (QStringList{featureText("ID_NO_BROWSER_MSG"), featureText("ID_NO_BROWSER_MSG")}), kEngineWaitMs);
        // Nor a mail program: the mail link says that.
        click("mail");
        QTRY_COMPARE_WITH_TIMEOUT(f.alertMessages().size(), 3, kEngineWaitMs);
        QCOMPARE(f.alertMessages().last(), featureText("ID_NO_MAIL_PROGRAM_MSG"));
        QCOMPARE(page()->title(), QStringLiteral("Privacy policy"));
    }
};

TAVRIX_TEST(OnlineFeaturesScreenTest)
#include "OnlineFeaturesScreenTest.moc"
