// The three single-sign-on providers without a server: how each cuts its
// answer address into provider data, what it caches, whom it hands the
// sign-in to and what its completion says; the Clever and society login
// pages; the Harwick classification of navigations.
#include "../app/CoreFixture.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "app/SSOLoginData.h"
#include "server/WebServices.h"
#include "signin/CleverSSO.h"
#include "signin/HarwickSSO.h"
#include "signin/SalesforceSSO.h"
#include "signin/SignInScreens.h"
#include "ui/ViewController.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

using namespace core;

// A stand-in for the login window: records what providers hand it.
class ProviderTargetScreen : public ViewController, public SingleSignOnTarget
{
    Q_OBJECT

public:
    // Every hand-over is appended in order of arrival, so the tests can tell no call, one call
    // with an empty record and a repeated call apart.
    QList<QVariantMap> handed;
    // Set by a test to play a sign-in in progress. Nothing in this class changes it, so a
    // hand-over leaves it as it was.
    bool busy = false;

    void logInWithSSOData(const QVariantMap &signInData) override { handed << signInData; }
    // Records nothing, so a call to this method leaves no trace that a test could check.
    void harwickSSOInvalidUserShowVorlanLogin() override {}
    bool isSigningIn() const override { return busy; }
};

// Any other screen.
class ProviderCoverScreen : public ViewController
{
    Q_OBJECT
};

namespace {

// A record written as JSON with single quotes.
QVariantMap json(QString text)
{
    // The replacement works on the by-value copy. It turns every single quote into a double one,
    // so a value can't hold an apostrophe. Text that isn't valid JSON gives an empty map, which
    // makes a typo in an expected record look the same as "{}".
    return QJsonDocument::fromJson(text.replace(u'\'', u'"').toUtf8()).toVariant().toMap();
}

// The instance is shared by the whole process, so what one test caches is still there for the next
// unless init() overwrites it.
SSOLoginData *sso()
{
    return SSOLoginData::sharedInstance();
}

// Feeds a configuration record to the shared WebServices instance. The tenant name matters to
// Clever, which picks its token or code flow by it, so call this before running the provider or
// building its login page.
void useTenant(const QString &tenantName)
{
    WebServices::singletonInstance()->webServicesConfigurationWithData(
        QVariantMap{{"object", QVariantMap{{"tenatName", tenantName}, {"tenantPrimaryDomain", "127.0.0.1:9"}}}});
}

// Runs one provider on an answer address: "clever" and "society" through
// manageLoginResponse, "harwick" through processData with the query the web
// window cuts. The completion's argument, -1 when there was none.
int runProvider(const QString &provider, const QString &address)
{
    // -1 can't come from the callback, which writes only 0 or 1, so it marks a completion that was
    // not called.
    int completion = -1;
    // Captures a local variable by reference, so the provider has to call it before this function
    // returns. A later call would write to a variable that is gone.
    auto done = [&completion](bool handled) { completion = handled ? 1 : 0; };
    const QUrl url(address);
    if (provider == "clever")
        CleverSSO().manageLoginResponse(url, done);
    else if (provider == "society")
        SalesforceSSO().manageLoginResponse(url, done);
    else
        HarwickSSO().processData(HarwickSSO::queryText(url));
    // The Harwick branch passes no callback, so its result is -1 whatever happened to the answer.
    return completion;
}

} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around every data row. Each row
// therefore starts with fresh screens, a signed-out user and a known cache record, while the
// environment variables stay the same for the whole run. The parsing, hand-over and refusal tests
// send an address through runProvider() and then compare the shared SSO data and the records the
// target screens collected.
class SingleSignOnProvidersTest : public QObject
{
    Q_OBJECT

    fake::Keychain keychain;
    // A QPointer turns null when its screen is deleted elsewhere, so the delete in cleanup() stays
    // harmless in that case.
    QPointer<ProviderTargetScreen> target;
    // A second login window, needed to tell "first in the stack" from "top of the stack".
    QPointer<ProviderTargetScreen> secondTarget;
    QPointer<ProviderCoverScreen> cover;

