// A sign-in whose picture server trickles or says nothing: the sign-in ends
// at the pictures' deadline with every product shelved, and the pictures
// that come later still reach the library.

#include "SignInFixture.h"
#include "TestMain.h"
#include "shelf/GridImage.h"
#include "shelf/ProductThumbnailDownload.h"

#include <QFileInfo>

#include <atomic>
#include <memory>

using namespace signintest;

namespace {

const QString kPictures = QStringLiteral("^/thumbnails/");

// Nine products never shelved before in this process: pictures of earlier
// cases stay in the data folder.
QStringList freshProducts()
{
    static int next = 600;
    QStringList ids;
    for (int i = 0; i < 9; ++i)
        ids << QString::number(++next);
    return ids;
}

bool hasPictures(const QString &id)
{
    return QFileInfo::exists(thumbnailFile(id, "_GRID_THUMBNAIL")) && QFileInfo::exists(thumbnailFile(id, "_LIST_THUMBNAIL"));
}

QStringList withPictures(const QStringList &products)
{
    QStringList ids;
    for (const QString &id : products) {
        if (hasPictures(id))
            ids << id;
    }
    return ids;
}

} // namespace

class SlowPicturesTest : public QObject
{
    Q_OBJECT

    SignInFixture f;

private slots:
    void initTestCase() { f.startAll(); }

    void init()
    {
        f.resetClient();
        f.freshTenant();
        f.showLoginScreen();
    }

    void cleanup()
    {
        f.server.clearDeliveries();
        f.server.releaseStalledAnswers();
        drain();
    }

    void signInEndsAtThePicturesDeadline_data()
    {
        QTest::addColumn<fake::Delivery>("pictures");
        // A byte every half second: a picture takes most of a minute.
        QTest::newRow("trickling") << fake::Delivery::trickle(1, 500);
        QTest::newRow("silent") << fake::Delivery::silent();
    }

    void signInEndsAtThePicturesDeadline()
    {
        QFETCH(fake::Delivery, pictures);
        const QStringList products = freshProducts();
        for (const QString &id : products)
            f.tenant->addCatalogueProduct(id);
        f.tenant->setAssignedProducts("ann", products);
        f.server.setDelivery(kPictures, pictures);

        auto ended = std::make_shared<std::atomic<bool>>(false);
        UserLogin::loginWithUsername("ann", kAnnPassword, 1, [ended](bool) { *ended = true; });
        // Four pictures at a time, all held by the server. The queues are
        // busy with them until the end: time moves without waiting for them.
        QTRY_COMPARE(f.tenant->thumbnailRequestCount(), 4);
        Scheduler::shared().advanceWhileBusy(ProductThumbnailDownload::deadlineMs() - 1000);
        QCoreApplication::processEvents();
        QVERIFY2(!*ended, "the sign-in waits for the pictures until their deadline");

        Scheduler::shared().advanceWhileBusy(1000);
        QTRY_VERIFY(*ended);
        // The chain's own delays after its end.
        Scheduler::shared().advanceWhileBusy(3000);
        QTRY_COMPARE(f.loaderCount(), 0);

        // Signed in, the library on top, every product shelved without its
        // pictures.
        QVERIFY(store()->isUserLoggedIn());
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
        QStringList shelved = shelf()->bookShelfProductIDList();
        shelved.sort();
        QCOMPARE(shelved, products);
        const QVariantMap records = shelf()->bookShelfProductsData();
        for (const QString &id : products) {
            QCOMPARE(records.value(id).toMap().value("title").toString(), "Book " + id);
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), "Book " + id);
            QVERIFY(!QFileInfo::exists(thumbnailFile(id, "_GRID_THUMBNAIL")));
            QVERIFY(GridImage::forProduct(id).isNull());
        }
        SignInLibraryScreen *library = SignInFixture::library();
        QVERIFY(library);
        const auto sortedLast = [library, products] {
            QStringList ids = library->populated.isEmpty() ? QStringList() : library->populated.last();
            ids.sort();
            return ids;
        };
        QTRY_COMPARE(sortedLast(), products);
        QCOMPARE(f.tenant->thumbnailRequestCount(), 4);

        // The server recovers: the four held pictures come whole, the five
        // products still waiting get theirs, and the library shows them.
        // (Cutting the held connections instead races Qt's reuse of them:
        // a request queued on a dying connection fails unsent.)
        const qsizetype populatedBefore = library->populated.size();
        f.server.clearDeliveries();
        f.server.releaseStalledAnswers(fake::TenantServer::Release::Finish);
        QTRY_COMPARE_WITH_TIMEOUT(withPictures(products), products, 30000);
        drain();
        QTRY_VERIFY(library->populated.size() > populatedBefore);
        drain();
        for (const QString &id : products) {
            QCOMPARE(readFile(thumbnailFile(id, "_GRID_THUMBNAIL")), fake::Tenant::pngImage());
            QVERIFY(!GridImage::forProduct(id).isNull());
        }
        // Nothing was shelved twice or lost.
        shelved = shelf()->bookShelfProductIDList();
        shelved.sort();
        QCOMPARE(shelved, products);
        QCOMPARE(sortedLast(), products);
        QCOMPARE(shelf()->bookShelfProductsData().size(), products.size());
    }

    // Pictures that come in time: the sign-in waits for them, and the
    // deadline, passing later, changes nothing.
    void picturesInTimeAreAwaited()
    {
        const QStringList products = freshProducts();
        for (const QString &id : products)
            f.tenant->addCatalogueProduct(id);
        f.tenant->setAssignedProducts("ann", products);

        auto ended = std::make_shared<std::atomic<bool>>(false);
        UserLogin::loginWithUsername("ann", kAnnPassword, 1, [ended](bool) { *ended = true; });
        f.settle();
        QTRY_VERIFY(*ended);
        QCOMPARE(withPictures(products), products);
        const qsizetype populatedBefore = SignInFixture::library()->populated.size();

        Scheduler::shared().advanceWhileBusy(ProductThumbnailDownload::deadlineMs());
        drain();
        QCOMPARE(SignInFixture::library()->populated.size(), populatedBefore);
        QCOMPARE(shelf()->bookShelfProductsData().size(), products.size());
        QCOMPARE(f.tenant->thumbnailRequestCount(), 2 * int(products.size()));
    }
};

TAVRIX_TEST(SlowPicturesTest)
#include "SlowPicturesTest.moc"
