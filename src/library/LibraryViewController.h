#pragma once

#include "library/CustomLibraryCell.h"
#include "library/GridPopulation.h"
#include "library/GridScreen.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryHeader.h"
#include "library/filters/FilterDelegates.h"
#include "shelf/GridImage.h"
#include "shelf/ShelfScreens.h"
#include "signin/SignInScreens.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class FilterViewController;
class LibraryGridView;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The library window: header bar, sub-header with title, search, sort and
// filter controls, the resource tabs, and the grid of product and folder
// tiles with its no-content message. The shelf reaches it as the library
// screen; the sign-in chain as the library's feature screen.
//
// Its work is split by concern: set-up and look (LibraryViewController.cpp),
// feature switches and tabs (LibraryFeatures.cpp), the grid's population
// (LibraryPopulation.cpp), the in-place tile updates
// (LibraryTileUpdates.cpp), what a pick of a product or folder opens
// (LibrarySelection.cpp) and the sort, search, filter and tab controls
// (LibraryFilterControls.cpp). Main thread.
class LibraryViewController : public ViewController,
                              public LibraryScreen,
                              public GridScreen,
                              public LibraryFeatureScreen,
                              public FilterMenuViewControllerDelegate,
                              public FilterScrollerViewDelegate
{
    Q_OBJECT

public:
    // The grid's swap follows each population after this delay.
    static constexpr int SwapDelayMs = 200;
    // The tab look follows the feature switches after this delay.
    static constexpr int TabLookDelayMs = 100;

    explicit LibraryViewController(QWidget *parent = nullptr);
    ~LibraryViewController() override;

    // ---- outlets (made by addInterfaceContent) ----
    QFrame *boxLibraryHeader = nullptr;
    LibraryHeader *headerBar = nullptr;
    QPushButton *btnTavrixLogo = nullptr;
    QFrame *boxLibrarySubHeader = nullptr;
    QLabel *labelLibraryHeaderTitle = nullptr;
    QFrame *searchBox = nullptr;
    QLineEdit *searchFieldLibraryProducts = nullptr;
    QLabel *labelSortByProducts = nullptr;
    QComboBox *btnSortOptionsLibraryProducts = nullptr;
    QPushButton *btnFilterProducts = nullptr;
    QFrame *boxContentOptions = nullptr;
    QFrame *viewResourceType = nullptr;
    QPushButton *btnClassResources = nullptr;
    QPushButton *btnSharedResources = nullptr;
    QFrame *boxLibraryContent = nullptr;
    QLabel *labelNoContentAvailable = nullptr;
    // The grid; it is its own scroll view.
    LibraryGridView *libraryCollectionView = nullptr;
    LibraryGridView *libraryScrollView() const { return libraryCollectionView; }
    // The applied-filter strip, once made (none counts as zero high).
    QPointer<QWidget> filtersScrollView;
    // The filter panel while it is open.
    QPointer<FilterViewController> filterViewController;
    static constexpr int FilterPanelWidth = 320;

    // ---- set-up and look ----
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void addInterfaceContent();
    void themeConfigurations();

    // ---- feature switches and tabs ----
    void featureConfigurations();
    void manageSelectionDeselectionstateofResourceType();
    void reloadViewsOnFeatureUpdate() override;
    // Shows (true) or hides the no-content message, on the main queue; it
    // stays hidden while a library resync runs. Any thread.
    void displayContentMessage(bool show);
    bool isViewDidLoadInvoked() const { return m_isViewDidLoadInvoked; }
    bool isHeaderUpdated() const { return m_isHeaderUpdated; }

    // ---- the grid's displayed list ----
    LibraryGridModel *gridModel() const;
    QStringList arrProductList() const override;
    QList<GridImage> arrGridViewData() const;
    int numberOfItems() const override;
    QSize sizeForItem() const;
    // The tile of a row on screen; none for a row scrolled away or out of
    // range, or of the other kind.
    std::optional<CustomLibraryCell> itemAtIndex(int row) const;
    std::optional<CustomLibraryFolderCell> folderItemAtIndex(int row) const;

    // ---- LibraryScreen ----
    ShelfHeaderView *headerView() override { return headerBar; }
    QString searchFieldText() const override;
    void newIconsAdded() override;
    // Reads the ids' images off the main thread and swaps the new list in
    // after SwapDelayMs; the flag changes nothing.
    void populateViewWithProducts(const QStringList &productIDs, bool forceReload) override;
    void reloadCollectionView() override;
    void reloadViewForTheme(const QString &readerThemeID) override;
    void updatePreprocessingMessageOnCellForProducts(const QStringList &productIDs) override;
    void updateMessageViewWithIndex(const QString &productID) override;
    void updateProgressBar(float progress, const QString &productID) override;
    void hideBookDownloadingProgressAndArchive(const QString &productID) override;
    void updateBookShelfOnDownloadOfProduct(const QString &productID) override;
    // The download decision of the tile at `index` (an index past the grid
    // reloads the bookshelf).
    void updateCellAtIndexPath(int index, const QString &productID) override;
    // Works the looks of the given products' tiles on screen out again.
    void reloadViewForProducts(const QStringList &productIDs);
    // A folder record opens in the folder browser (while "My resources"
    // are on), anything else as a pick without a tile.
    void manageProductLaunchThroughNotificationForProductId(const QString &productID) override;

    // ---- GridScreen ----
    ViewController *gridController() override { return this; }
    LibraryGridView *gridView() const override { return libraryCollectionView; }
    bool isLibraryWindow() const override { return true; }
    void endSearchEdit() override;
    void manageSelectionOfCellWithProductId(const QString &productID, qint64 index) override;
    void launchProductWithId(const QString &productID) override;
    // Hands the content window the launched product's file.
    void prepareForSegue(StoryboardSegue *segue, QObject *sender) override;

    // ---- sort, search, filters and tabs ----
    void btnSortByProductsPressed();
    void btnFilterProductsPressed() override;
    void controlTextDidChange();
    void dismissSearchBar() override;
    void updateFilters() override;
    void updateFilterScrollerView();
    void btnClassResourceTypeClicked();
    void btnSharedResourceTypeClicked();

    // Blocks until queued populations have been read (tests, benchmarks);
    // their swaps still wait for the scheduler.
    void waitForPopulations() { m_populationQueue.waitUntilIdle(); }

    // The controls Tab visits, in order: the header bar left to right, the
    // sub-header, the open filter panel, the tabs, the applied filters, the grid.
    QList<QWidget *> tabStops() const override;

    // Escape closes the open filter panel; otherwise it does nothing here.
    bool escapeKeyPressed() override;
    // The grid, when it shows tiles: where the keyboard lands when what it
    // was on is gone.
    QWidget *initialFocusWidget() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();
    void layoutSubHeader();
    void layoutContent();
    void connectFilterControls();
    void layoutFilterPanel();
    // Places the applied-filter strip below the options bar, as wide as the
    // content box.
    void layoutFilterStrip(bool optionsShown);
    // A population's first screenful, and then its whole list, off the worker.
    void firstEntriesRead(quint64 generation, const QList<LibraryGridModel::Entry> &entries);
    void allEntriesRead(quint64 generation, const QList<LibraryGridModel::Entry> &entries, const LibraryGridModel::RowIndex &rows);
    // `complete` is false for a first screenful, whose list grows later;
    // `rows` is the list's row index when made already.
    void swapGrid(quint64 generation, const QList<LibraryGridModel::Entry> &entries, bool complete,
                  const LibraryGridModel::RowIndex &rows = {});
    std::optional<CustomLibraryCell> tileForProduct(const QString &productID) const;

    bool m_isViewDidLoadInvoked = false;
    bool m_isHeaderUpdated = false;
    bool m_sortShown = true;
    quint64 m_populationGeneration = 0; // of the last population asked for
    quint64 m_swappedGeneration = 0;    // of the list on screen
    bool m_swappedComplete = true;      // or only its first screenful
    quint64 m_firstOnlyGeneration = 0;  // of the last first screenful read
    // A whole list that came in while its first screenful's swap waited.
    quint64 m_completedGeneration = 0;
    QList<LibraryGridModel::Entry> m_completedEntries;
    LibraryGridModel::RowIndex m_completedRows;
    // The handles the worker looked up, for its next population.
    std::shared_ptr<GridPopulation::Cache> m_populationCache = std::make_shared<GridPopulation::Cache>();
    // The population's worker: neither the main thread nor the product
    // database's queue.
    DispatchQueue m_populationQueue{QStringLiteral("com.Kestovine.LibraryPopulationQueue")};
};
