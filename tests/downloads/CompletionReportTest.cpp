// The download-completion report to the configuration endpoint: its body,
// how its answer is logged, and the report that is never sent.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include "downloads/BookDownloadCompletionServices.h"

using namespace downloadtest;

namespace {

const QString kPath = QStringLiteral("/services/catalog/downloadContentStatus.json");
// This text and kError below are all that report() has to tell it that an answer arrived, so a
// service logging other words makes it time out.
const QString kSent = QStringLiteral("Download Completion Service data send successfully");
const QString kError = QStringLiteral("Error in sending - Download Completion Service data");

} // namespace

// One signed-in fixture serves all tests here. init() runs before each data row, so the requests,
// reports and faults of one row are gone when the next begins.
class CompletionReportTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

    // Sends a report and waits until its answer was logged.
    void report(LogCapture &log, const QString &productID)
    {
        // The temporary is destroyed at the end of this statement, before the wait starts, so an
        // answer still to come has to be handled without it.
        BookDownloadCompletionServices().bookDownloadCompleted(productID);
        // The sum has to be exactly 1, which needs a LogCapture made just before the call. When
        // the wait fails, the macro returns from report() only, and the calling test runs on.
        QTRY_VERIFY(log.count(kSent) + log.count(kError) == 1);
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init()
    {
        f.reset();
        // reset() leaves this setting alone; without the line, the "EMB-1" of applicationId()
        // would still be set in the tests after it.
        store()->setStrEmbeddedAppID(QString());
    }

    void bodyAndHeaders()
    {
        LogCapture log;
        report(log, "55");

        const auto requests = f.server.requests(kPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QStringLiteral("POST"));
        QCOMPARE(requests.first().header("content-type"), QStringLiteral("application/json"));
        // Compact JSON: one object "object" with the seven texts.
        QVERIFY(!requests.first().body.contains('\n'));
        const QVariantMap expected{{"downloadStatus", "COMPLETED"},
                                   {"deviceType", "mac"},
                                   {"appId", f.tenant->appId()},
                                   {"productId", "55"},
                                   {"token", f.tenant->lastIssuedToken()},
                                   {"uuid", "02:00:00:00:00:01"},
                                   {"tenantName", WebServices::singletonInstance()->strTenantID()}};
        // Comparing whole lists catches a missing or additional key as well as a second report.
        QCOMPARE(f.tenant->downloadCompletionReports(), QVariantList{expected});
        QCOMPARE(log.count(kSent), 1);
        // The log names the product, never the body or the token.
        const QString token = f.tenant->lastIssuedToken();
        // The quoted key also finds a logged body that carries some other token, while a line
        // merely using the word token passes.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(token) && !line.contains(QStringLiteral("\"token\"")), qPrintable(line));
        QCOMPARE(log.countContaining(QStringLiteral("Download Completion Service data for product 55")), 1);
    }

    void applicationId_data()
    {
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<bool>("fromTheTenant");
        QTest::newRow("none") << QString() << true;
        // The texts "null" and "(null)" count as no ID, like the empty one above: the tenant's ID
        // has to be sent in their place.
        QTest::newRow("null") << QStringLiteral("null") << true;
        QTest::newRow("(null)") << QStringLiteral("(null)") << true;
        QTest::newRow("embedded") << QStringLiteral("EMB-1") << false;
    }
    void applicationId()
    {
        QFETCH(QString, embedded);
        QFETCH(bool, fromTheTenant);
        store()->setStrEmbeddedAppID(embedded);
        LogCapture log;
        report(log, "56");
        // With no report at all, value(0) gives an invalid variant and so an empty appId, and the
        // comparison fails without reading past the list.
        const QVariantMap sent = f.tenant->downloadCompletionReports().value(0).toMap();
        QCOMPARE(sent.value("appId").toString(), fromTheTenant ? f.tenant->appId() : embedded);
    }

    void answersAreOnlyLogged_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<bool>("accepted");
        using Fault = fake::Tenant::Fault;
        QTest::newRow("code 200") << Fault{} << true;
        // The code is the text "200" here, not a number, and has to count as success too.
        QTest::newRow("code as text") << Fault::custom(fake::Response::json(QVariantMap{{"productServiceResponse", QVariantMap{{"code", "200"}}}})) << true;
        QTest::newRow("code 500") << Fault::serverCode(500) << false;
        QTest::newRow("no code") << Fault::noCode() << false;
        QTest::newRow("HTTP 500") << Fault::httpStatus(500) << false;
        QTest::newRow("empty body") << Fault::emptyBody() << false;
        QTest::newRow("not JSON") << Fault::notJson() << false;
        QTest::newRow("empty object") << Fault::custom(fake::Response::json(QVariantMap{})) << false;
        // Even without an answer the error line has to appear, or report() would time out.
        QTest::newRow("connection dropped") << Fault::dropped() << false;
    }
    void answersAreOnlyLogged()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(bool, accepted);
        // Set before the report goes out; it holds until the next reset() clears the faults.
        f.tenant->setFault(fake::Tenant::Service::DownloadCompletion, fault);
        LogCapture log;
        report(log, "57");
        QCOMPARE(log.count(kSent), accepted ? 1 : 0);
        QCOMPARE(log.count(kError), accepted ? 0 : 1);
        // Never retried, never shown.
        QCOMPARE(f.server.requests(kPath).size(), 1);
        QCOMPARE(f.alerts->count(), 0);
    }

    void offlineReportIsDropped()
    {
        f.reachability.setOnline(false);
        LogCapture log;
        // Called directly, since report() would wait for a log line that must not come.
        BookDownloadCompletionServices().bookDownloadCompleted("58");
        drain();
        // Nothing signals that a request was not made, so a late one gets 100 ms to show up before
        // the counts are read.
        QTest::qWait(100);
        QCOMPARE(f.server.requests(kPath).size(), 0);
        QCOMPARE(log.count(kSent) + log.count(kError), 0);
    }
};

TAVRIX_TEST(CompletionReportTest)
#include "CompletionReportTest.moc"
