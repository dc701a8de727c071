// The catalogue requests against the fake tenant: batches of 50, the
// my-resources request, the merged result and the response codes.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "app/TenantSettingsManager.h"
#include "shelf/ProductCatalogueServices.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

using namespace shelftest;

namespace {

// What the completion handler reported. The defaults describe a handler that was never called, so
// calls tells a missing answer from a failed one and also exposes a second call.
struct Outcome
{
    int calls = 0;
    bool success = false;
    ServiceResponseCode code = 0;
    QVariantMap result;
    bool onCallingThread = false;
};

// Consecutive ids as text: a count of 20 from 101 gives "101" to "120".
QStringList numberedIds(int count, int first = 1)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString::number(first + i);
    return ids;
}

// Keeps the order of the result and duplicates too. Ids pass through toString, so a numeric 900
// from the server compares equal to "900".
QStringList resultIds(const QVariantMap &result)
{
    QStringList ids;
    for (const QVariant &item : result.value("productdetail").toList())
        ids << item.toMap().value("productId").toString();
    return ids;
}

} // namespace

class CatalogueRequestTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;

    // The exchange as the sign-in chain runs it, waited for.
    Outcome run(const QStringList &assigned)
    {
        // The request takes no ids as an argument; it reads the assigned ones from this singleton,
        // so they have to be set before the call.
        WebServices::singletonInstance()->setArrUserProductIDs(assigned);
        f.server.clearRequests();
        // Shared with the handler, so a call that came after this method returned would still
        // write to live memory.
        auto outcome = std::make_shared<Outcome>();
        const QThread *caller = QThread::currentThread();
        ProductCatalogueServices::manageCatalogueServiceRequestForAction(1, [outcome, caller](bool ok, ServiceResponseCode code, const QVariantMap &result) {
            ++outcome->calls;
            outcome->success = ok;
            outcome->code = code;
            outcome->result = result;
            outcome->onCallingThread = QThread::currentThread() == caller;
        });
        // Lets the queued work run to its end before the outcome is copied; a copy taken earlier
        // could miss the handler.
        drain();
        return *outcome;
    }

    // Makes the tenant know these products. Ids that are assigned but not added here come back as
    // empty arrays.
    void catalogue(int count, int first = 1)
    {
        for (const QString &id : numberedIds(count, first))
            f.tenant->addCatalogueProduct(id);
    }

    // Sets both sides alike: what the tenant offers and the configuration the app has already
    // stored. The stored copy has to be set as well, since a test does not sign in again to fetch
    // it.
    void setMyResourcesVisible(bool visible)
    {
        f.tenant->setFeature("MyResourcesVisibility", visible);
        store()->setDicBookshelfConfigParamInfo({{"MyResourcesVisibility", QVariantMap{{"visibilty", visible}}}});
    }

