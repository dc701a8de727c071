/*
 * Runs the token client against an in-process fake tenant, keychain and network state, and checks
 * what sign-in, renewal, validation and the steps after a new token report and leave behind. Small
 * helpers turn a completion callback into a plain value that also counts its calls. The tests
 * share one fixture, which is reset before a test or data row runs; many start from a signed-in
 * learner, inject one fault, make one call and compare the reported codes with the settings,
 * keychain and request counts. Work queued for the main thread must be drained before its effects
 * are checked.
 */
#include "FakeAlertPresenter.h"
#include "ServerFixture.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "platform/CredentialStore.h"
#include "server/FilterServices.h"
#include "server/TokenServices.h"
#include "wiring/ApplicationHooks.h"

#include <QFile>
#include <QJsonObject>

using namespace servertest;

namespace tokenservicestest {

// Holds a space, plus, ampersand and equals sign, which change meaning in form-encoded text. Tests
// compare the password the tenant received with this one, so a lost or doubled escape shows up as
// a mismatch.
const QString kAnnPassword = QStringLiteral("p@ss word+1&x=y");

// What a token completion reported, plus how often it ran. The start values (code -1, zero calls)
// match no expected outcome, so a completion that never runs cannot pass as a result.
struct Outcome
{
    bool success = false;
    bool validUser = false;
    qint64 code = -1;
    int calls = 0;
    // The call count is left out of equality; COMPARE_OUTCOME checks it separately, so a second
    // completion with the same values still fails there.
    bool operator==(const Outcome &o) const { return success == o.success && validUser == o.validUser && code == o.code; }
};

// Booleans print as 1 or 0, so a normal sign-in reads "(1, 1, 200) x1" in a failure message.
QString describe(const Outcome &o)
{
    return QStringLiteral("(%1, %2, %3) x%4").arg(o.success).arg(o.validUser).arg(o.code).arg(o.calls);
}

// Sets the call count to 1 so that the failure text of a doubled completion shows x2 against x1.
Outcome expect(bool success, bool validUser, qint64 code)
{
    return Outcome{success, validUser, code, 1};
}

// Counterpart of Outcome for validation. The code starts at 999 rather than 0, because 0 is a
// result some rows expect and an unanswered call must not look like it.
struct Validation
{
    bool success = false;
    quint64 code = 999;
    int calls = 0;
};

// Turns the callback interface into a return value. This depends on the completion running before
// getTokenForUsername returns: the lambda holds a reference to a local, and a later call would
// neither reach the caller nor have a live object to write to.
Outcome requestToken(const QString &user, const QString &password, quint64 action)
{
    Outcome outcome;
    TokenServices::getTokenForUsername(user, password, action, [&](bool success, bool validUser, qint64 code) {
        // The old count is read while the new Outcome is being built, so a second completion
        // leaves 2 here instead of starting again at 1.
        outcome = Outcome{success, validUser, code, outcome.calls + 1};
    });
    return outcome;
}

// Has the same precondition as requestToken: validation must answer before the call returns, since
// the lambda writes into a local.
Validation validate()
{
    Validation v;
    TokenServices::validateTokenWithBlock([&](bool success, quint64 code) {
        v.success = success;
        v.code = code;
        ++v.calls;
    });
    return v;
}

// Reads the token from the settings in memory, not from the plist file. A removed or null setting
// comes back as an empty string, which the tests take to mean "no token".
QString storedToken()
{
    return store()->appSetting(settingKey("ID_TOKEN")).toString();
}

// Unwraps the "object" member of a request body. Text that is not JSON yields an empty map, so a
// broken body fails the caller's comparison of keys or values and does not crash the test.
QVariantMap bodyObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().toVariantMap().value("object").toMap();
}

} // namespace tokenservicestest

using namespace tokenservicestest;

// A macro, so that a failure is reported at the line of the test and returns from the function
// using it. Both arguments are stored first because the actual one usually sends a request and
// must be evaluated once. The do/while makes it a single statement that can follow a for without
// braces.
#define COMPARE_OUTCOME(actual, expected)                                                                   \
    do {                                                                                                     \
        const Outcome actual_ = (actual);                                                                    \
        const Outcome expected_ = (expected);                                                                \
        QVERIFY2(actual_ == expected_ && actual_.calls == 1, qPrintable(describe(actual_) + " != " + describe(expected_))); \
    } while (false)

// The fixture lives as long as the class, so state leaks between tests unless init() resets it. A
// test that changes something init() does not touch, such as the tenant's name or a user lock, has
// to restore it itself.
class TokenServicesTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // Learning statements in order of arrival, written by the recorder set in initTestCase. An
    // entry ends in "@main" if it was recorded on the main thread.
    QStringList m_events;

    // Counts what the tenant has recorded. A sign-in made as preparation counts too, so tests
    // compare the values before and after the call under test.
    int tokenRequests() const { return int(f.tenant->tokenRequests().size()); }

    // A signed-in learner with a token the tenant accepts.
    void signInAnn()
    {
        // A failed comparison returns from this helper, not from the test that called it.
        COMPARE_OUTCOME(requestToken("ann", kAnnPassword, TokenServices::SignIn), expect(true, true, 200));
        // Set by hand because validation answers 115 while nobody is signed in, even when a token
        // is stored.
        store()->setIsUserLoggedIn(true);
        // The login statement is still waiting on the main queue. Clearing the events before
        // draining would let it turn up later among the statements of the test itself.
        drain();
        m_events.clear();
    }

