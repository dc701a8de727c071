// The library grid with 50,000 products at 1280 x 1024, each thumbnail size
// (150 x 200, 300 x 400), on a product database and thumbnails another
// process wrote. First the cold opening, each the first of a fresh process,
// in rounds alternating with a plain Qt + SQLite program that opens the same
// shelf with the same fixed 0.2 s delay, under an X server of the
// benchmark's own (carrying the goals) and offscreen beside it. Then,
// offscreen in a fresh process, the library opened as a user opens it: the
// clock starts before the window is made; the window is shown, the shelf
// asked for its list (the shelf query on the product database), the list
// populated, swapped in after the fixed 0.2 s delay and painted with its
// tiles, each in view with its thumbnail (as the plain program's first frame
// shows them); cold (the process's first open) and warm (a second open),
// step by step. Then the memory the shown grid adds, a product-database task
// queued while a population reads its thumbnails, search keystrokes from the
// key to the narrowed grid painted with its thumbnails (the shelf query, the
// population, the fixed 0.2 s delay and the decodes included), scroll frames
// and one progress update. With
// 150 x 200 the filters follow: an option chosen to the swapped grid
// (main-thread share) and the filter panel of 30 categories x 40 options
// opened. Last, in a fresh process, a folder of 2,000 products in the folder
// browser under the same budgets. Every wall time has the process's CPU time
// (user + system, all threads) beside it. Delays run on the wall clock; the
// harness sleeps in the event loop until the next event. Each goal's line
// is followed by its budget line; a missed goal is printed, never turned
// into a failing exit.
#include "BenchGridPictures.h"
#include "BenchPlainGrid.h"
#include "FolderOpens.h"
#include "BenchSupport.h"
#include "CoreStart.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/filters/FilterSelections.h"
#include "library/filters/FilterViewController.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseConnectSupport.h"
#include "server/WebServices.h"
#include "wiring/MainStoryboard.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryViewController.h"
#include "library/TileImageCache.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/Scheduler.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

// A figure against its fixed budget, in the form scripts/bench collects.
static void budgetLine(const char *name, double value, double budget, const char *unit)
{
    std::printf("%s: budget = %.2f %s (goal <= %g %s)\n", name, value, unit, budget, unit);
}

namespace {

constexpr int kProducts = 50000;
constexpr double kOpenBudgetMs = 400;
constexpr double kKeystrokeBudgetMs = 250;

// Search keys that narrow the grid: at least 20.
int keys()
{
    return std::max(20, qEnvironmentVariableIntValue("BENCH_ROUNDS"));
}

double residentMegabytes()
{
    return bench::statusMegabytes("VmRSS:");
}

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The process's CPU time, user and system, all threads.
double processCpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void settle()
{
    DispatchQueue::main().waitUntilIdle();
    QCoreApplication::processEvents();
}

// Runs the event loop until `done` holds, sleeping until the next event
// (a posted task, a timer of the program, the window system's); false when
// `timeoutMs` passed first. Delays run on the wall clock.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The event loop run for `ms` on the wall clock.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// As the program starts: its first window is shown before the session's
// products are read into memory. Showing one brings up what the platform
// adds to the first window of a process; on an X display without a
// session bus that includes the accessibility bridge forking the process
// to look for one, which in a process already holding the shelf makes
// every page it writes afterwards a copy-on-write fault.
void showStartWindow()
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    waitFor([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
    settle();
}

// Notes when a viewport has finished its next paint after arm(): the filter
// sees the paint before the view does, so a posted marker is handled once the
// paint and the flush of its frame are done.
class NextPaint : public QObject
{
public:
    NextPaint(QWidget *viewport, const QElapsedTimer &clock)
        : m_clock(clock)
    {
        viewport->installEventFilter(this);
    }
    void arm()
    {
        m_armed = true;
        m_paintedNs = -1;
    }
    // Nanoseconds on the clock, or -1 while no frame has been painted since.
    qint64 paintedNs() const { return m_paintedNs; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_armed && event->type() == QEvent::Paint) {
            m_armed = false;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
        return false;
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_paintedNs = m_clock.nsecsElapsed();
        return true;
    }

private:
    const QElapsedTimer &m_clock;
    bool m_armed = false;
    qint64 m_paintedNs = -1;
};

// Notes, once each frame is done, when the viewport has finished its first
// paint after the grid's list was swapped in (tiles whose thumbnails are
// still decoding show their placeholder) and its first paint with every
// tile in view drawn with its thumbnail: the frame a user waits for, and
// the one a plain program that decodes as it paints shows first. The
// window's own paints, not grabs.
class FirstPaint : public QObject
{
public:
    FirstPaint(LibraryGridView *grid, const QElapsedTimer &clock, FolderOpens *opens = nullptr)
        : m_grid(grid), m_clock(clock), m_opens(opens)
    {
        grid->viewport()->installEventFilter(this);
        connect(grid->gridModel(), &QAbstractItemModel::modelReset, this, [this] {
            if (m_swappedNs < 0)
                m_swappedNs = m_clock.nsecsElapsed();
        });
    }
    // Nanoseconds on the clock, or -1 while no such frame has been painted.
    qint64 paintedNs() const { return m_paintedNs; }
    qint64 picturesNs() const { return m_picturesNs; }
    // When the list was swapped in, or -1.
    qint64 swappedNs() const { return m_swappedNs; }
    // Thumbnail files opened before that first paint began, or -1.
    long thumbnailsBeforePaint() const { return m_thumbnailsBeforePaint; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_swappedNs < 0 || m_picturesPosted || event->type() != QEvent::Paint)
            return false;
        // The filter sees the paint before the view does: a marker posted
        // now is handled once the paint and the flush of its frame are done.
        const auto note = [this](qint64 *ns) {
            QTimer::singleShot(0, this, [this, ns] { *ns = m_clock.nsecsElapsed(); });
        };
        if (!m_paintedPosted) {
            m_paintedPosted = true;
            if (m_opens)
                m_thumbnailsBeforePaint = m_opens->thumbnails();
            note(&m_paintedNs);
        }
        if (bench::visibleThumbnailsDecoded(m_grid)) {
            m_picturesPosted = true;
            note(&m_picturesNs);
        }
        return false;
    }

private:
    LibraryGridView *m_grid;
    const QElapsedTimer &m_clock;
    FolderOpens *m_opens;
    long m_thumbnailsBeforePaint = -1;
    bool m_paintedPosted = false;
    bool m_picturesPosted = false;
    qint64 m_paintedNs = -1;
    qint64 m_picturesNs = -1;
    qint64 m_swappedNs = -1;
};

// The 95th percentile of 300 scroll steps, each to its grabbed frame, and
// the process's CPU time a step.
std::pair<double, double> scrollFrameP95(LibraryGridView *grid)
{
    std::vector<double> frames;
    QScrollBar *bar = grid->verticalScrollBar();
    double cpu = 0;
    for (int step = 0; step < 300; ++step) {
        const double cpuBefore = processCpuMilliseconds();
        QElapsedTimer frame;
        frame.start();
        bar->setValue(bar->value() + 120);
        grid->viewport()->grab();
        frames.push_back(frame.nsecsElapsed() / 1e6);
        cpu += processCpuMilliseconds() - cpuBefore;
        settle();
    }
    std::sort(frames.begin(), frames.end());
    return {frames.at(size_t(frames.size() * 0.95)), cpu / 300};
}

// Milliseconds per progress update of a tile on screen, with its repaint,
// and the process's CPU time per update.
std::pair<double, double> progressUpdateMs(LibraryGridView *grid, const std::function<void(float, const QString &)> &update)
{
    const QList<int> visible = grid->visibleRows();
    const QString shown = grid->gridModel()->productIDAt(visible.isEmpty() ? 0 : visible.first());
    const double cpuBefore = processCpuMilliseconds();
    QElapsedTimer progress;
    progress.start();
    for (int i = 0; i < 200; ++i) {
        update(float(i) / 200.0f, shown);
        grid->viewport()->grab(grid->visualRect(grid->gridModel()->index(grid->gridModel()->rowOf(shown))));
    }
    return {progress.nsecsElapsed() / 1e6 / 200, (processCpuMilliseconds() - cpuBefore) / 200};
}

QVariantMap category(const QString &id, int options)
{
    QVariantList list;
    for (int o = 0; o < options; ++o)
        list << QVariantMap{{"id", QString::number(o)}, {"name", QStringLiteral("Option %1 of %2").arg(o).arg(id)}, {"range", QString::number(o + 1)}};
    return QVariantMap{{"id", id}, {"title", QStringLiteral("Category %1").arg(id)}, {"filterList", list}};
}

// The shelf's products and their records, the same in every process.
void shelfProducts(QStringList *ids, QVariantMap *records)
{
    for (int i = 0; i < kProducts; ++i) {
        const QString id = QString::number(100000 + i);
        *ids << id;
        records->insert(id, QVariantMap{{"title", QStringLiteral("Book number %1 of the shelf").arg(i)},
                                        {"author", QStringLiteral("Author %1").arg(i % 97)},
                                        {"productType", i % 3 ? "pdf" : "ebook"},
                                        {"isProductDownloaded", i % 4 ? "false" : "true"},
                                        {"productProgess", "-1"}});
    }
}

// A signed-in learner's shelf in memory, as the session restore leaves it:
// the assigned products, their records, the resource type and the tenant's
// first sort (by title here). The product database is not read.
void restoreShelf(const QStringList &ids, const QVariantMap &records)
{
    TavrixManager::singletonInstance()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")),
                                                      QStringLiteral("LEARNER"));
    WebServices::singletonInstance()->setArrUserProductIDs(ids);
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    shelf->setSelectedResourceType(0);
    shelf->configureDefaultSortTypeForMultiTenant();
    shelf->setBookShelfProductsData(records);
    shelf->setDicDataOnDisplay({});
}

