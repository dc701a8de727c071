#pragma once

// Shared set-up of the product detail tests: the core and a fake tenant
// (with its analytics services) on the manual clock, the launch replaced by
// a recording fake, alerts answered by the test, shelf records set
// directly, and the real screen shown offscreen above a screen that counts
// its appearances.

#include "../server/ServerFixture.h"
#include "../ui/UiTestHelpers.h"
#include "FakeAlertPresenter.h"
#include "FakeAnalytics.h"
#include "RecordingProductLaunch.h"

#include "app/AppDelegate.h"
#include "detail/DetailViews.h"
#include "detail/ProductDetailViewController.h"
#include "shelf/BookshelfManager.h"
#include "util/Scheduler.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace detailtest {

using namespace servertest;
using ProductDetail::AnalyticsTile;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

inline QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The label draws its text as it is, not as markup.
inline bool showsAsWritten(const QLabel *label)
{
    return label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text());
}

// The screen below the detail screen on the controller stack.
class ScreenBelow : public ViewController
{
    Q_OBJECT

public:
    void viewWillAppear() override { ++appearances; }
    int appearances = 0;
};

// A record: `changes` override the defaults, an invalid value removes a key.
inline QVariantMap record(const QVariantMap &changes = {})
{
    QVariantMap r{{"productId", "7"},
                  {"title", "The Tide Atlas"},
                  {"author", "R. Lind"},
                  {"description", "Maps of the coast."},
                  {"productType", "ePub"},
                  {"isProductDownloaded", "false"},
                  {"isProductExtracted", "false"},
                  {"isProductDownloading", "false"},
                  {"productProgess", "-1"},
                  {"readerThemeId", "t1"},
                  {"folder", ""}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            r.insert(it.key(), it.value());
        else
            r.remove(it.key());
    }
    return r;
}

inline QVariantMap readyRecord(const QVariantMap &changes = {})
{
    QVariantMap ready{{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        ready.insert(it.key(), it.value());
    return record(ready);
}

class DetailFixture : public TenantFixture
{
public:
    std::unique_ptr<fake::AlertPresenter> alerts;
    std::unique_ptr<fake::TenantAnalytics> analytics;
    RecordingProductLaunch launch;
    QPointer<ScreenBelow> below;

    void startDetail()
    {
        Scheduler::shared().useManualClock();
        start();
        configure();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        analytics = std::make_unique<fake::TenantAnalytics>(*tenant, server);
        alerts = std::make_unique<fake::AlertPresenter>();
        ProductLaunch::setCurrent(&launch);
        setAnalyticsFeature(false);
    }

    void stopDetail()
    {
        uitest::deleteAllWindows();
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        drain();
        ProductLaunch::setCurrent(nullptr);
        alerts.reset();
        analytics.reset();
    }

    static void setAnalyticsFeature(bool on)
    {
        QVariantMap table;
        if (on)
            table.insert(QStringLiteral("StudentAnalyticsOptionVisibility"), QVariantMap{{QStringLiteral("visibilty"), true}});
        store()->setDicBookshelfConfigParamInfo(table);
    }

    static void setRecord(const QVariantMap &r, const QString &id = QStringLiteral("7"))
    {
        shelf()->updateBookShelfProductsData([&](QVariantMap &records) { records.insert(id, r); });
    }

    static void setThemesDownloading(const QStringList &themes) { shelf()->setArrReaderThemesDownloading(themes); }

    // The detail screen for `id`, shown (bound and laid out) above a
    // counting screen.
    ProductDetailViewController *showScreen(const QString &id = QStringLiteral("7"))
    {
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        below = new ScreenBelow;
        below->resize(1280, 860);
        AppDelegate::sharedDelegate()->mainNavigationController().append(below);
        auto *screen = new ProductDetailViewController;
        screen->setSelectedProductID(id);
        screen->resize(1280, 860);
        screen->show();
        drain();
        return screen;
    }

    static QString role(ProductDetailViewController *screen) { return screen->launchRole(); }
    static QString title(ProductDetailViewController *screen) { return screen->buttonProductLaunch->text(); }
    static QColor fill(ProductDetailViewController *screen) { return screen->boxProductLaunch->fillColor(); }
    static bool shown(QWidget *view) { return !view->isHidden(); }
};

} // namespace detailtest
