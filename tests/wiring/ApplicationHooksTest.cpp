#include "FakeKeychain.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/NotificationVO.h"
#include "ui/ScreenSeams.h"
#include "shelf/ShelfScreens.h"
#include "signin/SignInScreens.h"
#include "ui/ViewController.h"
#include "util/IdleRegistry.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Found by their interfaces; named so they never stand in for a real screen.
class HooksLoginScreen : public ViewController, public LoginScreen
{
    Q_OBJECT
public:
    void updateUIOnLoginFailureWithCode(qint64) override {}
    void fillAndDisableCredentials(const QString &, const QString &) override {}
};

class HooksLibraryScreen : public ViewController, public LibraryScreen
{
    Q_OBJECT
public:
    void populateViewWithProducts(const QStringList &, bool) override {}
};

class HooksSplashScreen : public ViewController
{
    Q_OBJECT
};

class ApplicationHooksTest : public QObject
{
    Q_OBJECT

    fake::Keychain m_keychain;

private slots:
    void initTestCase()
    {
        const QString data = QDir(testsupport::isolatedHome()).filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        auto *store = TavrixManager::singletonInstance();
        store->setDataDownloadPath(data);
        Language::setLanguage(QStringLiteral("en"));
        // Alerts and loaders reach the screens through what the wiring installs.
        AlertPresenter::setCurrent(nullptr);
        LoaderPresenter::setCurrent(nullptr);
        ApplicationHooks::install();
        QVERIFY(dynamic_cast<SheetAlertPresenter *>(AlertPresenter::current()));
        QVERIFY(dynamic_cast<MainWindowLoaderPresenter *>(LoaderPresenter::current()));
    }

    // Sign-out unwinds to the login screen, forgets the single-sign-on data
    // and empties the notification table.
    void signOutReachesScreensAndDatabase()
    {
        NotificationVO n;
        n.strNotificationId = QStringLiteral("n1");
        n.strNotificationTitle = QStringLiteral("Hello");
        DatabaseConnect::insertNotificationToTable(n);
        QCOMPARE(DatabaseConnect::getAllNotificationDataFromTable().size(), 1);

        auto *splash = new HooksSplashScreen;
        auto *login = new HooksLoginScreen;
        auto *library = new HooksLibraryScreen;
        for (ViewController *screen : {static_cast<ViewController *>(splash), static_cast<ViewController *>(login),
                                       static_cast<ViewController *>(library)})
            Utility::presentViewController(screen);
        QCOMPARE(ShelfScreens::libraryOnTop(), library);
        SSOLoginData *sso = SSOLoginData::sharedInstance();
        sso->cacheSSOData({{"code", "ci-1"}}, 4);
        sso->saveCachedSSODataToSandBox();
        QVERIFY(sso->hasSSOInformation());
        QVERIFY(m_keychain.contains(SSOLoginData::savedEntryKey()));

        TavrixManager::singletonInstance()->logOutUser();
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), (QList<ViewController *>{splash, login}));
        QCOMPARE(SignInScreens::loginOnTop(), login);
        QVERIFY(sso->dicSSOData().isEmpty());
        QCOMPARE(sso->loginType(), qint64(0));
        QVERIFY(!sso->hasSSOInformation());
        QVERIFY(!m_keychain.contains(SSOLoginData::savedEntryKey()));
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