// The products in the product database as a sign-in writes them (500 to a
// transaction), each with one of five grades, and their thumbnails as an
// earlier sign-in fetched them: each of the 360 hues is encoded once,
// compressed as a served thumbnail is. All on disk when this ends, so that
// the measuring process finds them written by another.
int prepare(const QSize &thumbnailSize)
{
    QStringList ids;
    QVariantMap records;
    shelfProducts(&ids, &records);
    restoreShelf(ids, records);
    QList<DatabaseConnect::ProductWrite> batch;
    for (int i = 0; i < ids.size(); ++i) {
        QVariantMap record = records.value(ids.at(i)).toMap();
        record.insert(QStringLiteral("productId"), ids.at(i));
        record.insert(QStringLiteral("isAvlToTeachers"), QStringLiteral("0"));
        record.insert(QStringLiteral("parent"), QString());
        batch.append({record, ids.at(i), {{QStringLiteral("grade"), QVariantList{QString::number(i % 5 + 1)}}}});
        if (batch.size() == 500 || i == ids.size() - 1) {
            DatabaseConnect::insertOrUpdateDataToProductTableForProducts(batch);
            batch.clear();
        }
    }
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    QHash<int, QByteArray> encoded;
    for (int i = 0; i < kProducts; ++i) {
        const int hue = (i * 37) % 360;
        auto it = encoded.find(hue);
        if (it == encoded.end()) {
            QImage image(thumbnailSize, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(hue, 160, 200));
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            it = encoded.insert(hue, buffer.data());
        }
        QFile file(folder + u'/' + ids.at(i) + QStringLiteral("_GRID_THUMBNAIL.png"));
        if (!file.open(QIODevice::WriteOnly) || file.write(*it) != it->size()) {
            std::fprintf(stderr, "library: thumbnail %s not written\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    settle();
    DatabaseConnect::releaseKeptConnections();
    ::sync();
    return 0;
}

// One library opening: the points on its clock, in ms from the start.
struct Opening
{
    double shown = 0;      // the window made and shown
    double queried = 0;    // the shelf query done on the database queue
    double firstRead = 0;  // the first screenful read, its swap due after the delay
    double swapped = 0;    // the list swapped in
    double firstPaint = 0; // the grid's first paint, placeholders where decodes are due
    double painted = 0;    // the grid painted with its tiles, each in view with its thumbnail
    double cpu = 0;        // the process's CPU time up to the paint
    double cpuWhole = 0;   // to the whole list in the grid, its decodes done
    double mainCpu = 0;    // the main thread's share of it
    double whole = 0;      // the whole list in the grid
    double thumbnails = 0; // the thumbnails on screen decoded and drawn
    double memoryEmpty = 0;
    double memoryShown = 0;
    // Opens in the data folder: thumbnails before the first paint, to the
    // paint with the thumbnails, and in the whole opening; every file in it.
    long thumbnailsBeforePaint = -1;
    long thumbnailsToPictures = -1;
    long thumbnailsWhole = -1;
    long filesWhole = -1;
    int tilesInView = 0;
};

// Opens the library as a user does, from a window yet to be made to the
// grid painted with its tiles, each in view with its thumbnail; the window
// is left open.
LibraryViewController *openLibrary(Opening *opening)
{
    std::atomic<qint64> queriedNs{-1};
    FolderOpens opens(TavrixManager::singletonInstance()->dataDownloadPath());
    const double cpuBefore = processCpuMilliseconds();
    const double mainBefore = threadMilliseconds();
    QElapsedTimer clock;
    clock.start();

    auto *window = new LibraryViewController;
    window->resize(1280, 1024);
    window->show();
    opening->shown = clock.nsecsElapsed() / 1e6;
    opening->memoryEmpty = residentMegabytes();
    FirstPaint firstPaint(window->libraryCollectionView, clock, &opens);
    const int timersBefore = Scheduler::shared().activeCount();
    BookshelfManager::singletonInstance()->updateBookshelf();
    // The database queue is serial: this runs once the shelf query is done
    // (and wakes the main thread to note it).
    TavrixManager::singletonInstance()->databaseQueue().async([&] {
        queriedNs = clock.nsecsElapsed();
        DispatchQueue::main().async([] {});
    });
    qint64 firstReadNs = -1;
    const bool painted = waitFor([&] {
        if (firstReadNs < 0 && queriedNs >= 0 && Scheduler::shared().activeCount() > timersBefore)
            firstReadNs = clock.nsecsElapsed();
        opens.thumbnails(); // read as they come: the kernel's queue is bounded
        return firstPaint.picturesNs() >= 0;
    });
    opening->cpu = processCpuMilliseconds() - cpuBefore;
    opening->thumbnailsToPictures = opens.thumbnails();
    opening->thumbnailsBeforePaint = firstPaint.thumbnailsBeforePaint();
    opening->tilesInView = int(window->libraryCollectionView->visibleRows().size());
    opening->mainCpu = threadMilliseconds() - mainBefore;
    if (!painted) {
        std::printf("library: no grid painted with its thumbnails within 30 s of the opening\n");
        std::exit(1);
    }
    opening->painted = firstPaint.picturesNs() / 1e6;
    opening->firstPaint = firstPaint.paintedNs() / 1e6;
    opening->swapped = firstPaint.swappedNs() / 1e6;
    opening->queried = queriedNs / 1e6;
    opening->firstRead = firstReadNs / 1e6;

    if (!waitFor([window, &opens] {
            opens.thumbnails();
            return window->numberOfItems() == kProducts;
        })) {
        std::printf("library: the grid shows %d of %d products\n", window->numberOfItems(), kProducts);
        std::exit(1);
    }
    opening->whole = clock.nsecsElapsed() / 1e6;
    window->libraryCollectionView->imageCache()->waitForDecodes();
    settle();
    window->waitForPopulations();
    settle();
    opening->thumbnails = clock.nsecsElapsed() / 1e6;
    opening->cpuWhole = processCpuMilliseconds() - cpuBefore;
    opening->thumbnailsWhole = opens.thumbnails();
    opening->filesWhole = opens.files();
    if (opens.overflowed()) {
        opening->thumbnailsWhole = -opening->thumbnailsWhole; // a floor, marked
        opening->filesWhole = -opening->filesWhole;
    }
    opening->memoryShown = residentMegabytes();
    return window;
}

struct Key
{
    double ms = -1;      // to the grid painted with the thumbnails in view
    double firstMs = -1; // to its first paint, placeholders where decodes are due
    double cpu = -1;     // the process's, to the grid painted with its thumbnails
};

// One key typed into the search field, to the new grid painted with the
// thumbnails in view, on the wall clock: the shelf query, the population,
// the fixed swap delay and the decodes all count. -1 when no such grid was
// painted within 30 s.
Key keystrokeMs(LibraryViewController *window, Qt::Key key)
{
    LibraryGridView *grid = window->libraryCollectionView;
    QElapsedTimer clock;
    FirstPaint painted(grid, clock);
    const double cpuBefore = processCpuMilliseconds();
    clock.start();
    QTest::keyClick(window->searchFieldLibraryProducts, key);
    if (!waitFor([&] { return painted.picturesNs() >= 0; }))
        return {};
    return {painted.picturesNs() / 1e6, painted.paintedNs() / 1e6, processCpuMilliseconds() - cpuBefore};
}

// The keystroke's references: plain Qt + SQLite programs narrowing the same
// shelf as the client's search does (SQL's LIKE of the same five columns,
// "%" and "_" its wildcards, ASCII letters alike in either case), into a grid
// of the client's tiles (bench::PlainGrid: an icon-mode list view with a
// model and a delegate drawing each tile in view with its thumbnail, decoded
// as it is first painted). In the first, a key in its field runs, through
// the SQLite C API on a kept statement, the shelf's rows with the LIKE (the
// whole shelf when the field is empty), each tested against the assigned
// ids. The second (`inMemory`) reads the shelf's assigned rows once, at its
// start, into a vector (the tile and the five columns' texts as UTF-8, in
// the shelf's order), and a key keeps the rows where one of the texts is
// LIKE the pattern (sqlite3_strlike, SQLite's own LIKE). In both, after the
// same fixed delay the tiles go to the grid, to its paint.
class PlainSearch : public QWidget
{
public:
    PlainSearch(const QStringList &assigned, bool inMemory = false)
        : m_assigned(assigned.cbegin(), assigned.cend())
        , m_inMemory(inMemory)
        , m_folder(TavrixManager::singletonInstance()->dataDownloadPath())
    {
        const QByteArray path = QFile::encodeName(dbconnect::databasePath());
        const QByteArray shelf = " FROM Products WHERE ProductType <> 'assessment' AND isAvlToTeachers IN (?1) AND parent = ''"
                                 " AND isProductDownloaded IN ('false','true')";
        const QByteArray order = " ORDER BY lower(Title)";
        m_ok = sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
               && sqlite3_prepare_v2(m_db, "SELECT ProductId, Title, Author" + shelf + order, -1, &m_all, nullptr) == SQLITE_OK
               && sqlite3_prepare_v2(m_db,
                                     "SELECT ProductId, Title, Author" + shelf
                                         + " AND (Title LIKE ?2 OR Author LIKE ?2 OR ISBN13 LIKE ?2 OR description LIKE ?2"
                                           " OR keywords LIKE ?2)"
                                         + order,
                                     -1, &m_like, nullptr)
                      == SQLITE_OK;
        if (m_ok && m_inMemory)
            readRows(shelf + order);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(m_field = new QLineEdit);
        layout->addWidget(m_grid = new bench::PlainGrid({}));
        m_paint = new NextPaint(m_grid->viewport(), m_clock);
        m_paint->setParent(this);
        connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) { narrow(text); });
        resize(1280, 1024);
        show();
    }
    ~PlainSearch() override
    {
        sqlite3_finalize(m_all);
        sqlite3_finalize(m_like);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_ok; }
    int shown() const { return m_grid->tileCount(); }

    // The whole shelf in the grid, painted.
    bool showAll()
    {
        m_waiting = true;
        m_clock.start();
        narrow(QString());
        return waitFor([this] { return !m_waiting && m_paint->paintedNs() >= 0; });
    }

    // One key to the grid painted with its thumbnails: the milliseconds and
    // the process's CPU time; -1 when nothing was painted within 30 s.
    std::pair<double, double> key(Qt::Key key)
    {
        m_waiting = true;
        const double cpuBefore = processCpuMilliseconds();
        m_clock.start();
        QTest::keyClick(m_field, key);
        if (!waitFor([this] { return !m_waiting && m_paint->paintedNs() >= 0; }))
            return {-1, -1};
        return {m_paint->paintedNs() / 1e6, processCpuMilliseconds() - cpuBefore};
    }

private:
    struct Row
    {
        bench::PlainTile tile;
        QByteArray texts[5]; // UTF-8, NUL-terminated; null where the column is NULL
    };

    bench::PlainTile tileOf(sqlite3_stmt *select, const QString &id) const
    {
        return {text(select, 1), text(select, 2), m_folder + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png")};
    }
    static QString text(sqlite3_stmt *select, int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, column)), sqlite3_column_bytes(select, column));
    }

    void readRows(const QByteArray &shelf)
    {
        sqlite3_stmt *select = nullptr;
        m_ok = sqlite3_prepare_v2(m_db, "SELECT ProductId, Title, Author, ISBN13, description, keywords" + shelf, -1, &select, nullptr)
               == SQLITE_OK;
        sqlite3_bind_text(select, 1, "0", -1, SQLITE_STATIC);
        while (m_ok && sqlite3_step(select) == SQLITE_ROW) {
            const QString id = text(select, 0);
            if (!m_assigned.contains(id))
                continue;
            Row row{tileOf(select, id), {}};
            for (int column = 0; column < 5; ++column) {
                const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(select, column + 1));
                if (value)
                    row.texts[column] = QByteArray(value, sqlite3_column_bytes(select, column + 1));
            }
            m_rows.push_back(std::move(row));
        }
        sqlite3_finalize(select);
    }

    void narrow(const QString &text)
    {
        // The client's pattern: the search's own % and _ stay wildcards.
        const QByteArray pattern = ('%' + text + '%').toUtf8();
        std::vector<bench::PlainTile> tiles;
        if (m_inMemory) {
            for (const Row &row : m_rows) {
                if (text.isEmpty() || std::any_of(std::begin(row.texts), std::end(row.texts), [&pattern](const QByteArray &column) {
                        return !column.isNull() && sqlite3_strlike(pattern.constData(), column.constData(), 0) == 0;
                    })) {
                    tiles.push_back(row.tile);
                }
            }
            swapAfterDelay(std::move(tiles));
            return;
        }
        sqlite3_stmt *select = text.isEmpty() ? m_all : m_like;
        sqlite3_bind_text(select, 1, "0", -1, SQLITE_STATIC);
        if (select == m_like)
            sqlite3_bind_text(select, 2, pattern.constData(), int(pattern.size()), SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const QString id = PlainSearch::text(select, 0);
            if (m_assigned.contains(id))
                tiles.push_back(tileOf(select, id));
        }
        sqlite3_reset(select);
        swapAfterDelay(std::move(tiles));
    }

    void swapAfterDelay(std::vector<bench::PlainTile> tiles)
    {
        QTimer::singleShot(LibraryViewController::SwapDelayMs, this, [this, tiles = std::move(tiles)]() mutable {
            m_grid->setTiles(std::move(tiles));
            m_paint->arm();
            m_waiting = false;
        });
    }

    const QSet<QString> m_assigned;
    const bool m_inMemory;
    const QString m_folder;
    std::vector<Row> m_rows; // in memory: the shelf's assigned rows
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_all = nullptr;
    sqlite3_stmt *m_like = nullptr;
    bool m_ok = false;
    QLineEdit *m_field = nullptr;
    bench::PlainGrid *m_grid = nullptr;
    QElapsedTimer m_clock;
    NextPaint *m_paint = nullptr;
    // Between a key and its grid's swap.
    bool m_waiting = false;
};

