// The Harwick user check against the fake tenant's configuration endpoint:
// what the block gets for each kind of answer, and how the user name travels.
#include "../server/ServerFixture.h"
#include "TestMain.h"

#include "signin/HarwickSSOService.h"

using namespace servertest;

namespace {

// A record written as JSON with single quotes.
QVariant json(QString text)
{
    // Every single quote is replaced, so the text cannot hold an apostrophe. Quoting decides the
    // type: {'Code':'7'} yields a string and {'Code':7} a number. Text that does not parse gives
    // an invalid QVariant, whose toMap() is empty.
    return QJsonDocument::fromJson(text.replace(u'\'', u'"').toUtf8()).toVariant();
}

// Runs the check; every reply the block got.
QList<QVariantMap> check(const QString &userName)
{
    // A list rather than one map, so that a missing or repeated callback shows in its size. The
    // block refers to this local list, so the helper relies on the check calling back before it
    // returns.
    QList<QVariantMap> replies;
    HarwickSSOService::isUserExistsInSystem(userName, [&replies](const QVariantMap &reply) { replies << reply; });
    return replies;
}

} // namespace

// Sets an answer or a fault on the fake tenant, runs the user check through check(), and compares
// both the reply handed to the block and the requests that reached the tenant. init() clears
// faults and recorded requests before each row, and cleanup() restores the time-out and frees
// stalled answers after it. The tenant's list of user checks is compared with its size beforehand,
// so earlier rows do not matter.
class HarwickUserCheckTest : public QObject
{
    Q_OBJECT

    TenantFixture f;

private slots:
    void initTestCase()
    {
        f.start();
        // The tenant's scheme is not the endpoint's: the check must use the
        // endpoint's own.
        store()->setDomainProtocolType(QStringLiteral("https://"));
    }

    void init()
    {
        f.tenant->clearFaults();
        f.server.clearRequests();
    }

    void cleanup()
    {
        // Undoes the 300 ms of the "silent" row, also when that row fails, so that later rows do
        // not time out early.
        ServiceRequest::setRequestTimeoutMs(30000);
        f.server.releaseStalledAnswers();
    }

    // Codes 1 and 2 reach the block with their members and the code's type unchanged. Other codes
    // are reduced to the code alone, as a string. Answers that cannot be used become a failure
    // code of the client's own, also a string.
    void replies_data()
    {
        using Fault = fake::Tenant::Fault;
        QTest::addColumn<QVariant>("code");      // the "Code" the tenant answers (invalid: none)
        QTest::addColumn<QString>("members");    // further members, JSON
        QTest::addColumn<int>("fault");          // a Fault::Kind, or -1 for an array body
        QTest::addColumn<int>("faultValue");
        QTest::addColumn<QString>("expected");   // the block's reply, JSON

        const QString addresses = "{'redirectUrl':'https://hw.test/login','redirectUri':'https://hw.test/cb'}";
        const QString withCode1 = "{'Code':1,'redirectUrl':'https://hw.test/login','redirectUri':'https://hw.test/cb'}";
        QTest::newRow("Code 1") << QVariant(1) << addresses << int(Fault::None) << 0 << withCode1;
        // The code as text counts as 1 too, and the reply keeps it as text.
        QTest::newRow("Code \"1\"") << QVariant("1") << addresses << int(Fault::None) << 0
                                    << "{'Code':'1','redirectUrl':'https://hw.test/login','redirectUri':'https://hw.test/cb'}";
        QTest::newRow("Code 2") << QVariant(2) << "{'message':'password'}" << int(Fault::None) << 0
                                << "{'Code':2,'message':'password'}";
        // The number 7 comes back as the string '7' and the message is dropped, unlike the message
        // of code 2 above.
        QTest::newRow("Code 7") << QVariant(7) << "{'message':'x'}" << int(Fault::None) << 0 << "{'Code':'7'}";
        QTest::newRow("Code \"7\"") << QVariant("7") << "{}" << int(Fault::None) << 0 << "{'Code':'7'}";
        QTest::newRow("no Code") << QVariant() << "{'message':'x'}" << int(Fault::None) << 0 << "{'Code':'103'}";
        // Code 1 is of use only with both addresses; if either is absent, empty or not a web
        // address, the whole answer is turned into 103.
        QTest::newRow("Code 1, no addresses") << QVariant(1) << "{}" << int(Fault::None) << 0 << "{'Code':'103'}";
        QTest::newRow("Code 1, empty redirectUri")
            << QVariant(1) << "{'redirectUrl':'https://hw.test/login','redirectUri':''}" << int(Fault::None) << 0
            << "{'Code':'103'}";
        QTest::newRow("Code 1, script page")
            << QVariant(1) << "{'redirectUrl':'javascript:alert(1)','redirectUri':'https://hw.test/cb'}" << int(Fault::None)
            << 0 << "{'Code':'103'}";
        QTest::newRow("Code 1, file prefix")
            << QVariant(1) << "{'redirectUrl':'https://hw.test/login','redirectUri':'file:///etc'}" << int(Fault::None) << 0
            << "{'Code':'103'}";
        QTest::newRow("array body") << QVariant(1) << addresses << -1 << 0 << "{'Code':'103'}";
        QTest::newRow("empty object") << QVariant() << "{}" << int(Fault::None) << 0 << "{'Code':'103'}";
        // The body is replaced here, so the code and addresses given in the row never arrive. Each
        // kind of failure keeps its own code: 104 for no body, 107 for one that is not JSON, and
        // the HTTP status itself for an error status.
        QTest::newRow("empty body") << QVariant(1) << addresses << int(Fault::EmptyBody) << 0 << "{'Code':'104'}";
        QTest::newRow("not JSON") << QVariant(1) << addresses << int(Fault::NotJson) << 0 << "{'Code':'107'}";
        QTest::newRow("HTTP 500") << QVariant(1) << addresses << int(Fault::HttpStatus) << 500 << "{'Code':'500'}";
        QTest::newRow("silent") << QVariant(1) << addresses << int(Fault::Silent) << 5000 << "{'Code':'105'}";
        // The status came, the body did not.
        QTest::newRow("dropped") << QVariant(1) << addresses << int(Fault::Dropped) << 0 << "{'Code':'104'}";
    }

