#pragma once

#include "productdb/DatabaseConnect.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class URLSession;

// The bookshelf's state: the signed-in user's shelf product records and id
// list, the shelf's sort, display mode, resource tab and open folder, the
// bookkeeping of downloads, unpacking and reader themes, and the launch
// state of the open product; and the shelf's operations on them (records
// from the catalogue and from the product database, the shelf refresh).
//
// One instance at a time, made only through singletonInstance() (it hands
// itself to queued work). It is released at sign-out and made again, empty,
// on next use; work still queued for the old instance keeps it alive and
// changes only it, so nothing of the previous user reaches the new shelf.
//
// Every member is guarded by the instance's mutex: getters return copies
// (cheap, Qt's containers are shared), and update…() applies a change under
// the lock, so the change must not call back into the manager. The shelf's
// containers are changed on the main thread only: an update or a container
// setter called on another thread is queued onto the main queue and applied
// there, in call order.
class BookshelfManager : public std::enable_shared_from_this<BookshelfManager>
{
public:
    // Resource type when the tenant enables no resource tab (all bits set).
    static constexpr quint64 NoResourceType = ~quint64(0);

    static std::shared_ptr<BookshelfManager> singletonInstance();
    // The next singletonInstance() makes a new, empty holder.
    static void releaseSingletonInstance();

    BookshelfManager() = default;
    BookshelfManager(const BookshelfManager &) = delete;
    BookshelfManager &operator=(const BookshelfManager &) = delete;

    // ---- shelf content ----
    // product id → shelf product record
    QVariantMap bookShelfProductsData() const;
    void setBookShelfProductsData(const QVariantMap &records);
    void updateBookShelfProductsData(std::function<void(QVariantMap &)> change);
    // One record, or an empty map.
    QVariantMap productRecord(const QString &productID) const;
    // Whether the shelf holds a record of the product, without copying it.
    bool hasProductRecord(const QString &productID) const;
    // The header's assessment option for users who are not students: only an
    // individual user (type 5) whose shelf holds an "assessment" product.
    bool shouldShowAssesmentIconToTeacherTypeUser() const;
    QStringList bookShelfProductIDList() const;
    void setBookShelfProductIDList(const QStringList &ids);
    void updateBookShelfProductIDList(std::function<void(QStringList &)> change);
    // product id → {"gridImage", "listImage"} of the tiles on display
    QVariantMap dicDataOnDisplay() const;
    void setDicDataOnDisplay(const QVariantMap &value);
    void updateDicDataOnDisplay(std::function<void(QVariantMap &)> change);
    // Moves on with every change of dicDataOnDisplay, so a reader can tell
    // whether what it derived from a copy still holds.
    quint64 dicDataOnDisplayVersion() const;

    // ---- shelf view settings ----
    QString bookShelfDataDefaultSortType() const;
    void setBookShelfDataDefaultSortType(const QString &value);
    QString bookShelfDataDisplayMode() const;
    void setBookShelfDataDisplayMode(const QString &value);
    quint64 selectedResourceType() const;
    void setSelectedResourceType(const quint64 &value);
    QString currentFolderParentId() const;
    void setCurrentFolderParentId(const QString &value);
    // What the product database's bookshelf query reads.
    BookshelfQueryState queryState() const;

