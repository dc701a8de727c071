/*
 * Runs the screen that shows one shelf folder as a grid of tiles. Loading the view builds the
 * header, the grid and the empty-folder label; the first appearance then takes the folder from
 * BookshelfManager and asks the shelf to update. Product lists come in through
 * populateViewWithProducts, are read on a worker queue and return to the main queue, where they
 * fill the grid's model and choose between grid and label. Tile picks go on to ProductSelection.
 * Queued work holds the browser through a QPointer, since it can be gone before that work runs.
 */
#include "library/BrowseFilesViewController.h"
#include "ui/PlainText.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "library/GridPopulation.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/ProductSelection.h"
#include "library/TileState.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kHeaderHeight = 70;

// The folder browser's tile: the library's, without preprocessing messages.
TileLook browserLook(const QString &productID)
{
    TileContext context = TileContext::current(productID);
    // Set on this call's own context object, before tileStateFor reads it.
    context.folderBrowser = true;
    return tileStateFor(BookshelfManager::singletonInstance()->productRecord(productID), context);
}

} // namespace

BrowseFilesViewController::BrowseFilesViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("BrowseFilesViewController"));
}

BrowseFilesViewController::~BrowseFilesViewController() = default;

void BrowseFilesViewController::viewDidLoad()
{
    // Presented before its content exists. Qt leaves children added to a visible widget hidden,
    // which is why addInterfaceContent ends by showing them itself.
    Utility::presentViewController(this);
    addInterfaceContent();
}

void BrowseFilesViewController::addInterfaceContent()
{
    setAutoFillBackground(true);
    boxLibraryHeader = new QFrame(this);
    boxLibraryHeader->setObjectName(QStringLiteral("boxLibraryHeader"));
    btnBackTavrixLogo = new QPushButton(boxLibraryHeader);
    btnBackTavrixLogo->setObjectName(QStringLiteral("btnBackTavrixLogo"));
    btnBackTavrixLogo->setFlat(true);
    btnBackTavrixLogo->setCursor(Qt::PointingHandCursor);
    btnBackTavrixLogo->setToolTip(CustomLocalizedString(QStringLiteral("ID_LABEL_BACK_TO_LIBRARY")));
    btnBackTavrixLogo->setAccessibleName(btnBackTavrixLogo->toolTip());
    connect(btnBackTavrixLogo, &QPushButton::clicked, this, &BrowseFilesViewController::btnBackTavrixLogoClicked);
    labelLibraryHeaderTitle = PlainText::keepPlain(new QLabel(boxLibraryHeader));
    labelLibraryHeaderTitle->setObjectName(QStringLiteral("labelLibraryHeaderTitle"));
    labelLibraryHeaderTitle->setAlignment(Qt::AlignCenter);

    boxLibraryContent = new QFrame(this);
    boxLibraryContent->setObjectName(QStringLiteral("boxLibraryContent"));
    libraryCollectionView = new LibraryGridView(boxLibraryContent);
    libraryCollectionView->setObjectName(QStringLiteral("libraryCollectionView"));
    libraryCollectionView->gridModel()->setLookProvider(&browserLook);
    connectTileActions(libraryCollectionView);
    labelNoContentAvailable = new QLabel(boxLibraryContent);
    labelNoContentAvailable->setObjectName(QStringLiteral("labelNoContentAvailable"));
    labelNoContentAvailable->setAlignment(Qt::AlignCenter);
    labelNoContentAvailable->setWordWrap(true);
    // hide() also sets WA_WState_ExplicitShowHide, so the loop at the end passes this label over
    // and it stays hidden until displayContentMessage(true) has run.
    labelNoContentAvailable->hide();
    labelNoContentAvailable->setText(CustomLocalizedString(QStringLiteral("ID_NO_CONTENT")));

    const QPixmap logo = Custom::imageNamed(QStringLiteral("header_logo.png"));
    btnBackTavrixLogo->setIcon(QIcon(logo));
    // The pixmap's size is in device pixels and the icon's in logical ones: 320 x 88 at a ratio of
    // 2 gives 160 x 44. A missing image leaves an invalid size.
    btnBackTavrixLogo->setIconSize(logo.isNull() ? QSize() : logo.size() / logo.devicePixelRatio());

    themeConfigurations();
    layoutViews();
    // The view may be built while its window is already on screen.
    for (QWidget *child : findChildren<QWidget *>()) {
        // Never a window among them (a combo box's list): shown, it
        // would be an open popup that takes the next click.
        if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    }
}