// The rest of a population's swaps done, its thumbnails drawn and the
// queues idle, on the wall clock.
void finishPopulation(LibraryViewController *window)
{
    window->waitForPopulations();
    pause(LibraryViewController::SwapDelayMs + 50);
    TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();
    window->libraryCollectionView->imageCache()->waitForDecodes();
    settle();
}

QString range(const std::vector<double> &values, int decimals = 1)
{
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    return QStringLiteral("[%1–%2]").arg(*low, 0, 'f', decimals).arg(*high, 0, 'f', decimals);
}

void runFilters(LibraryViewController *window)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setDicFilterInfo({{QStringLiteral("userAccSrvRes"), QVariantMap{{QStringLiteral("contentFilter"), QVariantList{category(QStringLiteral("grade"), 5)}}}}});

    // A click on an option, then the window's update, up to the swapped grid.
    double optionMain = 0;
    int shown = 0;
    for (int i = 0; i < 10; ++i) {
        const double before = threadMilliseconds();
        FilterSelections::clickOption(0, i / 2 % 5);
        window->updateFilters();
        settle();
        store->databaseQueue().waitUntilIdle();
        settle();
        window->waitForPopulations();
        settle();
        pause(LibraryViewController::SwapDelayMs + 20);
        window->libraryCollectionView->viewport()->grab();
        optionMain += threadMilliseconds() - before;
        shown += window->numberOfItems();
    }
    optionMain /= 10;
    FilterSelections::clearAll();

    // The panel with 30 categories of 40 options.
    QVariantList many;
    for (int c = 0; c < 30; ++c)
        many << category(QStringLiteral("c%1").arg(c), 40);
    store->setDicFilterInfo({{QStringLiteral("userAccSrvRes"), QVariantMap{{QStringLiteral("contentFilter"), many}}}});
    AppDelegate::sharedDelegate()->setMainStoryboard(MainStoryboard::load());
    const double cpuBefore = processCpuMilliseconds();
    QElapsedTimer opening;
    opening.start();
    window->btnFilterProductsPressed();
    window->filterViewController->grab();
    const double panelOpen = opening.nsecsElapsed() / 1e6;
    const double panelCpu = processCpuMilliseconds() - cpuBefore;
    pause(FilterViewController::AppearReloadDelayMs + FilterViewController::FirstLayoutDelayMs + 20);
    settle();
    window->btnFilterProductsPressed();
    settle();

    std::printf("library filters, %d products\n", kProducts);
    std::printf("  option to swapped grid, main thread: %8.1f ms CPU  (%d tiles a time; the fixed delay waited out; goal: under 20 ms)\n",
                optionMain, shown / 10);
    budgetLine(QStringLiteral("library filter option to grid, %1 products").arg(kProducts).toUtf8().constData(), optionMain, 20, "ms");
    std::printf("  panel of 30 x 40 options opened:     %8.1f ms  (CPU %.1f ms; goal: under 100 ms)\n", panelOpen, panelCpu);
    budgetLine(QStringLiteral("library filter panel opened, %1 products").arg(kProducts).toUtf8().constData(), panelOpen, 100, "ms");
}