private slots:
    void initTestCase() { f.startSignedIn(); }

    // Runs before every test and every table row, so faults, products and the offline state left
    // by one do not reach the next. My-resources start out hidden, and tests that need them switch
    // them on.
    void init()
    {
        f.tenant->clearFaults();
        f.tenant->setFaultyProduct(QString());
        f.tenant->clearCatalogue();
        f.tenant->setMyResources({});
        f.reachability.setOnline(true);
        setMyResourcesVisible(false);
    }

    void batchesOfFifty_data()
    {
        // The rows sit around the batch limit: 50 still fits one request, 51 needs a second with a
        // single id, and 100 must not produce an empty third.
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("batchSizes");
        QTest::newRow("1") << 1 << QList<int>{1};
        QTest::newRow("50") << 50 << QList<int>{50};
        QTest::newRow("51") << 51 << QList<int>{50, 1};
        QTest::newRow("100") << 100 << QList<int>{50, 50};
        QTest::newRow("101") << 101 << QList<int>{50, 50, 1};
    }
    void batchesOfFifty()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, batchSizes);
        catalogue(count);
        const Outcome outcome = run(numberedIds(count));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        QList<int> sizes;
        // Taken from the ids the tenant received, so the sizes are those really sent and not those
        // the client planned.
        for (const QStringList &batch : f.tenant->productDetailBatches())
            sizes << int(batch.size());
        QCOMPARE(sizes, batchSizes);
        // Batch order, server order within a batch.
        QCOMPARE(resultIds(outcome.result), numberedIds(count));
        QCOMPARE(f.server.requestCount("/services/catalog/getMyResources.json"), 0);
    }

    void myResourcesComeLastAndDuplicatesStay()
    {
        setMyResourcesVisible(true);
        catalogue(60);
        // Product 7 is also among the assigned ids 1 to 60, so it is expected twice: once in its
        // batch and once at the end, for 62 entries in all.
        f.tenant->setMyResources({QVariantMap{{"productId", 900}, {"title", "Mine"}}, QVariantMap{{"productId", 7}, {"title", "Also assigned"}}});
        const Outcome outcome = run(numberedIds(60));
        QVERIFY(outcome.success);
        QStringList expected = numberedIds(60);
        expected << "900" << "7";
        QCOMPARE(resultIds(outcome.result), expected);
        const QList<fake::Request> requests = f.server.requests();
        // The my-resources request goes out after both detail batches, which is what places its
        // products last.
        QCOMPARE(requests.last().path, QStringLiteral("/services/catalog/getMyResources.json"));
        // The stored token ("+", "/" and "=" in it) arrives as it was issued.
        QCOMPARE(fake::formValue(requests.last(), "token"), f.tenant->lastIssuedToken());
    }

    void userNameIsOneQueryValue()
    {
        // Sent without escaping, this name would split into a username of "a" and a separate
        // parameter b. The checks below look for the whole name and for the absence of b.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("a&b=c d"));
        catalogue(1);
        run({"1"});
        const fake::Request request = f.server.requests("/services/catalog/productdetaillist.json").last();
        QCOMPARE(fake::formValue(request, "username"), QStringLiteral("a&b=c d"));
        QCOMPARE(fake::formValue(request, "version"), QStringLiteral("1.0"));
        QVERIFY(!request.query.hasQueryItem("b"));
        // The setting outlives this test, and init does not reset it.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    void noAssignedProductsAnswersAtOnce()
    {
        const Outcome outcome = run({});
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.code, ServiceResponseCode(113));
        QVERIFY(!outcome.success);
        // With nothing to ask for, the handler runs on the caller's thread and no request is sent.
        // Callers must be ready for an answer that does not come from a worker thread.
        QVERIFY(outcome.onCallingThread);
        QCOMPARE(f.server.requestCount(), 0);
    }

    void offlineAnswers111()
    {
        catalogue(3);
        // Assigned and known products are present, so the 111 can only come from the connectivity
        // test, which is made before anything is sent.
        f.reachability.setOnline(false);
        const Outcome outcome = run(numberedIds(3));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.code, ServiceResponseCode(111));
        QCOMPARE(f.server.requestCount(), 0);
    }

    void networkDropAfterFirstBatchEndsOnce()
    {
        catalogue(120);
        // The second connectivity test (before the second batch) fails.
        struct Dropping : Reachability
        {
            std::atomic<int> asked{0};
            // Answers yes to the first two questions and no from the third on. The 120 ids would
            // need three batches, and only one of them reaches the tenant.
            bool isInternetReachable() override { return ++asked <= 2; }
        } dropping;
        Reachability::setCurrent(&dropping);
        const Outcome outcome = run(numberedIds(120));
        // The replacement is a local object, so the fixture's own must be current again before
        // this test returns.
        Reachability::setCurrent(&f.reachability);
        QCOMPARE(outcome.calls, 1);
        // The products of the first batch do not turn this into a success: losing the network ends
        // the whole exchange, unlike a batch that merely fails.
        QCOMPARE(outcome.code, ServiceResponseCode(111));
        QCOMPARE(f.tenant->productDetailBatches().size(), 1);
    }

    void nothingCollectedIs105()
    {
        // With my-resources visible but empty, both kinds of request are answered and neither
        // brings a product.
        setMyResourcesVisible(true);
        const Outcome outcome = run(numberedIds(3, 500)); // unknown ids: empty arrays
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(105));
    }

    // One failed batch no longer drops the batches that arrived.
    void failedBatchKeepsTheOthers()
    {
        setMyResourcesVisible(true);
        catalogue(120);
        f.tenant->setMyResources({QVariantMap{{"productId", 900}}});
        // Ties the fault to the batch holding product 75, which is ids 51 to 100. The batches
        // before and after it are answered normally.
        f.tenant->setFaultyProduct("75");
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::emptyBody());
        const Outcome outcome = run(numberedIds(120));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        // The 50 ids of the first batch and the 20 of the third close up around the gap, followed
        // by the my-resources product.
        QStringList expected = numberedIds(50) + numberedIds(20, 101);
        expected << "900";
        QCOMPARE(resultIds(outcome.result), expected);
        // All 50 ids of the failed batch are listed, not just the faulty one, because the batch is
        // the unit that fails.
        QCOMPARE(outcome.result.value("failedProductIDs").toStringList(), numberedIds(50, 51));
        QVERIFY(!outcome.result.contains("myResourcesFailed"));
    }

    // The products of a failed batch are still assigned: those the product
    // database holds stay on the shelf as they were, downloads included;
    // a record already there is left alone.
    void failedBatchKeepsTheStoredProductsOnTheShelf()
    {
        // A guard also runs when a check fails and leaves the test early, so the rows and shelf
        // records do not reach later tests.
        const auto cleanUp = qScopeGuard([] {
            execSql("DELETE FROM Products WHERE ProductId IN ('55', '60', '1')");
            shelf()->setBookShelfProductsData({});
            drain();
        });
        const QVariantMap downloaded{{"productId", "55"}, {"productType", "ebook"}, {"title", "Book 55"}, {"isProductDownloaded", "true"},
                                     {"isProductExtracted", "true"}, {"isArchived", "false"}, {"productProgess", "1.0"}};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(downloaded, "55", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable({{"productId", "60"}, {"productType", "ebook"}, {"title", "Book 60"}, {"isProductDownloaded", "false"},
                                                                   {"isArchived", "true"}},
                                                                  "60", {}));
        // Product 1 belongs to a batch that arrives, so its stored row must not be put on the
        // shelf by this path.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable({{"productId", "1"}, {"productType", "ebook"}, {"title", "Book 1"}}, "1", {}));
        // Product 56 is on the shelf but has no database row. Its record has to survive with the
        // title given here.
        shelf()->setBookShelfProductsData({{"56", QVariantMap{{"title", "on the shelf"}}}});
        catalogue(120);
        f.tenant->setFaultyProduct("75");
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::emptyBody());
        const Outcome outcome = run(numberedIds(120));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.result.value("failedProductIDs").toStringList(), numberedIds(50, 51));

        const QVariantMap records = shelf()->bookShelfProductsData();
        // Of the failed ids only 55 and 60 have rows, and 56 was there before. The other 47 get no
        // record, and product 1 stays out. The keys come sorted, as a QVariantMap keeps them.
        QCOMPARE(records.keys(), (QStringList{"55", "56", "60"}));
        const QVariantMap kept = shelf()->productRecord("55");
        QCOMPARE(kept.value("title").toString(), QStringLiteral("Book 55"));
        QCOMPARE(kept.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(kept.value("isProductExtracted").toString(), QStringLiteral("true"));
        // The row was stored without this field, yet the shelf record has to carry it as "false".
        QCOMPARE(kept.value("isDownloadCancelled").toString(), QStringLiteral("false"));
        QCOMPARE(shelf()->productRecord("60").value("isProductDownloaded").toString(), QStringLiteral("false"));
        QCOMPARE(shelf()->productRecord("56").value("title").toString(), QStringLiteral("on the shelf"));
        // The rows are read, not written.
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("55").value("isProductDownloaded").toString(),
                 QStringLiteral("true"));
    }

    void failedBatchAnswers_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<qint64>("code");
        // An answer that came says what it was; only no answer is 105.
        QTest::newRow("code outside a product list") << fake::Tenant::Fault::serverCode(500) << qint64(103);
        QTest::newRow("HTTP 503") << fake::Tenant::Fault::httpStatus(503) << qint64(503);
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson() << qint64(107);
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody() << qint64(104);
        QTest::newRow("no product list") << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}))
                                         << qint64(103);
        // An answer that breaks off gives 104, the same as an empty body, and not the 105 of a
        // server that never answers.
        QTest::newRow("body broke off") << fake::Tenant::Fault::dropped() << qint64(104);
    }
    void failedBatchAnswers()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(qint64, code);
        // Both ids fit into one batch, so its failure leaves nothing collected and its own code
        // becomes the result of the whole exchange.
        catalogue(2);
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, fault);
        const Outcome outcome = run(numberedIds(2));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(code));
    }

    // A tenant that does not answer at all is the one case of 105.
    void serverDownIs105()
    {
        catalogue(2);
        // Set as a cross-check: if the server did answer after all, the code would be 107 and not
        // 105.
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::notJson());
        f.server.stop();
        // The server is shared by the whole class, so it has to come back even when a check below
        // ends the test early.
        const auto restarted = qScopeGuard([this] { QVERIFY(f.server.restart()); });
        const Outcome outcome = run(numberedIds(2));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(105));
    }

    // An HTTP error status whose body still holds the products counts as an answer.
    void errorStatusWithProductsCounts()
    {
        catalogue(2);
        // The product list is looked for before the HTTP status is held against the answer. It
        // names only one of the two ids asked for, and that is still a success.
        f.tenant->setFault(fake::Tenant::Service::ProductDetail,
                           fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"productdetail", QVariantList{QVariantMap{{"productId", 1}}}}}, 500)));
        const Outcome outcome = run(numberedIds(2));
        QVERIFY(outcome.success);
        QCOMPARE(resultIds(outcome.result), QStringList{"1"});
    }

    void failedMyResourcesKeepsDetails()
    {
        setMyResourcesVisible(true);
        catalogue(3);
        // The reverse of a failed batch: the details are kept and the missing part is reported by
        // a flag, which is the text "true" and not a boolean.
        f.tenant->setFault(fake::Tenant::Service::MyResources, fake::Tenant::Fault::emptyBody());
        const Outcome outcome = run(numberedIds(3));
        QVERIFY(outcome.success);
        QCOMPARE(resultIds(outcome.result), numberedIds(3));
        QCOMPARE(outcome.result.value("myResourcesFailed").toString(), QStringLiteral("true"));
    }

    void singleResponseCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withError");
        QTest::addColumn<qint64>("code");
        // An empty product list still gives 200: this check asks only for a JSON object that is
        // not empty and does not count products.
        QTest::newRow("object") << 200 << QByteArray("{\"productdetail\":[]}") << false << qint64(200);
        QTest::newRow("empty object") << 200 << QByteArray("{}") << false << qint64(103);
        QTest::newRow("array") << 200 << QByteArray("[1]") << false << qint64(103);
        QTest::newRow("no body") << 200 << QByteArray() << false << qint64(104);
        // An error next to a complete body counts like no body, so data that came with an error is
        // not used.
        QTest::newRow("error beside body") << 200 << QByteArray("{\"a\":1}") << true << qint64(104);
        QTest::newRow("status") << 404 << QByteArray("{\"a\":1}") << false << qint64(404);
        QTest::newRow("no response") << 0 << QByteArray() << false << qint64(105);
    }
    void singleResponseCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withError);
        QFETCH(qint64, code);
        ServiceResponseInfo info;
        // A status of 0 in the table means that no response is set at all, which leads to 105.
        if (status != 0)
            info.response = ServiceResponseInfo::Response{status, {}, {}};
        if (!body.isEmpty())
            info.data = body;
        if (withError)
            info.error = ServiceResponseInfo::Error{};
        // A start value outside the expected codes shows whether the handler ran. It is compared
        // right after the call without waiting, so the handler must run before the method returns.
        ServiceResponseCode got = -1;
        bool success = false;
        ProductCatalogueServices::manageProductDetailServiceResponse(&info, [&](bool ok, ServiceResponseCode c, const QVariantMap &) {
            success = ok;
            got = c;
        });
        QCOMPARE(got, code);
        // Success and code have to agree: only 200 reports success.
        QCOMPARE(success, code == 200);
    }
};

TAVRIX_TEST(CatalogueRequestTest)
#include "CatalogueRequestTest.moc"