void BrowseFilesViewController::themeConfigurations()
{
    // The "#" selector keeps the style on this frame; a bare declaration would also reach the
    // button and the title inside it.
    boxLibraryHeader->setStyleSheet(QStringLiteral("#boxLibraryHeader { background: rgb(245, 245, 245); border: none; }"));
    labelLibraryHeaderTitle->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 17));
    QPalette title = labelLibraryHeaderTitle->palette();
    title.setColor(QPalette::WindowText, QColor::fromRgbF(65 / 255.0f, 122 / 255.0f, 153 / 255.0f, 1.0f));
    labelLibraryHeaderTitle->setPalette(title);
    boxLibraryContent->setStyleSheet(QStringLiteral("#boxLibraryContent { background: white; }"));
    labelNoContentAvailable->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    auto *opacity = new QGraphicsOpacityEffect(labelNoContentAvailable);
    opacity->setOpacity(0.6);
    // The label takes ownership of the effect, so it must not be shared with another widget or
    // deleted here.
    labelNoContentAvailable->setGraphicsEffect(opacity);
}

void BrowseFilesViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // A resize can arrive before addInterfaceContent has made the widgets, and layoutViews uses
    // them unchecked. No size is lost, as addInterfaceContent lays them out itself.
    if (boxLibraryHeader)
        layoutViews();
}

void BrowseFilesViewController::layoutViews()
{
    const int w = width();
    boxLibraryHeader->setGeometry(0, 0, w, kHeaderHeight);
    // 44 high in a bar of 70 puts the top at 13. The button covers x from 16 to 175, so the
    // title's margin below is 175 + 16 = 191.
    btnBackTavrixLogo->setGeometry(16, (kHeaderHeight - 44) / 2, 160, 44);
    // The title centred in the bar, clear of the logo.
    const int side = btnBackTavrixLogo->geometry().right() + 16;
    // The same margin on both sides keeps the title centred in the whole bar. At a width of 1000
    // it gets 1000 - 382 = 618; below 382 the width is held at 0 instead of going negative.
    labelLibraryHeaderTitle->setGeometry(side, 0, qMax(0, w - 2 * side), kHeaderHeight);
    boxLibraryContent->setGeometry(0, kHeaderHeight, w, qMax(0, height() - kHeaderHeight));
    // Grid and label lie over each other in the box's own coordinates; displayContentMessage shows
    // one and hides the other.
    libraryCollectionView->setGeometry(boxLibraryContent->rect());
    labelNoContentAvailable->setGeometry(boxLibraryContent->rect().adjusted(40, 0, -40, 0));
}

void BrowseFilesViewController::viewWillAppear()
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    if (!m_isViewDidLoadInvoked) {
        // Set once and not cleared here, so the folder, title and accessible name are read on the
        // first appearance only. Later appearances take the path below.
        m_isViewDidLoadInvoked = true;
        m_folderID = shelf->currentFolderParentId();
        const QVariantMap folder = shelf->productRecord(m_folderID);
        labelLibraryHeaderTitle->setText(isStringValid(folder.value(QStringLiteral("title")))
                                             ? folder.value(QStringLiteral("title")).toString()
                                             : QString());
        // A folder without a valid title still gets a spoken name, the general one for folders.
        libraryCollectionView->setAccessibleName(labelLibraryHeaderTitle->text().isEmpty()
                                                     ? CustomLocalizedString(QStringLiteral("ID_A11Y_TILE_FOLDER"))
                                                     : labelLibraryHeaderTitle->text());
        shelf->updateBookshelf();
        return;
    }
    // Back on top: a browser closed above may have named its own folder.
    shelf->setCurrentFolderParentId(m_folderID);
    reloadCollectionView();
}

bool BrowseFilesViewController::escapeKeyPressed()
{
    btnBackTavrixLogoClicked();
    return true;
}

void BrowseFilesViewController::btnBackTavrixLogoClicked()
{
    // Dismissed first, so that the stack's last entry read below is the screen that comes back on
    // top. If that is another folder browser, its viewWillAppear makes its own folder current
    // again. The stack may be empty, and last() must not be called then.
    Utility::dismissViewController(this);
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->viewWillAppear();
}

// ---- the grid's list ----

QStringList BrowseFilesViewController::arrProductList() const
{
    // Ids come in the grid's order; before the view is built the list is empty.
    QStringList ids;
    if (libraryCollectionView) {
        for (const LibraryGridModel::Entry &entry : libraryCollectionView->gridModel()->entries())
            ids << entry.productID;
    }
    return ids;
}

QList<GridImage> BrowseFilesViewController::arrGridViewData() const
{
    QList<GridImage> images;
    if (libraryCollectionView) {
        for (const LibraryGridModel::Entry &entry : libraryCollectionView->gridModel()->entries())
            images << entry.image;
    }
    return images;
}

