// The single-sign-on web window with a real web engine against the fake
// providers' pages: the login window's buttons open it, the provider's form
// is filled in the page, and the answer's navigation is caught before any
// request leaves; then the sign-in runs against the fake tenant.
#include "FakeSingleSignOnPages.h"
#include "LoginFixture.h"
#include "ScriptAnswer.h"
#include "TestMain.h"

#include "signin/CleverSSO.h"
#include "signin/LoginWebVC.h"
#include "signin/SalesforceSSO.h"
#include "ui/ProgressSpinner.h"

#include <QApplication>
#include <QJsonArray>
#include <QTimer>
#include <QJsonDocument>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

using namespace logintest;
using Style = fake::SingleSignOnPages::Style;

namespace {

constexpr int kEngineWaitMs = 20000;

const QString kHarwickUser = QStringLiteral("hw-user");

// The script's value; the answer may come after a time-out, or never when
// the page goes first.
webtest::ScriptAnswer evaluate(QWebEnginePage *page, const QString &script)
{
    return webtest::evaluate(page, script, kEngineWaitMs);
}

QStringList stackNames()
{
    QStringList names;
    for (ViewController *c : AppDelegate::sharedDelegate()->mainNavigationController())
        names << QString::fromLatin1(c->metaObject()->className());
    return names;
}

// Every web window alive, shown or not.
int webWindowCount()
{
    int count = 0;
    for (QWidget *w : QApplication::allWidgets())
        count += qobject_cast<LoginWebVC *>(w) ? 1 : 0;
    return count;
}

} // namespace

// The fixture of the web window tests, split into classes so that each
// engine process stays short.
class LoginWebWindowFixture : public QObject
{
    Q_OBJECT

protected:
    LoginFixture f;
    fake::TenantServer web;
    fake::TenantServer secure{fake::TenantServer::Scheme::Https};
    std::unique_ptr<fake::SingleSignOnPages> pages;
    QPointer<LoginWebVC> window;
    QStringList m_stackBefore;
    int m_alertsBefore = 0;

    LoginViewController *w() const { return f.screen; }
    QWebEnginePage *page() const { return window->loginScreenWebView->page(); }

    void showForm(bool harwickPanel)
    {
        Switches s;
        s.embeddedAppID = f.tenant->appId();
        s.configuredAppID = WebServices::singletonInstance()->strAppID();
        s.harwick = harwickPanel ? QStringLiteral("true") : QString();
        s.clever = QStringLiteral("true");
        s.society = QStringLiteral("true");
        LoginFixture::apply(s);
        f.showLogin();
        m_stackBefore = stackNames();
        m_alertsBefore = f.alerts.count();
    }

    // Presses the button of the login type as a user does. The web window's
    // page takes the loopback server's made-up certificate: connected
    // before the event loop runs, so before any answer can arrive.
    void press(int loginType, const QString &harwickName = kHarwickUser)
    {
        if (loginType == 5) {
            showForm(true);
            f.tenant->setHarwickUserCheck(harwickName, 1,
                                          {{"redirectUrl", pages->harwickLoginPage()}, {"redirectUri", pages->harwickRedirectUri()}});
            LoginFixture::type(w()->textfieldHarwickSSO, harwickName);
            QTest::mouseClick(w()->btnSubmitHarwickSSO, Qt::LeftButton);
        } else {
            QTest::mouseClick(loginType == 1 ? w()->btnLoginviaClever : w()->btnLoginviaOstrel, Qt::LeftButton);
        }
        window = findWindow();
        if (!window)
            return;
        connect(page(), &QWebEnginePage::certificateError, page(), [](QWebEngineCertificateError error) {
            if (error.url().host() == QLatin1String("127.0.0.1"))
                error.acceptCertificate();
        });
    }

    static LoginWebVC *findWindow()
    {
        const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        return stack.isEmpty() ? nullptr : qobject_cast<LoginWebVC *>(stack.last());
    }

    bool waitForForm()
    {
        return QTest::qWaitFor([this] {
            return window && !page()->isLoading() && evaluate(page(), "document.getElementById('f') !== null").toBool();
        }, kEngineWaitMs);
    }

    void submit()
    {
        evaluate(page(), "document.getElementById('user').value = 'ann';"
                         "document.getElementById('password').value = 'secret';"
                         "document.getElementById('go').click(); 1");
    }

