#pragma once

// Shared set-up of the header tests: the core in the test's own data folder
// on the manual clock, tenant switches and user type set directly, a "Main"
// storyboard with the real menu and stand-ins for the scenes of other
// subsystems, and a host screen on top of the controller stack holding a
// header bar 1000 × 70.

#include "../app/CoreFixture.h"
#include "../library/LibraryFixture.h"
#include "../ui/UiTestHelpers.h"
#include "FakeAlertPresenter.h"
#include "FakeReachability.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "header/MenuOptionsViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/InlineWebScreen.h"
#include "ui/OnlineFeatureScreen.h"
#include "ui/Storyboard.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace headertest {

using namespace core;

// Stands in for a scene of another subsystem: records what it was given.
class FakeScene : public ViewController, public OnlineFeatureScreen, public InlineWebScreen
{
    Q_OBJECT

public:
    explicit FakeScene(const QString &scene)
        : scene(scene)
    {
        made() << this;
    }
    static QList<QPointer<FakeScene>> &made()
    {
        static QList<QPointer<FakeScene>> scenes;
        return scenes;
    }
    void setLaunchID(const QString &) override {}
    void setFeatureType(quint64 featureType) override { given << QStringLiteral("type:%1").arg(featureType); }
    void setLaunchPath(const QString &) override {}
    void setHeaderTitle(const QString &) override {}
    void setLaunchWindowType(quint64 windowType) override { given << QStringLiteral("window:%1").arg(windowType); }
    QString scene;
    QStringList given;
};

// The screen on top, with the header bar along its top.
class HostScreen : public ViewController
{
    Q_OBJECT

public:
    explicit HostScreen(QWidget *parent = nullptr)
        : ViewController(parent)
    {
        header = new HeaderView(this);
        header->setGeometry(0, 0, 1000, 70);
    }
    QPointer<HeaderView> header;
};

// Tenant switches and the stored user type, as the library tests set them.
using librarytest::setFeatures;
using librarytest::setUserType;

inline QStringList elements(const QVariantList &options)
{
    QStringList list;
    for (const QVariant &option : options)
        list << option.toMap().value(HeaderOption::Element).toString();
    return list;
}

class HeaderFixture
{
public:
    Storyboard board{QStringLiteral("Main")};
    // Made again for each case, so counts start at zero.
    std::optional<fake::AlertPresenter> alerts;
    FakeReachability reachability{true};

    void startHeaderCore()
    {
        Scheduler::shared().useManualClock();
        startCore();
        drain();
        board.registerController<MenuOptionsViewController>(QStringLiteral("MenuOptionsViewController"));
        for (const char *scene : {"OnlineFeaturesViewController", "NotificationViewController", "AboutUsViewController",
                                  "InlineWebViewController"}) {
            const QString name = QString::fromLatin1(scene);
            board.registerController(name, [name] { return new FakeScene(name); });
        }
        AppDelegate::sharedDelegate()->setMainStoryboard(&board);
    }

    // Before each case: no screens, no switches, a learner, no counters.
    void resetHeader()
    {
        uitest::deleteAllWindows();
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        FakeScene::made().clear();
        Scheduler::shared().reset();
        reachability.setOnline(true);
        alerts.reset();
        alerts.emplace();
        alerts->setAutoAnswer(1000);
        setFeatures({});
        setUserType(QStringLiteral("LEARNER"));
        store()->setIsSynchingInProgress(false);
        store()->setArrNotificationObjects({});
        BookshelfManager::singletonInstance()->setBookShelfProductsData({});
        store()->setAppSetting(QStringLiteral("CurrentUpdatesCount"), QVariant());
        store()->initializeCurrentUpdatesCount();
        drain();
    }

    // A host screen on top of the controller stack; its header set up.
    HostScreen *showHost()
    {
        auto *host = new HostScreen;
        host->resize(1000, 700);
        host->show();
        AppDelegate::sharedDelegate()->mainNavigationController().append(host);
        host->header->configureHeaderOptions();
        drain();
        return host;
    }

    static void setCounts(const QVariantMap &counts)
    {
        store()->updateCurrentUpdatesCountWithData(counts);
        drain();
    }

    static QPushButton *actionButton(HeaderView *header, qint64 tag)
    {
        CustomHeaderButton *button = header->headerButton(tag);
        return button ? button->btnHeaderButtonAction : nullptr;
    }

    static QStringList presentedScenes(const ViewController *presenter)
    {
        QStringList scenes;
        for (const ViewController *controller : presenter->presentedViewControllers())
            scenes << controller->storyboardIdentifier();
        return scenes;
    }
};

} // namespace headertest
