// The reading-analytics requests against the fake tenant.
#include "DetailFixture.h"
#include "TestMain.h"

#include "server/AnalyticsServices.h"
#include "util/Log.h"

using namespace detailtest;
using Service = fake::TenantAnalytics::Service;

namespace {

// Records what the service hands on.
class RecordingDelegate : public QObject, public AnalyticsServicesDelegate
{
    Q_OBJECT

public:
    // Holds one callback as it came in. success defaults to false, so an Answer built without
    // values reads as a failure.
    struct Answer
    {
        // Either "book" or "annotation", written by the two overrides below and matched by of().
        QString kind;
        QVariant data;
        bool success = false;
    };
    // Kept in order of arrival and without merging, so a test that compares the size also notices
    // an answer that came twice or should not have come.
    QList<Answer> answers;

    void analyticsBookReadData(const QVariant &data, bool isSuccess) override { answers << Answer{"book", data, isSuccess}; }
    void analyticsAnnotationData(const QVariant &data, bool isSuccess) override { answers << Answer{"annotation", data, isSuccess}; }

    // Finds the first answer of the kind. With none it returns a default Answer, whose success is
    // false and whose data is invalid, so a check on the result also fails when the answer did not
    // arrive.
    Answer of(const QString &kind) const
    {
        for (const Answer &answer : answers) {
            if (answer.kind == kind)
                return answer;
        }
        return {};
    }
};

} // namespace

