// The external-tool credential services against the fake tenant: what the
// requests carry, the records they give back, the response check with its
// alerts, and the tool password kept out of the log.
#include "FakeAlertPresenter.h"
#include "FakeExternalTools.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "TestMain.h"

#include "server/KRTServices.h"

using namespace servertest;

namespace {

using Service = fake::TenantExternalTools::Service;
using Fault = fake::Tenant::Fault;

// The characters here have a meaning of their own in a query string. Put in unescaped, the "&"
// would end the value at "tool 1+".
const QString kTool = QStringLiteral("tool 1+&=");
const QString kPassword = QStringLiteral("s3cret-Pa55");

// The one text that get and validate show for their failures. Unlike the save alert it carries no
// code.
QString serviceError()
{
    return CustomLocalizedString(QStringLiteral("ID_SERVICE_ERROR"));
}

// Code 702 gives "COD 702: " followed by the localized text. The text is inserted last, so a
// placeholder inside it would not be filled by the code.
QString saveAlert(qint64 code)
{
    return QStringLiteral("COD %1: %2").arg(code).arg(CustomLocalizedString(QStringLiteral("ID_ERROR_CODE_KRT_SAVE")));
}

// The code is a QVariant so that tests can send a number, a text or a list. An invalid one leaves
// the member out, and a valid one replaces any "code" among the members.
fake::Response answerWithCode(const QVariant &code, const QVariantMap &members = {})
{
    QVariantMap answer = members;
    if (code.isValid())
        answer.insert(QStringLiteral("code"), code);
    return fake::Response::json(QVariantMap{{QStringLiteral("externalToolValueServiceRes"), answer}});
}

// Tests compare the whole map with this one, so a surplus key fails them just as a missing one
// does.
QVariantMap record(const QString &user, const QString &password, const QString &type, const QString &name)
{
    return {{"username", user}, {"password", password}, {"toolType", type}, {"toolName", name}};
}

} // namespace

class KRTServicesTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // Built from the fixture's tenant and server, and declared after f, so it is destroyed before
    // them.
    std::unique_ptr<fake::TenantExternalTools> tools;
    std::unique_ptr<fake::AlertPresenter> alerts;
    // The token that init() writes back to the settings before a test. A test that expires it has
    // to put a new one here.
    QString m_token;

    // Drains first, because an alert may still be pending when the service call has returned. The
    // helper clears nothing itself, so a test that needs a clean list swaps in a new presenter.
    QStringList shownAlerts()
    {
        drain();
        QStringList messages;
        for (const auto &shown : alerts->shown())
            messages << shown.alert.message;
        return messages;
    }

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        m_token = f.storeValidToken();
        tools = std::make_unique<fake::TenantExternalTools>(*f.tenant, f.server);
    }

    // Runs before each data row too. The reset lets tests read their own first request with
    // value(0), and the token is written again because getWithARefusedToken leaves an unknown one
    // in the settings.
    void init()
    {
        tools->reset();
        tools->setTool(kTool, "KRTX", "Maths Lab");
        store()->setAppSetting(settingKey("ID_TOKEN"), m_token);
        alerts = std::make_unique<fake::AlertPresenter>();
        alerts->setAutoAnswer(1000);
    }

    // Drains while the presenter still exists, so a late alert does not spill into the next test.
    // Qt Test calls this after a failed test as well, which keeps a short timeout or an offline
    // network from reaching later tests.
    void cleanup()
    {
        drain();
        alerts.reset();
        ServiceRequest::setRequestTimeoutMs(0);
        f.reachability.setOnline(true);
    }

    // ---- save ----

    void saveStoresTheCredentialsForTheTokensUser()
    {
        QVERIFY(KRTServices::saveKRTUsername(QStringLiteral(" ann.k "), kPassword, kTool));
        // The request names no school user. The tenant files the credentials under "ann", the user
        // it knows the token by.
        const auto stored = tools->credentials("ann", kTool);
        QVERIFY(stored);
        QCOMPARE(stored->userName, QStringLiteral(" ann.k ")); // not trimmed
        QCOMPARE(stored->password, kPassword);
        const auto call = tools->calls(Service::Save).value(0);
        QCOMPARE(call.contentType, QStringLiteral("application/json"));
        QCOMPARE(call.accept, QStringLiteral("application/json"));
        // The whole "data" map is compared, so an extra member in the body would fail the test
        // too.
        QCOMPARE(call.json.toMap().value("data").toMap(),
                 (QVariantMap{{"providerUserName", " ann.k "}, {"providerUserPassword", kPassword}, {"toolId", kTool}, {"token", m_token}}));
        QVERIFY(shownAlerts().isEmpty());
    }

    // A null string is left out, while an empty one is sent as "". Qt compares the two as equal,
    // so the body builder has to tell them apart by isNull(); going by isEmpty() would drop an
    // empty password.
    void saveBodyLeavesAbsentValuesOut()
    {
        const QVariantMap data =
            QJsonDocument::fromJson(KRTServices::preparePOSTDataForSaveKRTUsername(QString(), QStringLiteral(""), kTool)).toVariant().toMap();
        QCOMPARE(data.value("data").toMap(), (QVariantMap{{"providerUserPassword", ""}, {"toolId", kTool}, {"token", m_token}}));
    }

    // Every outcome of the response check, as the save alert reports it.
    void saveFailures_data()
    {
        // The number in the alert is the service's code if there is one, as with 702, or else the
        // HTTP status of a failed request, as with 404. The remaining rows get numbers from the
        // check itself: 104 without a body, 107 for a body that is not JSON.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("code");
        QTest::newRow("server code 702") << Fault::serverCode(702) << qint64(702);
        QTest::newRow("HTTP 404 page") << Fault::custom(fake::Response::text("<html>Not found</html>", 404, "text/html")) << qint64(404);
        // The HTTP status wins over the empty body: 500 here, against 104 in the next row.
        QTest::newRow("HTTP 500, empty body") << Fault::custom(fake::Response::empty(500)) << qint64(500);
        QTest::newRow("empty body") << Fault::emptyBody() << qint64(104);
        QTest::newRow("not JSON") << Fault::notJson() << qint64(107);
        QTest::newRow("empty object") << Fault::custom(fake::Response::json(QVariantMap{})) << qint64(103);
        QTest::newRow("array") << Fault::custom(fake::Response::json(QVariantList{1})) << qint64(103);
        // A missing code reads as 0, unlike the empty object above, which lacks the wrapping
        // member as well and gives 103.
        QTest::newRow("no code") << Fault::noCode() << qint64(0);
        // The 200 inside the list is not picked out: a code of the wrong type gives 103 and the
        // save fails.
        QTest::newRow("code not a number") << Fault::custom(answerWithCode(QVariantList{200})) << qint64(103);
        QTest::newRow("answer not an object") << Fault::custom(fake::Response::json(QVariantMap{{"externalToolValueServiceRes", "200"}}))
                                              << qint64(0);
        QTest::newRow("dropped") << Fault::dropped() << qint64(104);
    }
    void saveFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, code);
        tools->setFault(Service::Save, fault);
        QVERIFY(!KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool));
        // The full list is compared, so a second alert for the same failure would be caught.
        QCOMPARE(shownAlerts(), QStringList{saveAlert(code)});
    }

    // The save's code by the one rule of every service code: 200.5 saves,
    // 199.6 is refused as 199.
    void saveReadsTheCodeByOneRule_data()
    {
        // The code is kept as raw JSON text, so a fraction reaches the parser just as written. The
        // fraction is cut off, not rounded: rounding 199.6 would give 200 and turn a refusal into
        // a success.
        QTest::addColumn<QByteArray>("codeJson");
        QTest::addColumn<qint64>("code");
        for (const CodeText &row : codeTexts())
            QTest::newRow(row.name) << row.json << row.code;
    }
    void saveReadsTheCodeByOneRule()
    {
        QFETCH(QByteArray, codeJson);
        QFETCH(qint64, code);
        tools->setFault(Service::Save, Fault::custom(answerWithCodeText("externalToolValueServiceRes", codeJson)));
        // Only 200 counts as saved, and then no alert may show. Any other code must give false
        // together with one alert that names it.
        QCOMPARE(KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool), code == 200);
        QCOMPARE(shownAlerts(), code == 200 ? QStringList() : QStringList{saveAlert(code)});
    }

    // No answer: "no internet connection" only where the connectivity test
    // says the network is down; with it up, the school's server is silent.
    void saveWithoutAnAnswer_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("alert");
        QTest::newRow("network up") << true << CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
        QTest::newRow("network down") << false << CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
    }
    void saveWithoutAnAnswer()
    {
        QFETCH(bool, online);
        QFETCH(QString, alert);
        // The timeout lies far below the 5000 of the silent fault, so the request ends by timing
        // out and not by a late answer.
        ServiceRequest::setRequestTimeoutMs(300);
        tools->setFault(Service::Save, Fault::silent(5000));
        f.reachability.setOnline(online);
        QVERIFY(!KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool));
        // A timeout shows a plain text without a "COD" number, whereas the dropped connection in
        // saveFailures reports 104.
        QCOMPARE(shownAlerts(), QStringList{alert});
    }

    void saveWithARefusedTokenFails()
    {
        f.tenant->expireToken(m_token);
        QVERIFY(!KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool));
        QCOMPARE(shownAlerts(), QStringList{saveAlert(403)});
        QVERIFY(!tools->credentials("ann", kTool));
        // The expired token stays refused, so a fresh one replaces it; otherwise init() would hand
        // the dead one to the tests that follow.
        m_token = f.storeValidToken();
    }

    // The text "200" counts as the number 200, while a list holding 200 is refused in
    // saveFailures.
    void saveAcceptsTheCodeAsText()
    {
        tools->setFault(Service::Save, Fault::custom(answerWithCode("200")));
        QVERIFY(KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool));
        QVERIFY(shownAlerts().isEmpty());
    }

    // ---- get ----

    void getGivesTheStoredRecord_data()
    {
        // Type and name are QVariants because the service may send numbers. They come out as text,
        // 12.0 as "12" without a fraction.
        QTest::addColumn<QVariant>("toolType");
        QTest::addColumn<QVariant>("toolName");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("stored") << QVariant("KRT") << QVariant("Maths Lab") << true << record("ann.k", kPassword, "KRT", "Maths Lab");
        // Missing credentials come back as the literal text "(null)". The record is therefore not
        // empty, which sets it apart from a failure, where the map is empty.
        QTest::newRow("nothing stored") << QVariant("KRTX") << QVariant("Lab") << false << record("(null)", "(null)", "KRTX", "Lab");
        QTest::newRow("numbers") << QVariant(7) << QVariant(12.0) << false << record("(null)", "(null)", "7", "12");
    }
    void getGivesTheStoredRecord()
    {
        QFETCH(QVariant, toolType);
        QFETCH(QVariant, toolName);
        QFETCH(bool, stored);
        QFETCH(QVariantMap, expected);
        tools->setTool(kTool, toolType, toolName);
        if (stored)
            tools->setCredentials("ann", kTool, {QStringLiteral("ann.k"), kPassword});
        QCOMPARE(KRTServices::getKRTUserInfo(kTool, true), expected);
        QVERIFY(shownAlerts().isEmpty());
        // The tool id (a blank, "+", "&" and "=") and the token arrive intact.
        const auto call = tools->calls(Service::Get).value(0);
        QCOMPARE(call.query.value("toolId"), kTool);
        QCOMPARE(call.query.value("token"), m_token);
        QCOMPARE(call.user, std::optional<QString>("ann"));
    }

    // Code 200 without usable user info is still a success. The type and name set in init() do not
    // appear either, because the custom answer replaces the tenant's own.
    void getWithoutUserInfo()
    {
        tools->setFault(Service::Get, Fault::custom(answerWithCode(200)));
        QCOMPARE(KRTServices::getKRTUserInfo(kTool, true), record("(null)", "(null)", "(null)", "(null)"));
        tools->setFault(Service::Get, Fault::custom(answerWithCode(200, {{"thirdPartyUserInfoVO", "text"}})));
        QCOMPARE(KRTServices::getKRTUserInfo(kTool, true), record("(null)", "(null)", "(null)", "(null)"));
    }

    // Failures give none; an empty answer (or none at all) never alerts.
    void getAndValidateFailures_data()
    {
        // What decides on the alert is whether a body arrived. HTTP 500 with an empty body stays
        // quiet here, although the save reports the same answer as "COD 500".
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("alerted");
        QTest::newRow("server code 500") << Fault::serverCode(500) << true;
        QTest::newRow("HTTP 404 page") << Fault::custom(fake::Response::text("<html>Not found</html>", 404, "text/html")) << true;
        QTest::newRow("HTTP 500, empty body") << Fault::custom(fake::Response::empty(500)) << false;
        QTest::newRow("empty body") << Fault::emptyBody() << false;
        QTest::newRow("not JSON") << Fault::notJson() << true;
        QTest::newRow("empty object") << Fault::custom(fake::Response::json(QVariantMap{})) << true;
        QTest::newRow("no code") << Fault::noCode() << true;
        QTest::newRow("dropped") << Fault::dropped() << false;
    }
    void getAndValidateFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, alerted);
        const QStringList expected = alerted ? QStringList{serviceError()} : QStringList{};
        tools->setFault(Service::Get, fault);
        QVERIFY(KRTServices::getKRTUserInfo(kTool, true).isEmpty());
        QCOMPARE(shownAlerts(), expected);
        // The alert of the first call must not count for the next ones. Resetting first destroys
        // the old presenter before the new one is built; a plain assignment would have both alive
        // for a moment.
        alerts.reset();
        alerts = std::make_unique<fake::AlertPresenter>();
        // With false as second argument the same failure still gives an empty map but shows
        // nothing. The list is thus still empty when validate runs on this presenter.
        QVERIFY(KRTServices::getKRTUserInfo(kTool, false).isEmpty());
        QVERIFY(shownAlerts().isEmpty());
        tools->setFault(Service::Validate, fault);
        QVERIFY(KRTServices::validateKRTUserInfo(kTool).isEmpty());
        QCOMPARE(shownAlerts(), expected);
    }

    void getWithARefusedToken()
    {
        store()->setAppSetting(settingKey("ID_TOKEN"), QStringLiteral("not-issued"));
        QVERIFY(KRTServices::getKRTUserInfo(kTool, true).isEmpty());
        QCOMPARE(shownAlerts(), QStringList{serviceError()});
        // The request did reach the tenant, which found no user for the token.
        QCOMPARE(tools->calls(Service::Get).value(0).user, std::nullopt);
    }

    // Validate gives up without any alert, where a save that times out tells the user about the
    // connection.
    void silentServerTimesOut()
    {
        ServiceRequest::setRequestTimeoutMs(300);
        tools->setFault(Service::Validate, Fault::silent(5000));
        QVERIFY(KRTServices::validateKRTUserInfo(kTool).isEmpty());
        QVERIFY(shownAlerts().isEmpty());
    }

    // ---- validate ----

    void validateAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("alertCount");
        QTest::newRow("200, available") << 200 << true << 0;
        QTest::newRow("200, not available") << 200 << false << 0;
        // A refusal in a well-formed answer is handed back, not replaced by an empty map. Callers
        // must read "code" and cannot take a non-empty map for success.
        QTest::newRow("702 is returned with the alert") << 702 << false << 1;
    }
    void validateAnswers()
    {
        QFETCH(int, code);
        QFETCH(bool, available);
        QFETCH(int, alertCount);
        tools->setValidation(kTool, code, available);
        const QVariantMap answer = KRTServices::validateKRTUserInfo(kTool);
        QCOMPARE(answer.value("code").toInt(), code);
        QCOMPARE(answer.value("infoAvailable").toBool(), available);
        QCOMPARE(shownAlerts().size(), alertCount);
        const auto call = tools->calls(Service::Validate).value(0);
        QCOMPARE(call.query.value("toolId"), kTool);
        QCOMPARE(call.query.value("token"), m_token);
    }

    // Follows one tool through all three services: nothing to validate at first, then a save,
    // after which validate and get both see the stored credentials. Type and name are those set in
    // init().
    void validateFollowsTheStoredCredentials()
    {
        QVERIFY(!KRTServices::validateKRTUserInfo(kTool).value("infoAvailable").toBool());
        QVERIFY(KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool));
        QVERIFY(KRTServices::validateKRTUserInfo(kTool).value("infoAvailable").toBool());
        QCOMPARE(KRTServices::getKRTUserInfo(kTool, true), record("ann.k", kPassword, "KRTX", "Maths Lab"));
    }

    // ---- the log ----

    void thePasswordNeverReachesTheLog()
    {
        LogCapture log;
        tools->setCredentials("ann", kTool, {QStringLiteral("ann.k"), kPassword});
        // A failed answer that holds the password is logged, masked.
        tools->setFault(Service::Get, Fault::noCode().forNext(1));
        // The fault holds for one call only. The first get fails and is logged; the second
        // succeeds and returns the real password, which shows that the secret did pass through the
        // code under test.
        QVERIFY(KRTServices::getKRTUserInfo(kTool, true).isEmpty());
        QCOMPARE(KRTServices::getKRTUserInfo(kTool, true).value("password").toString(), kPassword);
        // The refused save echoes the password under the field name the request uses, so the
        // masking has to cover that name as well.
        tools->setFault(Service::Save, Fault::custom(answerWithCode(702, {{"providerUserPassword", kPassword}})));
        KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kPassword, kTool);
        // Pending work runs first, since a line logged after the counts would go unchecked.
        drain();
        // Proves that the failures were logged at all. Without it, the two zero counts below would
        // also pass on an empty log.
        QVERIFY(log.countContaining(QStringLiteral("External-tool")) >= 2);
        QCOMPARE(log.countContaining(kPassword), 0);
        QCOMPARE(log.countContaining(m_token), 0);
    }
};

TAVRIX_TEST(KRTServicesTest)
#include "KRTServicesTest.moc"
