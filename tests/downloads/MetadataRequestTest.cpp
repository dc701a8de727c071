// The product metadata request before a package download, against the fake
// tenant: what each answer does to the record, the product row and the
// download; the guard against a second request for a running one; and a
// cancelled request whose failure arrives after a new click.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include "server/URLSession.h"
#include "shelf/ProductCatalogueServices.h"

using namespace downloadtest;
using Fault = fake::Tenant::Fault;

namespace {

const QString kDetailPath = QStringLiteral("/services/catalog/productdetaillist.json");

// What the click decision does before it asks for the metadata.
void markDownloading(const QString &id)
{
    shelf()->updateBookShelfProductsData([id](QVariantMap &records) {
        QVariantMap record = records.value(id).toMap();
        record.insert(QStringLiteral("isProductDownloading"), QStringLiteral("true"));
        records.insert(id, record);
    });
    shelf()->updateProductDownloadCounter(id);
}

void click(const QString &id)
{
    markDownloading(id);
    BookshelfDownloads().downloadProductMetaData(id);
}

QString unusableAnswerAlert(const QString &title)
{
    return CustomLocalizedString("ID_PRODUCT_DOWNLOAD_ERROR_UNKNOWN").replace("%ld", "103").replace("%@", title);
}

QString requestFailedAlert()
{
    return QStringLiteral("COD 0: ") + CustomLocalizedString("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
}

QVariant jsonNull()
{
    return QVariant::fromValue(nullptr);
}

// The record's download was given up: flag, cancel mark and counter place.
void verifyCancelled(const QString &id)
{
    const QVariantMap record = shelf()->productRecord(id);
    QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("false"));
    QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
    QVERIFY(!shelf()->dicProductDownloadCounter().contains(id));
    QVERIFY(!shelf()->arrBooksDownloading().contains(id));
}

} // namespace

class MetadataRequestTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

    // A product on the shelf and at the tenant, with a package that unpacks.
    QVariantMap addProduct(const QString &id)
    {
        return f.addProduct(id, bookPackage(id, {{"page.html", "<p>" + id.toUtf8() + "</p>"}}));
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.reset(); }

    // Each answer of the server against the record, the row, the download
    // and the alert. The record starts from the catalogue's values
    // (ContentVersion "1.0", readerThemeId "7", thumbnailVersion "1").
    void answers_data()
    {
        QTest::addColumn<QVariantMap>("served");   // changes of the served detail item
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QVariantMap>("expected"); // record keys after a started download
        QTest::addColumn<QString>("alert");        // or the alert of a failure

        const QVariantMap full{{"ContentVersion", "2.5"},     {"ForceUpdate", "1"},
                               {"readerThemeId", "9"},         {"readerThemeVersion", "3"},
                               {"thumbnailVersion", "4"},      {"launchToolId", "tool-1"},
                               {"launchToolType", "KRT"},      {"isProductDownloading", "true"}};
        QTest::newRow("full") << QVariantMap{{"contentVersion", "2.5"}, {"forceUpdate", true}, {"readerThemeId", "9"},
                                             {"readerThemeVersion", 3}, {"thumbnailVersion", "4"},
                                             {"launchToolId", "tool-1"}, {"launchToolType", "KRT"}}
                              << Fault{} << full << QString();
        QTest::newRow("missing keys") << QVariantMap{{"contentVersion", QVariant()}, {"forceUpdate", QVariant()},
                                                     {"readerThemeId", QVariant()}, {"readerThemeVersion", QVariant()},
                                                     {"thumbnailVersion", QVariant()}}
                                      << Fault{}
                                      << QVariantMap{{"ContentVersion", "null"}, {"ForceUpdate", "null"}, {"readerThemeId", ""},
                                                     {"readerThemeVersion", ""}, {"thumbnailVersion", ""}, {"launchToolId", ""},
                                                     {"launchToolType", ""}}
                                      << QString();
        QTest::newRow("NULL and empty texts") << QVariantMap{{"contentVersion", "NULL"}, {"readerThemeId", ""}, {"launchToolId", "(null)"}}
                                              << Fault{}
                                              << QVariantMap{{"ContentVersion", "null"}, {"readerThemeId", ""}, {"launchToolId", ""}}
                                              << QString();
        QTest::newRow("numeric 2") << QVariantMap{{"thumbnailVersion", 2}, {"contentVersion", 3.5}}
                                   << Fault{} << QVariantMap{{"thumbnailVersion", "2"}, {"ContentVersion", "3.5"}} << QString();
        QTest::newRow("JSON null") << QVariantMap{{"contentVersion", jsonNull()}, {"readerThemeId", jsonNull()}}
                                   << Fault{} << QVariantMap{{"ContentVersion", "<null>"}, {"readerThemeId", "<null>"}} << QString();

        const QString title = QStringLiteral("Book 301");
        auto answer = [](const QVariant &body) { return Fault::custom(fake::Response::json(body)); };
        QTest::newRow("empty productdetail") << QVariantMap{} << answer(QVariantMap{{"productdetail", QVariantList{}}})
                                             << QVariantMap{} << unusableAnswerAlert(title);
        QTest::newRow("productdetail null") << QVariantMap{} << answer(QVariantMap{{"productdetail", jsonNull()}})
                                            << QVariantMap{} << unusableAnswerAlert(title);
        QTest::newRow("productdetail not a list") << QVariantMap{} << answer(QVariantMap{{"productdetail", QVariantMap{{"a", 1}}}})
                                                  << QVariantMap{} << unusableAnswerAlert(title);
        QTest::newRow("productdetail of texts") << QVariantMap{} << answer(QVariantMap{{"productdetail", QVariantList{"301"}}})
                                                << QVariantMap{} << unusableAnswerAlert(title);
        // Only the first item counts.
        QTest::newRow("a text after the detail") << QVariantMap{}
                                                 << answer(QVariantMap{{"productdetail", QVariantList{QVariantMap{{"contentVersion", "2.5"}}, "302"}}})
                                                 << QVariantMap{{"ContentVersion", "2.5"}, {"ForceUpdate", "null"}, {"readerThemeId", ""}}
                                                 << QString();
        QTest::newRow("answer is a list") << QVariantMap{} << answer(QVariantList{1, 2}) << QVariantMap{} << unusableAnswerAlert(title);
        QTest::newRow("empty body") << QVariantMap{} << Fault::emptyBody() << QVariantMap{} << unusableAnswerAlert(title);
        QTest::newRow("not JSON") << QVariantMap{} << Fault::notJson() << QVariantMap{} << requestFailedAlert();
        QTest::newRow("HTTP 500") << QVariantMap{} << Fault::httpStatus(500) << QVariantMap{} << requestFailedAlert();
        // No answer at all with the network up: the school's server is silent.
        QTest::newRow("dropped") << QVariantMap{} << Fault::dropped() << QVariantMap{}
                                 << CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
    }
    void answers()
    {
        QFETCH(QVariantMap, served);
        QFETCH(Fault, fault);
        QFETCH(QVariantMap, expected);
        QFETCH(QString, alert);
        const QString id = QStringLiteral("301");
        const QVariantMap before = addProduct(id);
        f.tenant->addCatalogueProduct(id, served);
        // The fault hits this product's requests only.
        f.tenant->setFaultyProduct(id);
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, fault);

        const int requestsBefore = f.tenant->productDetailRequestCount(id);
        click(id);
        // Qt sends a request once more itself when a reused connection is
        // dropped before the answer: one click asks once, or twice then.
        QTRY_VERIFY(f.tenant->productDetailRequestCount(id) > requestsBefore);
        QVERIFY(f.tenant->productDetailRequestCount(id) <= requestsBefore + (QTest::currentDataTag() == QByteArray("dropped") ? 2 : 1));
        const QString package = QStringLiteral("/content/%1.zip").arg(id);

        if (alert.isEmpty()) {
            // The package download ran with the refreshed record.
            QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(id).value("isProductExtracted").toString(), QStringLiteral("true"), 20000);
            drain();
            const QVariantMap record = shelf()->productRecord(id);
            const QVariantMap row = DatabaseConnect::getProductsDataFromProductTableForProduct(id);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                if (it.key() != QLatin1String("isProductDownloading"))
                    QCOMPARE(record.value(it.key()).toString(), it.value().toString());
                if (it.key() != QLatin1String("isProductDownloading") && it.key() != QLatin1String("launchToolId"))
                    QCOMPARE(row.value(it.key()).toString(), it.value().toString());
            }
            QCOMPARE(f.server.requestCount(package), 1);
            QCOMPARE(f.alerts->count(), 0);
        } else {
            QTRY_COMPARE(f.alerts->count(), 1);
            drain();
            QCOMPARE(f.alertMessages(), QStringList{alert});
            verifyCancelled(id);
            // The record keeps its catalogue values; no package is asked for.
            const QVariantMap record = shelf()->productRecord(id);
            for (const char *key : {"ContentVersion", "readerThemeId", "thumbnailVersion", "downloadPath"})
                QCOMPARE(record.value(key), before.value(key));
            QCOMPARE(f.server.requestCount(package), 0);
        }
        QVERIFY(shelf()->httpSessionManager()->dataTasks().isEmpty());
    }

    // A second click while the request runs: that request is cancelled and
    // the download with it, nothing new is sent, and no alert follows.
    void secondCallCancelsTheRunningRequest()
    {
        const QString id = QStringLiteral("302");
        addProduct(id);
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, Fault::silent());

        click(id);
        QVERIFY(f.server.waitForRequests(kDetailPath, 1));
        QCOMPARE(shelf()->httpSessionManager()->dataTasks().size(), 1);
        BookshelfDownloads().downloadProductMetaData(id);

        verifyCancelled(id);
        QVERIFY(shelf()->httpSessionManager()->dataTasks().isEmpty());
        drain();
        QTest::qWait(100);
        drain();
        QCOMPARE(f.tenant->productDetailRequestCount(id), 1);
        QCOMPARE(f.alerts->count(), 0);
        QCOMPARE(f.server.requestCount(QStringLiteral("/content/302.zip")), 0);
    }

    // Different products have different requests: both run and both download.
    void twoProductsTwoRequests()
    {
        addProduct("303");
        addProduct("304");
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, Fault::silent(300));

        click("303");
        click("304");
        QCOMPARE(shelf()->httpSessionManager()->dataTasks().size(), 2);
        QTRY_COMPARE(f.tenant->productDetailRequestCount("303"), 1);
        QTRY_COMPARE(f.tenant->productDetailRequestCount("304"), 1);
        for (const char *id : {"303", "304"})
            QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(id).value("isProductExtracted").toString(), QStringLiteral("true"), 20000);
        drain();
        QCOMPARE(f.alerts->count(), 0);
    }

    // The click decision's own cancel, then a new click, before the cancelled
    // request's failure arrives: the late failure leaves the new download alone.
    void cancelThenNewClickKeepsTheNewDownload()
    {
        const QString id = QStringLiteral("305");
        addProduct(id);
        f.tenant->setFaultyProduct(id);
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, Fault::silent().forNext(1));

        click(id);
        // Once the tenant has used its fault on the first request: the new
        // click's request could otherwise overtake it and be the one held.
        QVERIFY(f.server.waitForAnswers(kDetailPath, 1));
        const QString url = ProductCatalogueServices::productCatalogueServiceRequestForProducts({id}).url().toString(QUrl::FullyEncoded);
        const auto tasks = shelf()->httpSessionManager()->dataTasks();
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks.first()->urlText(), url);
        tasks.first()->cancel();
        BookshelfDownloads().cancelDownloadZipFile(id, BookshelfDownloads::CancelTypeManual);
        click(id);

        QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(id).value("isProductExtracted").toString(), QStringLiteral("true"), 20000);
        drain();
        QCOMPARE(f.tenant->productDetailRequestCount(id), 2);
        QCOMPARE(f.server.requestCount(QStringLiteral("/content/305.zip")), 1);
        QCOMPARE(shelf()->productRecord(id).value("isDownloadCancelled").toString(), QStringLiteral("false"));
        QCOMPARE(f.alerts->count(), 0);
    }

    // The shelf was replaced while the request ran: the answer finds no
    // record and ends in the unusable-answer path, never in a download.
    void answerForAProductWithoutRecord()
    {
        const QString id = QStringLiteral("306");
        addProduct(id);
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, Fault::silent(300));
        click(id);
        shelf()->setBookShelfProductsData({});

        QTRY_COMPARE(f.alerts->count(), 1);
        drain();
        QCOMPARE(f.alertMessages(), QStringList{unusableAnswerAlert(id)});
        QVERIFY(shelf()->productRecord(id).isEmpty());
        QVERIFY(!shelf()->dicProductDownloadCounter().contains(id));
        QCOMPARE(f.server.requestCount(QStringLiteral("/content/306.zip")), 0);
        QCOMPARE(f.server.requestCount(QStringLiteral("/(null)")), 0);
    }
};

TAVRIX_TEST(MetadataRequestTest)
#include "MetadataRequestTest.moc"
