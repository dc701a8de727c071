// The shelf holder: creation and release, members, tenant defaults, the
// sync animation relay, preprocessing messages, and the sign-out steps.
#include "shelf/BookshelfManager.h"

#include "app/Language.h"
#include "app/TenantSettingsManager.h"
#include "server/URLSession.h"
#include "shelf/CompactRecord.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>

namespace {

// Guards the gSingleton pointer only. The state inside the holder has its own m_mutex, so looking
// up the instance does not wait for a long read or change of the shelf.
std::mutex gSingletonMutex;
std::shared_ptr<BookshelfManager> gSingleton;

Hook<void(BookshelfManager &, const QString &, const QString &)> gCancelDownloadZipFile("BookshelfManager product download cancel");
Hook<void(BookshelfManager &, const QString &)> gCancelDownloadReaderThemeZipFile("BookshelfManager reader theme download cancel");

// Returns both cancel operations by value, so a caller can test and run one without holding any
// lock of the manager.
BookshelfManager::DownloadControl downloadControl()
{
    return {gCancelDownloadZipFile.get(), gCancelDownloadReaderThemeZipFile.get()};
}

} // namespace

std::shared_ptr<BookshelfManager> BookshelfManager::singletonInstance()
{
    // Check and creation happen under one lock, so two threads asking at the same time get the
    // same holder. The caller receives a shared pointer of its own, which keeps that holder usable
    // even if it is released a moment later.
    std::lock_guard lock(gSingletonMutex);
    if (!gSingleton)
        gSingleton = std::make_shared<BookshelfManager>();
    return gSingleton;
}

void BookshelfManager::releaseSingletonInstance()
{
    // Declared outside the inner block so that the last reference, if this is it, is dropped after
    // gSingletonMutex is unlocked. The holder's destruction then never runs under that lock. With
    // no holder present the swap just exchanges two null pointers.
    std::shared_ptr<BookshelfManager> released;
    {
        std::lock_guard lock(gSingletonMutex);
        released.swap(gSingleton);
    }
}

// The common path of the container setters and updaters. On the main thread the change is in place
// when the call returns. From any other thread it is only queued, so a getter called straight
// afterwards may still return the old value.
void BookshelfManager::mutateOnMain(std::function<void()> apply)
{
    if (DispatchQueue::isMainThread()) {
        std::lock_guard lock(m_mutex);
        apply();
        return;
    }
    // The queued block holds a shared pointer to the instance because the `apply` made by the
    // macros captures a bare `this`, which must stay valid until the block runs.
    // shared_from_this() also requires that the instance is owned by a shared_ptr, as
    // singletonInstance() ensures.
    DispatchQueue::main().async([self = shared_from_this(), apply = std::move(apply)] {
        std::lock_guard lock(self->m_mutex);
        apply();
    });
}

// ---- members ----

#define SHELF_GETTER(Type, getter)                       \
    Type BookshelfManager::getter() const                \
    {                                                    \
        std::lock_guard lock(m_mutex);                   \
        return m_##getter;                               \
    }

// For plain settings: the setter writes on the calling thread, whichever it is, so the new value
// can be read as soon as the call returns. This differs from the containers, whose changes wait
// for the main queue.
#define SHELF_VALUE(Type, getter, setter)                \
    SHELF_GETTER(Type, getter)                           \
    void BookshelfManager::setter(const Type &value)     \
    {                                                    \
        std::lock_guard lock(m_mutex);                   \
        m_##getter = value;                              \
    }

