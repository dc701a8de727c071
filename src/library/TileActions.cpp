// The actions of the product and folder tiles, shared by the library window
// and the folder browser.
#include "library/CustomLibraryCell.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "library/GridScreen.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryTileDelegate.h"
#include "library/ProductSelection.h"
#include "library/TileGeometry.h"
#include "app/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductLaunch.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"
#include "app/Utility.h"

#include <QPointer>

namespace {

const QString kDownload = QStringLiteral("download");
const QString kPauseDownload = QStringLiteral("pause_download");
const QString kFolderSegue = QStringLiteral("LibraryToBrowseFolderIdentifier");

ViewController *controllerOnTop()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : stack.last();
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// Changes one record's progress inside the manager's update callback. toMap() gives a copy, so the
// edited record has to be written back through the iterator; an unknown product ID changes
// nothing.
void setProgressText(const QString &productID, const QString &progress)
{
    BookshelfManager::singletonInstance()->updateBookShelfProductsData([&](QVariantMap &records) {
        auto it = records.find(productID);
        if (it == records.end())
            return;
        QVariantMap record = it->toMap();
        record.insert(QStringLiteral("productProgess"), progress);
        *it = record;
    });
}

} // namespace

GridScreen *GridScreen::onTop()
{
    return dynamic_cast<GridScreen *>(controllerOnTop());
}

// A row means something only to the screen whose grid shows this tile's own model. A null screen,
// an invalid tile, a missing grid or another model gives nullopt, which callers turn into row 0 or
// GridScreen::NotFound.
std::optional<int> CustomLibraryCell::indexIn(GridScreen *screen) const
{
    if (!screen || !isValid() || !screen->gridView() || screen->gridView()->gridModel() != m_model)
        return std::nullopt;
    return m_index.row();
}

// The look's state word picks the action. Both download words lead to updateCellAtIndexPath(),
// which tells a start from a pause by the record; the archive and update words ask before
// archiving, and any other word does nothing.
void CustomLibraryCell::btnProductDownloadArchivePressed()
{
    const QString productID = tag();
    const QString state = look().stateWord;
    if (state == kDownload || state == kPauseDownload) {
        GridScreen *screen = GridScreen::onTop();
        if (!screen)
            return;
        if (screen->isLibraryWindow())
            screen->endSearchEdit();
        updateCellAtIndexPath(indexIn(screen), productID);
    } else if (state == QLatin1String("archive") || state == QLatin1String("force_update")
               || state == QLatin1String("optional_update")) {
        // The callback captures the product ID by value and not the tile, which is a local
        // variable in tilePartClicked() and need not outlive the alert.
        TXAlert::displayAlert(text("ID_ARCHIVE"), text("ID_ARCHIVE_CONTENT"), text("ID_ALERT_BUTTON_TITLE_CANCEL"),
                              text("ID_ALERT_BUTTON_TITLE_OK"), [productID](int answer) {
                                  if (answer != TXAlert::AlternateButton)
                                      return;
                                  const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
                                  // archiveProducts() takes no ID, so the product has to be on the
                                  // archive list before the call.
                                  shelf->updateArrArchiveEBooks([&](QStringList &ids) { ids << productID; });
                                  BookshelfDownloads().archiveProducts();
                              }, TXAlert::DefaultButton);
    }
}

// Starts or pauses a download, or hands a finished product straight on, even without a network.
// The checks run in a fixed order: stale row, finished product, network, running download,
// download limit, then start. For a start or a pause the look is set before ProductLaunch is told.
void CustomLibraryCell::updateCellAtIndexPath(std::optional<int> item, const QString &productID)
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    const QVariantMap record = shelf->productRecord(productID);
    GridScreen *grid = nullptr;
    if (item) {
        grid = GridScreen::onTop();
        // With no grid on top the count is 0, so every row fails. Row 6 in a grid of 6 items fails
        // too: the tile is out of date, and the shelf is reloaded instead of acting on it.
        if (*item < 0 || *item >= (grid ? grid->numberOfItems() : 0)) {
            shelf->forceReloadBookshelf();
            return;
        }
    }
    const int row = item.value_or(0);
    ProductLaunch &launch = ProductLaunch::current();
    if (recordFlag(record, QStringLiteral("isProductDownloaded")) && recordFlag(record, QStringLiteral("isProductExtracted"))) {
        launch.onClickProductThumbnail(productID, row);
        return;
    }
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    // A progress of -1 hides the ring in applyProgressBar(). It is raised to 0 here, in the record
    // as well, so that the ring starts empty; a partial 0.4 stays 0.4.
    float progress = float(leadingNumber(recordText(record, QStringLiteral("productProgess"))));
    if (progress == -1.0f) {
        progress = 0;
        setProgressText(productID, QStringLiteral("0"));
    }
    TileLook changed = look();
    changed.ringHidden = false;
    changed.maskHidden = false;
    if (recordFlag(record, QStringLiteral("isProductDownloading"))) {
        // Pause: the running download is cancelled.
        changed.downloadImage = kDownload;
        changed.stateWord = kDownload;
        setLook(changed);
        launch.onClickProductThumbnail(productID, row);
        return;
    }
    if (shelf->dicProductDownloadCounter().size() >= MaxDownloads) {
        // A progress of 0 may be the one raised from -1 above. Putting -1 back hides the ring
        // again, as no download starts.
        if (progress == 0)
            setProgressText(productID, QStringLiteral("-1")); // partial progress is kept
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), text("ID_MAX_DOWNLOAD_LIMIT_MSG"),
                              text("ID_ALERT_BUTTON_TITLE_OK"), QString(), nullptr);
        return;
    }
    if (grid)
        grid->updateProgressBar(progress, productID);
    changed = look(); // after the grid's own progress refresh
    changed.ringHidden = false;
    changed.maskHidden = false;
    // Only the image changes here. The state word may stay "download", since the next press takes
    // the same path for either word and the record decides.
    changed.downloadImage = kPauseDownload;
    setLook(changed);
    launch.onClickProductThumbnail(productID, row);
}

