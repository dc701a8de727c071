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
#include <QTest>

class LoginViewController : public ViewController
{
    Q_OBJECT
};

class HooksLibraryScreen : public ViewController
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
        auto *library = new HooksLibraryScreen;
        Utility::presentViewController(login);
        Utility::presentViewController(library);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 2);

        TavrixManager::singletonInstance()->logOutUser();
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{login});
        QCOMPARE(DatabaseConnect::getAllNotificationDataFromTable().size(), 0);
    }
};

TAVRIX_TEST(ApplicationHooksTest)
#include "ApplicationHooksTest.moc"