// The library with one thumbnail size, in a fresh process on what prepare()
// wrote in another.
int runGrid(const QSize &thumbnailSize)
{
    showStartWindow();
    QStringList ids;
    QVariantMap records;
    shelfProducts(&ids, &records);
    restoreShelf(ids, records);
    settle();

    Opening cold;
    LibraryViewController *window = openLibrary(&cold);
    delete window;
    settle();
    Opening warm;
    window = openLibrary(&warm);
    LibraryGridView *grid = window->libraryCollectionView;

    // A product-database task queued while a population reads its files.
    std::atomic<qint64> queuedStart{-1};
    window->populateViewWithProducts(ids, false);
    QElapsedTimer queued;
    queued.start();
    TavrixManager::singletonInstance()->databaseQueue().async([&] { queuedStart = queued.nsecsElapsed(); });
    finishPopulation(window);

    // Search keystrokes through the search field: "7" narrows the grid,
    // Backspace brings back the whole shelf; pairs alternate.
    std::vector<double> narrowing;
    std::vector<double> narrowingFirst;
    std::vector<double> narrowingCpu;
    std::vector<double> widening;
    std::vector<double> wideningCpu;
    // The reference's keys alternate with the client's.
    PlainSearch plain(ids);
    PlainSearch memory(ids, true);
    std::vector<double> plainCpu;
    std::vector<double> plainWideningCpu;
    std::vector<double> memoryCpu;
    std::vector<double> memoryWideningCpu;
    if (!plain.ok() || !memory.ok()) {
        std::printf("library: the plain search could not read the product database\n");
        return 1;
    }
    // Their first grid: the whole shelf.
    if (!plain.showAll() || !memory.showAll()) {
        std::printf("library: the plain search showed no shelf\n");
        return 1;
    }
    settle();
    for (int i = 0; i < keys(); ++i) {
        const Key narrow = keystrokeMs(window, Qt::Key_7);
        const int narrowed = window->numberOfItems();
        finishPopulation(window);
        const int narrowedWhole = window->numberOfItems(); // the first screenful may have been all that was painted
        const Key widen = keystrokeMs(window, Qt::Key_Backspace);
        finishPopulation(window);
        if (narrow.ms < 0 || widen.ms < 0 || narrowed >= window->numberOfItems() || narrowed == 0) {
            std::printf("library: a search keystroke did not end in its grid\n");
            return 1;
        }
        settle();
        const auto [plainMs, plainNarrowCpu] = plain.key(Qt::Key_7);
        const int plainNarrowed = plain.shown();
        pause(50);
        settle();
        const auto [plainWidenMs, plainWidenCpu] = plain.key(Qt::Key_Backspace);
        pause(50);
        settle();
        const auto [memoryMs, memoryNarrowCpu] = memory.key(Qt::Key_7);
        const int memoryNarrowed = memory.shown();
        pause(50);
        settle();
        const auto [memoryWidenMs, memoryWidenCpu] = memory.key(Qt::Key_Backspace);
        pause(50);
        settle();
        if (plainMs < 0 || plainWidenMs < 0 || plainNarrowed != narrowedWhole || memoryMs < 0 || memoryWidenMs < 0
            || memoryNarrowed != narrowedWhole) {
            std::printf("library: the plain searches found %d and %d products, the client %d\n", plainNarrowed, memoryNarrowed,
                        narrowedWhole);
            return 1;
        }
        memoryCpu.push_back(memoryNarrowCpu);
        memoryWideningCpu.push_back(memoryWidenCpu);
        plainCpu.push_back(plainNarrowCpu);
        plainWideningCpu.push_back(plainWidenCpu);
        narrowing.push_back(narrow.ms);
        narrowingFirst.push_back(narrow.firstMs);
        narrowingCpu.push_back(narrow.cpu);
        widening.push_back(widen.ms);
        wideningCpu.push_back(widen.cpu);
    }
    const double keystroke = bench::median(narrowing);
    memory.hide(); // the measures below run beside the same windows as before it was added

    const auto [p95, scrollCpu] = scrollFrameP95(grid);
    const auto [perUpdate, updateCpu] =
        progressUpdateMs(grid, [window](float p, const QString &id) { window->updateProgressBar(p, id); });

    const QString tag = QStringLiteral("%1 products, %2x%3").arg(kProducts).arg(thumbnailSize.width()).arg(thumbnailSize.height());
    auto goal = [&](const char *what) { return QStringLiteral("library %1, %2").arg(QLatin1String(what), tag).toUtf8(); };
    const int delay = LibraryViewController::SwapDelayMs;
    std::printf("library grid, %d products, thumbnails %d x %d, a fresh process\n", kProducts, thumbnailSize.width(),
                thumbnailSize.height());
    std::printf("  opening, from before the window is made, in ms from the start (cold: the process's first open,\n"
                "  the database file not yet read by it, though the OS may still cache its pages; warm: a second open)\n");
    std::printf("                                          cold      warm\n");
    std::printf("    window made and shown:            %8.1f  %8.1f\n", cold.shown, warm.shown);
    std::printf("    shelf query done:                 %8.1f  %8.1f\n", cold.queried, warm.queried);
    std::printf("    first screenful populated:        %8.1f  %8.1f\n", cold.firstRead, warm.firstRead);
    std::printf("    swapped in (fixed %d ms delay):  %8.1f  %8.1f\n", delay, cold.swapped, warm.swapped);
    std::printf("    grid's first paint:               %8.1f  %8.1f  (placeholders where decodes are due)\n", cold.firstPaint,
                warm.firstPaint);
    std::printf("    grid painted with its thumbnails: %8.1f  %8.1f  (every tile in view; the delay included; the goal is\n"
                "                                                        timed in fresh processes, above)\n",
                cold.painted, warm.painted);
    std::printf("      CPU to the paint:               %8.1f  %8.1f\n", cold.cpu, warm.cpu);
    std::printf("      ... of the main thread:         %8.1f  %8.1f\n", cold.mainCpu, warm.mainCpu);
    std::printf("    whole list in the grid:           %8.1f  %8.1f\n", cold.whole, warm.whole);
    std::printf("    thumbnails on screen:             %8.1f  %8.1f\n", cold.thumbnails, warm.thumbnails);
    std::printf("  memory the shown grid adds (cold):   %8.1f MB  (goal: under 150 MB)\n", cold.memoryShown - cold.memoryEmpty);
    budgetLine(goal("grid memory").constData(), cold.memoryShown - cold.memoryEmpty, 150, "MB");
    std::printf("  search keystroke narrowing the grid, key to the narrowed grid painted with the thumbnails in view,\n"
                "  median of %d keys:\n"
                "                                       %8.1f ms %s  (CPU %.1f ms; the shelf query, the population,\n"
                "                                       the fixed %d ms delay and the decodes included; goal: under %.0f ms;\n"
                "                                       its first paint %.1f ms)\n",
                int(narrowing.size()), keystroke, qPrintable(range(narrowing)), bench::median(narrowingCpu), delay,
                kKeystrokeBudgetMs, bench::median(narrowingFirst));
    std::printf("  ... widening back to the whole shelf: %7.1f ms %s  (CPU %.1f ms)\n", bench::median(widening),
                qPrintable(range(widening)), bench::median(wideningCpu));
    budgetLine(goal("search keystroke, key to grid incl. the fixed 200 ms delay").constData(), keystroke, kKeystrokeBudgetMs, "ms");
    const std::vector<double> cpuRatios = bench::pairedRatios(narrowingCpu, plainCpu);
    std::printf("  ... CPU per key, client %.1f ms %s, plain Qt + SQLite program (LIKE over the same five columns, a grid\n"
                "      of the client's tiles) %.1f ms %s; paired ratios %.2f %s\n",
                bench::median(narrowingCpu), qPrintable(range(narrowingCpu)), bench::median(plainCpu), qPrintable(range(plainCpu)),
                bench::median(cpuRatios), qPrintable(range(cpuRatios, 2)));
    const std::vector<double> wideningRatios = bench::pairedRatios(wideningCpu, plainWideningCpu);
    std::printf("      widening: client %.1f ms, plain %.1f ms; paired ratios %.2f %s\n", bench::median(wideningCpu),
                bench::median(plainWideningCpu), bench::median(wideningRatios), qPrintable(range(wideningRatios, 2)));
    const std::vector<double> memoryRatios = bench::pairedRatios(narrowingCpu, memoryCpu);
    const std::vector<double> memoryWideningRatios = bench::pairedRatios(wideningCpu, memoryWideningCpu);
    std::printf("      in-memory plain program (the five columns' texts held in a vector, SQLite's LIKE of each, a grid of the\n"
                "      client's tiles) %.1f ms %s; paired ratios %.2f %s; widening: plain %.1f ms, paired ratios %.2f %s\n",
                bench::median(memoryCpu), qPrintable(range(memoryCpu)), bench::median(memoryRatios),
                qPrintable(range(memoryRatios, 2)), bench::median(memoryWideningCpu), bench::median(memoryWideningRatios),
                qPrintable(range(memoryWideningRatios, 2)));
    std::printf("%s, beside a plain Qt + SQLite program: ratio = %.2f (goal <= 3)\n",
                goal("search keystroke CPU").constData(), bench::median(cpuRatios));
    std::printf("%s, beside an in-memory plain program: ratio = %.2f (goal <= 3)\n",
                goal("search keystroke CPU").constData(), bench::median(memoryRatios));
    std::printf("  scroll frame p95 (300 steps):        %8.2f ms  (CPU %.2f ms a step; goal: under 8 ms)\n", p95, scrollCpu);
    budgetLine(goal("scroll frame p95").constData(), p95, 8, "ms");
    std::printf("  one progress update:                 %8.3f ms  (CPU %.3f ms; goal: under 1 ms)\n", perUpdate, updateCpu);
    budgetLine(goal("progress update").constData(), perUpdate, 1, "ms");
    std::printf("  database task queued meanwhile:      %8.1f ms to start  (goal: under 50 ms)\n", queuedStart / 1e6);
    budgetLine(goal("queued database task start").constData(), queuedStart / 1e6, 50, "ms");

    if (thumbnailSize.width() == 150)
        runFilters(window);

    delete window;
    settle();
    return 0;
}