int BrowseFilesViewController::numberOfItems() const
{
    return libraryCollectionView ? libraryCollectionView->gridModel()->rowCount() : 0;
}

void BrowseFilesViewController::populateViewWithProducts(const QStringList &productIDs, bool)
{
    // The block that comes back to the main queue uses the grid without a null check, so the view
    // must exist before anything is queued.
    loadViewIfNeeded();
    // The files are read on the browser's worker; a newer list is never
    // replaced by an older one that finished later.
    const quint64 generation = ++m_populationGeneration;
    // Taken here, before queuing, so the worker builds from this input and not from the browser.
    // The cache is captured as a shared pointer and so outlives a browser that closes meanwhile.
    const GridPopulation::Input input = GridPopulation::snapshot(productIDs);
    QPointer<BrowseFilesViewController> guard(this);
    m_populationQueue.async([guard, input, generation, cache = m_populationCache] {
        const GridPopulation::Result result = GridPopulation::build(input, cache.get());
        DispatchQueue::main().async([guard, result, generation, cache] {
            // Done before the checks below, so a result that is too late to be shown, or whose
            // browser is gone, still passes its handles to the cache.
            GridPopulation::storeOnDisplay(result, cache.get());
            // Example: if list 5 is shown before list 4 is ready, the shown generation is 5 and
            // list 4 is dropped. If 4 is ready first it is shown, and 5 replaces it later.
            if (!guard || generation <= guard->m_shownGeneration)
                return;
            guard->m_shownGeneration = generation;
            guard->libraryCollectionView->gridModel()->setEntries(result.entries, result.rows);
            guard->displayContentMessage(result.entries.isEmpty());
        });
    });
}

void BrowseFilesViewController::displayContentMessage(bool show)
{
    QPointer<BrowseFilesViewController> guard(this);
    DispatchQueue::main().async([guard, show] {
        if (!guard)
            return;
        guard->labelNoContentAvailable->setVisible(show);
        guard->libraryCollectionView->setVisible(!show);
    });
}

void BrowseFilesViewController::reloadCollectionView()
{
    if (libraryCollectionView)
        libraryCollectionView->gridModel()->reload();
}

// ---- downloads shown on the tiles ----

void BrowseFilesViewController::updateProgressBar(float progress, const QString &productID)
{
    if (libraryCollectionView)
        libraryCollectionView->updateProgressBar(progress, productID);
}

void BrowseFilesViewController::hideBookDownloadingProgressAndArchive(const QString &productID)
{
    if (libraryCollectionView)
        libraryCollectionView->hideBookDownloadingProgressAndArchive(productID);
}

void BrowseFilesViewController::updateBookShelfOnDownloadOfProduct(const QString &productID)
{
    QPointer<BrowseFilesViewController> guard(this);
    DispatchQueue::main().async([guard, productID] {
        if (!guard)
            return;
        // The controls are reset before the reload, and the spinner follows only after both.
        guard->hideBookDownloadingProgressAndArchive(productID);
        guard->reloadCollectionView();
        // Products whose record carries folder information are ready as
        // downloaded; the others show the unpacking spinner.
        if (!BookshelfManager::singletonInstance()->productRecord(productID).value(QStringLiteral("folder")).toString().isEmpty())
            return;
        // A turn after the reload, because a look changed through a tile is kept only until the
        // grid is next reset. The browser can go away between the turns, so the guard is tested
        // again.
        DispatchQueue::main().async([guard, productID] {
            if (!guard)
                return;
            // There is no tile for a product whose row is not on screen; no spinner is started
            // then.
            if (std::optional<CustomLibraryCell> tile = guard->libraryCollectionView->tileForProduct(productID))
                tile->removeMaskImage();
        });
    });
}

void BrowseFilesViewController::updateCellAtIndexPath(int index, const QString &productID)
{
    // With no tile on screen, a handle without a model stands in. It changes no look, but the
    // download decision still runs, since it works from productID.
    libraryCollectionView->itemAtIndex(index).value_or(CustomLibraryCell(nullptr, index)).updateCellAtIndexPath(index, productID);
}

// ---- picks ----

void BrowseFilesViewController::manageSelectionOfCellWithProductId(const QString &productID, qint64)
{
    // The index is ignored; the pick is decided from this screen and the product id.
    ProductSelection::manageSelection(this, productID);
}

void BrowseFilesViewController::launchProductWithId(const QString &productID)
{
    ProductSelection::launchProductWithId(productID);
}

void BrowseFilesViewController::prepareForSegue(StoryboardSegue *segue, QObject *)
{
    ProductSelection::prepareContentWindow(segue, QStringLiteral("BrowseProductsToMiscProductLaunchIdentifier"));
}