// A container of the shelf: changed on the main thread only.
#define SHELF_CONTAINER(Type, getter, setter)                 \
    SHELF_GETTER(Type, getter)                                \
    void BookshelfManager::setter(const Type &value)          \
    {                                                         \
        mutateOnMain([this, value] { m_##getter = value; });  \
    }

// Reads, changes and stores the container in one hold of the lock. Adding an id through the getter
// and then the setter could lose an id that another thread added in between. It defines no getter,
// so it is paired with SHELF_CONTAINER for the same member.
#define SHELF_UPDATE(Type, getter, updater)                                              \
    void BookshelfManager::updater(std::function<void(Type &)> change)                   \
    {                                                                                    \
        mutateOnMain([this, change = std::move(change)] { change(m_##getter); });        \
    }

// A container whose changes are counted in m_<getter>Version, so that a
// reader can tell whether what it made from it is still good.
#define SHELF_VERSIONED(Type, getter, setter, updater)                  \
    SHELF_GETTER(Type, getter)                                          \
    void BookshelfManager::setter(const Type &value)                    \
    {                                                                   \
        mutateOnMain([this, value] {                                    \
            m_##getter = value;                                         \
            ++m_##getter##Version;                                      \
        });                                                             \
    }                                                                   \
    void BookshelfManager::updater(std::function<void(Type &)> change)  \
    {                                                                   \
        mutateOnMain([this, change = std::move(change)] {               \
            change(m_##getter);                                         \
            ++m_##getter##Version;                                      \
        });                                                             \
    }

// The version is raised under the same lock as the change, so data and version read together under
// m_mutex belong together. It goes up with each setter or updater call, even when the content ends
// up the same: two identical sets raise it by 2.
SHELF_VERSIONED(QVariantMap, bookShelfProductsData, setBookShelfProductsData, updateBookShelfProductsData)
SHELF_CONTAINER(QStringList, bookShelfProductIDList, setBookShelfProductIDList)
SHELF_UPDATE(QStringList, bookShelfProductIDList, updateBookShelfProductIDList)
SHELF_VERSIONED(QVariantMap, dicDataOnDisplay, setDicDataOnDisplay, updateDicDataOnDisplay)
SHELF_GETTER(quint64, dicDataOnDisplayVersion)
SHELF_CONTAINER(QStringList, arrBooksDownloading, setArrBooksDownloading)
SHELF_UPDATE(QStringList, arrBooksDownloading, updateArrBooksDownloading)
SHELF_CONTAINER(QVariantMap, dicProductDownloadCounter, setDicProductDownloadCounter)
SHELF_UPDATE(QVariantMap, dicProductDownloadCounter, updateDicProductDownloadCounter)
SHELF_CONTAINER(QVariantMap, dicTotalSizeOfDownloadingProduct, setDicTotalSizeOfDownloadingProduct)
SHELF_UPDATE(QVariantMap, dicTotalSizeOfDownloadingProduct, updateDicTotalSizeOfDownloadingProduct)
SHELF_CONTAINER(QVariantMap, dicPreprocessingMessage, setDicPreprocessingMessage)
SHELF_UPDATE(QVariantMap, dicPreprocessingMessage, updateDicPreprocessingMessage)
SHELF_CONTAINER(QStringList, arrArchiveEBooks, setArrArchiveEBooks)
SHELF_UPDATE(QStringList, arrArchiveEBooks, updateArrArchiveEBooks)
SHELF_CONTAINER(QStringList, arrReaderThemesDownloading, setArrReaderThemesDownloading)
SHELF_UPDATE(QStringList, arrReaderThemesDownloading, updateArrReaderThemesDownloading)
SHELF_CONTAINER(QVariantMap, readerThemeData, setReaderThemeData)
SHELF_UPDATE(QVariantMap, readerThemeData, updateReaderThemeData)
SHELF_CONTAINER(QStringList, arrProductsBeingPreprocessed, setArrProductsBeingPreprocessed)
SHELF_VALUE(QString, bookShelfDataDefaultSortType, setBookShelfDataDefaultSortType)
SHELF_VALUE(QString, bookShelfDataDisplayMode, setBookShelfDataDisplayMode)
SHELF_VALUE(quint64, selectedResourceType, setSelectedResourceType)
SHELF_VALUE(QString, currentFolderParentId, setCurrentFolderParentId)
SHELF_VALUE(QString, LaunchBookID, setLaunchBookID)
SHELF_VALUE(QString, LaunchBookTitle, setLaunchBookTitle)
SHELF_VALUE(QString, launchedProductType, setLaunchedProductType)
SHELF_VALUE(QString, launchedProductPath, setLaunchedProductPath)
SHELF_VALUE(QVariantMap, dicInternalLinkingInfo, setDicInternalLinkingInfo)
SHELF_VALUE(QVariantMap, dicKRTData, setDicKRTData)

#undef SHELF_VALUE
#undef SHELF_CONTAINER
#undef SHELF_UPDATE
#undef SHELF_VERSIONED
#undef SHELF_GETTER

bool BookshelfManager::isDocumentType(const QString &productType)
{
    static const QStringList kDocumentTypes{QStringLiteral("excel"), QStringLiteral("word"), QStringLiteral("doc"),
                                            QStringLiteral("docx"), QStringLiteral("ppt"), QStringLiteral("pptx"),
                                            QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("pdf")};
    // Compares the whole text, not a part of it: "PDF" and "Docx" match, while "pdfx" and an empty
    // type do not.
    return kDocumentTypes.contains(productType, Qt::CaseInsensitive);
}

void BookshelfManager::cleanLaunchProductID()
{
    // The four texts are emptied in one hold of the lock. Four setter calls would let another
    // thread's launch write land between them and be half erased.
    std::lock_guard lock(m_mutex);
    m_LaunchBookID = QStringLiteral("");
    m_LaunchBookTitle = QStringLiteral("");
    m_launchedProductPath = QStringLiteral("");
    m_launchedProductType = QStringLiteral("");
}

QVariantMap BookshelfManager::productRecord(const QString &productID) const
{
    std::lock_guard lock(m_mutex);
    // An unknown id gives an invalid QVariant, whose toMap() is an empty map, so no separate check
    // is needed.
    return m_bookShelfProductsData.value(productID).toMap();
}

bool BookshelfManager::hasProductRecord(const QString &productID) const
{
    std::lock_guard lock(m_mutex);
    return !CompactRecord::isEmpty(m_bookShelfProductsData.value(productID));
}

bool BookshelfManager::shouldShowAssesmentIconToTeacherTypeUser() const
{
    // Tested before the lock is taken, so that other user types do not pay for a walk over all the
    // records.
    if (Utility::UserType() != Utility::IND_USER)
        return false;
    // Held for the whole walk, because the loop reads the live map by reference and not a copy.
    // Changes to the shelf wait until it ends, which is at the first match or after the last
    // record.
    std::lock_guard lock(m_mutex);
    for (const QVariant &record : m_bookShelfProductsData) {
        if (CompactRecord::valueOf(record, QStringLiteral("productType")).toString().compare(u"assessment", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

BookshelfQueryState BookshelfManager::queryState() const
{
    // The four settings are copied under one lock so that they belong to the same moment. Four
    // separate getters could pair the old sort type with a folder that has just been opened.
    std::lock_guard lock(m_mutex);
    return BookshelfQueryState{m_bookShelfDataDefaultSortType, m_bookShelfDataDisplayMode, m_selectedResourceType,
                               m_currentFolderParentId};
}

std::shared_ptr<URLSession> BookshelfManager::httpSessionManager()
{
    // Created under the lock, so that concurrent first calls share one session. Requests spread
    // over two sessions could not be listed or cancelled together.
    std::lock_guard lock(m_mutex);
    if (!m_httpSessionManager)
        m_httpSessionManager = std::make_shared<URLSession>(URLSession::Delivery::MainQueue);
    return m_httpSessionManager;
}

// ---- holder operations ----

void BookshelfManager::ErrorMessage(const QString &message)
{
    // noquote() makes the line break in the text a real one; QDebug would otherwise put the string
    // in quotes and print the break as an escape.
    qWarning().noquote() << QStringLiteral("<<<<<<<<<<< UNZIP ERROR >>>>>>>>>\n%1").arg(message);
}

// The order of the tests is the priority: a tenant with both the recent and the Lexile switch on
// gets the recent sort. What is stored is the label text itself, localised at the moment of the
// call, except for "Lexile Level", which is the same in every language.
void BookshelfManager::configureDefaultSortTypeForMultiTenant()
{
    QString sortType = CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE"));
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("TitleSortVisibilty")))
        sortType = CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE"));
    else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("RecentSortVisibilty")))
        sortType = CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_RECENT"));
    else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("LexileSortVisibilty")))
        sortType = QStringLiteral("Lexile Level");
    else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("ProductOrderSortVisibilty")))
        sortType = CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_THEME"));
    setBookShelfDataDefaultSortType(sortType);
}

void BookshelfManager::configureDefaultResourceTypeForMultiTenant()
{
    // Stays in place when no switch is on. It has to differ from 0, since 0 already means the
    // class tab and is also the member's initial value. With only the teacher and my resources
    // tabs on, the result is 1.
    quint64 type = NoResourceType;
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("ClassResourcesVisibility")))
        type = 0;
    else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("TeacherResourcesVisibility")))
        type = 1;
    else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility")))
        type = 2;
    setSelectedResourceType(type);
}