    // The window went and left the stack as it was before it opened.
    void verifyClosed()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(stackNames(), m_stackBefore);
        QCOMPARE(webWindowCount(), 0);
    }

private slots:
    // Inherited by the test classes: Qt Test runs them there.
    void initTestCase()
    {
        f.startLogin();
        AppDelegate::sharedDelegate()->setMainStoryboard(f.board.get());
        QVERIFY(web.start());
        QVERIFY(secure.start());
        pages = std::make_unique<fake::SingleSignOnPages>(web, secure);
        pages->applyEnvironment();
        const fake::Response other = fake::Response::text("<html><body><p>other</p></body></html>", 200, "text/html");
        web.on("GET", "/other.html", other);
        secure.on("GET", "/other.html", other);
    }

    void init()
    {
        f.freshTenant();
        f.tenant->addCatalogueProduct(QStringLiteral("101"));
        f.tenant->setAssignedProducts(QStringLiteral("ann"), QVariantList{"101"});
        f.resetClient();
        f.settle();
        SSOLoginData::sharedInstance()->clearAllSSOData();
        pages->setStyle(Style::Redirect);
        pages->setCode(QStringLiteral("sso-code-1"));
        pages->setHarwickUserName(QString());
        showForm(false);
        f.clearObservations();
        web.clearRequests();
        secure.clearRequests();
    }

    void cleanup()
    {
        if (window)
            window->onCancelButtonTap();
        pages->setStyle(Style::Redirect);
        f.settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }
};

// Each provider from its button to the library, whatever way it answers.
class LoginWebWindowTest : public LoginWebWindowFixture
{
    Q_OBJECT

private slots:
    // ---- end to end ----

    void signsIn_data()
    {
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("member"); // where the token request carries the provider data
        QTest::addColumn<QString>("loginPage");

        QTest::newRow("clever") << 1 << "DemoTenant" << "cleverinstantlogin" << "/oauth/authorize";
        QTest::newRow("clever, tallOak") << 1 << "tallOak" << "cleverSo" << "/oauth/authorize";
        QTest::newRow("society") << 2 << "DemoTenant" << "ostrelSO" << "/ostrel/login";
        QTest::newRow("harwick") << 5 << "DemoTenant" << "harwickSO" << "/harwick/login";
    }

    void signsIn()
    {
        QFETCH(int, loginType);
        QFETCH(QString, tenant);
        QFETCH(QString, member);
        QFETCH(QString, loginPage);
        f.tenant->setTenantName(tenant);
        f.configure();
        f.tenant->addSingleSignOnCode(QStringLiteral("sso-code-1"), QStringLiteral("ann"), member);

        LogCapture log;
        press(loginType);
        QVERIFY(window);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginWebVC"));
        QVERIFY(window->isVisible());
        QVERIFY(window->isModal());
        QVERIFY(waitForForm());
        // The stack as the window leaves it, read at the first turn of the
        // event loop without it: the sign-in that follows may have moved on
        // by the time the window is destroyed or the test looks.
        QStringList stackAtClose;
        // Stopped when the row returns, even early: a failed row leaves the
        // window to cleanup().
        QTimer watch;
        connect(&watch, &QTimer::timeout, &watch, [&] {
            const QStringList names = stackNames();
            if (!names.contains(QStringLiteral("LoginWebVC"))) {
                stackAtClose = names;
                watch.stop();
            }
        });
        watch.start(0);
        submit();
        // Gone at once, and the login window signs in.
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(webWindowCount(), 0);
        QCOMPARE(stackAtClose, m_stackBefore);
        f.settle();

        QCOMPARE(log.count("Sign-in started, mode 4"), 1);
        const QList<fake::Tenant::TokenRequest> tokens = f.tenant->tokenRequests();
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().userName, QStringLiteral("sso-code-1"));
        QVERIFY(tokens.first().object.contains(member));
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(int(SSOLoginData::sharedInstance()->loginType()), loginType);
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
        // The answer never left the window; the login page was asked twice
        // (the page, then its form).
        QCOMPARE(pages->redirectHits(), 0);
        QCOMPARE((loginType == 5 ? web : secure).requestCount(loginPage), 2);
        // Nothing of the answer reached the log.
        QCOMPARE(log.countContaining(QStringLiteral("sso-code-1")), 0);
    }

    // Whatever way the answer comes, one hand-over, and the redirect page
    // is never asked.
    void answerStyles_data()
    {
        QTest::addColumn<int>("style");
        QTest::newRow("script") << int(Style::Script);
        QTest::newRow("meta refresh") << int(Style::MetaRefresh);
        QTest::newRow("iframe") << int(Style::Frame);
        QTest::newRow("answered twice") << int(Style::Twice);
    }

    void answerStyles()
    {
        QFETCH(int, style);
        f.configure();
        f.tenant->addSingleSignOnCode(QStringLiteral("sso-code-1"), QStringLiteral("ann"), QStringLiteral("cleverinstantlogin"));
        pages->setStyle(Style(style));
        LogCapture log;
        press(1);
        QVERIFY(waitForForm());
        submit();
        // The sign-in that follows may already have moved the stack on.
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(webWindowCount(), 0);
        f.settle();
        // Give a late second answer time to arrive: it must not.
        QTest::qWait(300);
        f.settle();
        QCOMPARE(log.count("Sign-in started, mode 4"), 1);
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(pages->redirectHits(), 0);
    }

    void harwickUserName()
    {
        pages->setHarwickUserName(kHarwickUser);
        press(5);
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        QVERIFY(waitForForm());
        submit();
        verifyClosed();
        drain();
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        Scheduler::shared().advance(LoginWebVC::HarwickFormDelayMs - 1);
        drain();
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        Scheduler::shared().advance(1);
        drain();
        QCOMPARE(f.panelShown(), QStringLiteral("form"));
        QCOMPARE(w()->textfieldUsername->text(), kHarwickUser);
        // The login window's focus, for when it is active again.
        QCOMPARE(w()->window()->focusWidget(), w()->textfieldPassword);
        QVERIFY(w()->harwickSSOInvalidUser());
        QCOMPARE(f.tenant->tokenRequests().size(), 0);
        QCOMPARE(pages->redirectHits(), 0);
    }
};

