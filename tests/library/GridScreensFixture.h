#pragma once

// Shared set-up of the tests of the two grid screens (the library window
// and the folder browser): a storyboard with the real screens and probes in
// place of the product detail screen and the content window, the launch
// replaced by a recorder, alerts and connectivity faked, and shelf
// products written into the real product database so that the shelf's own
// query fills the folder browser.

#include "LibraryFixture.h"

#include "FakeAlertPresenter.h"
#include "FakeReachability.h"
#include "RecordingProductLaunch.h"

#include "launch/LaunchScreens.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryGridView.h"
#include "library/TileGeometry.h"
#include "productdb/DatabaseConnect.h"
#include "server/WebServices.h"
#include "shelf/ShelfScreens.h"
#include "wiring/MainStoryboard.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"
#include "app/Utility.h"

#include <memory>

namespace librarytest {

// What the probes were handed.
struct Opened
{
    QStringList details; // product ids of detail screens made
    QStringList paths;   // product paths of content windows made
};

inline Opened &opened()
{
    static Opened o;
    return o;
}

class DetailScreenProbe : public ViewController, public ProductDetailScreen
{
    Q_OBJECT

public:
    void viewDidLoad() override { Utility::presentViewController(this); }
    QString selectedProductID() const override { return m_id; }
    void setSelectedProductID(const QString &productID) override
    {
        m_id = productID;
        opened().details << productID;
    }

private:
    QString m_id;
};

class ContentWindowProbe : public ViewController, public ContentWindowScreen
{
    Q_OBJECT

public:
    void setProductPath(const QString &path) override { opened().paths << path; }
};

class GridScreensFixture : public LibraryFixture
{
public:
    std::unique_ptr<Storyboard> board;
    std::unique_ptr<fake::AlertPresenter> alerts;
    std::unique_ptr<FakeReachability> network;
    RecordingProductLaunch launch;

    void startGridScreens()
    {
        startLibraryCore();
        board = std::make_unique<Storyboard>(QStringLiteral("Main"));
        MainStoryboard::registerScenes(*board);
        board->registerController<DetailScreenProbe>(QStringLiteral("ProductDetailViewController"));
        board->registerController<ContentWindowProbe>(QStringLiteral("MiscProductLaunchViewController"));
        board->registerSegue(QStringLiteral("LibraryViewController"), QStringLiteral("LibraryToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), Storyboard::SegueKind::Fade);
        board->registerSegue(QStringLiteral("BrowseFilesViewController"),
                             QStringLiteral("BrowseProductsToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), Storyboard::SegueKind::Fade);
        AppDelegate::sharedDelegate()->setMainStoryboard(board.get());
        alerts = std::make_unique<fake::AlertPresenter>();
        network = std::make_unique<FakeReachability>(true);
        ProductLaunch::setCurrent(&launch);
        setUserType(QStringLiteral("LEARNER"));
        shelf()->setSelectedResourceType(0);
    }

    void resetGridScreens()
    {
        cleanupWindows();
        alerts.reset(); // the fakes install themselves: one at a time
        alerts = std::make_unique<fake::AlertPresenter>();
        network->setOnline(true);
        launch.calls.clear();
        opened() = Opened();
        setFeatures({});
        shelf()->setDicProductDownloadCounter({});
        shelf()->setArrArchiveEBooks({});
        shelf()->setCurrentFolderParentId(QString());
    }

    void stopGridScreens()
    {
        cleanupWindows();
        ProductLaunch::setCurrent(nullptr);
        AppDelegate::sharedDelegate()->setMainStoryboard(nullptr);
        alerts.reset();
        network.reset();
    }

    // Shelf records, also as rows of the product database (with their
    // parent folder) and assigned to the user, each with a thumbnail.
    static void putOnShelf(const QMap<QString, QVariantMap> &records)
    {
        QVariantMap all = shelf()->bookShelfProductsData();
        QStringList assigned = WebServices::singletonInstance()->arrUserProductIDs();
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            QVariantMap row = *it;
            row.insert(QStringLiteral("productId"), it.key());
            row.insert(QStringLiteral("isAvlToTeachers"), row.value(QStringLiteral("isAvlToTeachers"), QStringLiteral("0")));
            row.insert(QStringLiteral("parent"), row.value(QStringLiteral("parent"), QString()));
            DatabaseConnect::insertOrUpdateDataToProductTable(row, it.key(), {});
            all.insert(it.key(), *it);
            if (!assigned.contains(it.key()))
                assigned << it.key();
            writeThumbnail(it.key());
        }
        shelf()->setBookShelfProductsData(all);
        WebServices::singletonInstance()->setArrUserProductIDs(assigned);
    }

    static QVariantMap folderRecord(const QString &title, const QString &parent = QString())
    {
        return QVariantMap{{"title", title}, {"folder", "true"}, {"parent", parent},
                           {"isProductDownloaded", "false"}, {"productType", "folder"}};
    }

    // The library made from the storyboard, on screen and on the stack.
    LibraryViewController *showLibrary()
    {
        auto *library = static_cast<LibraryViewController *>(board->instantiateControllerWithIdentifier("LibraryViewController"));
        library->resize(1280, 900);
        library->show();
        drain();
        return library;
    }

    static ViewController *top()
    {
        const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        return stack.isEmpty() ? nullptr : stack.last();
    }

    // Runs the shelf's query and the browser's population to the end.
    static void settleBrowser(BrowseFilesViewController *browser)
    {
        drain();
        store()->databaseQueue().waitUntilIdle();
        drain();
        if (browser)
            browser->waitForPopulations();
        drain();
        Scheduler::shared().advance(1000); // animations
        drain();
    }

    // Opens `folderID` from the screen on top as a tile's click would.
    BrowseFilesViewController *openFolder(const QString &folderID)
    {
        shelf()->setCurrentFolderParentId(folderID);
        top()->performSegueWithIdentifier(QStringLiteral("LibraryToBrowseFolderIdentifier"));
        auto *browser = qobject_cast<BrowseFilesViewController *>(top());
        settleBrowser(browser);
        return browser;
    }

    // Clicks a part of the tile at `row` of a grid, as a user would.
    static void clickPart(LibraryGridView *grid, int row, TilePart part)
    {
        const QModelIndex index = grid->gridModel()->index(row);
        grid->scrollTo(index);
        drain();
        const QRect tile = grid->visualRect(index);
        const QRectF rect = TileGeometry::partRect(part, grid->gridModel()->lookAt(row), tile);
        QVERIFY2(!rect.isEmpty(), "the part is not shown");
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center().toPoint());
        drain();
    }

    // The message keys of the alerts shown, in order.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const fake::AlertPresenter::Shown &shown : alerts->shown())
            messages << shown.alert.message;
        return messages;
    }
};

inline QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace librarytest
