#pragma once

#include "library/GridPopulation.h"
#include "library/GridScreen.h"
#include "shelf/GridImage.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"

#include <QStringList>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;

// The folder browser: the products (and sub-folders) of one shelf folder as
// the library's tiles, under a header bar with the folder's title and a
// logo button that leads back. The folder is the shelf's current folder
// when the browser first comes on screen; it names that folder again each
// time it comes back on top, so that a closed browser above it leaves no
// other folder behind. The shelf reaches it as the folder browser screen,
// the tiles as a grid screen. Main thread.
class BrowseFilesViewController : public ViewController, public FolderBrowserScreen, public GridScreen
{
    Q_OBJECT

public:
    explicit BrowseFilesViewController(QWidget *parent = nullptr);
    ~BrowseFilesViewController() override;

    // ---- outlets (made by addInterfaceContent) ----
    QFrame *boxLibraryHeader = nullptr;
    QPushButton *btnBackTavrixLogo = nullptr;
    QLabel *labelLibraryHeaderTitle = nullptr;
    QFrame *boxLibraryContent = nullptr;
    QLabel *labelNoContentAvailable = nullptr;
    // The grid; it is its own scroll view.
    LibraryGridView *libraryCollectionView = nullptr;
    LibraryGridView *libraryScrollView() const { return libraryCollectionView; }

    void viewDidLoad() override;
    void viewWillAppear() override;
    void addInterfaceContent();
    void themeConfigurations();

    // The folder shown (set on the first appearance).
    QString folderID() const { return m_folderID; }
    bool isViewDidLoadInvoked() const { return m_isViewDidLoadInvoked; }

    QList<GridImage> arrGridViewData() const;
    int numberOfItems() const override;
    // Shows (true) the empty-folder message in place of the grid, one main
    // queue turn later.
    void displayContentMessage(bool show);
    // Leaves the stack and tells the screen below that it is on top again.
    void btnBackTavrixLogoClicked();
    // Escape goes back to the library, as the logo does.
    bool escapeKeyPressed() override;

    // ---- FolderBrowserScreen ----
    // Reads the ids' images off the main thread and shows the list as soon
    // as it is read; the flag changes nothing.
    void populateViewWithProducts(const QStringList &productIDs, bool forceReload) override;
    void reloadCollectionView() override;
    void updateProgressBar(float progress, const QString &productID) override;
    void hideBookDownloadingProgressAndArchive(const QString &productID) override;
    void updateBookShelfOnDownloadOfProduct(const QString &productID) override;
    QStringList arrProductList() const override;
    void updateCellAtIndexPath(int index, const QString &productID) override;

    // ---- GridScreen ----
    ViewController *gridController() override { return this; }
    LibraryGridView *gridView() const override { return libraryCollectionView; }
    void manageSelectionOfCellWithProductId(const QString &productID, qint64 index) override;
    void launchProductWithId(const QString &productID) override;
    void prepareForSegue(StoryboardSegue *segue, QObject *sender) override;

    // Blocks until queued populations have been read (tests, benchmarks).
    void waitForPopulations() { m_populationQueue.waitUntilIdle(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    bool m_isViewDidLoadInvoked = false;
    QString m_folderID;
    quint64 m_populationGeneration = 0;
    quint64 m_shownGeneration = 0;
    // The handles the worker looked up, for its next population.
    std::shared_ptr<GridPopulation::Cache> m_populationCache = std::make_shared<GridPopulation::Cache>();
    DispatchQueue m_populationQueue{QStringLiteral("com.Kestovine.FolderPopulationQueue")};
};
