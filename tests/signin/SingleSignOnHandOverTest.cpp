// A provider's answer reaches the real login window and signs in against the
// fake tenant, without a web engine: each provider is given the answer
// address the web window would hand it. Also the way back from a Harwick
// answer that asks for a password.
#include "LoginFixture.h"
#include "TestMain.h"

#include "signin/CleverSSO.h"
#include "signin/HarwickSSO.h"
#include "signin/SalesforceSSO.h"

#include <QJsonDocument>

using namespace logintest;

namespace {

// Hands `code` over as `provider`'s answer; the completion's argument, -1
// when the provider has none.
int answer(const QString &provider, const QString &code)
{
    int completion = -1;
    auto done = [&completion](bool handled) { completion = handled ? 1 : 0; };
    if (provider == "clever") {
        CleverSSO().manageLoginResponse(QUrl(CleverSSO::redirectURI() + "?code=" + code + "&scope=read"), done);
    } else if (provider == "clever-token") {
        CleverSSO().manageLoginResponse(QUrl(CleverSSO::redirectURI() + "//oauth#access_token=" + code + "&token_type=bearer"),
                                        done);
    } else if (provider == "society") {
        SalesforceSSO().manageLoginResponse(QUrl(SalesforceSSO::redirectPage() + "?code=" + code), done);
    } else {
        const QUrl url("https://hw.test/cb?code=" + code + "&state=1");
        if (HarwickSSO().manageLoginResponse(url, "https://hw.test/cb") == HarwickSSO::CodeRedirect)
            HarwickSSO().processData(HarwickSSO::queryText(url));
    }
    return completion;
}

} // namespace

class SingleSignOnHandOverTest : public QObject
{
    Q_OBJECT

    LoginFixture f;
    int m_alertsBefore = 0;

    LoginViewController *w() const { return f.screen; }

    void showForm(bool harwickPanel = false)
    {
        Switches s;
        s.embeddedAppID = f.tenant->appId();
        s.configuredAppID = WebServices::singletonInstance()->strAppID();
        s.harwick = harwickPanel ? QStringLiteral("true") : QString();
        LoginFixture::apply(s);
        f.showLogin();
    }

private slots:
    void initTestCase()
    {
        f.startLogin();
        qputenv("TAVRIX_CONTENT_DISTRIBUTION_HOST", "cdn.test");
        qputenv("TAVRIX_OSTREL_LIBRARY_HOST", "lib.test");
    }

    void init()
    {
        f.freshTenant();
        f.tenant->addCatalogueProduct(QStringLiteral("101"));
        f.tenant->setAssignedProducts(QStringLiteral("ann"), QVariantList{"101"});
        f.resetClient();
        f.settle();
        SSOLoginData::sharedInstance()->clearAllSSOData();
        showForm();
        f.clearObservations();
        m_alertsBefore = f.alerts.count();
    }

    void cleanup()
    {
        f.tenant->clearFaults();
        f.settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    void signsIn_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("code");   // as it stands in the answer
        QTest::addColumn<QString>("handed"); // as the server sees it
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("data"); // the provider data under the member, JSON with single quotes
        QTest::addColumn<int>("loginType");

        QTest::newRow("clever") << "clever" << "DemoTenant" << "clever-7f" << "clever-7f" << "cleverinstantlogin"
                                << "{'code':'clever-7f','scope':'read'}" << 1;
        QTest::newRow("clever, tallOak") << "clever-token" << "tallOak" << "tk%2B1%3D" << "tk+1=" << "cleverSo"
                                         << "{'access_token':'tk+1=','token_type':'bearer'}" << 1;
        QTest::newRow("society") << "society" << "DemoTenant" << "so%3D" << "so=" << "ostrelSO" << "{'access_token':'so='}" << 2;
        QTest::newRow("harwick") << "harwick" << "DemoTenant" << "hw-42" << "hw-42" << "harwickSO" << "{'accessToken':'hw-42'}" << 5;
    }

