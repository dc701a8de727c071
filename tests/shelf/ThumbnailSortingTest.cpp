// The sign-in road of the catalogue against the fake tenant: the catalogue
// answer sorted into new, unchanged, changed and folder products, the
// thumbnails fetched, and the records and rows that follow.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"
#include "app/Language.h"
#include "net/CurlAccessManager.h"

#include "library/TileState.h"
#include "shelf/GridImage.h"
#include "shelf/ProductCatalogueServices.h"
#include "shelf/ProductThumbnailDownload.h"
#include "util/DispatchQueue.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QHostInfo>

#include <cerrno>

using namespace shelftest;

namespace {

struct Completion
{
    int calls = 0;
    bool success = false;
};

const QByteArray kOldPicture = "old picture bytes";

void storeRowWithVersion(const QString &id, const QString &version)
{
    QVariantMap record{{"productId", id}, {"productType", "ebook"}, {"title", "Stored " + id}, {"thumbnailVersion", version},
                       {"isAvlToTeachers", "0"}, {"isProductDownloaded", "false"}};
    QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {}));
}

void placeThumbnails(const QString &id, bool list = true)
{
    writeFile(thumbnailFile(id, "_GRID_THUMBNAIL"), kOldPicture);
    if (list)
        writeFile(thumbnailFile(id, "_LIST_THUMBNAIL"), kOldPicture);
}

} // namespace

class ThumbnailSortingTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;

    // The catalogue and its thumbnail step, as the sign-in chain runs them.
    std::shared_ptr<Completion> signInCatalogue(const QStringList &assigned)
    {
        WebServices::singletonInstance()->setArrUserProductIDs(assigned);
        auto done = std::make_shared<Completion>();
        ProductCatalogueServices::manageCatalogueServiceRequestForAction(1, [done](bool ok, ServiceResponseCode, const QVariantMap &result) {
            QVERIFY(ok);
            DispatchQueue::main().async([done, result] {
                ProductThumbnailDownload::create()->callForProductIconsDownload(result, [done](bool success) {
                    ++done->calls;
                    done->success = success;
                });
            });
        });
        drain();
        return done;
    }

    std::shared_ptr<Completion> sortDirectly(const QVariantList &items)
    {
        auto done = std::make_shared<Completion>();
        ProductThumbnailDownload::create()->callForProductIconsDownload({{"productdetail", items}}, [done](bool success) {
            ++done->calls;
            done->success = success;
        });
        return done;
    }

    void setMyResourcesVisible(bool visible)
    {
        f.tenant->setFeature("MyResourcesVisibility", visible);
        store()->setDicBookshelfConfigParamInfo({{"MyResourcesVisibility", QVariantMap{{"visibilty", visible}}}});
    }

