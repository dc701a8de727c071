#pragma once

// Shared set-up of the splash screen and automatic sign-in tests: the login
// window fixture (fake tenant, the program's own storyboard, manual clock),
// recorders in the reader-engine hooks and the pending-unzip operations, a
// main window that starts on the splash screen, and a watch of what the login
// form showed when the automatic sign-in disabled it.

#include "LoginFixture.h"

#include "app/SSOLoginData.h"
#include "downloads/PendingUnzips.h"
#include "platform/CredentialStore.h"
#include "signin/SessionRestore.h"
#include "signin/SplashViewController.h"
#include "util/RecordHelpers.h"

#include <QEvent>

namespace splashtest {

using namespace logintest;

// What the reader-engine hooks and the unpacking were asked, with the
// manual clock's time and the queue they ran on.
struct Calls
{
    mutable std::mutex mutex;
    QStringList events; // "<ms> install", "<ms> check existing|new", "<ms> unzip <id>"
    bool checksOnOperationsQueue = true;

    void add(const QString &event)
    {
        std::lock_guard lock(mutex);
        events << QStringLiteral("%1 %2").arg(Scheduler::shared().now()).arg(event);
    }
    QStringList all() const
    {
        std::lock_guard lock(mutex);
        return events;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
        checksOnOperationsQueue = true;
    }
};

// The login form as the user saw it the moment its password field was
// disabled: the automatic sign-in fills both fields, then disables them.
class FormWatch : public QObject
{
public:
    QStringList seen; // "<name>|<password>|<name field enabled>"

    void watch(LoginViewController *login)
    {
        m_login = login;
        login->textfieldPassword->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (m_login && object == m_login->textfieldPassword && event->type() == QEvent::EnabledChange
            && !m_login->textfieldPassword->isEnabled()) {
            seen << QStringLiteral("%1|%2|%3")
                        .arg(m_login->textfieldUsername->text(), m_login->textfieldPassword->text(),
                             m_login->textfieldUsername->isEnabled() ? "enabled" : "disabled");
        }
        return false;
    }

private:
    QPointer<LoginViewController> m_login;
};

class SplashFixture : public LoginFixture
{
public:
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    QPointer<SplashViewController> splash;
    qint64 t0 = 0; // the manual clock when the splash loaded

    void startSplash()
    {
        startLogin();
        const auto c = calls;
        SessionRestore::setReaderInstall([c](std::function<void(bool)> done) {
            c->add(QStringLiteral("install"));
            done(true);
        });
        SessionRestore::setReaderUpdateCheck([c](bool existing) {
            if (!store()->operationsQueue().isCurrent()) {
                std::lock_guard lock(c->mutex);
                c->checksOnOperationsQueue = false;
            }
            c->add(existing ? QStringLiteral("check existing") : QStringLiteral("check new"));
        });
        PendingUnzips::setOperations({[c](const QString &id) { c->add(QStringLiteral("unzip ") + id); }, {}, {}});
    }

    // Signed out, nothing stored, the tenant's users and products in place.
    void resetAll()
    {
        freshTenant();
        tenant->addCatalogueProduct(QStringLiteral("101"));
        tenant->addCatalogueProduct(QStringLiteral("102"));
        tenant->setAssignedProducts(QStringLiteral("ann"), QVariantList{"101", "102"});
        resetClient();
        settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        SSOLoginData::sharedInstance()->clearSSOCachedData();
        CredentialStore::removePassword();
        // The build names the tenant: the login window shows its form.
        Switches form;
        form.embeddedAppID = tenant->appId();
        form.configuredAppID = WebServices::singletonInstance()->strAppID();
        LoginFixture::apply(form);
        drain();
        calls->clear();
        clearObservations();
    }

    // The user a sign-in left behind: the settings' user name (an invalid
    // value: none) and the keychain's password (an invalid value: none).
    static void storeUser(const QVariant &userName, const QVariant &password)
    {
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), userName);
        if (password.isValid())
            CredentialStore::setPassword(password.toString());
        else
            CredentialStore::removePassword();
    }

    // A new main window that starts on the splash screen, as the program's does.
    void showSplash()
    {
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        window = new ScreenWindow;
        window->resize(1024, 720);
        t0 = Scheduler::shared().now();
        splash = qobject_cast<SplashViewController *>(board->instantiateInitialController());
        QVERIFY(splash);
        window->setContentViewController(splash);
        AppDelegate::sharedDelegate()->setMainWindow(window);
        window->show();
        drain();
        QCOMPARE(topName(), QStringLiteral("SplashViewController"));
    }

    // Moves the manual clock to `ms` after the splash loaded, then runs the queues.
    void at(qint64 ms)
    {
        drain();
        const qint64 due = t0 + ms - Scheduler::shared().now();
        if (due > 0)
            Scheduler::shared().advance(due);
        drain();
    }

    // Events relative to the splash's load: "<ms after load> <event>".
    QStringList events() const
    {
        QStringList relative;
        for (const QString &event : calls->all()) {
            const qint64 time = event.section(u' ', 0, 0).toLongLong();
            relative << QStringLiteral("%1 %2").arg(time - t0).arg(event.section(u' ', 1));
        }
        return relative;
    }

    LoginViewController *loginWindow() const
    {
        for (ViewController *c : AppDelegate::sharedDelegate()->mainNavigationController()) {
            if (auto *login = qobject_cast<LoginViewController *>(c))
                return login;
        }
        return nullptr;
    }

    int mainLoaders() const { return loaderCount(); }
};

} // namespace splashtest