bool BookshelfManager::isSyncViewAnimating() const
{
    // Both the screen and its header may be null; either case counts as not animating.
    LibraryScreen *library = ShelfScreens::libraryOnTop();
    ShelfHeaderView *header = library ? library->headerView() : nullptr;
    return header && header->isSyncViewAnimating();
}

void BookshelfManager::startSyncViewAnimation()
{
    LibraryScreen *library = ShelfScreens::libraryOnTop();
    if (!library)
        return;
    if (ShelfHeaderView *header = library->headerView())
        header->startSyncAnimation();
    // Runs even when the library has no header view; only a missing library leaves the search bar
    // alone.
    library->dismissSearchBar();
}

void BookshelfManager::stopSyncViewAnimation()
{
    LibraryScreen *library = ShelfScreens::libraryOnTop();
    if (ShelfHeaderView *header = library ? library->headerView() : nullptr)
        header->stopSyncAnimation();
}

// ---- preprocessing messages and download counter ----

void BookshelfManager::setPreprocessMessagesOnAppLaunch()
{
    const QString message = CustomLocalizedString(QStringLiteral("ID_PREPROCESSING_MESSAGE_STAGE1"));
    // Ids and records are taken as copies, so the loop runs without the lock. The two are read one
    // after the other, so an id may lack a record; it then yields an empty map and is skipped
    // below.
    const QStringList ids = bookShelfProductIDList();
    const QVariantMap records = bookShelfProductsData();
    for (const QString &id : ids) {
        const QVariantMap record = records.value(id).toMap();
        // The flags are compared as text. A missing "isProductExtracted" reads as empty and so
        // counts as not unpacked, while a missing "isProductDownloaded" counts as not downloaded.
        // Downloaded "true" with no extracted flag gets the message; both "true" gets none.
        if (record.value(QStringLiteral("isProductDownloaded")).toString() == QLatin1String("true")
            && record.value(QStringLiteral("isProductExtracted")).toString() != QLatin1String("true"))
            showPreprocessingMessage(message, id, true);
    }
}