// The library's cold opening alone, in a fresh process, for the paired
// rounds: "open painted=<ms> cpu=<ms> ..." on the standard output.
int runOpen()
{
    showStartWindow();
    QStringList ids;
    QVariantMap records;
    shelfProducts(&ids, &records);
    restoreShelf(ids, records);
    settle();
    Opening cold;
    LibraryViewController *window = openLibrary(&cold);
    std::printf("open painted=%.2f cpu=%.2f main=%.2f shown=%.2f queried=%.2f swapped=%.2f first=%.2f whole=%.2f cpuWhole=%.2f"
                " opensBefore=%ld opensPainted=%ld opensWhole=%ld filesWhole=%ld tiles=%d\n",
                cold.painted, cold.cpu, cold.mainCpu, cold.shown, cold.queried, cold.swapped, cold.firstPaint, cold.thumbnails,
                cold.cpuWhole, cold.thumbnailsBeforePaint, cold.thumbnailsToPictures, cold.thumbnailsWhole, cold.filesWhole,
                cold.tilesInView);
    std::fflush(stdout);
    window->waitForPopulations();
    delete window;
    settle();
    return 0;
}

// The reference: a plain Qt + SQLite program opening the same shelf with
// the same fixed delay. Its first window shown at start as the client's; the
// assigned ids in memory. From before the window is made: the window shown;
// on a thread of its own, the product database opened (SQLite C API) and the
// shelf's rows read in its order (by title), each tested against the
// assigned ids; back on the main thread, after 0.2 s, a grid of the
// client's tiles (bench::PlainGrid: each tile in view drawn with its
// thumbnail decoded from its file) put in the window, to its first paint.
// "plain painted=<ms> cpu=<ms>" on the standard output.
int runPlain()
{
    showStartWindow();
    QStringList ids;
    QVariantMap records;
    shelfProducts(&ids, &records);
    const QSet<QString> assigned(ids.cbegin(), ids.cend());
    const QByteArray path = QFile::encodeName(dbconnect::databasePath());
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    settle();

    FolderOpens opens(folder);
    const double cpuBefore = processCpuMilliseconds();
    const double start = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 1024);
    window.show();

    std::vector<bench::PlainTile> tiles;
    bool read = false;
    std::thread reader([&] {
        sqlite3 *db = nullptr;
        sqlite3_stmt *select = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(db,
                                  "SELECT ProductId, Title, Author FROM Products WHERE ProductType <> 'assessment'"
                                  " AND isAvlToTeachers IN (?) AND parent = '' AND isProductDownloaded IN ('false','true')"
                                  " ORDER BY lower(Title)",
                                  -1, &select, nullptr)
                   == SQLITE_OK) {
            sqlite3_bind_text(select, 1, "0", -1, SQLITE_STATIC);
            const auto text = [select](int column) {
                return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, column)), sqlite3_column_bytes(select, column));
            };
            while (sqlite3_step(select) == SQLITE_ROW) {
                const QString id = text(0);
                if (assigned.contains(id))
                    tiles.push_back({text(1), text(2), folder + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png")});
            }
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        QMetaObject::invokeMethod(qApp, [&read] { read = true; }, Qt::QueuedConnection);
    });
    const bool ok = waitFor([&read] { return read; });
    reader.join();
    if (!ok || tiles.size() != size_t(kProducts)) {
        std::printf("plain: %zu of %d products read\n", tiles.size(), kProducts);
        return 1;
    }
    pause(LibraryViewController::SwapDelayMs);
    auto *grid = new bench::PlainGrid(std::move(tiles));
    layout->addWidget(grid);
    if (!waitFor([grid] { return grid->paintedMs() > 0; })) {
        std::printf("plain: no grid painted within 30 s\n");
        return 1;
    }
    const double cpu = processCpuMilliseconds() - cpuBefore;
    std::printf("plain painted=%.2f cpu=%.2f tiles=%d opensWhole=%ld filesWhole=%ld\n", grid->paintedMs() - start, cpu,
                grid->tilesInView(), opens.thumbnails(), opens.files());
    std::fflush(stdout);
    return 0;
}

