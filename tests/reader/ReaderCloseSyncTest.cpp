// The reader window closed while the upload of its annotations runs against
// the fake tenant: a slow answer, the windows gone before it, and the tenant
// gone during it neither keep the user in the book nor lose the annotation.
#include "../webscreens/WebScreensFixture.h"
#include "CoreStart.h"
#include "FakeAnnotations.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "DemoBook.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "readerdata/AnnotationSyncServices.h"
#include "readerdata/ReaderDataSync.h"
#include "server/TenantConfigurationServices.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "app/Utility.h"
#include "zip/ZipArchive.h"

#include <QJsonDocument>

using namespace webtest;

namespace {

const QString kSyncUser = QStringLiteral("ann");
const QString kSyncPath = QStringLiteral("/services/nuvel/annotation/syncannotation");

} // namespace

class ReaderCloseSyncTest : public QObject
{
    Q_OBJECT

    Fixture f;
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;
    std::unique_ptr<fake::TenantAnnotations> annotations;
    QPointer<ReaderViewController> reader;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    bool closed() const { return !reader || reader->isClosed(); }
    int loaders() const { return int(Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).size()); }

    bool openReader()
    {
        f.showHost();
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *screen = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !screen)
            return false;
        const QUrl url = demoBookLaunchURL(data());
        screen->setOrillaLaunchURL(url);
        QSignalSpy loaded(reader->webViewReader->page(), &QWebEnginePage::loadFinished);
        AppDelegate::sharedDelegate()->mainNavigationController().last()->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return !loaded.isEmpty() || loaded.wait(kEngineWaitMs);
    }

    // A note saved through the window's bridge handler, as the page saves it.
    void saveNote(const QString &id)
    {
        const QVariantMap item{{"transactionId", id}, {"userName", kSyncUser}, {"content_id", "101"}, {"object_id", "cover"},
                               {"type_id", 1},        {"action", "ADD"},   {"text", "sea"}};
        reader->callbackFromOrilla("saveDataInProductsInfoTable", QString::fromUtf8(QJsonDocument::fromVariant(item).toJson()));
        f.settle();
    }

    // Transaction id → "true" once the server took it, "false" before.
    QMap<QString, QString> localRows()
    {
        QMap<QString, QString> rows;
        store()->readerDatabaseQueue().async([&rows] {
            sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
            sqlite::Statement read(db, QStringLiteral("SELECT Transaction_ID, isDirty FROM ProductInformation"));
            while (read.next())
                rows.insert(read.text(0), read.text(1));
        });
        store()->readerDatabaseQueue().waitUntilIdle();
        return rows;
    }

    // Without the manual clock: its steps wait for the upload to end.
    bool uploadSent()
    {
        return QTest::qWaitFor([this] { return server.requestCount(kSyncPath) > 0; }, 20000);
    }

    QStringList idsAtServer() const
    {
        QStringList ids;
        for (const QVariant &item : annotations->items(kSyncUser, QStringLiteral("101")))
            ids << item.toMap().value(QStringLiteral("transactionId")).toString();
        return ids;
    }

private slots:
    void initTestCase()
    {
        f.start();
        QVERIFY(server.start());
        tenant = std::make_unique<fake::Tenant>(server);
        annotations = std::make_unique<fake::TenantAnnotations>(server);
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        // The settings, folders and databases of a started program.
        startCore();
        AnnotationSyncServices::sharedInstance();
        bool configured = false;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(), [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);
        ReaderDataSync::install();

        const QString laidOut = layOutDemoBook(kSyncUser);
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), kSyncUser);
    }

    void init()
    {
        f.reset();
        if (!server.isRunning())
            QVERIFY(server.restart());
        server.clearDeliveries();
        annotations->clear();
        server.clearRequests();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
        QVERIFY(openReader());
    }

    void aSlowAnswerStillEndsWithTheNoteAtTheServer()
    {
        saveNote(QStringLiteral("t-slow"));
        // The answer is held until the test lets it go: on a busy machine a
        // timed one could end before the loader is looked at.
        server.setDelivery(kSyncPath, fake::Delivery::silent());
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QVERIFY(uploadSent());
        // The book stays open under the loader while the answer comes (the
        // loader is put up through the main queue).
        QTRY_VERIFY(loaders() > 0);
        QVERIFY(!closed());
        server.releaseStalledAnswers(fake::TenantServer::Release::Finish);

        // Back in the library once the answer is in, with nothing left over it.
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QCOMPARE(loaders(), 0);
        QCOMPARE(idsAtServer(), QStringList{"t-slow"});
        QCOMPARE(localRows().value("t-slow"), QStringLiteral("true"));
    }

    void theWindowGoneBeforeTheAnswerLosesNothing()
    {
        saveNote(QStringLiteral("t-gone"));
        server.setDelivery(kSyncPath, fake::Delivery::trickle(2, 60));
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QVERIFY(uploadSent());
        // The program's windows go (the user quits) while the answer is on its way.
        uitest::deleteAllWindows();
        QVERIFY(!reader);

        QTRY_COMPARE_WITH_TIMEOUT(localRows().value("t-gone"), QStringLiteral("true"), 20000);
        f.settle();
        QCOMPARE(idsAtServer(), QStringList{"t-gone"});
    }

    void theTenantGoneDuringTheUploadStillCloses()
    {
        saveNote(QStringLiteral("t-down"));
        server.setDelivery(kSyncPath, fake::Delivery::silent());
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QVERIFY(uploadSent());
        server.stop();

        // The user is back in the library; the note waits for the next upload.
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QCOMPARE(loaders(), 0);
        QCOMPARE(localRows().value("t-down"), QStringLiteral("false"));

        // The tenant back on its address: the next upload sends the note
        // again and hears that it is kept.
        QVERIFY(server.restart());
        server.clearDeliveries();
        server.clearRequests();
        std::atomic_bool ended = false;
        store()->syncReaderDataWithServerWithCompletion([&ended](bool) { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        f.settle();
        const QList<fake::Request> sent = server.requests(kSyncPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json().toList().value(0).toMap().value("transactionId").toString(), QStringLiteral("t-down"));
        QCOMPARE(idsAtServer(), QStringList{"t-down"});
        QCOMPARE(localRows().value("t-down"), QStringLiteral("true"));
    }
};

TAVRIX_TEST(ReaderCloseSyncTest)
#include "ReaderCloseSyncTest.moc"