void BookshelfManager::showPreprocessingMessage(const QString &message, const QString &productID, bool shouldAnimate)
{
    // Queued even when the caller is on the main thread, so messages are applied in the order they
    // were asked for and the caller does not see its entry on return. The block needs the main
    // thread for the screen look-ups as well.
    DispatchQueue::main().async([self = shared_from_this(), message, productID, shouldAnimate] {
        QVariantMap entry{{QStringLiteral("shouldAnimate"), shouldAnimate ? QStringLiteral("1") : QStringLiteral("0")}};
        // A null message leaves the key out. Since the entry replaces the former one as a whole,
        // an earlier text of the product disappears with it. An empty but non-null message is
        // stored.
        if (!message.isNull())
            entry.insert(QStringLiteral("message"), message);
        const bool oneProduct = isStringValid(productID);
        // This block already runs on the main thread, so the update is applied before the call
        // returns, and the screens told below find the new entry. The change itself touches only
        // the map it is given, because the lock is held.
        self->updateDicPreprocessingMessage([entry, productID, oneProduct](QVariantMap &messages) {
            if (oneProduct) {
                messages.insert(productID, entry);
                return;
            }
            // Without a valid id the entry goes to the products that already have one; no product
            // is added. If three products have messages, all three now hold the same entry.
            for (auto it = messages.begin(); it != messages.end(); ++it)
                it.value() = entry;
        });
        if (!oneProduct)
            return;
        // At most one screen is told: the library if it is on top, otherwise the detail screen of
        // this very product. With neither on top the entry simply stays in the map.
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->updateMessageViewWithIndex(productID);
        else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
            detail->managePreprocessingMessages();
    });
}

