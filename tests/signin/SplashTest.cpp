// The splash screen's routes on the manual clock against the fake tenant: no
// stored user, a restored session, and the upgrade's automatic sign-in from
// the login window; and a tenant change under a signed-in user.
#include "SplashFixture.h"
#include "TestMain.h"

#include "library/LibraryViewController.h"
#include "notifications/NotificationDataManager.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/SyncManager.h"
#include "signin/SplashViewController.h"
#include "ui/PresentationAnimator.h"

#include <QLabel>

using namespace splashtest;

class SplashTest : public QObject
{
    Q_OBJECT

    SplashFixture f;
    int m_alertsBefore = 0;

    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

    static void storeProduct(const QString &id, bool pendingUnzip)
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
            {{"productId", id}, {"productType", "ebook"}, {"title", "Book " + id}, {"isAvlToTeachers", "0"}, {"parent", ""},
             {"isProductDownloaded", pendingUnzip ? "true" : "false"}, {"isProductExtracted", "false"},
             {"isArchived", "false"}},
            id, {}));
        writeFile(thumbnailFile(id, "_GRID_THUMBNAIL"), fake::Tenant::pngImage());
        if (pendingUnzip)
            writeFile(store()->productDownloadPath() + u'/' + id + QStringLiteral(".zip"), "package");
    }

    // The login window on top, showing the name-and-password form as a user
    // can use it.
    void expectUsableForm(const QString &name, const QString &password)
    {
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        LoginViewController *login = f.loginWindow();
        QVERIFY(login->viewLoginBox->isVisible());
        QVERIFY(login->textfieldUsername->isEnabled());
        QVERIFY(login->textfieldPassword->isEnabled());
        QCOMPARE(login->textfieldUsername->text(), name);
        QCOMPARE(login->textfieldPassword->text(), password);
        QCOMPARE(f.mainLoaders(), 0);
        QCOMPARE(int(Utility::allDZLoadersForView(login).size()), 0);
    }