// QObject has to be the first base for moc. The tenant, the settings and the fake analytics come
// from the fixture and live across the test functions, so a test that changes something init()
// does not set again has to put it back.
class AnalyticsServiceTest : public QObject, public DetailFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startDetail(); }
    void cleanupTestCase() { stopDetail(); }
    // Qt Test runs this before every test function and every data row, so the call counts below
    // start from zero and no fault carries over from the row before.
    void init()
    {
        analytics->clearFaults();
        analytics->clearCalls();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    // Puts characters with a meaning in a URL into the user name, the product id and the consumer
    // key, and checks that the tenant reads back the same three values.
    void addressKeepsEveryValueWhole()
    {
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("a/b c?d#e@x.org"));
        tenant->setConsumerKey(QStringLiteral("k&y=1"));
        configure();
        AnalyticsServices services;
        RecordingDelegate delegate;
        services.setDelegate(&delegate);
        // This one call sends both requests, book completion and annotation, which is why the loop
        // below expects one call on each of the two services.
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("1&x=2?z"));
        drain();

        for (Service service : {Service::BookCompletion, Service::Annotation}) {
            const QList<fake::TenantAnalytics::Call> calls = analytics->calls(service);
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().userName, QStringLiteral("a/b c?d#e@x.org"));
            // The "@" of an e-mail name goes unescaped.
            QVERIFY2(calls.first().target.contains(QStringLiteral("/user/a%2Fb%20c%3Fd%23e@x.org.json?")),
                     qPrintable(calls.first().target));
            // Left unescaped, the "&" would end the value at "1" and start a further parameter
            // "x". The size check below would then count three parameters instead of two.
            QCOMPARE(calls.first().query.value("productId"), QStringLiteral("1&x=2?z"));
            QCOMPARE(calls.first().query.value("consumerKey"), QStringLiteral("k&y=1"));
            QCOMPARE(calls.first().query.size(), 2);
        }
        // The key matched the tenant's, so both answers are good ones.
        QCOMPARE(delegate.answers.size(), 2);
        // of() gives success false for a missing answer, so these two lines also prove that there
        // was one answer of each kind and not two of the same.
        QVERIFY(delegate.of("book").success);
        QVERIFY(delegate.of("annotation").success);
        // The key never reaches the log.
        QVERIFY(!Log::maskSecrets(services.strAnalyticsBookInfoService()).contains(QStringLiteral("k%26y%3D1")));
        QVERIFY(services.strAnalyticsAnnotationInfoService().contains(QStringLiteral("/annotation/user/a%2Fb%20c%3Fd%23e@x.org.json")));

        // init() sets the user name again but not the key, so the key is put back here for the
        // tests that follow, with configure() called after the change as above.
        tenant->setConsumerKey(QStringLiteral("consumer-key-0001"));
        configure();
    }

    // A failed request hands on a number instead of the data. For the HttpStatus rows that is the
    // HTTP status itself; a reply whose body gives no JSON object yields 103.
    void answers_data()
    {
        QTest::addColumn<int>("fault");  // fake::Tenant::Fault::Kind
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("code");   // the code handed on when not a success

        using Fault = fake::Tenant::Fault;
        QTest::newRow("object") << int(Fault::None) << 0 << true << 0;
        // The 500 stands inside a well-formed JSON reply here. The service judges the transport
        // and the shape of the body, so this counts as a success and the reader of the map has to
        // look at the code.
        QTest::newRow("server code 500 is still an object") << int(Fault::ServerCode) << 500 << true << 0;
        QTest::newRow("not JSON") << int(Fault::NotJson) << 0 << false << 103;
        QTest::newRow("empty") << int(Fault::EmptyBody) << 0 << false << 103;
        QTest::newRow("HTTP 204") << int(Fault::HttpStatus) << 204 << false << 204;
        QTest::newRow("HTTP 500") << int(Fault::HttpStatus) << 500 << false << 500;
        // The headers did arrive in this case, yet the result is the code of an unreadable body
        // and not an HTTP status.
        QTest::newRow("cut off after the headers") << int(Fault::Dropped) << 0 << false << 103;
    }

    // Sets the same fault on both services, so a single expected result per row holds for both
    // answers and the loop need not tell them apart.
    void answers()
    {
        QFETCH(int, fault);
        QFETCH(int, value);
        QFETCH(bool, success);
        for (Service service : {Service::BookCompletion, Service::Annotation})
            analytics->setFault(service, fake::Tenant::Fault::make(fake::Tenant::Fault::Kind(fault), value));
        AnalyticsServices services;
        RecordingDelegate delegate;
        services.setDelegate(&delegate);
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("7"));
        drain();
        QCOMPARE(delegate.answers.size(), 2);
        for (const RecordingDelegate::Answer &answer : delegate.answers) {
            QCOMPARE(answer.success, success);
            if (success) {
                // The type of data depends on success: a map when true, a number when false. A
                // delegate has to test the flag before it reads the data.
                QCOMPARE(answer.data.typeId(), QMetaType::QVariantMap);
            } else {
                QFETCH(int, code);
                QCOMPARE(answer.data.toInt(), code);
            }
        }
    }

    // [1, 2] is valid JSON, so parsing alone would accept it. The service demands an object at the
    // top level and reports the same 103 as for a body that is not JSON. Only the book request is
    // sent, hence one answer.
    void arrayAnswerIsNotAnObject()
    {
        analytics->setFault(Service::BookCompletion, fake::Tenant::Fault::custom(fake::Response::json(QVariantList{1, 2})));
        AnalyticsServices services;
        RecordingDelegate delegate;
        services.setDelegate(&delegate);
        services.getStudentAnalyticsBookReadData(QStringLiteral("7"));
        drain();
        QCOMPARE(delegate.answers.size(), 1);
        QVERIFY(!delegate.answers.first().success);
        QCOMPARE(delegate.answers.first().data.toInt(), 103);
    }

    // Product A is asked first but answers 300 ms late, after B has been asked. All requests go
    // out, yet just B's two answers may reach the delegate, or the screen would show the figures
    // of a product it has left.
    void anEarlierProductsLateAnswerIsDropped()
    {
        analytics->setDelay(QStringLiteral("A"), 300);
        analytics->setData(Service::BookCompletion, QStringLiteral("B"), QVariantMap{{"productInfo", QVariantList{QVariantMap{{"totalpages", 9}}}}});
        AnalyticsServices services;
        RecordingDelegate delegate;
        services.setDelegate(&delegate);
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("A"));
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("B"));
        drain(); // until A's answers came too
        // Two book requests prove that A was really asked, so the missing answers below were
        // dropped on return and not left unsent.
        QCOMPARE(analytics->calls(Service::BookCompletion).size(), 2);
        QCOMPARE(delegate.answers.size(), 2);
        const QVariantMap book = delegate.of("book").data.toMap();
        // The 9 was set for product B alone, so it shows whose answer came through. The data set
        // on the fake arrives under the "data" key of the reply.
        QCOMPARE(book.value("data").toMap().value("productInfo").toList().first().toMap().value("totalpages"), QVariant(9));
        analytics->setDelay(QStringLiteral("A"), 0);
    }

    // Covers the two ways of losing a delegate while requests are under way: it is destroyed, or
    // it is taken off while still alive. The delay of 200 keeps the answers out until that has
    // happened.
    void noDelegateNoAnswer()
    {
        analytics->setDelay(QStringLiteral("7"), 200);
        AnalyticsServices services;
        // Made on the heap so that it can be destroyed before the answers arrive, while the
        // service lives on.
        auto *delegate = new RecordingDelegate;
        services.setDelegate(delegate);
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("7"));
        delete delegate; // gone before the answers
        // The service has to notice the deletion by itself, as nobody called setDelegate(nullptr).
        // A stale pointer would be used when the answers come in during drain().
        QVERIFY(!services.delegate());
        drain();

        RecordingDelegate cleared;
        services.setDelegate(&cleared);
        services.initializeAllAnalyticsOperationsForProduct(QStringLiteral("7"));
        // The object still exists here, so an answer that slipped through would be recorded and
        // show up in the check below.
        services.setDelegate(nullptr);
        drain();
        QVERIFY(cleared.answers.isEmpty());
        analytics->setDelay(QStringLiteral("7"), 0);
    }
};

// The moc file is included below because the classes with Q_OBJECT are declared in this .cpp and
// not in a header.
TAVRIX_TEST(AnalyticsServiceTest)
#include "AnalyticsServiceTest.moc"