class LoginWebWindowInterceptionTest : public LoginWebWindowFixture
{
    Q_OBJECT

private slots:
    // ---- interception ----

    // An address the page goes to, by login type and shape: caught (the
    // window closes and nothing is asked) or loaded like any page.
    void interception_data()
    {
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("how"); // "go" to the address, or add a "frame" showing it
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("caught");

        // {web} {secure}: the servers; {clever} {society} {harwick}: the
        // answer addresses without their query.
        QTest::newRow("clever: answer") << 1 << "DemoTenant" << "go" << "{clever}?code=c1" << true;
        QTest::newRow("clever: answer in a frame") << 1 << "DemoTenant" << "frame" << "{clever}?code=c1" << true;
        QTest::newRow("clever: redirect named as a parameter") << 1 << "DemoTenant" << "go" << "{web}/other.html?redirect_uri={clever}" << false;
        QTest::newRow("clever: code= without the redirect") << 1 << "DemoTenant" << "go" << "{web}/other.html?code=c1" << false;
        QTest::newRow("clever: redirect without code=") << 1 << "DemoTenant" << "go" << "{clever}?state=1" << false;
        QTest::newRow("clever: redirect percent-encoded") << 1 << "DemoTenant" << "go" << "{web}/other.html?next={clever-encoded}&code=c1" << false;
        QTest::newRow("tallOak: fragment") << 1 << "tallOak" << "go" << "{clever}//oauth#access_token=t1" << true;
        QTest::newRow("tallOak: query code is no answer") << 1 << "tallOak" << "go" << "{clever}?code=c1" << false;
        QTest::newRow("tallOak: hash change") << 1 << "tallOak" << "hash" << "{web}/other.html?r={clever}" << true;
        QTest::newRow("society: answer") << 2 << "DemoTenant" << "go" << "{society}?code=s1" << true;
        QTest::newRow("society: answer in a frame") << 2 << "DemoTenant" << "frame" << "{society}?code=s1" << true;
        QTest::newRow("society: redirect percent-encoded") << 2 << "DemoTenant" << "go" << "{secure}/other.html?retUrl={society-encoded}" << false;
        QTest::newRow("harwick: code") << 5 << "DemoTenant" << "go" << "{harwick}?code=h1" << true;
        QTest::newRow("harwick: code and username") << 5 << "DemoTenant" << "go" << "{harwick}?username=u&code=h1" << true;
        QTest::newRow("harwick: username") << 5 << "DemoTenant" << "go" << "{harwick}?username=u" << true;
        QTest::newRow("harwick: prefix without either") << 5 << "DemoTenant" << "go" << "{harwick}?state=1" << false;
        QTest::newRow("harwick: code elsewhere") << 5 << "DemoTenant" << "go" << "{web}/other.html?code=h1" << false;
    }

