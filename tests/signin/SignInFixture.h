#pragma once

// Shared set-up of the sign-in tests: the core, a fake tenant and a fake
// player service, a main window whose content is a login screen made by a
// storyboard that leads to a library, the manual clock, the wiring of the
// application, and recorders in place of the services that are not built yet.

#include "../shelf/ShelfFixture.h"
#include "FakeAlertPresenter.h"
#include "FakePlayerService.h"
#include "FakeReaderThemes.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "../ui/UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "downloads/PendingUnzips.h"
#include "app/AlertPresenter.h"
#include "server/TokenServices.h"
#include "shelf/ShelfScreens.h"
#include "signin/AssignedProductsService.h"
#include "signin/SignInScreens.h"
#include "signin/UserLogin.h"
#include "signin/UserLoginServices.h"
#include "themes/ReaderThemeManager.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QPointer>
#include <QRegularExpression>

#include <memory>
#include <mutex>

// ---- fake screens: the sign-in machinery finds them by interface; their
// names are their own, so they never stand in for a real screen ----

class SignInLoginScreen : public ViewController, public LoginScreen
{
    Q_OBJECT

public:
    QList<qint64> failureCodes;
    QStringList segues;

    void viewDidLoad() override { Utility::presentViewController(this); }
    void updateUIOnLoginFailureWithCode(qint64 code) override { failureCodes << code; }
    void fillAndDisableCredentials(const QString &, const QString &) override {}
    void prepareForSegue(StoryboardSegue *segue, QObject *) override { segues << segue->identifier(); }
};

class SignInLibraryScreen : public ViewController, public LibraryScreen, public ShelfHeaderView, public LibraryFeatureScreen
{
    Q_OBJECT

public:
    QList<QStringList> populated;
    int featureReloads = 0;
    bool animating = false;

    void viewDidLoad() override { Utility::presentViewController(this); }
    ShelfHeaderView *headerView() override { return this; }
    void newIconsAdded() override { BookshelfManager::singletonInstance()->reloadBookshelf(); }
    void populateViewWithProducts(const QStringList &productIDs, bool) override { populated << productIDs; }
    bool isSyncViewAnimating() const override { return animating; }
    void startSyncAnimation() override { animating = true; }
    void stopSyncAnimation() override { animating = false; }
    void reloadViewsOnFeatureUpdate() override { ++featureReloads; }
};

namespace signintest {

using namespace shelftest;

// What the services that are not built yet were asked to do.
struct Recorder
{
    mutable std::mutex mutex;
    QList<QStringList> unzips;
    int themeSyncs = 0;
    int profilePictures = 0;
    int notificationCounts = 0;
    QStringList notificationPages; // user names
    QStringList readerChecks;      // "<reader type> <existing data>"
    bool profilePictureOnMain = false;
    bool notificationsOnOperationsQueue = false;

    void clear()
    {
        std::lock_guard lock(mutex);
        unzips.clear();
        themeSyncs = profilePictures = notificationCounts = 0;
        notificationPages.clear();
        readerChecks.clear();
        profilePictureOnMain = notificationsOnOperationsQueue = false;
    }
};

inline const QString kAnnPassword = QStringLiteral("p@ss word+1&x=y");

class SignInFixture : public TenantFixture
{
public:
    fake::AlertPresenter alerts;
    FakeWorkspace workspace;
    fake::TenantServer playerServer;
    std::unique_ptr<fake::PlayerService> player;
    std::unique_ptr<fake::ReaderThemes> themes;
    std::unique_ptr<Storyboard> board;
    QPointer<ScreenWindow> window;
    QPointer<SignInLoginScreen> login;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();

    void startAll()
    {
        start();
        Language::setLanguage(QStringLiteral("en"));
        QVERIFY(playerServer.start());
        player = std::make_unique<fake::PlayerService>(playerServer);
        Scheduler::shared().useManualClock();
        ApplicationHooks::install();

        board = std::make_unique<Storyboard>(QStringLiteral("Main"));
        board->registerController<SignInLoginScreen>(QStringLiteral("LoginViewController"));
        board->registerController<SignInLibraryScreen>(QStringLiteral("LibraryViewController"));
        board->registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Push);