    void signsIn()
    {
        QFETCH(QString, provider);
        QFETCH(QString, tenant);
        QFETCH(QString, code);
        QFETCH(QString, handed);
        QFETCH(QString, member);
        QFETCH(QString, data);
        QFETCH(int, loginType);

        // The login window knows the tenant from its configuration.
        f.tenant->setTenantName(tenant);
        f.configure();
        const QVariantMap providerData = QJsonDocument::fromJson(data.replace(u'\'', u'"').toUtf8()).toVariant().toMap();
        f.tenant->addSingleSignOnCode(handed, QStringLiteral("ann"), member);

        LogCapture log;
        QCOMPARE(answer(provider, code), provider == "harwick" ? -1 : 1);
        // Signing in: the loader and the form's signing-in state.
        QTRY_COMPARE(f.screenLoaders(), 1);
        QVERIFY(!w()->textfieldUsername->isEnabled());
        f.settle();

        QCOMPARE(log.count("Sign-in started, mode 4"), 1);
        const QList<fake::Tenant::TokenRequest> tokens = f.tenant->tokenRequests();
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().userName, handed);
        QCOMPARE(tokens.first().password, handed);
        QCOMPARE(tokens.first().object.value(member).toMap(), providerData);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        // Kept for the automatic sign-in after a restart.
        QCOMPARE(int(SSOLoginData::sharedInstance()->loginType()), loginType);
        QVERIFY(SSOLoginData::sharedInstance()->hasSSOInformation());
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList());
    }

    // Without the provider's member the tenant does not take the code.
    void codeWithoutProviderData()
    {
        f.configure();
        f.tenant->addSingleSignOnCode(QStringLiteral("clever-1"), QStringLiteral("ann"), QStringLiteral("cleverinstantlogin"));
        SSOLoginData::sharedInstance()->clearSSOCachedData();
        w()->logInWithSSOData({{"username", "clever-1"}, {"password", "clever-1"}});
        f.settle();
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QVERIFY(w()->textfieldUsername->isEnabled());
        QCOMPARE(f.screenLoaders(), 0);
    }

    // Offline: the network alert, no sign-in, the provider data stay cached.
    void offline()
    {
        f.reachability.setOnline(false);
        QCOMPARE(answer("clever", "clever-off"), 1);
        f.settle();
        QCOMPARE(f.alertMessagesSince(m_alertsBefore), QStringList{text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
        QCOMPARE(f.screenLoaders(), 0);
        QVERIFY(w()->textfieldUsername->isEnabled());
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(SSOLoginData::sharedInstance()->dicSSOData().value("code").toString(), QStringLiteral("clever-off"));
    }

    // While one sign-in runs, a second answer and a press of the sign-in
    // button change nothing: one chain, with the first answer's data.
    void oneSignInAtATime()
    {
        f.configure();
        f.tenant->addSingleSignOnCode(QStringLiteral("first"), QStringLiteral("ann"), QStringLiteral("cleverinstantlogin"));
        f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::silent(1500).forNext(1));
        LogCapture log;
        QCOMPARE(answer("clever", "first"), 1);
        QCOMPARE(answer("clever", "second"), 0);
        QCOMPARE(answer("society", "third"), 0);
        answer("harwick", "fourth");
        w()->btnLoginPressed();
        QCOMPARE(SSOLoginData::sharedInstance()->dicSSOData().value("code").toString(), QStringLiteral("first"));
        f.settle();
        QCOMPARE(log.count("Sign-in started, mode 4"), 1);
        QCOMPARE(log.countContaining("Sign-in started"), 1);
        const QList<fake::Tenant::TokenRequest> tokens = f.tenant->tokenRequests();
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().userName, QStringLiteral("first"));
        QCOMPARE(tokens.first().object.value("cleverinstantlogin").toMap().value("code").toString(), QStringLiteral("first"));
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
    }

    // On the Harwick panel the form's fields are hidden: after a refused
    // single-sign-on sign-in, and back after a sign-out, the keys go to the
    // Harwick field and its button follows that field.
    void harwickPanelKeepsTheKeys_data()
    {
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("refused sign-in") << false;
        QTest::newRow("after a sign-out") << true;
    }
    void harwickPanelKeepsTheKeys()
    {
        QFETCH(bool, signsIn);
        f.tenant->setTenantName(QStringLiteral("DemoTenant"));
        f.configure();
        showForm(true);
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        LoginFixture::type(w()->textfieldHarwickSSO, QStringLiteral("hw"));
        f.tenant->addSingleSignOnCode(QStringLiteral("hw-42"), QStringLiteral("ann"), QStringLiteral("harwickSO"));
        answer("harwick", signsIn ? QStringLiteral("hw-42") : QStringLiteral("hw-unknown"));
        f.settle();
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        if (signsIn) {
            QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
            QVERIFY(SignInScreens::dismissToLogin());
            f.settle();
        }
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        QVERIFY(w()->textfieldUsername->isEnabled());
        QTRY_VERIFY(w()->textfieldHarwickSSO->hasFocus());
        QTest::keyClicks(nullptr, QStringLiteral("x"));
        QCOMPARE(w()->textfieldHarwickSSO->text(), signsIn ? QStringLiteral("x") : QStringLiteral("hwx"));
        QCOMPARE(w()->textfieldUsername->text(), QString());
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnSubmitHarwickSSO));
    }

    // A Harwick answer that asks for a password: the form with the Harwick
    // name, the focus in the password field, until the flag is reset.
    void backToTheForm()
    {
        showForm(true);
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
        LoginFixture::type(w()->textfieldHarwickSSO, QStringLiteral("hw-user"));
        w()->textfieldPassword->setText(QStringLiteral("kept"));

        w()->harwickSSOInvalidUserShowVorlanLogin();
        QCOMPARE(f.panelShown(), QStringLiteral("form"));
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("hw-user"));
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("kept"));
        QTRY_VERIFY(w()->textfieldPassword->hasFocus());
        QVERIFY(w()->harwickSSOInvalidUser());
        // The copied name is no edit: the button waits for the user's typing.
        QVERIFY(!SignInLook::isSubmitButtonActive(w()->btnLogin));
        LoginFixture::type(w()->textfieldPassword, QStringLiteral("!"));
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnLogin));

        w()->setupScreenBeforeViewAppearance();
        QCOMPARE(f.panelShown(), QStringLiteral("form"));
        w()->setHarwickSSOInvalidUser(false);
        w()->setupScreenBeforeViewAppearance();
        QCOMPARE(f.panelShown(), QStringLiteral("harwick"));
    }
};

TAVRIX_TEST(SingleSignOnHandOverTest)
#include "SingleSignOnHandOverTest.moc"