private slots:
    // The server and the recorder are set up once for the whole class. Both stay in place between
    // tests; init() only clears what they have collected.
    void initTestCase()
    {
        f.start();
        f.configure();
        TokenServices::setLearningStatementRecorder([this](const QString &action) {
            m_events << QStringLiteral("statement:%1%2").arg(action, DispatchQueue::isMainThread() ? "@main" : "");
        });
    }

    // Qt Test calls this before each test function and again for each data row, so one row's
    // fault, timeout or token does not reach the next.
    void init()
    {
        f.tenant->clearFaults();
        // With 200 here, the refusal of an expired token is carried by the code in the answer's
        // body. The "expiredHttp" scenario switches to HTTP status 403 instead.
        f.tenant->setExpiredTokenStatus(200);
        f.server.clearRequests();
        f.keychain.setAvailable(true);
        f.reachability.setOnline(true);
        // Undoes the 300 ms limit that the rows with silent servers set.
        ServiceRequest::setRequestTimeoutMs(0);
        TokenServices::setSingleSignOnDataProvider(nullptr);
        CredentialStore::removePassword();
        // Without this, a stored token would let a sync action succeed without a request, and the
        // checks for an empty token would see the one left by the test before.
        store()->updateAppSettings([](QVariantMap &s) {
            s.remove(settingKey("ID_TOKEN"));
            s.remove(settingKey("ID_USERDETAIL_USER_NAME"));
            s.remove(settingKey("ID_USER_SCREEN_TYPE"));
        });
        store()->setStrToken(QString());
        store()->setIsUserLoggedIn(false);
        // Drained before clearing, so that a statement queued by the previous test is thrown away
        // too and not counted in the next one.
        drain();
        m_events.clear();
    }

    // ---- token request ----

    void signIn()
    {
        fake::AlertPresenter alerts;
        LogCapture log;
        // The completion writes down the request counts as they stand at that moment. Counts of 1
        // inside the list prove that both services ran before the answer; checking them after the
        // call could not show the order.
        QStringList order;
        TokenServices::getTokenForUsername("Ann", kAnnPassword, TokenServices::SignIn, [&](bool s, bool v, qint64 c) {
            order << QStringLiteral("completion %1 %2 %3").arg(s).arg(v).arg(c);
            // The services after the token have run before the answer.
            order << QStringLiteral("filters %1").arg(f.server.requestCount("/services/common/getFiltersUsingToken.json"));
            order << QStringLiteral("links %1").arg(f.server.requestCount("/services/common/getMacDesktopURLUsingToken.json"));
        });
        QCOMPARE(order, (QStringList{"completion 1 1 200", "filters 1", "links 1"}));
        QVERIFY(m_events.isEmpty()); // the statement waits for the main queue
        drain();
        QCOMPARE(m_events, QStringList{"statement:login@main"});
        QCOMPARE(alerts.count(), 0);

        // The server decrypted what was typed.
        const auto received = f.tenant->tokenRequests().last();
        // The tenant saw "Ann" as typed, whereas the store below holds "ann". The two checks
        // together keep the sent spelling apart from the recorded one.
        QVERIFY(received.decrypted);
        QCOMPARE(received.userName, QStringLiteral("Ann"));
        QCOMPARE(received.password, kAnnPassword);
        QCOMPARE(received.contentType, QStringLiteral("application/json"));
        QCOMPARE(f.server.requests("/services/authenticate/getToken.json").last().method, QStringLiteral("POST"));
        QCOMPARE(fake::formValue(f.server.requests("/services/authenticate/getToken.json").last(), "version"), QStringLiteral("1"));

        // Token in the settings, their file and the store; the password in
        // the keychain only; the user recorded.
        const QString token = f.tenant->lastIssuedToken();
        QCOMPARE(storedToken(), token);
        QCOMPARE(store()->strToken(), token);
        QCOMPARE(readPlist(settingsPath()).value(settingKey("ID_TOKEN")).toString(), token);
        QCOMPARE(f.keychain.secret(CredentialStore::key()), kAnnPassword);
        QVERIFY(!readPlist(settingsPath()).contains("credentials"));
        QCOMPARE(store()->strUserName(), QStringLiteral("ann"));
        QCOMPARE(readPlist(settingsPath()).value(settingKey("ID_USER_SCREEN_TYPE")).toString(), QStringLiteral("LearnerScreen"));
        QVERIFY(store()->dicFilterInfo().contains("userAccSrvRes"));
        QVERIFY(QFile::exists(FilterServices::filterDataPath()));

        // Nothing of the request or the answer reached the log.
        for (const QString &secret : {kAnnPassword, token, received.key, received.object.value("userName").toString(),
                                      received.object.value("password").toString(), QStringLiteral("consumer-key-0001")})
            QVERIFY2(!log.all().contains(secret), qPrintable(secret));
    }

    // "before" selects the state the test prepares. The rows show that sign-in and single sign-on
    // write the password and record a statement, while renewal and sync do neither.
    void actions_data()
    {
        QTest::addColumn<quint64>("action");
        QTest::addColumn<QString>("before");  // "none", "signedIn", "expiredNoPassword"
        QTest::addColumn<int>("requests");    // token requests sent
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("passwordWritten");
        QTest::addColumn<bool>("statement");
        QTest::newRow("1 sign-in") << quint64(1) << "none" << 1 << qint64(200) << true << true;
        QTest::newRow("4 single sign-on") << quint64(4) << "none" << 1 << qint64(200) << true << true;
        QTest::newRow("2 renewal") << quint64(2) << "signedIn" << 1 << qint64(200) << false << false;
        // Sync tries the stored token first. While the tenant accepts it, no token request goes
        // out and the completion reports success with code 0, not 200.
        QTest::newRow("3 sync, stored token valid") << quint64(3) << "signedIn" << 0 << qint64(0) << false << false;
        // The keychain is empty in this row, so the renewed token can only come from the password
        // passed to the call. That password is used but not written to the keychain.
        QTest::newRow("3 sync, token refused, no password") << quint64(3) << "expiredNoPassword" << 1 << qint64(200) << false << false;
    }
    void actions()
    {
        QFETCH(quint64, action);
        QFETCH(QString, before);
        QFETCH(int, requests);
        QFETCH(qint64, code);
        QFETCH(bool, passwordWritten);
        QFETCH(bool, statement);
        if (before != "none")
            signInAnn();
        if (before == "expiredNoPassword") {
            // Expired on the tenant only: the client still holds the token and finds out when it
            // is refused.
            f.tenant->expireAllTokens();
            CredentialStore::removePassword();
        }
        const QString oldToken = storedToken();
        // The sign-in above has already sent a token request, written the password and fetched the
        // filters, so only the increase from here on belongs to the action.
        const int requestsBefore = tokenRequests();
        const int writesBefore = f.keychain.writeCount();
        const int filtersBefore = f.server.requestCount("/services/common/getFiltersUsingToken.json");

        COMPARE_OUTCOME(requestToken("ann", kAnnPassword, action), expect(true, true, code));
        drain();
        QCOMPARE(tokenRequests() - requestsBefore, requests);
        if (requests > 0) {
            QCOMPARE(f.tenant->tokenRequests().last().password, kAnnPassword);
            QCOMPARE(storedToken(), f.tenant->lastIssuedToken());
            QVERIFY(storedToken() != oldToken);
        } else {
            QCOMPARE(storedToken(), oldToken);
        }
        // Counts writes instead of comparing the secret: after signInAnn the keychain already
        // holds this password, so its content would not show whether it was written again.
        QCOMPARE(f.keychain.writeCount() > writesBefore, passwordWritten);
        QCOMPARE(m_events.contains("statement:login@main"), statement);
        // A renewal alone runs no services after the token.
        QCOMPARE(f.server.requestCount("/services/common/getFiltersUsingToken.json") > filtersBefore, action != TokenServices::RenewToken);
    }

    // An action outside 1-4 sends the request and reports failure.
    void unknownAction()
    {
        // The tenant would accept these credentials, so the failure comes from the action number
        // alone. The issued token must not be kept, although the request was sent.
        const int before = tokenRequests();
        COMPARE_OUTCOME(requestToken("ann", kAnnPassword, 7), expect(false, false, 0));
        QCOMPARE(tokenRequests(), before + 1);
        QVERIFY(storedToken().isEmpty());
    }

    // Offline nothing is sent, for every action, and the network alert shows.
    void offline()
    {
        fake::AlertPresenter alerts;
        f.reachability.setOnline(false);
        // Runs through actions 1 to 4, so the alert count expected below is 4, one for each call.
        // Action 3 fails here as well: no request for a token or for validation leaves the client.
        for (quint64 action = 1; action <= 4; ++action)
            COMPARE_OUTCOME(requestToken("ann", kAnnPassword, action), expect(false, false, 0));
        drain();
        QCOMPARE(f.server.requestCount("/services/authenticate/getToken.json"), 0);
        QCOMPARE(f.server.requestCount("/services/secure/authenticate/validateToken.json"), 0);
        QCOMPARE(alerts.count(), 4);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
    }

    // Builds the body twice from the same input. Equal keys or ciphertexts would mean that the key
    // is reused between requests.
    void requestBody()
    {
        const QVariantMap first = bodyObject(TokenServices::prepareServiceParamToGetToken("ann", "same", 1));
        const QVariantMap second = bodyObject(TokenServices::prepareServiceParamToGetToken("ann", "same", 1));
        // A QVariantMap returns its keys sorted, so this holds whatever the order in the JSON. The
        // exact list also proves that no single sign-on member is added while no provider is set.
        QCOMPARE(QStringList(first.keys()), (QStringList{"device", "key", "password", "tenant", "userName"}));
        QCOMPARE(first.value("tenant").toString(), QStringLiteral("demotenant"));
        QCOMPARE(first.value("device").toString(), QStringLiteral("Mac"));
        for (const QVariantMap &body : {first, second}) {
            // A failed decryption becomes "?" in the check below, which cannot be mistaken for the
            // user name.
            QCOMPARE(body.value("key").toString().size(), 16);
            QVERIFY(body.value("key").toString().endsWith('='));
            QCOMPARE(fake::Tenant::decrypt(body.value("userName").toString(), body.value("key").toString()).value_or("?"), QStringLiteral("ann"));
        }
        QVERIFY(first.value("key") != second.value("key"));
        QVERIFY(first.value("userName") != second.value("userName"));
        QVERIFY(first.value("password") != second.value("password"));

        // An empty password is one block of padding.
        const QVariantMap empty = bodyObject(TokenServices::prepareServiceParamToGetToken("ann", QString(), 1));
        // Base64 turns one 16-byte block into 24 characters: six groups of three bytes, the last
        // one padded, at four characters each.
        QCOMPARE(empty.value("password").toString().size(), 24);
        // The "?" fallback matters most here. With an empty fallback, a failed decryption would
        // look just like the empty password that is expected.
        QCOMPARE(fake::Tenant::decrypt(empty.value("password").toString(), empty.value("key").toString()).value_or("?"), QString());
    }

    // The login type picks the name of the extra member. Only for type 1 do the rows vary the
    // tenant, and there the match ignores case: "tallOak" and "TALLOAK" give the same member. Type
    // 0 adds none.
    void singleSignOnMember_data()
    {
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QString>("tenantName");
        QTest::addColumn<QString>("member");
        QTest::newRow("clever at tallOak") << 1 << "tallOak" << "cleverSo";
        QTest::newRow("clever at TALLOAK") << 1 << "TALLOAK" << "cleverSo";
        QTest::newRow("clever elsewhere") << 1 << "DemoTenant" << "cleverinstantlogin";
        QTest::newRow("society login 2") << 2 << "DemoTenant" << "ostrelSO";
        QTest::newRow("society login 3") << 3 << "DemoTenant" << "ostrelSO";
        QTest::newRow("clever instant login") << 4 << "DemoTenant" << "cleverinstantlogin";
        QTest::newRow("harwick") << 5 << "DemoTenant" << "harwickSO";
        QTest::newRow("other type") << 0 << "DemoTenant" << "";
    }
    void singleSignOnMember()
    {
        QFETCH(int, loginType);
        QFETCH(QString, tenantName);
        QFETCH(QString, member);
        f.tenant->setTenantName(tenantName);
        // Must follow setTenantName, because the client learns the name from the configuration.
        f.configure();
        const QVariantMap data{{"code", "oauth-code"}, {"state", "xyz"}};
        // The provider refers to locals of this test. The one still set when the test ends is
        // dropped by init() before the next test or row begins.
        TokenServices::setSingleSignOnDataProvider([&] { return TokenServices::SingleSignOnData{data, loginType}; });
        const QVariantMap body = bodyObject(TokenServices::prepareServiceParamToGetToken("code", "code", 4));
        // Takes the five standard keys away and compares the whole rest, so a second, unexpected
        // member fails the row just as a wrong name does.
        QStringList extra = body.keys();
        for (const char *known : {"device", "key", "password", "tenant", "userName"})
            extra.removeAll(QString::fromLatin1(known));
        QCOMPARE(extra, member.isEmpty() ? QStringList() : QStringList{member});
        if (!member.isEmpty())
            QCOMPARE(body.value(member).toMap(), data);

        // A renewal sends the member too while the data is cached.
        if (loginType == 5) {
            signInAnn();
            COMPARE_OUTCOME(requestToken("ann", kAnnPassword, TokenServices::RenewToken), expect(true, true, 200));
            QCOMPARE(f.tenant->tokenRequests().last().object.value(member).toMap(), data);
        }
        // No cached data: no member.
        TokenServices::setSingleSignOnDataProvider([&] { return TokenServices::SingleSignOnData{{}, loginType}; });
        QVERIFY(!bodyObject(TokenServices::prepareServiceParamToGetToken("a", "b", 1)).contains(member.isEmpty() ? "none" : member));
        // init() does not restore the tenant's name, so the usual one is put back and configured
        // again for the tests that follow.
        f.tenant->setTenantName("DemoTenant");
        f.configure();
    }

    // "lock" is the code the tenant gives for a locked account, 0 for none. Code 3001 and the lock
    // codes report an invalid user, while another server code such as 3002 leaves the user valid.
    // An answer that cannot be read gives 107, one that lacks a needed part 103, and silence 105.
    void signInAnswers_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("lock");
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<bool>("validUser");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("tokenStored");
        const fake::Tenant::Fault none;
        QTest::newRow("wrong password") << "ann" << "wrong" << 0 << none << false << qint64(3001) << false;
        QTest::newRow("unknown user") << "nobody" << "x" << 0 << none << false << qint64(3001) << false;
        for (const int lock : {3003, 3004, 3005, 10000})
            QTest::newRow(qPrintable(QStringLiteral("locked %1").arg(lock))) << "ann" << kAnnPassword << lock << none << false << qint64(lock) << false;
        QTest::newRow("other server code") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::serverCode(3002) << true << qint64(3002) << false;
        QTest::newRow("HTTP 500") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::httpStatus(500) << false << qint64(500) << false;
        QTest::newRow("empty body") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::emptyBody() << false << qint64(107) << false;
        QTest::newRow("not JSON") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::notJson() << false << qint64(107) << false;
        QTest::newRow("JSON array") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::custom(fake::Response::json(QVariantList{1}))
                                    << false << qint64(103) << false;
        QTest::newRow("no code, token sent") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::noCode() << false << qint64(103) << false;
        QTest::newRow("no answer in time") << "ann" << kAnnPassword << 0 << fake::Tenant::Fault::silent(3000) << false << qint64(105) << false;
        QTest::newRow("success without token") << "ann" << kAnnPassword << 0
                                               << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}, {"userdetail", QVariantMap{{"userName", "ann"}}}}}}))
                                               << false << qint64(103) << false;
        // The one failing row that leaves a token behind: the token is stored before the empty
        // user details end the sign-in with 103, and the password counts as accepted.
        QTest::newRow("success without user details") << "ann" << kAnnPassword << 0
                                                      << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}, {"token", "tk+x"}, {"userdetail", QVariantMap{}}}}}))
                                                      << false << qint64(103) << true;
    }
    // What a refused or broken answer reports; a refused password is never
    // kept, and one stored before is dropped.
    void signInAnswers()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, lock);
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(bool, validUser);
        QFETCH(qint64, code);
        QFETCH(bool, tokenStored);
        // An older password is planted so that the test can tell "dropped" from "not written":
        // after 3001 the entry must be gone, while after other failures it merely must not be the
        // new password.
        CredentialStore::setPassword("earlier");
        f.tenant->setUserLock("ann", lock);
        f.tenant->setFault(fake::Tenant::Service::Token, fault);
        // Shorter than the 3000 ms the silent server waits, so that row ends by timeout instead of
        // by a late answer.
        ServiceRequest::setRequestTimeoutMs(300);
        // The outcome is kept and the lock lifted before comparing, since a failed comparison
        // returns at once and would leave the account locked for later tests.
        const Outcome outcome = requestToken(user, password, TokenServices::SignIn);
        f.tenant->setUserLock("ann", 0);
        COMPARE_OUTCOME(outcome, expect(false, validUser, code));
        QCOMPARE(!storedToken().isEmpty(), tokenStored);
        // Only credentials the server accepted (it sent a token) are kept.
        QCOMPARE(f.keychain.secret(CredentialStore::key()) == password, tokenStored);
        if (code == 3001)
            QVERIFY(!f.keychain.contains(CredentialStore::key()));
        QVERIFY(!store()->dicAppSettings().contains("credentials"));
        drain();
        QVERIFY(m_events.isEmpty());
    }

    // The token and the user stay, but a user type this client does not
    // serve ends the sign-in with 117 and records no statement.
    void userTypeNotServed_data()
    {
        // The match is exact: "learnerscreen" is refused although signIn() succeeds with
        // "LearnerScreen".
        QTest::addColumn<QString>("screenType");
        QTest::newRow("administrator") << "AdminScreen";
        QTest::newRow("learner text in another case") << "learnerscreen";
        QTest::newRow("none") << "";
    }
    void userTypeNotServed()
    {
        QFETCH(QString, screenType);
        // The account type stays the same in all three rows, so only the screen type can decide
        // the result.
        fake::Tenant::User admin;
        admin.userName = "root";
        admin.password = "pw";
        admin.type = "SCHOOL_ADMIN";
        admin.screenType = screenType;
        f.tenant->addUser(admin);
        // The user counts as valid because the server accepted the credentials; 117 is added by
        // the client after the token and user name have been stored.
        COMPARE_OUTCOME(requestToken("root", "pw", TokenServices::SignIn), expect(false, true, 117));
        QCOMPARE(storedToken(), f.tenant->lastIssuedToken());
        QCOMPARE(store()->appSetting(settingKey("ID_USERDETAIL_USER_NAME")).toString(), QStringLiteral("root"));
        drain();
        QVERIFY(m_events.isEmpty());
    }

    // The same faults report other codes than at sign-in: text that is not JSON gives 0 instead of
    // 107, and silence gives 104 instead of 105. Of these failures only 3001 removes the stored
    // password, because it says that the password itself is wrong.
    void renewalAnswers_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<bool>("passwordKept");
        QTest::newRow("HTTP 500, code 500") << fake::Tenant::Fault::httpStatus(500) << qint64(500) << true;
        // The HTTP status wins over the body: code 200 and a token inside an HTTP 500 answer are
        // still a failure, reported as 500.
        QTest::newRow("HTTP 500, code 200") << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}, {"token", "tk+500"}}}}, 500))
                                            << qint64(500) << true;
        QTest::newRow("other code") << fake::Tenant::Fault::serverCode(3002) << qint64(3002) << true;
        QTest::newRow("wrong stored password") << fake::Tenant::Fault::serverCode(3001) << qint64(3001) << false;
        QTest::newRow("account locked") << fake::Tenant::Fault::serverCode(3003) << qint64(3003) << true;
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson() << qint64(0) << true;
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody() << qint64(0) << true;
        QTest::newRow("empty object") << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{})) << qint64(0) << true;
        QTest::newRow("no code") << fake::Tenant::Fault::noCode() << qint64(103) << true;
        QTest::newRow("code 200 without token") << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}))
                                                << qint64(103) << true;
        QTest::newRow("no answer in time") << fake::Tenant::Fault::silent(3000) << qint64(104) << true;
    }
    // Renewal failures keep the old token; only a renewal answer with HTTP
    // 200, code 200 and a token counts.
    void renewalAnswers()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(qint64, code);
        QFETCH(bool, passwordKept);
        signInAnn();
        const QString token = storedToken();
        // Set after signInAnn, which uses the same token service and would otherwise fail itself.
        f.tenant->setFault(fake::Tenant::Service::Token, fault);
        ServiceRequest::setRequestTimeoutMs(300);
        // Unlike a refused sign-in, a failed renewal reports the user as valid in every row, even
        // for 3001.
        COMPARE_OUTCOME(requestToken("ann", kAnnPassword, TokenServices::RenewToken), expect(false, true, code));
        QCOMPARE(storedToken(), token);
        QCOMPARE(CredentialStore::password().has_value(), passwordKept);
    }

    // ---- validation ----

    void validationWithoutRequest()
    {
        fake::AlertPresenter alerts;
        // Offline: at once, no alert.
        signInAnn();
        // Drops the requests of the sign-in, so that the final count of 0 covers the validations
        // alone.
        f.server.clearRequests();
        f.reachability.setOnline(false);
        Validation v = validate();
        QCOMPARE(v.calls, 1);
        QVERIFY(!v.success);
        // Offline has its own code here and shows no alert, whereas a token request made offline
        // reports 0 and does alert the user.
        QCOMPARE(v.code, quint64(111));
        f.reachability.setOnline(true);
        // A token, but nobody signed in.
        store()->setIsUserLoggedIn(false);
        v = validate();
        QCOMPARE(v.code, quint64(115));
        // No token and no user.
        store()->setAppSetting(settingKey("ID_TOKEN"), QVariant());
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QVariant());
        v = validate();
        QCOMPARE(v.code, quint64(115));
        // No token, a user, but no stored password (a restart without keychain).
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), "ann");
        CredentialStore::removePassword();
        v = validate();
        QVERIFY(!v.success);
        QCOMPARE(v.code, quint64(115));
        drain();
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(alerts.count(), 0);
    }

    // No token but a user and a password: the token is renewed.
    void validationRenewsAMissingToken()
    {
        // The sign-in leaves the user name and password that the renewal needs; only the token is
        // taken away afterwards.
        signInAnn();
        store()->setAppSetting(settingKey("ID_TOKEN"), QVariant());
        const Validation v = validate();
        QVERIFY(v.success);
        QCOMPARE(v.code, quint64(200));
        QCOMPARE(storedToken(), f.tenant->lastIssuedToken());
        QCOMPARE(f.tenant->tokenRequests().last().password, kAnnPassword);
        // A token fresh from renewal is not validated again; the 200 above comes from the token
        // request.
        QCOMPARE(f.server.requestCount("/services/secure/authenticate/validateToken.json"), 0);
    }

    // "scenario" sets the state of the token and of the renewal, "fault" the answer of the
    // validation service. An empty logLine means that the log is not checked for a message. Only a
    // 403, in the body or as HTTP status, leads to a renewal.
    void validationAnswers_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<bool>("success");
        QTest::addColumn<quint64>("code");
        QTest::addColumn<bool>("renewed");
        QTest::addColumn<QString>("logLine");
        const fake::Tenant::Fault none;
        QTest::newRow("valid") << "valid" << none << true << quint64(200) << false << "Token validated..";
        QTest::newRow("expired, code 403") << "expired" << none << true << quint64(200) << true << "Token expired..";
        QTest::newRow("expired, HTTP 403") << "expiredHttp" << none << true << quint64(200) << true << "Token expired..";
        QTest::newRow("other code") << "valid" << fake::Tenant::Fault::serverCode(500) << false << quint64(500) << false << "COD 500 : refused";
        QTest::newRow("missing code") << "valid" << fake::Tenant::Fault::noCode() << false << quint64(0) << false << "COD 0 : ";
        QTest::newRow("HTTP 500") << "valid" << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}, 500))
                                  << false << quint64(500) << false << "COD 500";
        // The codes for unreadable answers differ from sign-in: here an empty object gives 107 and
        // text that is not JSON gives 103.
        QTest::newRow("empty object") << "valid" << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{})) << false << quint64(107)
                                      << false << "Token validation service failed.";
        QTest::newRow("not JSON") << "valid" << fake::Tenant::Fault::notJson() << false << quint64(103) << false
                                  << "Token validation service failed.";
        QTest::newRow("empty body") << "valid" << fake::Tenant::Fault::emptyBody() << false << quint64(104) << false << "";
        QTest::newRow("no answer in time") << "valid" << fake::Tenant::Fault::silent(3000) << false << quint64(104) << false << "";
        // After a renewal attempt the caller gets the renewal's code, so a refused password
        // surfaces as 3001 and not as the 403 that started it. The next row gives 0 for the same
        // reason, as an unreadable renewal does in renewalAnswers.
        QTest::newRow("expired, renewal refused") << "expiredRenewalRefused" << none << false << quint64(3001) << false << "Token expired..";
        QTest::newRow("expired, renewal unreadable") << "expiredRenewalUnreadable" << none << false << quint64(0) << false << "Token expired..";
    }
    void validationAnswers()
    {
        QFETCH(QString, scenario);
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(bool, success);
        QFETCH(quint64, code);
        QFETCH(bool, renewed);
        QFETCH(QString, logLine);
        signInAnn();
        const QString token = storedToken();
        const int requestsBefore = tokenRequests();
        // The faults and the expiry come after signInAnn, because a fault on the token service
        // would already break the sign-in.
        if (scenario.startsWith("expired"))
            f.tenant->expireToken(token);
        if (scenario == "expiredHttp")
            f.tenant->setExpiredTokenStatus(403);
        if (scenario == "expiredRenewalRefused")
            f.tenant->setFault(fake::Tenant::Service::Token, fake::Tenant::Fault::serverCode(3001));
        if (scenario == "expiredRenewalUnreadable")
            f.tenant->setFault(fake::Tenant::Service::Token, fake::Tenant::Fault::notJson());
        f.tenant->setFault(fake::Tenant::Service::Validation, fault);
        ServiceRequest::setRequestTimeoutMs(300);
        // Capturing starts after the sign-in, so the messages checked below belong to the
        // validation.
        LogCapture log;
        const Validation v = validate();
        QCOMPARE(v.calls, 1);
        QCOMPARE(v.success, success);
        QCOMPARE(v.code, code);
        QCOMPARE(storedToken() != token, renewed);
        if (renewed)
            QCOMPARE(storedToken(), f.tenant->lastIssuedToken());
        // All four "expired" scenarios expect exactly one token request, which also shows that a
        // failed renewal is not tried a second time.
        QCOMPARE(tokenRequests() - requestsBefore, scenario.startsWith("expired") ? 1 : 0);
        if (!logLine.isEmpty())
            QVERIFY2(log.all().contains(logLine), qPrintable(log.all()));
        QVERIFY(!log.all().contains(token));
        // The token went out intact ("+", "/" and "=" in it).
        QCOMPARE(fake::formValue(f.server.requests("/services/secure/authenticate/validateToken.json").last(), "token"), token);
    }

    // A code with a fraction counts by its whole part: 199.6 is a refusal,
    // not "validated"; one no 64-bit code holds is no code.
    void validationReadsTheCodeByOneRule_data()
    {
        // The code is kept as raw JSON text so that its spelling, such as a fraction, reaches the
        // client as written in the table.
        QTest::addColumn<QByteArray>("codeJson");
        QTest::addColumn<qint64>("code");
        for (const CodeText &row : codeTexts())
            QTest::newRow(row.name) << row.json << row.code;
    }
    void validationReadsTheCodeByOneRule()
    {
        QFETCH(QByteArray, codeJson);
        QFETCH(qint64, code);
        signInAnn();
        const QString token = storedToken();
        f.tenant->setFault(fake::Tenant::Service::Validation, fake::Tenant::Fault::custom(answerWithCodeText("object", codeJson)));
        LogCapture log;
        const Validation v = validate();
        QCOMPARE(v.calls, 1);
        // Success and the log line both depend on the whole part being 200. For 199.6 the code
        // reads as 199, so neither may appear.
        QCOMPARE(v.success, code == 200);
        // The table holds signed codes but validation reports unsigned ones, hence the cast before
        // comparing.
        QCOMPARE(v.code, quint64(code));
        QCOMPARE(log.all().contains("Token validated.."), code == 200);
        QCOMPARE(storedToken(), token);
    }

    // ---- after a new token ----

    // After a sync answer (login type 3) nothing is recorded; the completion
    // comes before the reader configuration is answered.
    void postTokenServices()
    {
        signInAnn();
        // The sign-in has already called the filter and link services once; without clearing, the
        // counts in the completion would be 2.
        f.server.clearRequests();
        store()->setAppSetting(settingKey("ID_USER_SCREEN_TYPE"), "TeacherScreen");
        // Keeps the reader configuration waiting for 500 ms, so a completion that depended on its
        // answer would be held up.
        f.tenant->setFault(fake::Tenant::Service::ReaderConfiguration, fake::Tenant::Fault::silent(500));
        Outcome outcome;
        // The code passed in, here 0, is handed through to the completion unchanged. The counts
        // are checked inside the lambda because they must already be 1 when it runs.
        TokenServices::operationsPostTokenGenerationForLoginType(3, 0, [&](bool s, bool v, qint64 c) {
            outcome = Outcome{s, v, c, outcome.calls + 1};
            QCOMPARE(f.server.requestCount("/services/common/getFiltersUsingToken.json"), 1);
            QCOMPARE(f.server.requestCount("/services/common/getMacDesktopURLUsingToken.json"), 1);
        });
        COMPARE_OUTCOME(outcome, expect(true, true, 0));
        drain();
        QVERIFY(m_events.isEmpty());
        // Checked after draining only, since the completion does not wait for this service.
        QCOMPARE(f.server.requestCount("/services/secure/configuration/reader.json"), 1);
    }

    // ---- keychain and start-up ----

    // Without a keychain the password lasts for the session: renewal works
    // now, and after a restart the user is asked to sign in again.
    void withoutKeychain()
    {
        // Switched off before the sign-in, so the password never reaches the fake keychain and can
        // only be held in memory.
        f.keychain.setAvailable(false);
        LogCapture log;
        signInAnn();
        QCOMPARE(log.countContaining("kept in memory for this session only"), 1);
        // With the token refused, validation has to renew, and it succeeds only if the password is
        // still in memory.
        f.tenant->expireAllTokens();
        Validation v = validate();
        QVERIFY(v.success);

        fake::Keychain afterRestart; // a fresh process: nothing in memory, nothing stored
        // The token is expired once more, but now there is no password to renew with, so
        // validation ends with 115 and sends no token request.
        f.tenant->expireAllTokens();
        const int requestsBefore = tokenRequests();
        v = validate();
        QVERIFY(!v.success);
        QCOMPARE(v.code, quint64(115));
        QCOMPARE(tokenRequests(), requestsBefore);
    }

    // A password an older version kept in the settings file moves to the
    // keychain before it is used, and leaves the file.
    void legacyStoredPassword()
    {
        signInAnn();
        CredentialStore::removePassword();
        // Puts the password where the older version kept it, in memory and in the file. The token
        // is removed as well, because without one validation must renew and therefore has to look
        // for the password.
        store()->updateAppSettingsAndWrite([](QVariantMap &s) {
            s.insert("credentials", kAnnPassword);
            s.remove(settingKey("ID_TOKEN"));
        });
        const Validation v = validate();
        QVERIFY(v.success);
        QCOMPARE(f.tenant->tokenRequests().last().password, kAnnPassword);
        QCOMPARE(f.keychain.secret(CredentialStore::key()), kAnnPassword);
        drain();
        QVERIFY(!store()->dicAppSettings().contains("credentials"));
        // Reads the raw bytes instead of parsing the plist, so the word must be gone from the
        // whole file and not just from its top-level keys.
        QFile settings(settingsPath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains("credentials"));
    }

    // The start-up wiring makes becoming active validate the token.
    void validationWhenTheApplicationBecomesActive()
    {
        // Installs the wiring first; the test then calls only the delegate and never validates
        // directly, so the request seen below must come from the hook.
        ApplicationHooks::install();
        signInAnn();
        f.server.clearRequests();
        AppDelegate::sharedDelegate()->applicationDidBecomeActive();
        drain();
        QCOMPARE(f.server.requestCount("/services/secure/authenticate/validateToken.json"), 1);
        // Not while signed out.
        store()->setIsUserLoggedIn(false);
        AppDelegate::sharedDelegate()->applicationDidBecomeActive();
        drain();
        // Still 1, the request from the first activation: the second one, made while signed out,
        // added none.
        QCOMPARE(f.server.requestCount("/services/secure/authenticate/validateToken.json"), 1);
    }
};

// Before any tenant configuration the token request names no tenant.
class TokenBodyWithoutTenantTest : public QObject
{
    Q_OBJECT

private slots:
    void tenantIsEmpty()
    {
        // Starts the core without configuring a tenant. This needs a class of its own, because
        // TokenServicesTest configures one in initTestCase for all its tests.
        startCore();
        const QVariantMap body = bodyObject(TokenServices::prepareServiceParamToGetToken("ann", "pw", TokenServices::SignIn));
        // Checked separately because an absent member would also read as an empty string in the
        // next comparison.
        QVERIFY(body.contains("tenant"));
        QCOMPARE(body.value("tenant").toString(), QString());
    }
};

// The .moc include below is needed because both Q_OBJECT classes are defined in a .cpp file, and
// it has to come after their definitions.
TAVRIX_TEST(TokenServicesTest)
TAVRIX_TEST(TokenBodyWithoutTenantTest)
#include "TokenServicesTest.moc"