    void replies()
    {
        QFETCH(QVariant, code);
        QFETCH(QString, members);
        QFETCH(int, fault);
        QFETCH(int, faultValue);
        QFETCH(QString, expected);

        using Fault = fake::Tenant::Fault;
        f.tenant->setHarwickUserCheck(QStringLiteral("hw-user"), code, json(members).toMap());
        // The usual object, code included, is wrapped in a one-element array: valid JSON, but not
        // the object the check expects. Fault has no kind for this, hence the -1.
        if (fault == -1)
            f.tenant->setFault(fake::Tenant::Service::HarwickUserCheck,
                               Fault::custom(fake::Response::json(QVariantList{json(withCodeText(code, members))})));
        else if (fault != Fault::None)
            f.tenant->setFault(fake::Tenant::Service::HarwickUserCheck, Fault::make(Fault::Kind(fault), faultValue));
        // Ends the silent row after 0.3 s rather than the 30 s that cleanup() sets; it must be in
        // place before the request starts.
        if (fault == Fault::Silent)
            ServiceRequest::setRequestTimeoutMs(300);

        const qsizetype checksBefore = f.tenant->harwickUserChecks().size();
        const QList<QVariantMap> got = check(QStringLiteral("hw-user"));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first(), json(expected).toMap());
        // Exactly one more request, whatever the answer was: a failed check is not repeated.
        QCOMPARE(f.tenant->harwickUserChecks().size(), checksBefore + 1);
    }

    // The name arrives as typed, "&", "=", "+" and blanks included; the
    // request goes to the configuration endpoint over its own scheme.
    void userNameTravelsIntact()
    {
        // Registered under the exact name, so code 2 comes back only if the name arrives
        // unaltered; a trimmed or cut name would count as unknown.
        f.tenant->setHarwickUserCheck(QStringLiteral(" a b&c=d+e "), 2);
        const qsizetype checksBefore = f.tenant->harwickUserChecks().size();
        const QList<QVariantMap> got = check(QStringLiteral(" a b&c=d+e "));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().value("Code").toInt(), 2);
        const auto checks = f.tenant->harwickUserChecks();
        QCOMPARE(checks.size(), checksBefore + 1);
        QCOMPARE(checks.last().first, QStringLiteral(" a b&c=d+e "));
        QCOMPARE(checks.last().second, QStringLiteral("true"));
        const QList<fake::Request> requests = f.server.requests(HarwickSSOService::servicePath());
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QStringLiteral("GET"));
        // The name and the "true" flag. An unescaped "&" would split the name and add a third
        // item, "c=d+e ".
        QCOMPARE(requests.first().query.queryItems().size(), 2);
    }

    // An unknown name gets the tenant's "no such user" code.
    void unknownUser()
    {
        // A string, since 3 is passed on like the 7 in replies_data(), without members.
        const QList<QVariantMap> expected{QVariantMap{{"Code", "3"}}};
        QCOMPARE(check(QStringLiteral("nobody")), expected);
    }

private:
    // Adds the code to the members and writes them back with single quotes, the form json() reads:
    // 1 and "{}" give "{'Code':1}". A Code already among the members would be overwritten.
    static QString withCodeText(const QVariant &code, QString members)
    {
        QVariantMap object = json(members).toMap();
        object.insert("Code", code);
        return QString::fromUtf8(QJsonDocument::fromVariant(object).toJson(QJsonDocument::Compact)).replace(u'"', u'\'');
    }
};

TAVRIX_TEST(HarwickUserCheckTest)
#include "HarwickUserCheckTest.moc"