    // ---- download and unpacking bookkeeping ----
    QStringList arrBooksDownloading() const;
    void setArrBooksDownloading(const QStringList &value);
    void updateArrBooksDownloading(std::function<void(QStringList &)> change);
    QVariantMap dicProductDownloadCounter() const;
    void setDicProductDownloadCounter(const QVariantMap &value);
    void updateDicProductDownloadCounter(std::function<void(QVariantMap &)> change);
    QVariantMap dicTotalSizeOfDownloadingProduct() const;
    void setDicTotalSizeOfDownloadingProduct(const QVariantMap &value);
    void updateDicTotalSizeOfDownloadingProduct(std::function<void(QVariantMap &)> change);
    QVariantMap dicPreprocessingMessage() const;
    void setDicPreprocessingMessage(const QVariantMap &value);
    void updateDicPreprocessingMessage(std::function<void(QVariantMap &)> change);
    QStringList arrArchiveEBooks() const;
    void setArrArchiveEBooks(const QStringList &value);
    void updateArrArchiveEBooks(std::function<void(QStringList &)> change);
    QStringList arrReaderThemesDownloading() const;
    void setArrReaderThemesDownloading(const QStringList &value);
    void updateArrReaderThemesDownloading(std::function<void(QStringList &)> change);
    QVariantMap readerThemeData() const;
    void setReaderThemeData(const QVariantMap &value);
    void updateReaderThemeData(std::function<void(QVariantMap &)> change);
    QStringList arrProductsBeingPreprocessed() const;
    void setArrProductsBeingPreprocessed(const QStringList &value);
    quint64 primaryPreProcessingSessionID() const { return m_primaryPreProcessingSessionID; }
    void setPrimaryPreProcessingSessionID(quint64 value) { m_primaryPreProcessingSessionID = value; }
    quint64 secondryPreProcessingSessionID() const { return m_secondryPreProcessingSessionID; }
    void setSecondryPreProcessingSessionID(quint64 value) { m_secondryPreProcessingSessionID = value; }

    // ---- launch state ----
    // A product type the desktop's document viewer opens: "excel", "word",
    // "doc", "docx", "ppt", "pptx", "xls", "xlsx" or "pdf", in any case.
    static bool isDocumentType(const QString &productType);
    QString LaunchBookID() const;
    void setLaunchBookID(const QString &value);
    QString LaunchBookTitle() const;
    void setLaunchBookTitle(const QString &value);
    QString launchedProductType() const;
    void setLaunchedProductType(const QString &value);
    QString launchedProductPath() const;
    void setLaunchedProductPath(const QString &value);
    bool isProductLaunchInProgress() const { return m_isProductLaunchInProgress; }
    void setIsProductLaunchInProgress(bool value) { m_isProductLaunchInProgress = value; }
    bool isBookBeingLaunched() const { return m_isBookBeingLaunched; }
    void setIsBookBeingLaunched(bool value) { m_isBookBeingLaunched = value; }
    QVariantMap dicInternalLinkingInfo() const;
    void setDicInternalLinkingInfo(const QVariantMap &value);
    QVariantMap dicKRTData() const;
    void setDicKRTData(const QVariantMap &value);

    // Empties the four texts of the launch state; the launch-in-progress
    // flag keeps its value.
    void cleanLaunchProductID();

    // The shared session of the small JSON requests (product metadata,
    // annotation download, player refresh), made on first read. Its
    // handlers run on the main thread; its running tasks can be listed
    // and cancelled.
    std::shared_ptr<URLSession> httpSessionManager();

    // ---- holder operations ----
    // The unpacking wrapper's error report: logged, nothing else.
    void ErrorMessage(const QString &message);
    // The first enabled sort switch of the tenant: title, most recent,
    // reading level, product order; title when none is on.
    void configureDefaultSortTypeForMultiTenant();
    // Class (0), teacher (1) or my resources (2), the first enabled tab;
    // NoResourceType when none is on.
    void configureDefaultResourceTypeForMultiTenant();
    // The library header's sync animation, with the library on top (main
    // thread); otherwise false / nothing.
    bool isSyncViewAnimating() const;
    void startSyncViewAnimation();
    void stopSyncViewAnimation();

    // ---- shelf product records from the catalogue ----
    // Builds the record of the first item whose id text is `productID`; the
    // record reaches the shelf on the main queue, the product row, filter
    // rows and the "All Books" entry the product database on its queue, and
    // the library is asked to reload. A record already on the shelf keeps
    // everything but its thumbnailVersion. Any thread.
    void setProductsData(const QVariantList &items, const QString &productID);
    void setBookShelfProductsDataWithValue(const QVariantMap &item, const QString &productID);
    // filter list [{"name", "range"}] → {name: [values]}
    static QVariantMap prepareProductFilterListDataForDBWithValue(const QVariantList &filterList, const QString &productID = QString());
    // "?productid=…&devicetype=mac&uuid=…&tenant=…&appid=…&version=2.0",
    // each value percent-encoded.
    QString prepareDownloadURLForProduct(const QString &productID) const;