    void interception()
    {
        QFETCH(int, loginType);
        QFETCH(QString, tenant);
        QFETCH(QString, how);
        QFETCH(QString, address);
        QFETCH(bool, caught);
        f.tenant->setTenantName(tenant);
        f.configure();
        address.replace("{clever-encoded}", QString::fromLatin1(QUrl::toPercentEncoding(CleverSSO::redirectURI())))
            .replace("{society-encoded}", QString::fromLatin1(QUrl::toPercentEncoding(SalesforceSSO::redirectPage())))
            .replace("{clever}", CleverSSO::redirectURI())
            .replace("{society}", SalesforceSSO::redirectPage())
            .replace("{harwick}", pages->harwickRedirectUri())
            .replace("{web}", web.baseUrl())
            .replace("{secure}", secure.baseUrl());
        const QUrl url(address);
        fake::TenantServer &target = url.scheme() == QLatin1String("https") ? secure : web;

        press(loginType);
        QVERIFY(waitForForm());
        web.clearRequests();
        secure.clearRequests();
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{address}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        if (how == QLatin1String("frame")) {
            evaluate(page(), "var f = document.createElement('iframe'); f.src = " + literal + "; document.body.appendChild(f); 1");
        } else {
            evaluate(page(), "location.href = " + literal + "; 1");
        }
        if (how == QLatin1String("hash")) {
            // The page loads, then its address gains the answer without a navigation.
            QTRY_VERIFY_WITH_TIMEOUT(target.requestCount(url.path()) == 1 && !page()->isLoading(), kEngineWaitMs);
            QVERIFY(window);
            evaluate(page(), "location.hash = 'access_token=t1'; 1");
        }
        if (caught) {
            verifyClosed();
            QCOMPARE(target.requestCount(url.path()), how == QLatin1String("hash") ? 1 : 0);
            QCOMPARE(SSOLoginData::sharedInstance()->loginType(), loginType == 5 && !address.contains("code") ? 0 : loginType);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(target.requestCount(url.path()) == 1, kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
            QVERIFY(window && window->isVisible());
            QCOMPARE(SSOLoginData::sharedInstance()->loginType(), 0);
            QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
        }
    }

    // A Harwick answer with a user name: the window goes at once, and half a
    // second later the form shows the name with the password to type.
};

// Failures, closing, isolation between attempts, and the buttons' checks.
class LoginWebWindowFailureTest : public LoginWebWindowFixture
{
    Q_OBJECT

private slots:
    // ---- failures ----

    // A login page that cannot be reached or breaks off: the window closes
    // without a word and the login window is as before.
    void loadFails_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("unreachable") << "unreachable";
        QTest::newRow("dropped") << "dropped";
        QTest::newRow("error answer") << "error";
    }

    void loadFails()
    {
        QFETCH(QString, what);
        const QByteArray host = qgetenv("TAVRIX_CLEVER_AUTHORIZE_HOST");
        if (what == QLatin1String("unreachable"))
            qputenv("TAVRIX_CLEVER_AUTHORIZE_HOST", "127.0.0.1:1");
        else
            pages->setStyle(what == QLatin1String("dropped") ? Style::Dropped : Style::Error);
        press(1);
        qputenv("TAVRIX_CLEVER_AUTHORIZE_HOST", host);
        QVERIFY(window);
        if (what == QLatin1String("error")) {
            // The provider's refusal is no answer: its page shows, the
            // window stays for the user to cancel.
            QVERIFY(waitForForm());
            submit();
            QTRY_COMPARE_WITH_TIMEOUT(web.requestCount(fake::SingleSignOnPages::cleverRedirectPath()), 1, kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
            QVERIFY(window && window->isVisible());
            QTest::mouseClick(window->btnCancel, Qt::LeftButton);
        }
        verifyClosed();
        f.settle();
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
        QCOMPARE(f.tenant->tokenRequests().size(), 0);
        QVERIFY(w()->textfieldUsername->isEnabled());
    }

    // A login page that never answers: closed after 30 seconds.
    void silent()
    {
        pages->setStyle(Style::Silent);
        press(1);
        QTRY_VERIFY_WITH_TIMEOUT(secure.requestCount("/oauth/authorize") == 1, kEngineWaitMs);
        Scheduler::shared().advance(LoginWebVC::LoadTimeoutMs - 1);
        drain();
        QVERIFY(window && window->isVisible());
        QVERIFY(window->otlLoaderView->isVisible());
        Scheduler::shared().advance(1);
        verifyClosed();
        f.settle();
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
    }

    // An address that is no text ("null" or "(null)" in any case): the
    // alert, and the window closes; the navigation itself is not refused.
    void invalidAddress()
    {
        press(2);
        QVERIFY(waitForForm());
        QVERIFY(window->decidePolicyForNavigation(QUrl(QStringLiteral("(NULL)")), true));
        verifyClosed();
        f.settle();
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList{text("ID_USER_NOT_EXISTS_HARWICK_SSO")});
        QCOMPARE(SSOLoginData::sharedInstance()->loginType(), 0);
    }

