// The shelf refresh: which products the library or the folder browser shows,
// in which order.
#include "shelf/BookshelfManager.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"

#include <QVarLengthArray>

#include <future>
#include <vector>

namespace {

// The id's bytes when it is all ASCII (as its UTF-8 then is).
bool asciiOf(const QString &id, QVarLengthArray<char, 128> &bytes)
{
    bytes.resize(id.size());
    const QChar *text = id.constData();
    for (qsizetype i = 0; i < id.size(); ++i) {
        if (text[i].unicode() >= 0x80)
            return false;
        bytes[i] = char(text[i].unicode());
    }
    return true;
}

} // namespace

std::shared_ptr<const ShelfIdTable> BookshelfManager::shownProductIds()
{
    const QStringList assigned = WebServices::singletonInstance()->arrUserProductIDs();
    QVariantMap records;
    quint64 version = 0;
    std::shared_ptr<const ShelfIdTable> last;
    std::shared_ptr<const ShelfIdTable> assignedTable;
    {
        std::lock_guard lock(m_mutex);
        if (m_shownIds && m_shownIds->recordsVersion == m_bookShelfProductsDataVersion && m_shownIds->assigned == assigned)
            return m_shownIds->shown;
        records = m_bookShelfProductsData;
        version = m_bookShelfProductsDataVersion;
        if (m_shownIds) {
            last = m_shownIds->shown;
            if (m_shownIds->assigned == assigned)
                assignedTable = m_shownIds->assignedTable;
        }
    }
    // The assigned ids that have a record: nearly always all of them, and
    // then the table of the assigned ids is the one shown. While a sign-in
    // writes its records, the assigned ids stay and so does their table.
    if (!assignedTable)
        assignedTable = std::make_shared<const ShelfIdTable>(assigned);
    std::shared_ptr<const ShelfIdTable> table = assignedTable;
    std::vector<bool> hasRecord(size_t(assigned.size()), false);
    qsizetype withRecord = 0;
    QVarLengthArray<char, 128> ascii;
    for (auto key = records.keyBegin(); key != records.keyEnd(); ++key) {
        qsizetype place = -1;
        if (asciiOf(*key, ascii))
            place = table->find(QByteArrayView(ascii.constData(), ascii.size()));
        else
            place = table->find(key->toUtf8());
        if (place >= 0 && !hasRecord[size_t(place)]) {
            hasRecord[size_t(place)] = true;
            ++withRecord;
        }
    }
    if (withRecord != table->distinctCount()) {
        QStringList shown;
        shown.reserve(withRecord);
        for (qsizetype place = 0; place < assigned.size(); ++place) {
            if (hasRecord[size_t(place)])
                shown << assigned.at(place);
        }
        table = last && last->ids() == shown ? last : std::make_shared<const ShelfIdTable>(shown);
    }
    std::lock_guard lock(m_mutex);
    m_shownIds = ShownIds{version, assigned, table, assignedTable};
    return table;
}

void BookshelfManager::refresh(ReloadKind kind, std::function<void()> done)
{
    QString searchText;
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        searchText = library->searchFieldText();

    // The query runs on the product-database queue; the screens get the
    // list back on the main thread, whichever is on top by then. The shown
    // ids are worked out here while the query reads its rows: the query
    // waits for them only after its rows, and they are handed over right
    // after the task is queued, whatever thread this is.
    std::promise<std::shared_ptr<const ShelfIdTable>> shown;
    TavrixManager::singletonInstance()->databaseQueue().async([self = shared_from_this(), kind, displayed = shown.get_future().share(),
                                                               searchText, done = std::move(done)]() mutable {
        if (kind == ReloadKind::Reapplying)
            self->configureDefaultSortTypeForMultiTenant();
        const QStringList ordered = DatabaseConnect::updateBookShelf(searchText, std::move(displayed), self->queryState());
        DispatchQueue::main().async([kind, ordered, done = std::move(done)] {
            if (LibraryScreen *library = ShelfScreens::libraryOnTop())
                library->populateViewWithProducts(ordered, kind == ReloadKind::Forced);
            else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
                browser->populateViewWithProducts(ordered, false);
            if (done)
                done();
        });
    });
    shown.set_value(shownProductIds());
}

// A catalogue asks for a reload with every product it writes: at most one
// reload of a kind runs and one waits, so the shelf query and the grid are
// not rebuilt hundreds of times while the database queue is busy writing.
void BookshelfManager::queueRefresh(ReloadKind kind)
{
    std::atomic<bool> &waiting = kind == ReloadKind::Forced ? m_forceReloadWaiting : m_reloadWaiting;
    if (waiting.exchange(true))
        return;
    DispatchQueue::main().async([self = shared_from_this(), kind] { self->startQueuedRefresh(kind); });
}

void BookshelfManager::startQueuedRefresh(ReloadKind kind)
{
    bool &running = kind == ReloadKind::Forced ? m_forceReloadRunning : m_reloadRunning;
    if (running)
        return; // the running one starts the waiting one when it ends
    std::atomic<bool> &waiting = kind == ReloadKind::Forced ? m_forceReloadWaiting : m_reloadWaiting;
    waiting = false;
    running = true;
    refresh(kind, [self = shared_from_this(), kind] {
        bool &ran = kind == ReloadKind::Forced ? self->m_forceReloadRunning : self->m_reloadRunning;
        ran = false;
        std::atomic<bool> &asked = kind == ReloadKind::Forced ? self->m_forceReloadWaiting : self->m_reloadWaiting;
        if (asked)
            self->startQueuedRefresh(kind);
    });
}

void BookshelfManager::updateBookshelf()
{
    refresh(ReloadKind::Plain);
}

void BookshelfManager::reloadBookshelf()
{
    queueRefresh(ReloadKind::Reapplying);
}

void BookshelfManager::forceReloadBookshelf()
{
    queueRefresh(ReloadKind::Forced);
}

void BookshelfManager::reloadCollectionView()
{
    DispatchQueue::main().async([] {
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->reloadCollectionView();
        else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
            browser->reloadCollectionView();
    });
}

void BookshelfManager::reloadBookshelfForTheme(const QString &readerThemeID)
{
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        library->reloadViewForTheme(readerThemeID);
}

void BookshelfManager::reloadBookshelfForProducts(const QStringList &productIDs)
{
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        library->updatePreprocessingMessageOnCellForProducts(productIDs);
}