    // ---- refresh of a known product ----
    // Queues on the product-database queue the refresh of the first item
    // whose id text is `productID`: the row's server columns are rewritten
    // (its download state stays), the record is rebuilt from the row, and
    // the library is asked to reload.
    void updateProductsData(const QVariantList &items, const QString &productID);
    // The same for every item of the list, in one task of that queue.
    void updateProductsData(const QVariantList &items);
    // The same on the calling thread.
    void updateProduct(const QString &productID, const QVariantMap &item);
    void updateBookShelfProductsDataWithValue(const QVariantMap &item, const QString &productID);

    // ---- records from the product database ----
    // Reads the row on the calling thread, stores the record on the main queue.
    void getProductsDataFromDBForProduct(const QString &productID);
    // Restored session: id list from the assigned ids, every record, then
    // the stage-1 message of products downloaded but not unpacked.
    void getProductsDataFromDBForSkipLogin();
    // Assigned ids that have a product row, without duplicates.
    QStringList getProductIdList() const;
    // Products whose details the catalogue could not bring this time: each
    // one the product database holds keeps its shelf record, made from its
    // row (download state included) when the shelf lacks one. Reads on the
    // calling thread; the records reach the shelf on the main queue. Answers
    // how many the database held.
    qsizetype keepStoredProducts(const QStringList &productIDs);

    // ---- shelf refresh ----
    // Main thread: the displayed ids are taken at once.
    void updateBookshelf();
    // Any thread: the ids are taken on the main queue. A reload asked for
    // while one is still waiting there is served by the waiting one.
    void reloadBookshelf();
    void forceReloadBookshelf();
    void reloadCollectionView();
    // Main thread.
    void reloadBookshelfForTheme(const QString &readerThemeID);
    void reloadBookshelfForProducts(const QStringList &productIDs);

    // ---- preprocessing messages and download counter ----
    void setPreprocessMessagesOnAppLaunch();
    // Any thread; applied on the main queue.
    void showPreprocessingMessage(const QString &message, const QString &productID, bool shouldAnimate);
    void updateProductDownloadCounter(const QString &productID);
    void removeProductDownloadCounter(const QString &productID);

    // ---- the download pipeline's cancel operations ----
    // The download pipeline installs them; until then a cancel only takes
    // the id off its running list.
    struct DownloadControl
    {
        std::function<void(BookshelfManager &, const QString &productID, const QString &cancelType)> cancelDownloadZipFile;
        std::function<void(BookshelfManager &, const QString &readerThemeID)> cancelDownloadReaderThemeZipFile;
    };
    static void setDownloadControl(DownloadControl control);
    void cancelDownloadZipFile(const QString &productID, const QString &cancelType);
    void cancelDownloadReaderThemeZipFile(const QString &readerThemeID);

    // ---- sign-out (the store's sign-out steps, main thread) ----
    // Cancels the running product downloads ("MANUAL") and theme downloads.
    static void cancelPreviousUserDownloads();
    // Empties the shelf records and the preprocessing messages.
    static void clearPreviousUserShelf();

private:
    enum class ReloadKind { Plain, Reapplying, Forced };
    // `done` runs on the main thread once the screen on top has the list.
    void refresh(ReloadKind kind, std::function<void()> done = {});
    // The shelf's products that are still assigned to the user, in id order,
    // with their look-up table.
    std::shared_ptr<const ShelfIdTable> shownProductIds();
    void queueRefresh(ReloadKind kind);
    void startQueuedRefresh(ReloadKind kind);
    void storeRecordOnMain(const QVariantMap &record, const QString &productID);
    void tellLibraryOfNewIcons();
    void sendNewIconsNotice();
    struct PendingProductWrite
    {
        QVariant snapshot; // the record as the shelf holds it
        QVariantList filterList;
        QVariantMap collectionEntry;
        QString productID;
    };
    // Bounds how long one catalogue write holds the database's write lock.
    static constexpr qsizetype MaximumProductsPerWrite = 500;
    // How long the write or refresh of a product waits for others to join it.
    static constexpr std::chrono::milliseconds NewProductWriteWindow{150};
    void queueNewProductWrite(PendingProductWrite write);
    // Database queue: the queued refreshes of known products, in the order
    // they came; thousands arrive one picture at a time, and each would be
    // a task of its own.
    void refreshQueuedProducts();
    // Database queue: the refreshes of catalogue items, a few hundred to a
    // read of the database and a store on the shelf.
    void refreshItems(QVariantList items);
    // The refresh of a known product as the product database takes it.
    DatabaseConnect::ProductRefresh prepareRefresh(QVariantMap item, const QString &productID) const;
    // Runs the refreshes; the records they make are put in `records` (the
    // shelf's record lacking, or the row changed).
    void refreshRecords(QList<DatabaseConnect::ProductRefresh> refreshes, QVariantMap &records);
    // Stores the records on the main queue, over any of the same ids.
    void storeRefreshedRecords(const QVariantMap &records);
    // Database queue: the queued new products' rows, filter rows and
    // "All Books" entries.
    void writeNewProducts();
    // Waits a moment for more products to join the queued writes, or the
    // queued refreshes.
    enum class Pending { Writes, Refreshes };
    void waitForMore(Pending kind);
    // Main thread: products whose rows could not be written leave the shelf
    // and their pictures go, so the next catalogue run takes them as new;
    // the user is told that the disk is full or cannot be written.
    void removeFailedProducts(const QStringList &productIDs);
    // Stores the record of a product row (none when the row is empty) on the
    // main queue.
    void shelveRow(const QVariantMap &row, const QString &productID);
    // Runs `apply` under the lock on the main thread (now, or queued).
    void mutateOnMain(std::function<void()> apply);