    // Cancel, the window's close button, and closing twice: the stack is as
    // before and the login window takes input again.
    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close button") << "close";
        QTest::newRow("twice") << "twice";
    }

    void closing()
    {
        QFETCH(QString, how);
        press(2);
        QVERIFY(waitForForm());
        QCOMPARE(stackNames(), m_stackBefore + QStringList{"LoginWebVC"});
        if (how == QLatin1String("cancel")) {
            QTest::mouseClick(window->btnCancel, Qt::LeftButton);
        } else if (how == QLatin1String("close")) {
            window->close();
        } else {
            LoginWebVC *same = window;
            same->close();
            same->onCancelButtonTap();
            same->close();
        }
        verifyClosed();
        QVERIFY(w()->isEnabled());
        f.settle();
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
    }

    // ---- isolation ----

    // A page that opens windows: none opens, and nothing is asked for them.
    void noPopups()
    {
        pages->setStyle(Style::Popup);
        press(1);
        QVERIFY(waitForForm());
        evaluate(page(), "document.getElementById('blank').click(); 1");
        // The page asked twice; give the requests time to show up if any went.
        QTest::qWait(300);
        QCOMPARE(web.requestCount(fake::SingleSignOnPages::popupPath()) + secure.requestCount(fake::SingleSignOnPages::popupPath()), 0);
        QCOMPARE(webWindowCount(), 1);
        QVERIFY(window->isVisible());
    }

    // A cookie set in one attempt is sent within it, and not in the next.
    void freshCookiesEachAttempt()
    {
        const int before = int(pages->loginPageCookies().size());
        press(1);
        QVERIFY(waitForForm());
        evaluate(page(), "location.reload(); 1");
        QTRY_COMPARE_WITH_TIMEOUT(pages->loginPageCookies().size(), before + 2, kEngineWaitMs);
        QCOMPARE(pages->loginPageCookies().at(before), QString());
        QVERIFY(pages->loginPageCookies().at(before + 1).contains(QStringLiteral("provider_session=")));
        window->onCancelButtonTap();
        verifyClosed();

        press(1);
        QVERIFY(waitForForm());
        QCOMPARE(pages->loginPageCookies().size(), before + 3);
        QCOMPARE(pages->loginPageCookies().at(before + 2), QString());
    }

    // The first request carries the engine's own agent; every later one the
    // token exactly once.
    void agentToken()
    {
        press(1);
        QVERIFY(waitForForm());
        for (int i = 0; i < 3; ++i) {
            evaluate(page(), QStringLiteral("location.href = '/other.html?n=%1'; 1").arg(i));
            QTRY_VERIFY_WITH_TIMEOUT(secure.requestCount("/other.html") == i + 1 && !page()->isLoading(), kEngineWaitMs);
        }
        QVERIFY(!secure.requests("/oauth/authorize").first().header("user-agent").contains(QStringLiteral("mactavrix")));
        for (const fake::Request &request : secure.requests("/other.html")) {
            const QString agent = request.header("user-agent");
            QCOMPARE(agent.count(QStringLiteral("mactavrix")), 1);
            QVERIFY(agent.endsWith(LoginWebVC::AgentToken));
        }
    }

    // ---- the buttons ----

    // Offline every button shows the network alert and opens nothing; the
    // Harwick panel's flag is reset all the same.
    void offline()
    {
        f.reachability.setOnline(false);
        QTest::mouseClick(w()->btnLoginviaClever, Qt::LeftButton);
        QTest::mouseClick(w()->btnLoginviaOstrel, Qt::LeftButton);
        drain();
        const QStringList alerts = f.alertMessagesSince(m_alertsBefore);
        showForm(true);
        LoginFixture::type(w()->textfieldHarwickSSO, kHarwickUser);
        w()->setHarwickSSOInvalidUser(true);
        QTest::mouseClick(w()->btnSubmitHarwickSSO, Qt::LeftButton);
        f.settle();
        const QString network = text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        QCOMPARE(alerts + f.alertMessagesSince(m_alertsBefore), QStringList({network, network, network}));
        QVERIFY(!w()->harwickSSOInvalidUser());
        QCOMPARE(webWindowCount(), 0);
        QCOMPARE(f.tenant->harwickUserChecks().size(), 0);
        QCOMPARE(secure.requests().size() + web.requests().size(), 0);
    }

    // What the Harwick name field and the user check's answer lead to.
    void harwickPanel_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("code");
        QTest::addColumn<QString>("loginPage");
        QTest::addColumn<QString>("alert"); // empty: the window opens
        QTest::addColumn<bool>("checked");

        const QString page = QStringLiteral("{page}");
        QTest::newRow("code 1") << kHarwickUser << QVariant(1) << page << QString() << true;
        QTest::newRow("code \"1\"") << kHarwickUser << QVariant("1") << page << QString() << true;
        QTest::newRow("blanks around the name") << " \thw-user " << QVariant(1) << page << QString() << true;
        QTest::newRow("a line break is text") << "\n" << QVariant(1) << page << QString() << true;
        QTest::newRow("empty") << "" << QVariant(1) << page << "ID_ENTER_USERNAME_MSG" << false;
        QTest::newRow("blanks only") << " \t\u00a0 " << QVariant(1) << page << "ID_ENTER_USERNAME_MSG" << false;
        QTest::newRow("code 2") << kHarwickUser << QVariant(2) << page << "ID_USER_NOT_EXISTS_HARWICK_SSO" << true;
        QTest::newRow("no code") << kHarwickUser << QVariant() << page << "ID_USER_NOT_EXISTS_HARWICK_SSO" << true;
        QTest::newRow("file login page") << kHarwickUser << QVariant(1) << "file:///etc/passwd" << "ID_USER_NOT_EXISTS_HARWICK_SSO" << true;
        QTest::newRow("script login page") << kHarwickUser << QVariant(1) << "javascript:alert(1)" << "ID_USER_NOT_EXISTS_HARWICK_SSO" << true;
    }

    void harwickPanel()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, code);
        QFETCH(QString, loginPage);
        QFETCH(QString, alert);
        QFETCH(bool, checked);
        showForm(true);
        f.tenant->setHarwickUserCheck(typed, code,
                                      {{"redirectUrl", QString(loginPage).replace("{page}", pages->harwickLoginPage())},
                                       {"redirectUri", pages->harwickRedirectUri()}});
        w()->textfieldHarwickSSO->setText(typed);
        w()->onLoginWithHarwickSSOButtonTap();
        window = findWindow();
        drain();
        if (checked) {
            QCOMPARE(f.tenant->harwickUserChecks().size(), 1);
            QCOMPARE(f.tenant->harwickUserChecks().first().first, typed);
        } else {
            QCOMPARE(f.tenant->harwickUserChecks().size(), 0);
        }
        if (alert.isEmpty()) {
            QVERIFY(window);
            QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
            QVERIFY(waitForForm());
            QCOMPARE(page()->url().path(), QStringLiteral("/harwick/login"));
        } else {
            QVERIFY(!window);
            QCOMPARE(webWindowCount(), 0);
            QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList{text(alert.toLatin1().constData())});
            QCOMPARE(f.alerts.last().title, QStringLiteral("Tavrix"));
            QCOMPARE(web.requestCount("/harwick/login"), 0);
        }
    }

    // The Google Classroom button has nothing to start: it stays hidden.
    void googleClassroomHidden()
    {
        QVERIFY(!w()->btnLoginviaClever->isHidden());
        QVERIFY(!w()->btnLoginviaOstrel->isHidden());
        QVERIFY(w()->btnLoginviaGoogleClassroom->isHidden());
        w()->btnLoginGoogleClassroomClicked();
        QCOMPARE(webWindowCount(), 0);
    }
};

TAVRIX_TEST(LoginWebWindowTest)
TAVRIX_TEST(LoginWebWindowInterceptionTest)
TAVRIX_TEST(LoginWebWindowFailureTest)
#include "LoginWebWindowTest.moc"
