// A first sign-in shelves every assigned product: when the sign-in ends, the
// shelf's id list names each of them, however many there are and however
// far behind the database queue runs.
#include "SignInFixture.h"
#include "TestMain.h"
#include "shelf/ProductThumbnailDownload.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace signintest;

namespace {

// Products never shelved before in this process, so each is new to the
// shelf, its rows and its pictures.
QStringList freshProducts(int count)
{
    static int next = 1000;
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString::number(++next);
    return ids;
}

QStringList sorted(QStringList ids)
{
    ids.sort();
    return ids;
}

// Keeps the database queue busy with short naps: every task on it waits
// behind one, as on a slow disk.
class SlowDatabaseQueue
{
public:
    SlowDatabaseQueue() { nap(m_running); }
    ~SlowDatabaseQueue() { stop(); }
    void stop() { *m_running = false; }

private:
    static void nap(const std::shared_ptr<std::atomic<bool>> &running)
    {
        store()->databaseQueue().async([running] {
            if (!*running)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            nap(running);
        });
    }

    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(true);
};

} // namespace

class ShelfIdListTest : public QObject
{
    Q_OBJECT

    SignInFixture f;

private slots:
    void initTestCase() { f.startAll(); }

    void cleanup()
    {
        f.server.clearDeliveries();
        f.server.releaseStalledAnswers();
        drain();
    }

    void init()
    {
        f.resetClient();
        f.freshTenant();
        f.showLoginScreen();
    }

    void listHoldsEveryProductAtTheEnd_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("slowDatabase");
        // The pictures never come: the products are shelved at once at the
        // pictures' deadline, which ends the sign-in.
        QTest::addColumn<bool>("picturesDeadline");
        QTest::newRow("2") << 2 << false << false;
        QTest::newRow("7, slow database") << 7 << true << false;
        QTest::newRow("42") << 42 << false << false;
        QTest::newRow("42, slow database") << 42 << true << false;
        QTest::newRow("64, slow database") << 64 << true << false;
        QTest::newRow("42, pictures deadline") << 42 << false << true;
        QTest::newRow("42, slow database, pictures deadline") << 42 << true << true;
    }
    void listHoldsEveryProductAtTheEnd()
    {
        QFETCH(int, count);
        QFETCH(bool, slowDatabase);
        QFETCH(bool, picturesDeadline);
        const QStringList products = freshProducts(count);
        for (const QString &id : products)
            f.tenant->addCatalogueProduct(id);
        f.tenant->setAssignedProducts(QStringLiteral("ann"), products);
        if (picturesDeadline)
            f.server.setDelivery(QStringLiteral("^/thumbnails/"), fake::Delivery::silent());

        // The list as the sign-in's end hands it on to pending unpacking.
        struct Ended
        {
            std::atomic<bool> done{false};
            std::mutex mutex;
            QStringList list;
        };
        auto ended = std::make_shared<Ended>();
        std::unique_ptr<SlowDatabaseQueue> slow;
        if (slowDatabase)
            slow = std::make_unique<SlowDatabaseQueue>();
        UserLogin::loginWithUsername(QStringLiteral("ann"), kAnnPassword, 1, [ended](bool) {
            std::lock_guard lock(ended->mutex);
            ended->list = shelf()->bookShelfProductIDList();
            ended->done = true;
        });
        if (picturesDeadline) {
            QTRY_COMPARE(f.tenant->thumbnailRequestCount(), 4);
            Scheduler::shared().advanceWhileBusy(ProductThumbnailDownload::deadlineMs());
        }
        QTRY_VERIFY_WITH_TIMEOUT(ended->done.load(), 60000);
        slow.reset();
        {
            std::lock_guard lock(ended->mutex);
            QCOMPARE(sorted(ended->list), sorted(products));
        }
        // The held pictures come, so the queues can settle.
        f.server.clearDeliveries();
        f.server.releaseStalledAnswers();
        f.settle();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
        QCOMPARE(sorted(shelf()->bookShelfProductIDList()), sorted(products));
        for (const QString &id : products)
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), "Book " + id);
    }
};

TAVRIX_TEST(ShelfIdListTest)
#include "ShelfIdListTest.moc"