        // The chain's last steps are recorded on their way to the real ones.
        const auto r = rec;
        UserLogin::setPendingUnzipResumer([r](const QStringList &ids) {
            {
                std::lock_guard lock(r->mutex);
                r->unzips << ids;
            }
            PendingUnzips::startUnzippingProcess(ids);
        });
        UserLogin::setReaderThemeSync([r] {
            {
                std::lock_guard lock(r->mutex);
                ++r->themeSyncs;
            }
            ReaderThemeManager::startReaderThemeSyncProcess();
        });
        AssignedProductsService::setProfileImageService([r] {
            std::lock_guard lock(r->mutex);
            ++r->profilePictures;
            r->profilePictureOnMain = DispatchQueue::isMainThread();
        });
        AssignedProductsService::setNotificationServices(
            [r] {
                std::lock_guard lock(r->mutex);
                ++r->notificationCounts;
            },
            [r](const QString &userName) {
                std::lock_guard lock(r->mutex);
                r->notificationPages << userName;
                r->notificationsOnOperationsQueue = store()->operationsQueue().isCurrent();
            });
        // The reader-engine check removes the loader and reports, as the
        // real one does.
        UserLoginServices::setReaderUpdateCheck([r](const QString &type, bool existing, UserLoginServices::Completion done) {
            {
                std::lock_guard lock(r->mutex);
                r->readerChecks << type + (existing ? QStringLiteral(" existing") : QStringLiteral(" new"));
            }
            SignInScreens::stopLoader();
            done(true);
        });
    }

    // A fresh tenant with ann (learner) and tom (teacher), its reader-theme
    // packages, player settings that name the fake player service, and the
    // player shown.
    void freshTenant()
    {
        themes.reset();
        resetTenant();
        themes = std::make_unique<fake::ReaderThemes>(server, *tenant);
        tenant->setPlayerSettings(QStringLiteral("{\"bucket\":\"content.example\"}"), player->domain(),
                                  QStringLiteral("tenant-pass"), QStringLiteral("tenant-realm"));
        tenant->setFeature(QStringLiteral("ZenthoVisibility"), true);
        tenant->setFeature(QStringLiteral("ClassResourcesVisibility"), true);
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        // The build's own application id names the tenant.
        store()->setStrEmbeddedAppID(tenant->appId());
    }

    // Nobody signed in, nothing configured, an empty shelf.
    void resetClient()
    {
        reachability.setOnline(true);
        TavrixManager *s = store();
        s->setIsUserLoggedIn(false);
        s->setIsSynchingInProgress(false);
        s->setIsAppUpdatingProcess(false);
        s->clearUserInformation();
        s->setDicTenantConfigSettings({});
        s->writeTenantConfigSettings();
        s->setDicBookshelfConfigParamInfo({});
        s->setStrDeviceType(QStringLiteral("Mac"));
        s->setAppSetting(QStringLiteral("SYNCDATETIME"), QVariant());
        WebServices::singletonInstance()->setArrUserProductIDs({});
        BookshelfManager::releaseSingletonInstance();
        drain();
    }

    // A new main window whose content is the login screen.
    void showLoginScreen()
    {
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        window = new ScreenWindow;
        window->resize(800, 600);
        login = static_cast<SignInLoginScreen *>(board->instantiateControllerWithIdentifier(QStringLiteral("LoginViewController")));
        window->setContentViewController(login);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window);
        QCOMPARE(topName(), QStringLiteral("SignInLoginScreen"));
    }

    void clearObservations()
    {
        rec->clear();
        server.clearRequests();
        playerServer.clearRequests();
        if (login) {
            login->failureCodes.clear();
            login->segues.clear();
        }
    }

    // Runs the queues and every delay of the chain (the longest is 2 s).
    void settle()
    {
        drain();
        Scheduler::shared().advance(3000);
        drain();
    }

    static QString topName()
    {
        const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        return stack.isEmpty() ? QString() : QString::fromLatin1(stack.last()->metaObject()->className());
    }

    static SignInLibraryScreen *library()
    {
        for (ViewController *c : AppDelegate::sharedDelegate()->mainNavigationController()) {
            if (auto *l = qobject_cast<SignInLibraryScreen *>(c))
                return l;
        }
        return nullptr;
    }

    int loaderCount() const { return int(Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).size()); }

    QStringList alertMessagesSince(int from) const
    {
        QStringList messages;
        const auto shown = alerts.shown();
        for (int i = from; i < shown.size(); ++i)
            messages << shown.at(i).alert.message;
        return messages;
    }

    // What the failure dispatcher was given, from its log lines:
    // "step S, code C, success B, valid user B, mode M".
    static QStringList dispatched(const LogCapture &log)
    {
        static const QRegularExpression line(QStringLiteral("Sign-in attempt ended: (.*)$"));
        QStringList calls;
        for (const QString &l : log.lines()) {
            const auto match = line.match(l);
            if (match.hasMatch())
                calls << match.captured(1);
        }
        return calls;
    }

    int releaseRequests() const { return playerServer.requestCount(fake::PlayerService::releasePath()); }
    int assignedRequests() const { return server.requestCount(AssignedProductsService::servicePath()); }
};

inline QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

inline QString noInformation(int code)
{
    return QStringLiteral("COD %1: ").arg(code) + text("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
}

// No answer at all from the school with the network up (offline is "no
// internet connection").
inline QString noAnswer()
{
    return text("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
}

} // namespace signintest