private slots:
    void initTestCase()
    {
        f.startSplash();
    }

    void init()
    {
        f.resetAll();
        m_alertsBefore = f.alerts.count();
    }

    void cleanup()
    {
        f.settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    // ---- routes ----

    // No user name stored: the login window at 2 s, the reader-engine check
    // for a first install at 3 s on the operations queue; a left-over
    // upgrade flag is cleared.
    void noStoredUser()
    {
        SplashFixture::storeUser(QVariant(), QVariant());
        store()->setIsAppUpdatingProcess(true);
        f.showSplash();

        f.at(1999);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SplashViewController"));
        f.at(2000);
        expectUsableForm(QString(), QString());
        auto *splash = qobject_cast<SplashViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().first());
        QVERIFY(splash);
        // The logo goes once the login window has faded in over it.
        QVERIFY(!splash->imageViewLogo->isHidden());
        f.at(2000 + MyCustomAnimator::PresentationMs);
        QVERIFY(splash->imageViewLogo->isHidden());
        QVERIFY(!store()->isAppUpdatingProcess());
        QCOMPARE(AppDelegate::sharedDelegate()->mainWindow(), f.window.data());
        f.at(2999);
        QCOMPARE(f.events(), QStringList());
        f.at(3000);
        QCOMPARE(f.events(), QStringList{"3000 check new"});
        QVERIFY(f.calls->checksOnOperationsQueue);
        f.at(6000);
        QCOMPARE(f.events(), QStringList{"3000 check new"});
        QVERIFY(!store()->isUserLoggedIn());
        QCOMPARE(f.tenant->tokenRequests().size(), 0);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::newRow("a user") << QStringLiteral("ann");
        // Only a missing entry counts as no user.
        QTest::newRow("empty") << QString();
        QTest::newRow("null") << QStringLiteral("null");
    }

    // A stored session with two products, one downloaded but not unpacked:
    // exactly those ids, signed in without a request, the library at 3 s
    // showing both, the notification list from the table, the unpacking
    // resumed, and the sync decision at 4 s (here: no timer-based sync, so
    // the quiet reader-engine check a second later).
    void restore()
    {
        QFETCH(QString, userName);
        SplashFixture::storeUser(userName.isNull() ? QStringLiteral("") : userName, QVariant());
        store()->setAppSetting(QStringLiteral("ASSIGNED_PRODUCTS"), QStringList{"101", "102"});
        storeProduct("101", false);
        storeProduct("102", true);
        DatabaseConnect::deleteDataFromNotificationTable();
        for (const char *id : {"n1", "n2"}) {
            NotificationVO record;
            record.strNotificationId = QString::fromLatin1(id);
            DatabaseConnect::insertNotificationToTable(record);
        }
        NotificationVO stale;
        stale.strNotificationId = QStringLiteral("stale");
        store()->setArrNotificationObjects({stale});
        BookshelfManager::singletonInstance()->setPrimaryPreProcessingSessionID(7);

        f.showSplash();
        f.at(2000);
        QCOMPARE(WebServices::singletonInstance()->arrUserProductIDs(), (QStringList{"101", "102"}));
        QVERIFY(store()->isUserLoggedIn());
        QVERIFY(BookshelfManager::singletonInstance()->primaryPreProcessingSessionID() != 7);
        QCOMPARE(NotificationDataManager::notificationList(), DatabaseConnect::getAllNotificationDataFromTable());
        QCOMPARE(NotificationDataManager::notificationCount(), 2);

        // The splash stays whole until the library comes over it.
        auto *splash = qobject_cast<SplashViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().first());
        QVERIFY(splash);
        f.at(2999);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("SplashViewController"));
        QVERIFY(!splash->imageViewLogo->isHidden());
        f.at(3000);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(f.events(), QStringList{"3000 unzip 102"});
        auto *library = qobject_cast<LibraryViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
        QVERIFY(!splash->imageViewLogo->isHidden());
        // The splash stays beneath as the root; once the library has faded
        // in, nothing of it shows any more.
        f.at(3000 + MyCustomAnimator::PresentationMs);
        QVERIFY(splash->imageViewLogo->isHidden());
        library->waitForPopulations();
        f.at(3999);
        QCOMPARE(f.events(), QStringList{"3000 unzip 102"});
        f.at(5000);
        QCOMPARE(f.events(), (QStringList{"3000 unzip 102", "5000 check existing"}));
        QStringList shown = library->arrProductList();
        shown.sort();
        QCOMPARE(shown, (QStringList{"101", "102"}));
        QVERIFY(f.calls->checksOnOperationsQueue);
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(f.alerts.count(), m_alertsBefore);
    }

    // A screen gone before its delayed step: nothing happens and nothing breaks.
    void windowClosedBeforeTheRoute()
    {
        SplashFixture::storeUser(QStringLiteral("ann"), QVariant());
        f.showSplash();
        f.at(2000);
        uitest::deleteAllWindows();
        f.at(6000);
        QCOMPARE(f.events(), QStringList());
        QVERIFY(AppDelegate::sharedDelegate()->mainNavigationController().isEmpty());
    }

    // ---- the upgrade: reinstall, login window, automatic sign-in ----

    // The loader over the login window, the reader engine reinstalled, the
    // flag cleared, and a second later the stored user signed in with the
    // keychain's password: the form showed them, disabled, then the library.
    // A product downloaded before the upgrade (its list picture missing)
    // stays downloaded, and its unpacking resumes as after any sign-in.
    void upgradeSignsInAgain()
    {
        SplashFixture::storeUser(QStringLiteral("ann"), kAnnPassword);
        storeProduct("102", true);
        store()->setIsAppUpdatingProcess(true);
        f.showSplash();
        FormWatch watch;
        f.at(2000);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QVERIFY(f.loginWindow()->viewLoginBox->isVisible());
        QCOMPARE(f.mainLoaders(), 1);
        QCOMPARE(f.events(), QStringList{"2000 install"});
        QVERIFY(!store()->isAppUpdatingProcess());
        watch.watch(f.loginWindow());
        QCOMPARE(f.tenant->tokenRequests().size(), 0);

        f.at(3000);
        f.settle();
        QCOMPARE(watch.seen, QStringList{"ann|" + kAnnPassword + "|disabled"});
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        QCOMPARE(f.tenant->tokenRequests().first().userName, QStringLiteral("ann"));
        QCOMPARE(f.tenant->tokenRequests().first().password, kAnnPassword);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QVERIFY(store()->isUserLoggedIn());
        QCOMPARE(f.mainLoaders(), 0);
        QCOMPARE(newAlerts(), QStringList());
        // No daily resync or session restore after an upgrade's sign-in;
        // only the stored download's unpacking, which the sign-in resumes.
        QCOMPARE(f.events(), (QStringList{"2000 install", "3000 unzip 102"}));
        QCOMPARE(BookshelfManager::singletonInstance()->productRecord(QStringLiteral("102")).value("isProductDownloaded").toString(),
                 QStringLiteral("true"));
    }

    // The stored password is refused: its alert, and the form back with the
    // name kept, the password emptied and both fields usable.
    void upgradeWithRefusedPassword()
    {
        SplashFixture::storeUser(QStringLiteral("ann"), QStringLiteral("old password"));
        store()->setIsAppUpdatingProcess(true);
        f.showSplash();
        f.at(3000);
        f.settle();
        QCOMPARE(newAlerts(), QStringList{text("ID_ERROR_CODE_3001")});
        expectUsableForm(QStringLiteral("ann"), QString());
        QVERIFY(!store()->isUserLoggedIn());
        QVERIFY(!store()->isAppUpdatingProcess());
    }

    // No password in the keychain (a restart without one): the password
    // alert at once, the loader gone, the empty form ready.
    void upgradeWithoutStoredPassword()
    {
        SplashFixture::storeUser(QStringLiteral("ann"), QVariant());
        store()->setIsAppUpdatingProcess(true);
        f.showSplash();
        f.at(2000);
        QCOMPARE(newAlerts(), QStringList{text("ID_ENTER_PASSWORD_MSG")});
        expectUsableForm(QString(), QString());
        QVERIFY(!store()->isAppUpdatingProcess());
        f.settle();
        QCOMPARE(f.tenant->tokenRequests().size(), 0);
        QCOMPARE(f.events(), QStringList{"2000 install"});
    }

    // ---- a tenant change under a signed-in user ----

    // ann signed in by hand; the tenant's configuration changes and a resync
    // meets it (code 110): back to the login window, whose fields show ann
    // and her password, disabled, and the library again.
    void tenantChangeSignsInAgain()
    {
        SplashFixture::storeUser(QVariant(), QVariant());
        f.showSplash();
        f.at(2000);
        LoginViewController *login = f.loginWindow();
        LoginFixture::type(login->textfieldUsername, QStringLiteral("ann"));
        LoginFixture::type(login->textfieldPassword, kAnnPassword);
        QTest::mouseClick(login->btnLogin, Qt::LeftButton);
        f.settle();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(f.tenant->tokenRequests().size(), 1);

        FormWatch watch;
        watch.watch(login);
        f.tenant->setTenantName(QStringLiteral("RenamedTenant"));
        SyncManager::beginSyncOperation();
        drain();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QVERIFY(watch.seen.isEmpty());
        f.settle();
        QCOMPARE(watch.seen, QStringList{"ann|" + kAnnPassword + "|disabled"});
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(f.tenant->tokenRequests().size(), 2);
        QCOMPARE(f.tenant->tokenRequests().last().password, kAnnPassword);
        QVERIFY(store()->isUserLoggedIn());
        QVERIFY(!store()->isAppUpdatingProcess());
        QCOMPARE(store()->dicTenantConfigSettings().value("object").toMap().value("tenatName").toString(),
                 QStringLiteral("RenamedTenant"));
        QCOMPARE(newAlerts(), QStringList());
    }
};

TAVRIX_TEST(SplashTest)
#include "SplashTest.moc"