    mutable std::mutex m_mutex;
    QVariantMap m_bookShelfProductsData;
    QStringList m_bookShelfProductIDList;
    QVariantMap m_dicDataOnDisplay;
    quint64 m_dicDataOnDisplayVersion = 0; // under m_mutex
    quint64 m_bookShelfProductsDataVersion = 0; // under m_mutex
    // The last shown ids with what they were made of: a keystroke's refresh
    // does not intersect 50,000 records with the assigned list again.
    struct ShownIds
    {
        quint64 recordsVersion = 0;
        QStringList assigned;
        std::shared_ptr<const ShelfIdTable> shown;
        std::shared_ptr<const ShelfIdTable> assignedTable; // of `assigned`
    };
    std::optional<ShownIds> m_shownIds; // under m_mutex
    QString m_bookShelfDataDefaultSortType;
    QString m_bookShelfDataDisplayMode;
    quint64 m_selectedResourceType = 0;
    QString m_currentFolderParentId;
    QStringList m_arrBooksDownloading;
    QVariantMap m_dicProductDownloadCounter;
    QVariantMap m_dicTotalSizeOfDownloadingProduct;
    QVariantMap m_dicPreprocessingMessage;
    QStringList m_arrArchiveEBooks;
    QStringList m_arrReaderThemesDownloading;
    QVariantMap m_readerThemeData;
    QStringList m_arrProductsBeingPreprocessed;
    std::atomic<quint64> m_primaryPreProcessingSessionID{0};
    std::atomic<quint64> m_secondryPreProcessingSessionID{0};
    QString m_LaunchBookID;
    QString m_LaunchBookTitle;
    QString m_launchedProductType;
    QString m_launchedProductPath;
    std::atomic<bool> m_isProductLaunchInProgress{false};
    std::atomic<bool> m_isBookBeingLaunched{false};
    QVariantMap m_dicInternalLinkingInfo;
    QVariantMap m_dicKRTData;
    std::shared_ptr<URLSession> m_httpSessionManager;
    std::mutex m_pendingWriteMutex;
    QList<PendingProductWrite> m_pendingWrites; // new products not yet written
    std::chrono::steady_clock::time_point m_firstPendingWriteAt;
    std::condition_variable m_pendingWritesFull;
    QVariantList m_pendingRefreshes; // items of known products, under m_pendingWriteMutex
    std::chrono::steady_clock::time_point m_firstPendingRefreshAt;
    // A queued reload waits (set from any thread) until the one of its kind
    // that runs (main thread only) has handed its list over.
    std::atomic<bool> m_reloadWaiting{false};
    std::atomic<bool> m_forceReloadWaiting{false};
    bool m_reloadRunning = false;
    bool m_forceReloadRunning = false;
    bool m_failedWriteAlertOpen = false; // main thread only
    std::atomic<int> m_newIconsRequests{0}; // asked for since the waiting notice was sent
};
