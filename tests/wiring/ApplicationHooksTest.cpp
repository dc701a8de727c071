#include "TestMain.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/NotificationVO.h"
#include "ui/ViewController.h"
#include "util/IdleRegistry.h"
#include "util/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QDir>
#include <QFile>
#include <QTest>

class LoginViewController : public ViewController
{
    Q_OBJECT
};

class LibraryViewController : public ViewController
{
    Q_OBJECT
};

class ApplicationHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString data = QDir(testsupport::isolatedHome()).filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        auto *store = TavrixManager::singletonInstance();
        store->setDataDownloadPath(data);
        Language::setLanguage(QStringLiteral("en"));
        ApplicationHooks::install();
    }

    // Sign-out unwinds to the login screen and empties the notification table.
    void signOutReachesScreensAndDatabase()
    {
        NotificationVO n;
        n.strNotificationId = QStringLiteral("n1");
        n.strNotificationTitle = QStringLiteral("Hello");
        DatabaseConnect::insertNotificationToTable(n);
        QCOMPARE(DatabaseConnect::getAllNotificationDataFromTable().size(), 1);

        auto *login = new LoginViewController;
        auto *library = new LibraryViewController;
        Utility::presentViewController(login);
        Utility::presentViewController(library);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 2);

        TavrixManager::singletonInstance()->logOutUser();
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{login});
        QCOMPARE(DatabaseConnect::getAllNotificationDataFromTable().size(), 0);
    }

    // Sign-out closes the product database's kept connections, after the
    // last sign-out step on its queue: the file is left whole, with no
    // write-ahead log beside it, and the next user's work opens it afresh.
    void signOutClosesTheProductDatabase()
    {
        const QString file = TavrixManager::singletonInstance()->dataDownloadPath() + QStringLiteral("/Tavrix.sqlite");
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable({{"productId", "k1"}, {"title", "Kept"}}, "k1", {}));
        QVERIFY(DatabaseConnect::keptConnectionCount() >= 1);
        QVERIFY(QFile::exists(file + QStringLiteral("-wal")));

        TavrixManager::singletonInstance()->logOutUser();
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(DatabaseConnect::keptConnectionCount(), 0);
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));

        // A data folder that lost its database since then is seeded afresh.
        for (const char *suffix : {"", "-shm"})
            QFile::remove(file + QLatin1String(suffix));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("k1").isEmpty());
        QCOMPARE(DatabaseConnect::keptConnectionCount(), 1);
    }
};

TAVRIX_TEST(ApplicationHooksTest)
#include "ApplicationHooksTest.moc"