private slots:
    void initTestCase() { f.startSignedIn(); }

    void init()
    {
        f.tenant->clearFaults();
        f.tenant->clearCatalogue();
        f.tenant->setMyResources({});
        f.reachability.setOnline(true);
        setMyResourcesVisible(false);
        shelf()->setBookShelfProductsData({});
        setStack({});
    }

    void signInSortsNewUnchangedChangedAndFolders()
    {
        setMyResourcesVisible(true);
        f.tenant->addCatalogueProduct("101");                                      // new
        f.tenant->addCatalogueProduct("102", {{"thumbnailVersion", 1.004}});      // unchanged: 1.00 against 1
        f.tenant->addCatalogueProduct("103", {{"thumbnailVersion", 1.006}});      // changed: 1.01 against 1.0
        f.tenant->addCatalogueProduct("105", {{"folder", false}});                // a resource outside folders
        f.tenant->addCatalogueProduct("106", {{"thumbnailVersion", QVariant()}}); // files, no row: new
        f.tenant->addCatalogueProduct("107");                                      // only the grid file
        f.tenant->setMyResources({QVariantMap{{"productId", 104}, {"title", "My folder"}, {"folder", true}, {"parent", QVariantMap{{"parentId", 0}}}}});
        storeRowWithVersion("102", "1");
        storeRowWithVersion("103", "1.0");
        placeThumbnails("102");
        placeThumbnails("103");
        placeThumbnails("106");
        placeThumbnails("107", false);
        FakeLibrary library;
        setStack({&library});

        const auto done = signInCatalogue({"101", "102", "103", "105", "106", "107"});
        QCOMPARE(done->calls, 1);
        QVERIFY(done->success);

        // Pictures of the new and the changed products only, two each.
        QCOMPARE(f.tenant->thumbnailRequestCount(), 10);
        const QByteArray picture = fake::Tenant::pngImage();
        for (const char *id : {"101", "103", "105", "106", "107"}) {
            QCOMPARE(readFile(thumbnailFile(QString::fromLatin1(id), "_GRID_THUMBNAIL")), picture);
            QCOMPARE(readFile(thumbnailFile(QString::fromLatin1(id), "_LIST_THUMBNAIL")), picture);
        }
        QCOMPARE(readFile(thumbnailFile("102", "_GRID_THUMBNAIL")), kOldPicture);
        // A replaced picture leaves no temporary file beside it.
        QCOMPARE(QFileInfo(thumbnailFile("103", "_GRID_THUMBNAIL")).dir().entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());

        const QVariantMap records = shelf()->bookShelfProductsData();
        QCOMPARE(records.keys(), (QStringList{"101", "102", "103", "104", "105", "106", "107"}));
        // New products and folders are built from the catalogue item...
        QVERIFY(!records.value("101").toMap().contains("ISBN13"));
        QCOMPARE(records.value("101").toMap().value("isProductDownloaded").toString(), QStringLiteral("false"));
        QCOMPARE(records.value("104").toMap().value("folder").toString(), QStringLiteral("true"));
        QCOMPARE(records.value("105").toMap().value("folder").toString(), QStringLiteral("false"));
        // ...known ones are rebuilt from their refreshed rows.
        QCOMPARE(records.value("102").toMap().value("title").toString(), QStringLiteral("Book 102"));
        QVERIFY(records.value("102").toMap().contains("ISBN13"));
        QCOMPARE(records.value("103").toMap().value("thumbnailVersion").toString(), QStringLiteral("1.006"));

        for (const char *id : {"101", "104", "105", "106", "107"})
            QVERIFY(!DatabaseConnect::getProductsDataFromProductTableForProduct(QString::fromLatin1(id)).isEmpty());
        // Ids of items with a folder key join the assigned list and its setting.
        const QStringList assigned = WebServices::singletonInstance()->arrUserProductIDs();
        QVERIFY(assigned.contains("104") && assigned.contains("105"));
        QCOMPARE(store()->appSetting("ASSIGNED_PRODUCTS").toStringList(), assigned);

        // The library ends with the assigned products of the top level
        // (resources with a folder key have a parent).
        QVERIFY(library.newIcons > 0);
        QStringList shown = library.populated.last();
        shown.sort();
        QCOMPARE(shown, (QStringList{"101", "102", "103", "106", "107"}));
    }

    // A product is known by its row alone. Rows lost while their pictures
    // stayed (as a kill between the two leaves them) make new products at
    // the next sign-in: every product back on the shelf and in the
    // database, "All Books" naming each once.
    void productsWithoutRowsAreNewWhateverTheirPictures()
    {
        QStringList ids;
        for (int n = 341; n <= 351; ++n)
            ids << QString::number(n);
        for (const QString &id : ids)
            f.tenant->addCatalogueProduct(id);
        FakeLibrary library;
        setStack({&library});
        QCOMPARE(signInCatalogue(ids)->calls, 1);
        const QStringList lost{"342", "345", "349"};
        execSql("DELETE FROM Products WHERE ProductId IN ('342', '345', '349')");
        for (const QString &id : lost)
            QVERIFY(QFile::exists(thumbnailFile(id, "_GRID_THUMBNAIL")) && QFile::exists(thumbnailFile(id, "_LIST_THUMBNAIL")));

        shelf()->setBookShelfProductsData({});
        const auto done = signInCatalogue(ids);
        QCOMPARE(done->calls, 1);
        QVERIFY(done->success);
        QStringList shelved = shelf()->bookShelfProductsData().keys();
        shelved.sort();
        QCOMPARE(shelved, ids);
        QStringList stored = shelf()->getProductIdList();
        stored.sort();
        QCOMPARE(stored, ids);
        const QStringList collection = DatabaseConnect::getProductIdFromProductCollection("All Books").split(u',');
        for (const QString &id : ids)
            QCOMPARE(collection.count(id), 1);
        QStringList shown = library.populated.last();
        shown.sort();
        QCOMPARE(shown, ids);
    }

    // A first sign-in whose rows cannot be written (a full disk) does not
    // end in a quietly empty library: the user reads that the disk is full.
    void unstoredProductsAreReported()
    {
        fake::AlertPresenter alerts;
        for (const char *id : {"321", "322", "323"})
            f.tenant->addCatalogueProduct(QString::fromLatin1(id));
        execSql("ALTER TABLE Products RENAME TO ProductsAside");
        const auto renameBack = qScopeGuard([] { execSql("ALTER TABLE ProductsAside RENAME TO Products"); });
        QCOMPARE(signInCatalogue({"321", "322", "323"})->calls, 1);
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_LIBRARY_NOT_STORED_MSG"));
    }

    void assignedSettingOnlyWithMyResources()
    {
        store()->setAppSetting("ASSIGNED_PRODUCTS", QVariant());
        const auto done = sortDirectly({QVariantMap{{"productId", 120}, {"folder", true}}});
        QCOMPARE(done->calls, 1);
        QVERIFY(done->success);
        QVERIFY(WebServices::singletonInstance()->arrUserProductIDs().contains("120"));
        QVERIFY(!store()->appSetting("ASSIGNED_PRODUCTS").isValid());
        drain();
        QCOMPARE(f.tenant->thumbnailRequestCount(), 0);
        QCOMPARE(shelf()->productRecord("120").value("folder").toString(), QStringLiteral("true"));
    }

    void emptyResultFailsAtOnce()
    {
        const auto done = sortDirectly({});
        QCOMPARE(done->calls, 1);
        QVERIFY(!done->success);
        drain();
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
    }

    // A picture is taken by its header: a PNG by the size in its first
    // chunk, other formats by an image reader.
    void picturesAreKnownByTheirHeader_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<bool>("saved");
        const QByteArray png = fake::Tenant::pngImage();
        QByteArray noWidth = png;
        noWidth.replace(16, 4, QByteArray(4, '\0'));
        QByteArray bmp;
        {
            QBuffer buffer(&bmp);
            buffer.open(QIODevice::WriteOnly);
            QImage(3, 2, QImage::Format_RGB32).save(&buffer, "BMP");
        }
        QTest::newRow("png") << png << true;
        QTest::newRow("png of no width") << noWidth << false;
        QTest::newRow("png cut inside its size") << png.left(20) << false;
        QTest::newRow("png signature alone") << png.left(8) << false;
        QTest::newRow("bmp") << bmp << true;
        QTest::newRow("text") << QByteArray("GIF89a but not a picture") << false;
    }
    void picturesAreKnownByTheirHeader()
    {
        QFETCH(QByteArray, picture);
        QFETCH(bool, saved);
        // A new product each time: one with its pictures on disk fetches none.
        static int serial = 210;
        const QString id = QString::number(serial++);
        f.tenant->addCatalogueProduct(id);
        f.tenant->setThumbnail(id + "_grid.png", picture);
        const auto done = signInCatalogue({id});
        QCOMPARE(done->calls, 1);
        QCOMPARE(done->success, saved);
        QCOMPARE(QFile::exists(thumbnailFile(id, "_GRID_THUMBNAIL")), saved);
        if (saved)
            QCOMPARE(readFile(thumbnailFile(id, "_GRID_THUMBNAIL")), picture);
    }

    // A thumbnail address the server gives that points at a local file or
    // at a service of this machine (any spelling of it) is not fetched; the
    // tenant's own server is, also on this machine.
    void addressesOnThisMachineAreNotFetched_data()
    {
        QTest::addColumn<QString>("address"); // "%1": the local service's port
        QTest::addColumn<bool>("fetched");
        QTest::newRow("a local file") << "file:///etc/hostname" << false;
        QTest::newRow("a local port") << "http://127.0.0.1:%1/x.png" << false;
        QTest::newRow("a local port by name") << "http://localhost:%1/x.png" << false;
        QTest::newRow("a local port, short form") << "http://127.1:%1/x.png" << false;
        QTest::newRow("a local port, one number") << "http://2130706433:%1/x.png" << false;
        QTest::newRow("the any-address") << "http://0.0.0.0:%1/x.png" << false;
        QTest::newRow("ipv6 loopback") << "http://[::1]:%1/x.png" << false;
        // Names are not compared as text: what they resolve to decides.
        QTest::newRow("ipv4 in ipv6") << "http://[::ffff:127.0.0.1]:%1/x.png" << false;
        QTest::newRow("this machine's own name") << "http://" + QHostInfo::localHostName() + ":%1/x.png" << false;
        QTest::newRow("the tenant's own server") << "" << true;
    }
    void addressesOnThisMachineAreNotFetched()
    {
        QFETCH(QString, address);
        QFETCH(bool, fetched);
        fake::TenantServer local;
        QVERIFY(local.start());
        local.on(QStringLiteral("GET"), QStringLiteral("^/.*"), fake::Response::file(fake::Tenant::pngImage(), "image/png"));
        static int serial = 230;
        const QString id = QString::number(serial++);
        f.tenant->addCatalogueProduct(id, address.isEmpty() ? QVariantMap{}
                                                           : QVariantMap{{"thumnailImage", address.arg(local.port())}});
        const auto done = signInCatalogue({id});
        QCOMPARE(done->calls, 1);
        QCOMPARE(QFile::exists(thumbnailFile(id, "_GRID_THUMBNAIL")), fetched);
        QCOMPARE(done->success, fetched);
        QCOMPARE(local.requestCount(), 0);
    }

    // The tenant may send the pictures to a content host: a 302 or 307
    // there is followed and the product is shelved with its picture; one
    // from https to http or to a service of this machine is not.
    void picturesBehindARedirect_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // "content", "local" or "http from https"
        QTest::addColumn<bool>("fetched");
        QTest::newRow("302 to a content host") << 302 << "content" << true;
        QTest::newRow("307 to a content host") << 307 << "content" << true;
        QTest::newRow("302 to a service of this machine") << 302 << "local" << false;
        QTest::newRow("302 from https to http") << 302 << "http from https" << false;
    }
    void picturesBehindARedirect()
    {
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(bool, fetched);
        fake::TenantServer content; // stands for a host elsewhere unless "local"
        fake::TenantServer secure(fake::TenantServer::Scheme::Https);
        QVERIFY(content.start());
        QVERIFY(secure.start());
        content.on(QStringLiteral("GET"), QStringLiteral("^/.*"), fake::Response::file(fake::Tenant::pngImage(), "image/png"));
        const QString there = content.url(QStringLiteral("/cdn/picture.png")).toString();
        QString address = f.server.url(QStringLiteral("/moved/picture.png")).toString();
        f.server.on(QStringLiteral("GET"), QStringLiteral("^/moved/picture.png"), fake::Response::redirect(there, status));
        if (target == QLatin1String("http from https")) {
            secure.on(QStringLiteral("GET"), QStringLiteral("^/moved/picture.png"), fake::Response::redirect(there, status));
            address = secure.url(QStringLiteral("/moved/picture.png")).toString();
            CurlAccessManager::setTrustedCertificatesForTests(secure.certificatePem());
        }
        CurlAccessManager::setOriginsAllowedOnThisMachine(target == QLatin1String("local") ? QList<QUrl>{}
                                                                                          : QList<QUrl>{content.url(), secure.url()});
        const auto allowNone = qScopeGuard([] {
            CurlAccessManager::setOriginsAllowedOnThisMachine({});
            CurlAccessManager::setTrustedCertificatesForTests({});
        });
        static int serial = 260;
        const QString id = QString::number(serial++);
        f.tenant->addCatalogueProduct(id, QVariantMap{{"thumnailImage", address}});

        const auto done = signInCatalogue({id});
        QCOMPARE(done->calls, 1);
        QCOMPARE(QFile::exists(thumbnailFile(id, "_GRID_THUMBNAIL")), fetched);
        QCOMPARE(done->success, fetched);
        QCOMPARE(content.requestCount() > 0, fetched);
        if (target == QLatin1String("http from https"))
            QVERIFY(secure.requestCount() > 0);
    }

    // Only an HTTP 200 answer that is a picture becomes the thumbnail. A new
    // product whose pictures failed is shelved and stored without them (the
    // grid shows the placeholder); a changed one keeps its record, its
    // pictures and its row's old version, so the next refresh fetches again.
    void answersThatAreNotPicturesAreNotSaved()
    {
        f.tenant->addCatalogueProduct("201");
        f.tenant->setThumbnail("201_grid.png", fake::Tenant::pngImage(), 404);
        f.tenant->addCatalogueProduct("202");
        f.tenant->setThumbnail("202_list.png", "<html>error page</html>");
        f.tenant->addCatalogueProduct("203", {{"thumbnailVersion", 2}});
        f.tenant->setThumbnail("203_grid.png", fake::Tenant::pngImage(), 500);
        storeRowWithVersion("203", "1");
        placeThumbnails("203");
        shelf()->setBookShelfProductsData({{"203", QVariantMap{{"title", "Kept"}}}});
        LogCapture log;

        const auto done = signInCatalogue({"201", "202", "203"});
        QCOMPARE(done->calls, 1);
        QVERIFY(!done->success);
        QVERIFY(!QFile::exists(thumbnailFile("201", "_GRID_THUMBNAIL")));
        QVERIFY(!QFile::exists(thumbnailFile("201", "_LIST_THUMBNAIL")));
        QCOMPARE(readFile(thumbnailFile("202", "_GRID_THUMBNAIL")), fake::Tenant::pngImage());
        QVERIFY(!QFile::exists(thumbnailFile("202", "_LIST_THUMBNAIL")));
        QCOMPARE(readFile(thumbnailFile("203", "_GRID_THUMBNAIL")), kOldPicture);
        QCOMPARE(readFile(thumbnailFile("203", "_LIST_THUMBNAIL")), kOldPicture);
        const QVariantMap records = shelf()->bookShelfProductsData();
        QCOMPARE(records.keys(), (QStringList{"201", "202", "203"}));
        QCOMPARE(records.value("201").toMap().value("title").toString(), QStringLiteral("Book 201"));
        QCOMPARE(records.value("203").toMap().value("title").toString(), QStringLiteral("Kept"));
        for (const char *id : {"201", "202"})
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(QString::fromLatin1(id)).value("title").toString(),
                     QStringLiteral("Book ") + QLatin1String(id));
        QCOMPARE(DatabaseConnect::getthubmailVersionForProductWithId("203"), QStringLiteral("1"));
        QVERIFY(log.countContaining("Download failed for Product 201_GRID_THUMBNAIL") == 1);
        QVERIFY(log.countContaining("Image download failed for product : ") >= 1);
        // An answer other than 200 counts as no data (104), whatever its status.
        QCOMPARE(log.countContaining("Image download failed for product : 201\nError code : 104"), 1);
        QCOMPARE(log.countContaining("Image download failed for product : 203\nError code : 104"), 1);

        // The next refresh fetches the missing pictures again, and only those.
        f.tenant->addCatalogueProduct("201");
        f.tenant->addCatalogueProduct("202");
        f.tenant->addCatalogueProduct("203", {{"thumbnailVersion", 2}});
        const int before = f.tenant->thumbnailRequestCount();
        const auto again = signInCatalogue({"201", "202", "203"});
        QCOMPARE(again->calls, 1);
        QVERIFY(again->success);
        QCOMPARE(f.tenant->thumbnailRequestCount() - before, 6);
        for (const char *id : {"201", "202", "203"})
            QCOMPARE(readFile(thumbnailFile(QString::fromLatin1(id), "_LIST_THUMBNAIL")), fake::Tenant::pngImage());
    }

    // A stored product stays one whatever becomes of its pictures: a sync
    // (which empties the shelf first) fetches pictures that are missing, or
    // that did not decode on screen, and its tile keeps what is known of
    // its download, also when the pictures fail again.
    void storedProductsKeepTheirDownloadWhilePicturesComeAgain_data()
    {
        QTest::addColumn<QString>("pictures"); // "missing", "grid missing" or "not a picture"
        QTest::addColumn<bool>("comeAgain");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("grid missing") << "grid missing" << true;
        QTest::newRow("not a picture") << "not a picture" << true;
        QTest::newRow("missing, and failing again") << "missing" << false;
    }
    void storedProductsKeepTheirDownloadWhilePicturesComeAgain()
    {
        QFETCH(QString, pictures);
        QFETCH(bool, comeAgain);
        static int serial = 170;
        const QString id = QString::number(serial++);
        f.tenant->addCatalogueProduct(id);
        FakeLibrary library;
        setStack({&library});
        QVERIFY(signInCatalogue({id})->success);
        // Downloaded and unpacked since.
        execSql(QStringLiteral("UPDATE Products SET isProductDownloaded = 'true', isProductExtracted = 'true', Downloaded = '1.0',"
                               " isArchived = 'false' WHERE ProductId = '%1'").arg(id));
        if (pictures == QLatin1String("not a picture")) {
            writeFile(thumbnailFile(id, "_GRID_THUMBNAIL"), "<html>not a picture</html>");
            // As the grid finds it when the tile comes into view.
            QVERIFY(GridImage::unreadThumbnail(dataFolder(), id).decode(QSize(150, 200)).isNull());
            QVERIFY(GridImage::isThumbnailKnownBroken(dataFolder(), id));
        } else {
            QVERIFY(QFile::remove(thumbnailFile(id, "_GRID_THUMBNAIL")));
            if (pictures == QLatin1String("missing"))
                QVERIFY(QFile::remove(thumbnailFile(id, "_LIST_THUMBNAIL")));
        }
        if (!comeAgain)
            f.tenant->setThumbnail(id + "_grid.png", fake::Tenant::pngImage(), 500);

        shelf()->setBookShelfProductsData({}); // the sync's first step
        const int before = f.tenant->thumbnailRequestCount();
        const auto done = signInCatalogue({id});
        QCOMPARE(done->calls, 1);
        QCOMPARE(done->success, comeAgain);
        QVERIFY(f.tenant->thumbnailRequestCount() > before);
        if (comeAgain) {
            QCOMPARE(readFile(thumbnailFile(id, "_GRID_THUMBNAIL")), fake::Tenant::pngImage());
            QCOMPARE(readFile(thumbnailFile(id, "_LIST_THUMBNAIL")), fake::Tenant::pngImage());
            QVERIFY(!GridImage::isThumbnailKnownBroken(dataFolder(), id));
        }
        drain();
        const QVariantMap record = shelf()->productRecord(id);
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        TileContext context;
        context.productID = id;
        const TileLook look = tileStateFor(record, context);
        QCOMPARE(int(look.state), int(TileStateKind::Downloaded));
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("isProductDownloaded").toString(),
                 QStringLiteral("true"));
        QVERIFY(library.populated.last().contains(id));
    }

    // The completion tells whether every picture arrived, whichever ended last.
    void completionTellsWhetherEveryPictureArrived()
    {
        f.tenant->addCatalogueProduct("211");
        f.tenant->addCatalogueProduct("212");
        f.tenant->addCatalogueProduct("213");
        f.tenant->setThumbnail("211_grid.png", fake::Tenant::pngImage(), 500);
        const auto done = signInCatalogue({"211", "212", "213"});
        QCOMPARE(done->calls, 1);
        QVERIFY(!done->success);
        QCOMPARE(shelf()->bookShelfProductsData().keys(), (QStringList{"211", "212", "213"}));
    }

    void networkDownCancelsTheRest()
    {
        QVariantList items;
        QStringList ids{"300"};
        items << f.tenant->addCatalogueProduct("300", {{"thumnailImage", "http://127.0.0.1:1/refused.png"}});
        for (int i = 301; i <= 312; ++i) {
            items << f.tenant->addCatalogueProduct(QString::number(i));
            ids << QString::number(i);
        }
        f.tenant->setFault(fake::Tenant::Service::Thumbnails, fake::Tenant::Fault::silent(300));
        f.reachability.setOnline(false);
        const auto done = sortDirectly(items);
        drain();
        QCOMPARE(done->calls, 1);
        QVERIFY(!done->success);
        // The queued downloads never ran: only those already running beside
        // the failed one (four at most) fetched their pictures.
        QVERIFY2(f.tenant->thumbnailRequestCount() <= 8, qPrintable(QString::number(f.tenant->thumbnailRequestCount())));
        // Every product is on the shelf all the same, most without pictures.
        QCOMPARE(shelf()->bookShelfProductsData().keys(), ids);
    }

    // Once a product is shelved the stored answer lets go of its item; the
    // array stays, so a later finish still finds an answer.
    void theStoredAnswerLetsGoOfShelvedProducts()
    {
        storeRowWithVersion("142", "1");
        placeThumbnails("142");
        const QVariantList items{f.tenant->addCatalogueProduct("140"), QVariantMap{{"productId", 141}, {"title", "Folder"}, {"folder", true}},
                                 f.tenant->addCatalogueProduct("142")};
        const auto done = sortDirectly(items);
        drain();
        QCOMPARE(done->calls, 1);
        QVERIFY(done->success);
        const QVariant kept = WebServices::singletonInstance()->eBookData().value("productdetail");
        QCOMPARE(kept.typeId(), QMetaType::QVariantList);
        QCOMPARE(kept.toList(), (QVariantList{QVariant(), QVariant(), QVariant()}));
        const QVariantMap records = shelf()->bookShelfProductsData();
        QCOMPARE(records.keys(), (QStringList{"140", "141", "142"}));
        QCOMPARE(records.value("140").toMap().value("title").toString(), QStringLiteral("Book 140"));
        QCOMPARE(records.value("141").toMap().value("folder").toString(), QStringLiteral("true"));
        QCOMPARE(records.value("142").toMap().value("title").toString(), QStringLiteral("Book 142"));
    }

    // A picture that arrives after a newer answer was stored shelves its
    // product from that answer.
    void aLateFinishReadsTheNewerAnswer()
    {
        QVariantMap item = f.tenant->addCatalogueProduct("150");
        const auto done = sortDirectly({item});
        item.insert("title", "Renamed");
        WebServices::singletonInstance()->setEBookData({{"productdetail", QVariantList{QVariantMap{{"productId", 151}}, item}}});
        drain();
        QCOMPARE(done->calls, 1);
        QCOMPARE(shelf()->productRecord("150").value("title").toString(), QStringLiteral("Renamed"));
    }

    // A stored answer that has lost its products by the time the pictures
    // arrive shelves nothing, but the step still ends: the sign-in goes on.
    void aFinishWithoutAnAnswerStillEndsTheStep()
    {
        const auto done = sortDirectly({f.tenant->addCatalogueProduct("160")});
        WebServices::singletonInstance()->setEBookData({});
        drain();
        QCOMPARE(done->calls, 1);
        QVERIFY(!shelf()->bookShelfProductsData().contains("160"));
    }

    // A picture that cannot take its place fails as a failed fetch does and
    // leaves no temporary file.
    void aPictureThatCannotBeWrittenFails()
    {
        f.tenant->addCatalogueProduct("221");
        QVERIFY(QDir().mkpath(thumbnailFile("221", "_GRID_THUMBNAIL")));
        LogCapture log;

        const auto done = signInCatalogue({"221"});
        QCOMPARE(done->calls, 1);
        QVERIFY(!done->success);
        QVERIFY(QFileInfo(thumbnailFile("221", "_GRID_THUMBNAIL")).isDir());
        QCOMPARE(QFileInfo(thumbnailFile("221", "_GRID_THUMBNAIL")).dir().entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(log.countContaining("Download failed for Product 221_GRID_THUMBNAIL"), 1);
        // The failed write's own error number: a folder stands in the way.
        QCOMPARE(log.countContaining(QStringLiteral("Image download failed for product : 221\nError code : %1").arg(EISDIR)), 1);
        QVERIFY(shelf()->bookShelfProductsData().contains("221"));
    }

    void unsafeIdsNameNoFile()
    {
        LogCapture log;
        QVariantMap evil = f.tenant->addCatalogueProduct("x");
        evil.insert("productId", "../../evil");
        const auto done = sortDirectly({evil});
        drain();
        QCOMPARE(done->calls, 1);
        QCOMPARE(f.tenant->thumbnailRequestCount(), 0);
        QVERIFY(!QFile::exists(dataFolder() + "/../../evil_GRID_THUMBNAIL.png"));
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        QCOMPARE(log.countContaining("its id is not a safe file name"), 1);
    }
};

TAVRIX_TEST(ThumbnailSortingTest)
#include "ThumbnailSortingTest.moc"