// A folder of 2,000 products in the folder browser, under the library's
// budgets: its population swaps in without the library's fixed delay.
int runFolder()
{
    constexpr int kFolderProducts = 2000;
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    QStringList ids;
    QVariantMap records;
    QImage image(QSize(150, 200), QImage::Format_RGB32);
    image.fill(QColor(46, 134, 171));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    for (int i = 0; i < kFolderProducts; ++i) {
        const QString id = QString::number(200000 + i);
        ids << id;
        records.insert(id, QVariantMap{{"title", QStringLiteral("Folder book %1").arg(i)},
                                       {"author", QStringLiteral("Author %1").arg(i % 97)},
                                       {"productType", i % 3 ? "pdf" : "ebook"},
                                       {"isProductDownloaded", i % 4 ? "false" : "true"},
                                       {"productProgess", "-1"},
                                       {"parent", "folder"}});
        QFile file(folder + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png"));
        if (file.open(QIODevice::WriteOnly))
            file.write(buffer.data());
    }
    records.insert(QStringLiteral("folder"), QVariantMap{{"title", "A folder"}, {"folder", "true"}});
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    shelf->setBookShelfProductsData(records);
    shelf->setDicDataOnDisplay({});
    shelf->setCurrentFolderParentId(QStringLiteral("folder"));
    settle();

    auto *browser = new BrowseFilesViewController;
    browser->resize(1280, 1024);
    browser->show();
    TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle(); // its own first refresh
    settle();
    LibraryGridView *grid = browser->libraryCollectionView;
    const double memoryEmpty = residentMegabytes();

    const double cpuBefore = processCpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    FirstPaint firstPaint(grid, timer);
    browser->populateViewWithProducts(ids, false);
    // Its own first refresh found no assigned product: the grid is shown
    // again with this list, then painted.
    if (!waitFor([&] { return firstPaint.paintedNs() >= 0; })) {
        std::printf("folder: no grid painted within 30 s\n");
        return 1;
    }
    const double firstFrame = firstPaint.paintedNs() / 1e6;
    const double firstCpu = processCpuMilliseconds() - cpuBefore;
    browser->waitForPopulations();
    grid->imageCache()->waitForDecodes();
    settle();
    const double memoryShown = residentMegabytes();

    const auto [p95, scrollCpu] = scrollFrameP95(grid);
    const auto [perUpdate, updateCpu] =
        progressUpdateMs(grid, [browser](float p, const QString &id) { browser->updateProgressBar(p, id); });

    std::printf("folder browser, %d products, thumbnails 150 x 200 (%d tiles shown), a fresh process\n", kFolderProducts,
                browser->numberOfItems());
    std::printf("  population to first painted frame:   %8.1f ms  (CPU %.1f ms; goal: under 150 ms)\n", firstFrame, firstCpu);
    budgetLine("folder first frame", firstFrame, 150, "ms");
    std::printf("  memory the shown grid adds:          %8.1f MB  (goal: under 150 MB)\n", memoryShown - memoryEmpty);
    budgetLine("folder grid memory", memoryShown - memoryEmpty, 150, "MB");
    std::printf("  scroll frame p95 (300 steps):        %8.2f ms  (CPU %.2f ms a step; goal: under 8 ms)\n", p95, scrollCpu);
    budgetLine("folder scroll frame p95", p95, 8, "ms");
    std::printf("  one progress update:                 %8.3f ms  (CPU %.3f ms; goal: under 1 ms)\n", perUpdate, updateCpu);
    budgetLine("folder progress update", perUpdate, 1, "ms");

    delete browser;
    settle();
    return 0;
}

// A child of this program in the home `home`; its output goes straight to
// this one's. False when it failed.
bool runChild(const QStringList &arguments, const QString &home)
{
    QProcessEnvironment environment = bench::withHome(home);
    if (environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_library %s failed\n", qPrintable(arguments.join(u' ')));
        return false;
    }
    return true;
}

// A child's standard output, on the platform `platform` adds, in the home
// `home`; empty when it failed.
QString childOutput(const QStringList &arguments, const QString &home, const QProcessEnvironment &platform)
{
    QProcessEnvironment environment = bench::withHome(home);
    environment.insert(platform);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_library %s failed: %s\n", qPrintable(arguments.join(u' ')), child.readAllStandardOutput().constData());
        return QString();
    }
    return QString::fromUtf8(child.readAllStandardOutput());
}