void CustomLibraryCell::btnContentUpdatePressed()
{
    GridScreen *screen = GridScreen::onTop();
    if (!screen)
        return;
    if (screen->isLibraryWindow())
        screen->endSearchEdit();
    screen->launchProductWithId(tag());
}

void CustomLibraryCell::btnProductInfoPressed()
{
    ProductSelection::openProductDetail(controllerOnTop(), tag());
}

void CustomLibraryCell::btnExternalResourcePressed()
{
    ProductLaunch::current().setupKRTDialogWorkflowForProduct(tag());
}

// Shared by the launch button and the tile click, of which only the click ends the search edit. A
// tile outside the top grid is still selected by its ID, with NotFound as its row.
void CustomLibraryCell::selectInGrid(bool endSearchEdit)
{
    GridScreen *screen = GridScreen::onTop();
    if (!screen)
        return;
    if (endSearchEdit && screen->isLibraryWindow())
        screen->endSearchEdit();
    const std::optional<int> row = indexIn(screen);
    screen->manageSelectionOfCellWithProductId(tag(), row ? *row : GridScreen::NotFound);
}

void CustomLibraryCell::btnLaunchContentPressed()
{
    selectInGrid(false);
}

void CustomLibraryCell::btnProductCellClicked()
{
    selectInGrid(true);
}

void CustomLibraryFolderCell::onBtnProductCellClick()
{
    // The folder is named before the segue: the browser reads it when shown.
    BookshelfManager::singletonInstance()->setCurrentFolderParentId(tag());
    if (ViewController *top = controllerOnTop())
        top->performSegueWithIdentifier(kFolderSegue);
}

// The library is asked first and takes the folder's ID through its own launch method; another grid
// screen on top opens the folder by the segue. With neither on top the click is dropped.
void CustomLibraryFolderCell::btnOpenFolderClicked()
{
    if (LibraryScreen *library = ShelfScreens::libraryOnTop())
        library->manageProductLaunchThroughNotificationForProductId(tag());
    else if (GridScreen::onTop())
        onBtnProductCellClick(); // a sub-folder of the folder browser
}

// Mouse, menu and keyboard all end up here. The row is checked against the model as it is now, and
// an invalid index, whose row is -1, is dropped.
void tilePartClicked(LibraryGridModel *model, int row, TilePart part)
{
    if (!model || row < 0 || row >= model->rowCount())
        return;
    if (model->lookAt(row).kind == TileKind::Folder) {
        CustomLibraryFolderCell folder(model, row);
        if (part == TilePart::OpenFolderButton)
            folder.btnOpenFolderClicked();
        else if (part != TilePart::None)
            folder.onBtnProductCellClick();
        return;
    }
    CustomLibraryCell tile(model, row);
    switch (part) {
    case TilePart::DownloadButton:
        tile.btnProductDownloadArchivePressed();
        break;
    case TilePart::UpdateButton:
        tile.btnContentUpdatePressed();
        break;
    case TilePart::InfoButton:
        tile.btnProductInfoPressed();
        break;
    case TilePart::ExternalButton:
        tile.btnExternalResourcePressed();
        break;
    case TilePart::LaunchButton:
        tile.btnLaunchContentPressed();
        break;
    case TilePart::None:
        break;
    // The tile itself, its picture, title and other drawn parts count as one click area.
    default:
        tile.btnProductCellClicked();
        break;
    }
}

void connectTileActions(LibraryGridView *grid)
{
    // A weak pointer, so that a call after the grid is gone does nothing. The model is fetched on
    // each call, so a replaced model is picked up.
    QPointer<LibraryGridView> guard(grid);
    QObject::connect(grid->tileDelegate(), &LibraryTileDelegate::partClicked, grid,
                     [guard](const QModelIndex &index, TilePart part) {
                         if (guard)
                             tilePartClicked(guard->gridModel(), index.row(), part);
                     });
    // A button chosen from the tile's menu does what a click on it does.
    QObject::connect(grid, &LibraryGridView::tileButtonChosen, grid, [guard](const QModelIndex &index, TilePart part) {
        if (guard)
            tilePartClicked(guard->gridModel(), index.row(), part);
    });
    // From the keyboard a tile does what a click on its picture does.
    QObject::connect(grid, &LibraryGridView::tileActivated, grid, [guard](const QModelIndex &index) {
        if (guard)
            tilePartClicked(guard->gridModel(), index.row(), TilePart::Thumbnail);
    });
}