    // Replaces the whole stack. The list runs from bottom to top, so the last screen is the one on
    // top.
    void stack(const QList<ViewController *> &screens)
    {
        ControllerStack::replace(screens);
    }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        // These values reappear literally in the expected addresses further down: auth.test and
        // cdn.test in the Clever login page, id.test and lib.test:8443 in the society one. Change
        // them together.
        qputenv("TAVRIX_CLEVER_AUTHORIZE_HOST", "auth.test");
        qputenv("TAVRIX_CONTENT_DISTRIBUTION_HOST", "cdn.test");
        qputenv("TAVRIX_OSTREL_IDENTITY_HOST", "id.test");
        qputenv("TAVRIX_OSTREL_LOGIN_PAGE", "MemberLogin");
        qputenv("TAVRIX_OSTREL_SITE_ID", "a0K5f00000Xy7QbEAJ");
        qputenv("TAVRIX_OSTREL_LIBRARY_HOST", "lib.test:8443");
    }

    void init()
    {
        target = new ProviderTargetScreen;
        secondTarget = new ProviderTargetScreen;
        cover = new ProviderCoverScreen;
        // The login window starts underneath the cover. Clever and the society login still find it
        // there; tests that need Harwick to reach it build another stack.
        stack({target, cover});
        store()->setIsUserLoggedIn(false);
        // Seeds the cache with a record and a login type, 3, that no provider row expects. A
        // cleared cache (empty, type 0), a rewritten one (types 1, 2 and 5) and an untouched one
        // can then be told apart.
        sso()->cacheSSOData({{"stale", "left by an earlier answer"}}, 3);
        // A tenant other than tallOak, so Clever uses the code flow unless a test changes the
        // tenant.
        useTenant("DemoTenant");
    }

    void cleanup()
    {
        // Empty the stack first, so that it doesn't hold pointers to the screens deleted next.
        stack({});
        delete target;
        delete secondTarget;
        delete cover;
    }

    // ---- cutting the answer ----

    void parsing_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("address");
        // The complete cache content after the run. "{}" also means that the record seeded by
        // init() is gone.
        QTest::addColumn<QString>("cached"); // JSON
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QString>("handed"); // JSON of the sign-in data; "none" when nothing was handed over
        QTest::addColumn<int>("completion");

        const QString clever = "http://cdn.test/secure_clever/devicelogin.htm";
        // The text after "?" is cut at "&" and then at "=", giving code c1 and scope read. All
        // pairs are cached, but only the code is handed over, as both user name and password.
        QTest::newRow("clever code") << "clever" << "DemoTenant" << clever + "?code=c1&scope=read"
                                     << "{'code':'c1','scope':'read'}" << 1 << "{'username':'c1','password':'c1'}" << 1;
        // Only the text after the last "?" counts, so state=x is not cached.
        QTest::newRow("clever two ?") << "clever" << "DemoTenant" << clever + "?state=x?code=c2"
                                      << "{'code':'c2'}" << 1 << "{'username':'c2','password':'c2'}" << 1;
        // A repeated key overwrites the earlier one, so b remains.
        QTest::newRow("clever two codes") << "clever" << "DemoTenant" << clever + "?code=a&code=b"
                                          << "{'code':'b'}" << 1 << "{'username':'b','password':'b'}" << 1;
        // The piece falls into code, ab and cd; the second part is taken as the value.
        QTest::newRow("clever = in value") << "clever" << "DemoTenant" << clever + "?code=ab=cd"
                                           << "{'code':'ab'}" << 1 << "{'username':'ab','password':'ab'}" << 1;
        QTest::newRow("clever code flow decodes nothing")
            << "clever" << "DemoTenant" << clever + "?code=ab%3D%3D" << "{'code':'ab%3D%3D'}" << 1
            << "{'username':'ab%3D%3D','password':'ab%3D%3D'}" << 1;
        QTest::newRow("clever piece without =") << "clever" << "DemoTenant" << clever + "?flag&code=c"
                                                << "{'code':'c'}" << 1 << "{'username':'c','password':'c'}" << 1;
        // Even without any pair, Clever caches login type 1 and hands over an empty record. The
        // society login hands over nothing in the same case.
        QTest::newRow("clever empty query") << "clever" << "DemoTenant" << clever + "?" << "{}" << 1 << "{}" << 1;
        QTest::newRow("clever code beats token")
            << "clever" << "DemoTenant" << clever + "?access_token=t&code=c" << "{'code':'c','access_token':'t'}" << 1
            << "{'username':'c','password':'c'}" << 1;
        QTest::newRow("clever neither") << "clever" << "DemoTenant" << clever + "?error=denied"
                                        << "{'error':'denied'}" << 1 << "{}" << 1;

        // In the token flow the pairs start after this marker instead of after a "?".
        const QString token = clever + "//oauth#";
        QTest::newRow("token flow, any case") << "clever" << "TALLOAK" << token + "access_token=tk&token_type=bearer"
                                              << "{'access_token':'tk','token_type':'bearer'}" << 1
                                              << "{'username':'tk','password':'tk'}" << 1;
        // Unlike the code flow, the token flow decodes the percent signs: tk%3D%3D becomes tk==.
        QTest::newRow("token %3D-padded") << "clever" << "tallOak" << token + "access_token=tk%3D%3D"
                                          << "{'access_token':'tk=='}" << 1 << "{'username':'tk==','password':'tk=='}" << 1;
        // Split before decoding: an encoded "&" or "=" stays inside the token.
        QTest::newRow("token holding & and =") << "clever" << "talloak" << token + "access_token=a%26b%3Dc&state=s"
                                               << "{'access_token':'a&b=c','state':'s'}" << 1
                                               << "{'username':'a&b=c','password':'a&b=c'}" << 1;
        QTest::newRow("token, no //oauth#") << "clever" << "tallOak" << clever + "#access_token=tk" << "{}" << 1 << "{}" << 1;
        // The bytes FF FE are not valid UTF-8. The failure discards the whole answer, including
        // the readable state=s, yet an empty record is still handed over.
        QTest::newRow("token undecodable") << "clever" << "tallOak" << token + "access_token=%FF%FE&state=s" << "{}" << 1
                                           << "{}" << 1;
        // Another tenant reads the same answer in the code flow: without a
        // "?" the whole address is the text.
        QTest::newRow("token answer, other tenant") << "clever" << "tallOak2" << token + "access_token=tk"
                                                    << "{'" + token + "access_token':'tk'}" << 1 << "{}" << 1;

        const QString society = "https://lib.test:8443/ostrel/oauthWeb.htm";
        // The code is cached under the name access_token, and other pairs such as state=x are
        // dropped.
        QTest::newRow("society code") << "society" << "DemoTenant" << society + "?code=s1&state=x"
                                      << "{'access_token':'s1'}" << 2 << "{'username':'s1','password':'s1'}" << 1;
        QTest::newRow("society %3D-padded") << "society" << "DemoTenant" << society + "?code=s1%3D%3D"
                                            << "{'access_token':'s1=='}" << 2 << "{'username':'s1==','password':'s1=='}" << 1;
        // The last part after "=" is kept here, so ab=cd gives cd, where the Clever and Harwick
        // rows give ab.
        QTest::newRow("society = in value") << "society" << "DemoTenant" << society + "?code=ab=cd"
                                            << "{'access_token':'cd'}" << 2 << "{'username':'cd','password':'cd'}" << 1;
        QTest::newRow("society two ?") << "society" << "DemoTenant" << society + "?a=1?code=s2"
                                       << "{'access_token':'s2'}" << 2 << "{'username':'s2','password':'s2'}" << 1;
        QTest::newRow("society two codes") << "society" << "DemoTenant" << society + "?code=a&code=b"
                                           << "{'access_token':'b'}" << 2 << "{'username':'b','password':'b'}" << 1;
        // Without a usable code the earlier record is cleared, the login type falls back to 0 and
        // no login window is called. The completion still reports the answer as handled.
        QTest::newRow("society pieces without =") << "society" << "DemoTenant" << society + "?code&x" << "{}" << 0 << "none" << 1;
        QTest::newRow("society empty query") << "society" << "DemoTenant" << society + "?" << "{}" << 0 << "none" << 1;
        QTest::newRow("society undecodable code") << "society" << "DemoTenant" << society + "?code=%FF" << "{}" << 0
                                                  << "none" << 1;

        const QString harwick = "https://hw.test/cb";
        // Harwick caches the code under accessToken with login type 5. The last column is -1
        // because processData takes no completion.
        QTest::newRow("harwick code") << "harwick" << "DemoTenant" << harwick + "?code=h1&state=x"
                                      << "{'accessToken':'h1'}" << 5 << "{'username':'h1','password':'h1'}" << -1;
        // The text between the first and the second "?" counts, so the result is a. Clever and the
        // society login take the text after the last "?".
        QTest::newRow("harwick two ?") << "harwick" << "DemoTenant" << harwick + "?code=a?code=b"
                                       << "{'accessToken':'a'}" << 5 << "{'username':'a','password':'a'}" << -1;
        QTest::newRow("harwick two codes") << "harwick" << "DemoTenant" << harwick + "?code=a&code=b"
                                           << "{'accessToken':'b'}" << 5 << "{'username':'b','password':'b'}" << -1;
        QTest::newRow("harwick = in value") << "harwick" << "DemoTenant" << harwick + "?code=ab=cd"
                                            << "{'accessToken':'ab'}" << 5 << "{'username':'ab','password':'ab'}" << -1;
        QTest::newRow("harwick not decoded") << "harwick" << "DemoTenant" << harwick + "?code=ab%3D"
                                             << "{'accessToken':'ab%3D'}" << 5
                                             << "{'username':'ab%3D','password':'ab%3D'}" << -1;
        // No value is found, but login type 5 is still cached and an empty record is handed over.
        QTest::newRow("harwick code without =") << "harwick" << "DemoTenant" << harwick + "?code&x=1" << "{}" << 5 << "{}" << -1;
        QTest::newRow("harwick empty query") << "harwick" << "DemoTenant" << harwick + "?" << "{}" << 5 << "{}" << -1;
    }

    void parsing()
    {
        QFETCH(QString, provider);
        QFETCH(QString, tenant);
        QFETCH(QString, address);
        QFETCH(QString, cached);
        QFETCH(int, loginType);
        QFETCH(QString, handed);
        QFETCH(int, completion);

        // Must come before the provider runs, because the tenant name decides how a Clever answer
        // is cut.
        useTenant(tenant);
        // The Harwick hand-over goes to the top of the stack.
        if (provider == "harwick")
            stack({cover, target});

        QCOMPARE(runProvider(provider, address), completion);
        // Compares the whole map, so a leftover "stale" entry from init() fails the row as well.
        QCOMPARE(sso()->dicSSOData(), json(cached));
        QCOMPARE(int(sso()->loginType()), loginType);
        // "none" demands that no call was made, while "{}" demands exactly one call with an empty
        // record.
        if (handed == "none") {
            QCOMPARE(target->handed.size(), 0);
        } else {
            // A failed QCOMPARE leaves the function, so first() below is not reached with an empty
            // list.
            QCOMPARE(target->handed.size(), 1);
            QCOMPARE(target->handed.first(), json(handed));
        }
    }

    // Clever and the society login hand over to the first login window of
    // the stack; Harwick only to the top of the stack.
    void handOverTarget_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("layout"); // bottom to top: T first target, S second target, C cover
        QTest::addColumn<QString>("receiver"); // "T", "S" or "" for none

        QTest::newRow("clever, login under a cover") << "clever" << "TC" << "T";
        // From the bottom: cover, first target, second target. The search starts at the bottom, so
        // T receives the answer although S is on top.
        QTest::newRow("clever, first of two") << "clever" << "CTS" << "T";
        QTest::newRow("clever, no login window") << "clever" << "C" << "";
        QTest::newRow("society, login under a cover") << "society" << "TC" << "T";
        QTest::newRow("society, no login window") << "society" << "C" << "";
        // The top screen is the cover, which is no sign-in target, and Harwick doesn't look below
        // it.
        QTest::newRow("harwick, login under a cover") << "harwick" << "TC" << "";
        // The same stack as in the Clever row, but the top window S receives the answer instead of
        // T.
        QTest::newRow("harwick, login on top") << "harwick" << "CTS" << "S";
    }

    void handOverTarget()
    {
        QFETCH(QString, provider);
        QFETCH(QString, layout);
        QFETCH(QString, receiver);

        QList<ViewController *> screens;
        // Screens are appended in the order of the letters, so the first letter ends up at the
        // bottom. Any letter other than T and S counts as the cover. The casts give the branches
        // the common type ViewController pointer.
        for (QChar c : layout)
            screens << (c == u'T' ? static_cast<ViewController *>(target) : c == u'S' ? secondTarget : static_cast<ViewController *>(cover));
        stack(screens);
        const QString address = provider == "clever"    ? "http://cdn.test/secure_clever/devicelogin.htm?code=x"
                                : provider == "society" ? "https://lib.test:8443/ostrel/oauthWeb.htm?code=x"
                                                        : "https://hw.test/cb?code=x";
        // The completion says handled even with nobody to hand over to.
        QCOMPARE(runProvider(provider, address), provider == "harwick" ? -1 : 1);
        // Both windows are checked, so an answer that reaches the wrong window, or both, fails
        // too. An empty receiver expects zero calls on each.
        QCOMPARE(target->handed.size(), receiver == "T" ? 1 : 0);
        QCOMPARE(secondTarget->handed.size(), receiver == "S" ? 1 : 0);
        QVERIFY(!sso()->dicSSOData().isEmpty());
    }

    // A signed-in user, or a sign-in that runs: the answer changes nothing.
    void ignored_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("signedIn"); // else the login window is busy
        // 0 tells the caller that the answer was not taken; -1 again stands for Harwick, which has
        // no completion.
        QTest::addColumn<int>("completion");

        QTest::newRow("clever, signed in") << "clever" << true << 0;
        QTest::newRow("society, signed in") << "society" << true << 0;
        QTest::newRow("clever, signing in") << "clever" << false << 0;
        QTest::newRow("society, signing in") << "society" << false << 0;
        QTest::newRow("harwick, signing in") << "harwick" << false << -1;
    }

    void ignored()
    {
        QFETCH(QString, provider);
        QFETCH(bool, signedIn);
        QFETCH(int, completion);

        // Exactly one of the two obstacles is active per row: either the user is signed in and the
        // window is idle, or the user is signed out and the window is busy.
        store()->setIsUserLoggedIn(signedIn);
        target->busy = !signedIn;
        // The target has to be on top here. Under the cover Harwick would not reach it, and its
        // row would not exercise the busy state.
        stack({cover, target});
        const QString address = provider == "clever"    ? "http://cdn.test/secure_clever/devicelogin.htm?code=new"
                                : provider == "society" ? "https://lib.test:8443/ostrel/oauthWeb.htm?code=new"
                                                        : "https://hw.test/cb?code=new";
        QCOMPARE(runProvider(provider, address), completion);
        // The record and the type seeded by init() must survive, so a provider has to check for a
        // signed-in user or a running sign-in before it touches the cache.
        QCOMPARE(sso()->dicSSOData(), json("{'stale':'left by an earlier answer'}"));
        QCOMPARE(int(sso()->loginType()), 3);
        QCOMPARE(target->handed.size(), 0);
    }

    // Codes and tokens stay out of the log.
    void logsNoSecrets()
    {
        LogCapture log;
        // Selects the token flow, so that the Clever address below is cut at "//oauth#" and yields
        // a token.
        useTenant("tallOak");
        runProvider("clever", "http://cdn.test/secure_clever/devicelogin.htm?x=1//oauth#access_token=secret-token");
        runProvider("society", "https://lib.test:8443/ostrel/oauthWeb.htm?code=secret-code");
        // These two counts prove that the providers did write to the log. Without them, an empty
        // log would pass the check for secrets.
        QCOMPARE(log.countContaining(" URL is ==================>>>===========>>>=====>>>===> "), 1);
        QCOMPARE(log.countContaining(" DICT ==================== "), 1);
        // "secret" is part of both test values, so one search covers the token and the code. On
        // failure the whole log is printed.
        QVERIFY2(!log.all().contains("secret"), qPrintable(log.all()));
    }

    // ---- login pages ----

    void cleverLoginPage_data()
    {
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("expected");

        // The two pages differ in response_type and in the last parameter: district_id for the
        // code flow, state for the token flow.
        const QString code = "https://auth.test/oauth/authorize?response_type=code&client_id=e4f20a9b3c86d1057fa2"
                             "&redirect_uri=http://cdn.test/secure_clever/devicelogin.htm&district_id=b03d7e2f94a6c1d85e0b4f27";
        const QString token = "https://auth.test/oauth/authorize?response_type=token&client_id=e4f20a9b3c86d1057fa2"
                              "&redirect_uri=http://cdn.test/secure_clever/devicelogin.htm&state=tovra80807";
        QTest::newRow("tallOak") << "tallOak" << token;
        QTest::newRow("TALLOAK") << "TALLOAK" << token;
        QTest::newRow("talloak") << "talloak" << token;
        QTest::newRow("no tenant") << "" << code;
        QTest::newRow("other tenant") << "DemoTenant" << code;
        // The tenant name has to match as a whole; merely starting with tallOak is not enough to
        // get the token flow.
        QTest::newRow("longer name") << "tallOaks" << code;
    }

    void cleverLoginPage()
    {
        QFETCH(QString, tenant);
        QFETCH(QString, expected);
        useTenant(tenant);
        // Compares the complete text, so the order of the parameters and the unencoded redirect
        // address count as well.
        QCOMPARE(CleverSSO().setupLoginPagePath(), expected);
    }

    void societyLoginPage()
    {
        const QString page = SalesforceSSO().setupLoginPagePath();
        // The return address is percent-encoded as one value. Its own "&" and "=" appear as %26
        // and %3D, so they can't split the outer query into more keys.
        QCOMPARE(page, QStringLiteral(
                           "https://id.test/MemberLogin?site=a0K5f00000Xy7QbEAJ&retUrl=%2Fservices%2Foauth2%2Fauthorize"
                           "%3Fresponse_type%3Dcode%26client_id%3DQ7wLx2Rk9TbN4mHs8VcZ1pYd6GfJ3eUa5KoWq0XrEt7Bn2LyH9Ds4Ci6M"
                           ".v1Zh8Pk3Ag5Uo0Wj7Fx2Nr6Te4Q%26redirect_uri%3Dhttps%3A%2F%2Flib.test%3A8443%2Fostrel%2FoauthWeb.htm"));
        // Two keys, in order; decoded, the return address names the redirect page.
        const QList<QPair<QString, QString>> items = QUrlQuery(QUrl(page)).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).first, QStringLiteral("site"));
        QCOMPARE(items.at(1).first, QStringLiteral("retUrl"));
        // Works because redirect_uri is the last parameter inside the decoded return address.
        QVERIFY(items.at(1).second.endsWith("&redirect_uri=" + SalesforceSSO::redirectPage()));
        QCOMPARE(SalesforceSSO::redirectPage(), QStringLiteral("https://lib.test:8443/ostrel/oauthWeb.htm"));
    }

    // The hosts come from the path configuration unless the environment
    // names them.
    void hostsFromPathConfiguration()
    {
        // The environment variable and the path configuration are shared by the whole run. Both
        // are restored before the first check, because a failing QVERIFY2 returns at once and
        // would leave the changed hosts to later tests.
        const QByteArray saved = qgetenv("TAVRIX_CLEVER_AUTHORIZE_HOST");
        QVariantMap xml = store()->dicParseXMLElements();
        const QVariantMap original = xml;
        xml.insert("CleverAuthorizeHost", " xml-auth.test ");
        store()->setDicParseXMLElements(xml);
        qunsetenv("TAVRIX_CLEVER_AUTHORIZE_HOST");
        const QString fromXml = CleverSSO().setupLoginPagePath();
        qputenv("TAVRIX_CLEVER_AUTHORIZE_HOST", saved);
        // The path configuration still names xml-auth.test at this point, so getting auth.test
        // shows that the environment wins.
        const QString fromEnvironment = CleverSSO().setupLoginPagePath();
        store()->setDicParseXMLElements(original);
        QVERIFY2(fromXml.startsWith("https://xml-auth.test/oauth/authorize?"), qPrintable(fromXml));
        QVERIFY2(fromEnvironment.startsWith("https://auth.test/oauth/authorize?"), qPrintable(fromEnvironment));
    }

    // ---- Harwick navigations ----

    void classification_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("redirectUri");
        // 1 for a navigation that carries a code, 2 for one that carries a user name, 0 for one
        // that is neither.
        QTest::addColumn<int>("expected");

        const QString uri = "https://hw.test/cb";
        QTest::newRow("code") << "https://hw.test/cb?code=abc" << uri << 1;
        QTest::newRow("user name") << "https://hw.test/cb?username=ann" << uri << 2;
        // The code wins even though the user name comes first in the query.
        QTest::newRow("code and user name") << "https://hw.test/cb?username=ann&code=abc" << uri << 1;
        // The redirect address is compared as plain leading text, so /cbx/more matches the prefix
        // /cb.
        QTest::newRow("prefix match") << "https://hw.test/cbx/more?code=abc" << uri << 1;
        // "decoder" contains the letters "code", but only as part of a value; the key is still
        // username.
        QTest::newRow("decoder") << "https://hw.test/cb?username=decoder" << uri << 2;
        QTest::newRow("code in the path") << "https://hw.test/cb/decode?state=1" << uri << 0;
        // Keys have to match in full: codeword and usernames merely begin with the names looked
        // for.
        QTest::newRow("longer name") << "https://hw.test/cb?codeword=1&usernames=x" << uri << 0;
        QTest::newRow("code without =") << "https://hw.test/cb?code&x=1" << uri << 0;
        QTest::newRow("neither") << "https://hw.test/cb?state=1" << uri << 0;
        QTest::newRow("other path case") << "https://hw.test/CB?code=abc" << uri << 0;
        QTest::newRow("other site") << "https://login.test/cb?code=abc" << uri << 0;
        // The redirect address does occur here, but inside the query of another site. It has to
        // stand at the start of the navigation's address.
        QTest::newRow("login page") << "https://login.test/?return=https://hw.test/cb?code=1" << uri << 0;
        // Every address starts with the empty text, so an empty prefix has to be refused
        // explicitly or it would match any site.
        QTest::newRow("empty prefix") << "https://hw.test/cb?code=abc" << "" << 0;
        // Here and in the next row the address does begin with the prefix, so the 0 comes from the
        // prefix itself being unacceptable: one has no web scheme, the other no host.
        QTest::newRow("prefix not a web address") << "javascript:x?code=abc" << "javascript:x" << 0;
        QTest::newRow("prefix without host") << "https:/cb?code=abc" << "https:/cb" << 0;
    }

    void classification()
    {
        QFETCH(QString, address);
        QFETCH(QString, redirectUri);
        QFETCH(int, expected);
        // This overload returns a classification and takes no completion. The cast lets QCOMPARE
        // set it against the int column.
        QCOMPARE(int(HarwickSSO().manageLoginResponse(QUrl(address), redirectUri)), expected);
    }
};

TAVRIX_TEST(SingleSignOnProvidersTest)
#include "SingleSignOnProvidersTest.moc"
