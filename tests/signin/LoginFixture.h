#pragma once

// Shared set-up of the login window tests: the sign-in fixture (fake tenant,
// alerts, workspace, connectivity, manual clock) with the program's own
// storyboard, whose login window leads to the real library and the real
// reset-password screen, and a plain screen to cover the login window with.

#include "SignInFixture.h"

#include "app/SSOLoginData.h"
#include "signin/LoginViewController.h"
#include "signin/SignInLook.h"
#include "wiring/MainStoryboard.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// A plain screen that covers the login window.
class LoginTestCoverScreen : public ViewController
{
    Q_OBJECT

public:
    void viewDidLoad() override { Utility::presentViewController(this); }
};

namespace logintest {

using namespace signintest;

// The path-configuration switches and the application ids the window reads.
struct Switches
{
    QString embeddedAppID = QStringLiteral("tavrix-demo-app");
    QString configuredAppID;
    QString harwick;
    QString clever;
    QString society;
    QString poweredBy;
    bool upgrading = false;
};

class LoginFixture : public SignInFixture
{
public:
    QPointer<LoginViewController> screen;

    void startLogin()
    {
        startAll();
        board = std::make_unique<Storyboard>(QStringLiteral("Main"));
        MainStoryboard::registerScenes(*board);
    }

    static void apply(const Switches &s)
    {
        TavrixManager *m = store();
        m->setStrEmbeddedAppID(s.embeddedAppID);
        // A configuration with only the application id; the sign-in chain
        // takes the tenant's in use again.
        if (WebServices::singletonInstance()->strAppID() != s.configuredAppID)
            WebServices::singletonInstance()->webServicesConfigurationWithData(
                QVariantMap{{"object", QVariantMap{{"appId", s.configuredAppID}}}});
        m->setStrLoginWithHarwickSSOVisibility(s.harwick);
        m->setStrLoginWithCleverVisibility(s.clever);
        m->setStrLoginWithOstrelVisibility(s.society);
        m->setStrPoweredByLinkVisibility(s.poweredBy);
        m->setIsAppUpdatingProcess(s.upgrading);
    }

    // A new main window whose content is a login window of the storyboard,
    // shown and active.
    void showLogin()
    {
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        window = new ScreenWindow;
        window->resize(1024, 720);
        screen = qobject_cast<LoginViewController *>(board->instantiateControllerWithIdentifier(QStringLiteral("LoginViewController")));
        QVERIFY(screen);
        window->setContentViewController(screen);
        AppDelegate::sharedDelegate()->setMainWindow(window);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        drain();
        QCOMPARE(topName(), QStringLiteral("LoginViewController"));
    }

    // Which of the four containers shows, as the panel it makes: "company",
    // "harwick", "form", or "mixed".
    QString panelShown() const
    {
        const LoginViewController *s = screen;
        const bool form = !s->viewUserForm->isHidden();
        const bool box = !s->viewLoginBox->isHidden();
        const bool company = !s->viewCompanyTenant->isHidden();
        const bool harwick = !s->viewHarwickSSOForm->isHidden();
        if (form && !box && company && !harwick)
            return QStringLiteral("company");
        if (!form && !box && !company && harwick)
            return QStringLiteral("harwick");
        if (form && box && !company && !harwick)
            return QStringLiteral("form");
        return QStringLiteral("mixed");
    }

    int screenLoaders() const { return int(Utility::allDZLoadersForView(screen).size()); }

    // Types into a field as a user does: focus, then key presses.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

} // namespace logintest
