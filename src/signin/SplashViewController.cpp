#include "signin/SplashViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/PendingUnzips.h"
#include "shelf/BookshelfManager.h"
#include "signin/AutoLogin.h"
#include "signin/SessionRestore.h"
#include "signin/SignInLook.h"
#include "signin/SignInScreens.h"
#include "ui/PresentationAnimator.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QBitmap>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegion>

namespace {

const QString kToLibrary = QStringLiteral("splashToLibraryIdentifier");
const QString kToLogin = QStringLiteral("splashToLoginIdentifier");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// Only a missing entry counts as no stored user: "", "null" and "(null)"
// still do.
bool hasStoredUser()
{
    return store()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).isValid();
}

// Runs `step` after `delayMs` on the main queue, unless the splash is gone.
void later(SplashViewController *splash, qint64 delayMs, std::function<void(SplashViewController *)> step)
{
    QPointer<SplashViewController> guard(splash);
    Scheduler::shared().after(delayMs, [guard, step = std::move(step)] {
        if (guard)
            step(guard);
    });
}

} // namespace

SplashViewController::SplashViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("SplashViewController"));
    imageViewLogo = new QLabel(this);
    imageViewLogo->setObjectName(QStringLiteral("imageViewLogo"));
    imageViewLogo->setAlignment(Qt::AlignCenter);
    // The logo, without its transparent border, on a white card (as the
    // login window shows it), so it sits in the middle and reads on the
    // dark background.
    QPixmap logo = Custom::imageNamed(QStringLiteral("header_logo.png"));
    const QRect drawn = QRegion(logo.mask()).boundingRect();
    if (!drawn.isEmpty())
        logo = logo.copy(drawn);
    imageViewLogo->setPixmap(logo.scaledToHeight(logo.height() * 2, Qt::SmoothTransformation));
    imageViewLogo->setMargin(28);
    imageViewLogo->setStyleSheet(QStringLiteral("QLabel#imageViewLogo { background: white; border-radius: 10px; }"));
}

SplashViewController::~SplashViewController() = default;

void SplashViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    // The route reads what the start-up routine restores: it waits for the
    // routine's end when that comes later.
    later(this, RouteDelayMs, [](SplashViewController *splash) {
        QPointer<SplashViewController> guard(splash);
        AppDelegate::sharedDelegate()->afterStartupRoutine([guard] {
            if (guard)
                guard->launchRootView();
        });
    });
}

void SplashViewController::launchRootView()
{
    if (!hasStoredUser()) {
        Scheduler::shared().after(StepDelayMs, [] { SessionRestore::initiateReaderUpdateProcessWithExistingData(false); },
                                  &store()->operationsQueue());
        goWithNewUserLogin();
        store()->setIsAppUpdatingProcess(false);
        return;
    }
    if (store()->isAppUpdatingProcess())
        reinstallReaderAndSignIn();
    else
        goWithPersistentLogin();
}

// The upgrade's sign-out left the user's record and password: the login
// window comes first, while the flag still makes it show the form, so the
// automatic sign-in has its fields to fill and its failure lands there.
void SplashViewController::reinstallReaderAndSignIn()
{
    goWithNewUserLogin();
    SignInScreens::startLoader();
    store()->operationsQueue().async([] {
        SessionRestore::moveReaderToAppPathWithCompletion([](bool) {
            DispatchQueue::main().async([] {
                store()->autoLoginWithDelay(true);
                store()->setIsAppUpdatingProcess(false);
            });
        });
    });
}

void SplashViewController::goWithPersistentLogin()
{
    SessionRestore::restoreSessionValues();
    AppDelegate::sharedDelegate()->setMainWindow(window());
    QPointer<SplashViewController> guard(this);
    store()->databaseQueue().async([guard] {
        SessionRestore::reloadShelfAndNotifications();
        Scheduler::shared().after(StepDelayMs, [guard] {
            if (!guard)
                return;
            guard->performSegueWithIdentifier(kToLibrary, guard);
            guard->hideLogoOnceCovered();
            const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
            shelf->updateBookshelf();
            PendingUnzips::startUnzippingProcess(shelf->bookShelfProductIDList());
            later(guard, StepDelayMs, [](SplashViewController *) { AutoLogin::startAutoSyncProcess(); });
        });
    });
}

void SplashViewController::goWithNewUserLogin()
{
    AppDelegate::sharedDelegate()->setMainWindow(window());
    performSegueWithIdentifier(kToLogin, this);
    hideLogoOnceCovered();
}

void SplashViewController::hideLogoOnceCovered()
{
    // The splash stays whole until the next screen has faded in over it,
    // then stays beneath every later screen as the root of the stack; its
    // logo must never show through them (web views composite over what
    // lies beneath and let a repainted logo through).
    later(this, MyCustomAnimator::PresentationMs, [](SplashViewController *splash) { splash->imageViewLogo->hide(); });
}

void SplashViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    const QSize size = imageViewLogo->sizeHint();
    imageViewLogo->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void SplashViewController::paintEvent(QPaintEvent *)
{
    SignInLook::paintBackground(this);
}