// The cold opening in fresh processes, the client and the plain program
// alternating, on each platform (the X server's first, carrying the goals):
// medians, their ranges, CPU beside, and the median of the paired ratios.
bool runOpenings(const QStringList &dimensions, const QString &home, const std::vector<bench::Platform> &platforms)
{
    // A goal is met on the median of at least eleven paired rounds.
    const int rounds = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 11;
    const QString tag = QStringLiteral("%1 products, %2x%3").arg(kProducts).arg(dimensions.at(0), dimensions.at(1));
    std::printf("library opening cold, %s: window to the tiles in view painted with their thumbnails incl. the fixed %d ms\n"
                "  delay, each side a fresh process, %d rounds alternating with a plain Qt + SQLite program (medians [min–max];\n"
                "  CPU: user + system, all threads)\n",
                qPrintable(tag), LibraryViewController::SwapDelayMs, rounds);
    for (const bench::Platform &platform : platforms) {
        std::vector<double> client, clientCpu, plain, plainCpu, mainCpu, shownSteps, queriedSteps, swappedSteps, firstSteps;
        const double loadBefore = bench::loadAverage();
        std::vector<double> wholeCpu, opensBefore, opensPainted, opensWhole, filesWhole, tilesInView, plainOpens, plainFiles;
        bool floor = false;
        for (int round = 0; round < rounds; ++round) {
            const auto opened = bench::figures(childOutput(QStringList{QStringLiteral("open")} + dimensions, home, platform.environment));
            const auto shown = bench::figures(childOutput(QStringList{QStringLiteral("plain")} + dimensions, home, platform.environment));
            if (!opened.count(QStringLiteral("painted")) || !shown.count(QStringLiteral("painted")))
                return false;
            client.push_back(opened.at(QStringLiteral("painted")).toDouble());
            clientCpu.push_back(opened.at(QStringLiteral("cpu")).toDouble());
            mainCpu.push_back(opened.at(QStringLiteral("main")).toDouble());
            shownSteps.push_back(opened.at(QStringLiteral("shown")).toDouble());
            queriedSteps.push_back(opened.at(QStringLiteral("queried")).toDouble());
            swappedSteps.push_back(opened.at(QStringLiteral("swapped")).toDouble());
            firstSteps.push_back(opened.at(QStringLiteral("first")).toDouble());
            plain.push_back(shown.at(QStringLiteral("painted")).toDouble());
            plainCpu.push_back(shown.at(QStringLiteral("cpu")).toDouble());
            wholeCpu.push_back(opened.at(QStringLiteral("cpuWhole")).toDouble());
            opensBefore.push_back(opened.at(QStringLiteral("opensBefore")).toDouble());
            opensPainted.push_back(opened.at(QStringLiteral("opensPainted")).toDouble());
            // A negative count is a floor: the kernel's queue of notices overflowed.
            floor = floor || opened.at(QStringLiteral("opensWhole")).toDouble() < 0;
            opensWhole.push_back(std::abs(opened.at(QStringLiteral("opensWhole")).toDouble()));
            filesWhole.push_back(std::abs(opened.at(QStringLiteral("filesWhole")).toDouble()));
            tilesInView.push_back(opened.at(QStringLiteral("tiles")).toDouble());
            plainOpens.push_back(shown.at(QStringLiteral("opensWhole")).toDouble());
            plainFiles.push_back(shown.at(QStringLiteral("filesWhole")).toDouble());
        }
        const std::vector<double> wholeCpuRatios = bench::pairedRatios(wholeCpu, plainCpu);
        const double loadAfter = bench::loadAverage();
        std::vector<double> beyondView;
        for (size_t i = 0; i < opensBefore.size(); ++i)
            beyondView.push_back(std::max(0.0, opensBefore[i] - tilesInView[i]));
        const std::vector<double> ratios = bench::pairedRatios(client, plain);
        const std::vector<double> cpuRatios = bench::pairedRatios(clientCpu, plainCpu);
        std::printf("  %-12s client %7.1f ms %s (CPU %.1f ms), plain %7.1f ms %s (CPU %.1f ms);\n"
                    "               paired ratios %.2f %s, CPU %.2f %s;\n"
                    "               the client's steps (medians): shown %.1f, shelf query done %.1f, swapped in %.1f,\n"
                    "               first paint (placeholders where decodes are due) %.1f ms;\n"
                    "               its main thread's CPU to the paint with the thumbnails %.1f ms\n",
                    qPrintable(platform.label), bench::median(client), qPrintable(range(client)), bench::median(clientCpu),
                    bench::median(plain), qPrintable(range(plain)), bench::median(plainCpu), bench::median(ratios),
                    qPrintable(range(ratios, 2)), bench::median(cpuRatios), qPrintable(range(cpuRatios, 2)), bench::median(shownSteps),
                    bench::median(queriedSteps), bench::median(swappedSteps), bench::median(firstSteps), bench::median(mainCpu));
        std::printf("               the whole opening (the whole list in the grid, the decodes done) %.1f ms CPU %s,\n"
                    "               paired ratios to the plain program's CPU %.2f %s;\n"
                    "               files opened in the data folder (medians): thumbnails before the first paint %.0f (tiles in\n"
                    "               view %.0f), to the paint with the thumbnails %.0f, in the whole opening %.0f%s [%.0f-%.0f]\n"
                    "               (every file %.0f); the plain program: thumbnails %.0f (every file %.0f)\n",
                    bench::median(wholeCpu), qPrintable(range(wholeCpu)), bench::median(wholeCpuRatios),
                    qPrintable(range(wholeCpuRatios, 2)), bench::median(opensBefore), bench::median(tilesInView),
                    bench::median(opensPainted), bench::median(opensWhole), floor ? " (at least: notices were lost)" : "",
                    *std::min_element(opensWhole.begin(), opensWhole.end()), *std::max_element(opensWhole.begin(), opensWhole.end()),
                    bench::median(filesWhole), bench::median(plainOpens), bench::median(plainFiles));
        std::printf("               machine load (one-minute average): %.2f before the rounds, %.2f after; a goal counts\n"
                    "               on a quiet machine, on the median of at least eleven paired rounds\n",
                    loadBefore, loadAfter);
        if (rounds < 11)
            std::printf("               (%d rounds: fewer than eleven, the ratios are indicative only)\n", rounds);
        const QByteArray name = QStringLiteral("library opening cold (%1), window to tiles painted with their thumbnails incl. the fixed 200 ms delay, %2")
                                    .arg(platform.label, tag)
                                    .toUtf8();
        if (platform.carriesGoal) {
            budgetLine(name.constData(), bench::median(client), kOpenBudgetMs, "ms");
            std::printf("%s, beside a plain Qt + SQLite program: ratio = %.2f (goal <= 1.2)\n", name.constData(), bench::median(ratios));
            const QByteArray opening = QStringLiteral("library opening cold (%1), %2").arg(platform.label, tag).toUtf8();
            std::printf("%s, CPU of the whole opening beside the plain program's: ratio = %.2f (goal <= 1.5)\n", opening.constData(),
                        bench::median(wholeCpuRatios));
            budgetLine(QByteArray(opening + ", thumbnail files opened before the first paint beyond the tiles in view").constData(),
                       bench::median(beyondView), 0, "files");
            budgetLine(QByteArray(opening + ", thumbnail files opened in the whole opening").constData(), bench::median(opensWhole),
                       2000, "files");
        }
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode.isEmpty()) {
        // The driver: each thumbnail size and the folder in fresh processes
        // and homes; the product database of a size is written by one child
        // and opened by the next.
        bench::quietMessages();
        QCoreApplication app(argc, argv);
        bench::XServer server;
        const std::vector<bench::Platform> platforms = bench::startPlatforms(server, "library");
        bool ok = true;
        for (const QSize size : {QSize(150, 200), QSize(300, 400)}) {
            QTemporaryDir home;
            home.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
            const QStringList dimensions{QString::number(size.width()), QString::number(size.height())};
            ok = runChild(QStringList{QStringLiteral("prepare")} + dimensions, home.path())
                 && runOpenings(dimensions, home.path(), platforms)
                 && runChild(QStringList{QStringLiteral("grid")} + dimensions, home.path()) && ok;
        }
        QTemporaryDir home;
        home.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
        ok = runChild({QStringLiteral("folder")}, home.path()) && ok;
        return ok ? 0 : 1;
    }

    bench::quietMessages();
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    startCore();
    IdleRegistry::waitForAll();
    const QSize size = argc > 3 ? QSize(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt()) : QSize();
    if (mode == "prepare" && !size.isEmpty())
        return prepare(size);
    if (mode == "grid" && !size.isEmpty())
        return runGrid(size);
    if (mode == "open" && !size.isEmpty())
        return runOpen();
    if (mode == "plain" && !size.isEmpty())
        return runPlain();
    if (mode == "folder")
        return runFolder();
    std::fprintf(stderr, "bench_library: unknown mode %s\n", mode.constData());
    return 2;
}