void BookshelfManager::updateProductDownloadCounter(const QString &productID)
{
    if (productID.isEmpty())
        return;
    // The map serves as a set, each id being stored under itself, so a second call for the same
    // product changes nothing. Test and insertion share one update and cannot be split by another
    // thread.
    updateDicProductDownloadCounter([productID](QVariantMap &counter) {
        if (!counter.contains(productID))
            counter.insert(productID, productID);
    });
}

void BookshelfManager::removeProductDownloadCounter(const QString &productID)
{
    updateDicProductDownloadCounter([productID](QVariantMap &counter) { counter.remove(productID); });
}

// ---- the download pipeline's cancel operations ----

void BookshelfManager::setDownloadControl(DownloadControl control)
{
    gCancelDownloadZipFile.set(std::move(control.cancelDownloadZipFile));
    gCancelDownloadReaderThemeZipFile.set(std::move(control.cancelDownloadReaderThemeZipFile));
}

void BookshelfManager::cancelDownloadZipFile(const QString &productID, const QString &cancelType)
{
    // The operation runs with m_mutex free, so it may call the manager's own updaters, which take
    // that lock. Once it has run, this method does not touch the running list; that is left to the
    // operation or to the caller.
    if (const auto cancel = downloadControl().cancelDownloadZipFile) {
        cancel(*this, productID, cancelType);
        return;
    }
    updateArrBooksDownloading([productID](QStringList &ids) { ids.removeAll(productID); });
}

void BookshelfManager::cancelDownloadReaderThemeZipFile(const QString &readerThemeID)
{
    if (const auto cancel = downloadControl().cancelDownloadReaderThemeZipFile) {
        cancel(*this, readerThemeID);
        return;
    }
    updateArrReaderThemesDownloading([readerThemeID](QStringList &ids) { ids.removeAll(readerThemeID); });
}

// ---- sign-out ----

void BookshelfManager::cancelPreviousUserDownloads()
{
    // Holds one instance for the whole run, so that each step works on the same holder even if the
    // singleton is released meanwhile.
    const std::shared_ptr<BookshelfManager> shelf = singletonInstance();
    // Copies: the cancel operations change the live lists.
    for (const QString &id : shelf->arrBooksDownloading()) {
        shelf->cancelDownloadZipFile(id, QStringLiteral("MANUAL"));
        // Takes the id off whatever the cancel operation did with the list; removeAll() does
        // nothing if the id has already gone.
        shelf->updateArrBooksDownloading([id](QStringList &ids) { ids.removeAll(id); });
        shelf->removeProductDownloadCounter(id);
    }
    // Themes follow the same steps as products, but they have no entry in the product download
    // counter to remove.
    for (const QString &id : shelf->arrReaderThemesDownloading()) {
        shelf->cancelDownloadReaderThemeZipFile(id);
        shelf->updateArrReaderThemesDownloading([id](QStringList &ids) { ids.removeAll(id); });
    }
}

// Has to come before releaseSingletonInstance(): afterwards singletonInstance() would make a fresh
// holder and this would empty that one instead. The id list and the view settings are left as they
// are.
void BookshelfManager::clearPreviousUserShelf()
{
    const std::shared_ptr<BookshelfManager> shelf = singletonInstance();
    // Going through the setter also raises the records' version, so that results kept for the
    // former records no longer match it.
    shelf->setBookShelfProductsData({});
    shelf->setDicPreprocessingMessage({});
}
