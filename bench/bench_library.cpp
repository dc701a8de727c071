// The library grid with 50,000 products, offscreen at 1280 x 1024: the
// population to the first painted frame (the fixed 0.2 s swap delay left
// out), the memory the shown grid adds, a search keystroke from the key to
// the new grid painted (the shelf query on the real product database, the
// population and the fixed 0.2 s swap delay, on the wall clock, all
// included), scroll frames, one progress update, and a product-database task
// queued while the first population reads its thumbnails. Run once with
// 150 x 200 and once with 300 x 400 thumbnails, each goal named with its
// size. Then the filters: an option chosen to the swapped grid (main-thread
// share, the shelf query on the real product database) and the filter panel
// of 30 categories x 40 options opened. Last, a folder of 2,000 products in
// the folder browser under the same budgets. Each goal's line ends with
// "(goal: ...)" and is followed by its budget line; a missed goal is printed,
// never turned into a failing exit.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/filters/FilterSelections.h"
#include "library/filters/FilterViewController.h"
#include "productdb/DatabaseConnect.h"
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
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <functional>
#include <vector>

// A figure against its fixed budget, in the form scripts/bench collects.
static void budgetLine(const char *name, double value, double budget, const char *unit)
{
    std::printf("%s: budget = %.2f %s (goal <= %g %s)\n", name, value, unit, budget, unit);
}

namespace {

constexpr int kProducts = 50000;

int rounds()
{
    return std::max(5, qEnvironmentVariableIntValue("BENCH_ROUNDS"));
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void settle()
{
    DispatchQueue::main().waitUntilIdle();
    QCoreApplication::processEvents();
}

// Notes when the viewport has finished its first paint after the grid's list
// was swapped in: the window's own paint, as the user would see it (tiles
// whose thumbnails are still decoding show their placeholder), not a grab.
class FirstPaint : public QObject
{
public:
    FirstPaint(LibraryGridView *grid, const QElapsedTimer &clock)
        : m_clock(clock)
    {
        grid->viewport()->installEventFilter(this);
        connect(grid->gridModel(), &QAbstractItemModel::modelReset, this, [this] {
            if (m_paintedNs < 0)
                m_swapped = true;
        });
    }
    // Nanoseconds on the clock, or -1 while no frame has been painted.
    qint64 paintedNs() const { return m_paintedNs; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The filter sees the paint before the view does: a posted marker
        // is handled once the paint and the flush of its frame are done.
        if (m_swapped && event->type() == QEvent::Paint) {
            m_swapped = false;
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
    bool m_swapped = false;
    qint64 m_paintedNs = -1;
};

// Populates and swaps at once (the manual clock skips the 0.2 s), then paints.
void populateAndPaint(LibraryViewController *window, const QStringList &ids)
{
    window->populateViewWithProducts(ids, false);
    window->waitForPopulations();
    settle();
    Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
    window->libraryCollectionView->viewport()->grab();
}

// The 95th percentile of 300 scroll steps, each to its grabbed frame.
double scrollFrameP95(LibraryGridView *grid)
{
    std::vector<double> frames;
    QScrollBar *bar = grid->verticalScrollBar();
    for (int step = 0; step < 300; ++step) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(bar->value() + 120);
        grid->viewport()->grab();
        frames.push_back(frame.nsecsElapsed() / 1e6);
        settle();
    }
    std::sort(frames.begin(), frames.end());
    return frames.at(size_t(frames.size() * 0.95));
}

// Milliseconds per progress update of a tile on screen, with its repaint.
double progressUpdateMs(LibraryGridView *grid, const std::function<void(float, const QString &)> &update)
{
    const QList<int> visible = grid->visibleRows();
    const QString shown = grid->gridModel()->productIDAt(visible.isEmpty() ? 0 : visible.first());
    QElapsedTimer progress;
    progress.start();
    for (int i = 0; i < 200; ++i) {
        update(float(i) / 200.0f, shown);
        grid->viewport()->grab(grid->visualRect(grid->gridModel()->index(grid->gridModel()->rowOf(shown))));
    }
    return progress.nsecsElapsed() / 1e6 / 200;
}

QVariantMap category(const QString &id, int options)
{
    QVariantList list;
    for (int o = 0; o < options; ++o)
        list << QVariantMap{{"id", QString::number(o)}, {"name", QStringLiteral("Option %1 of %2").arg(o).arg(id)}, {"range", QString::number(o + 1)}};
    return QVariantMap{{"id", id}, {"title", QStringLiteral("Category %1").arg(id)}, {"filterList", list}};
}

// The products in the product database as a sign-in writes them (500 to a
// transaction), each with one of five grades, and assigned to a learner.
void storeProducts(const QStringList &ids, const QVariantMap &records)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")), QStringLiteral("LEARNER"));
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
    WebServices::singletonInstance()->setArrUserProductIDs(ids);
    BookshelfManager::singletonInstance()->setSelectedResourceType(0);
    // The order a signed-in shelf has: the tenant's first sort, by title here.
    BookshelfManager::singletonInstance()->configureDefaultSortTypeForMultiTenant();
}

// One key typed into the search field, to the new grid painted, on the wall
// clock: the shelf query, the population and the fixed swap delay all count.
// The manual clock is moved on once the real delay has passed. -1 when no
// grid was painted within 30 s.
double keystrokeMs(LibraryViewController *window, Qt::Key key)
{
    LibraryGridView *grid = window->libraryCollectionView;
    QElapsedTimer timer;
    FirstPaint painted(grid, timer);
    const int timersBefore = Scheduler::shared().activeCount();
    qint64 swapDueNs = -1;
    bool swapped = false;
    timer.start();
    QTest::keyClick(window->searchFieldLibraryProducts, key);
    while (painted.paintedNs() < 0) {
        if (timer.nsecsElapsed() > qint64(30000) * 1000000)
            return -1;
        QCoreApplication::processEvents();
        if (swapDueNs < 0 && Scheduler::shared().activeCount() > timersBefore)
            swapDueNs = timer.nsecsElapsed() + qint64(LibraryViewController::SwapDelayMs) * 1000000;
        if (!swapped && swapDueNs >= 0 && timer.nsecsElapsed() >= swapDueNs) {
            swapped = true;
            Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        }
        QThread::usleep(50);
    }
    return painted.paintedNs() / 1e6;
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
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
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
    QElapsedTimer opening;
    opening.start();
    window->btnFilterProductsPressed();
    window->filterViewController->grab();
    const double panelOpen = opening.nsecsElapsed() / 1e6;
    Scheduler::shared().advance(FilterViewController::AppearReloadDelayMs + FilterViewController::FirstLayoutDelayMs);
    settle();
    window->btnFilterProductsPressed();
    settle();

    std::printf("library filters, %d products\n", kProducts);
    std::printf("  option to swapped grid, main thread: %8.1f ms  (%d tiles a time; goal: under 20 ms)\n", optionMain, shown / 10);
    budgetLine(QStringLiteral("library filter option to grid, %1 products").arg(kProducts).toUtf8().constData(), optionMain, 20, "ms");
    std::printf("  panel of 30 x 40 options opened:     %8.1f ms  (goal: under 100 ms)\n", panelOpen);
    budgetLine(QStringLiteral("library filter panel opened, %1 products").arg(kProducts).toUtf8().constData(), panelOpen, 100, "ms");
}

void run(const QSize &thumbnailSize)
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    QStringList ids;
    QVariantMap records;
    for (int i = 0; i < kProducts; ++i) {
        const QString id = QString::number(100000 + i);
        ids << id;
        records.insert(id, QVariantMap{{"title", QStringLiteral("Book number %1 of the shelf").arg(i)},
                                       {"author", QStringLiteral("Author %1").arg(i % 97)},
                                       {"productType", i % 3 ? "pdf" : "ebook"},
                                       {"isProductDownloaded", i % 4 ? "false" : "true"},
                                       {"productProgess", "-1"}});
    }
    // Each of the 360 hues is encoded once, compressed as a served thumbnail
    // is; the files are written as bytes.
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
        if (file.open(QIODevice::WriteOnly))
            file.write(*it);
    }
    // On disk before the clock starts, as thumbnails fetched at an earlier
    // sign-in are: the write-back of 50,000 new files is not the grid's work.
    ::sync();
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    shelf->setBookShelfProductsData(records);
    shelf->setDicDataOnDisplay({});
    static bool stored = false;
    if (!stored) {
        stored = true;
        storeProducts(ids, records);
    }
    settle();

    auto *window = new LibraryViewController;
    window->resize(1280, 1024);
    window->show();
    settle();
    LibraryGridView *grid = window->libraryCollectionView;
    const double memoryEmpty = residentMegabytes();

    // A product-database task queued while the population reads its files.
    // The manual clock fires the swap without its fixed delay; everything
    // else up to the end of the first painted frame counts.
    // The clock is moved on as soon as the first swap is due: a long shelf
    // shows its first screenful while the rest is still read.
    std::atomic<qint64> queuedStart{-1};
    QElapsedTimer timer;
    timer.start();
    FirstPaint firstPaint(grid, timer);
    window->populateViewWithProducts(ids, false);
    QElapsedTimer queued;
    queued.start();
    TavrixManager::singletonInstance()->databaseQueue().async([&] { queuedStart = queued.nsecsElapsed(); });
    while (firstPaint.paintedNs() < 0 && timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        if (Scheduler::shared().activeCount() > 0)
            Scheduler::shared().advanceWhileBusy(LibraryViewController::SwapDelayMs);
        QThread::usleep(50);
    }
    const double firstFrame = firstPaint.paintedNs() / 1e6;
    window->waitForPopulations();
    settle();
    Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
    settle();
    const double wholeList = timer.nsecsElapsed() / 1e6;
    if (window->numberOfItems() != kProducts) {
        std::printf("library: the grid shows %d of %d products\n", window->numberOfItems(), kProducts);
        std::exit(1);
    }
    TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();

    // The thumbnails on screen decoded and drawn.
    grid->imageCache()->waitForDecodes();
    settle();
    const double thumbnailsShown = timer.nsecsElapsed() / 1e6;
    const double memoryShown = residentMegabytes();

    // Search keystrokes through the search field: "7" narrows the grid,
    // Backspace brings back the whole shelf; pairs alternate.
    std::vector<double> narrowing;
    std::vector<double> widening;
    for (int i = 0; i < rounds(); ++i) {
        narrowing.push_back(keystrokeMs(window, Qt::Key_7));
        const int narrowed = window->numberOfItems();
        widening.push_back(keystrokeMs(window, Qt::Key_Backspace));
        if (narrowing.back() < 0 || widening.back() < 0 || narrowed >= window->numberOfItems() || narrowed == 0) {
            std::printf("library: a search keystroke did not end in its grid\n");
            std::exit(1);
        }
    }
    std::vector<double> keystrokes = narrowing;
    keystrokes.insert(keystrokes.end(), widening.begin(), widening.end());
    const double keystroke = bench::median(keystrokes);
    populateAndPaint(window, ids);

    const double p95 = scrollFrameP95(grid);

    const double perUpdate = progressUpdateMs(grid, [window](float p, const QString &id) { window->updateProgressBar(p, id); });

    const QString tag = QStringLiteral("%1 products, %2x%3").arg(kProducts).arg(thumbnailSize.width()).arg(thumbnailSize.height());
    auto goal = [&](const char *what) { return QStringLiteral("library %1, %2").arg(QLatin1String(what), tag).toUtf8(); };
    std::printf("library grid, %d products, thumbnails %d x %d\n", kProducts, thumbnailSize.width(), thumbnailSize.height());
    std::printf("  population to first painted frame:   %8.1f ms  (the fixed %d ms swap delay left out; goal: under 150 ms)\n", firstFrame,
                LibraryViewController::SwapDelayMs);
    budgetLine(goal("first frame").constData(), firstFrame, 150, "ms");
    std::printf("  ... with the whole list in the grid: %8.1f ms\n", wholeList);
    std::printf("  ... with the thumbnails on screen:   %8.1f ms\n", thumbnailsShown);
    std::printf("  memory the shown grid adds:          %8.1f MB  (goal: under 150 MB)\n", memoryShown - memoryEmpty);
    budgetLine(goal("grid memory").constData(), memoryShown - memoryEmpty, 150, "MB");
    std::printf("  search keystroke, key to new grid painted, median of %d narrowing and %d widening keys:\n"
                "                                       %8.1f ms  (narrowing %.1f ms, widening %.1f ms; the shelf query, the population\n"
                "                                       and the fixed %d ms swap delay included; goal: under %d ms = 50 ms + the delay)\n",
                rounds(), rounds(), keystroke, bench::median(narrowing), bench::median(widening), LibraryViewController::SwapDelayMs,
                50 + LibraryViewController::SwapDelayMs);
    budgetLine(goal("search keystroke, key to grid incl. the fixed 200 ms delay").constData(), keystroke,
               50 + LibraryViewController::SwapDelayMs, "ms");
    std::printf("  scroll frame p95 (300 steps):        %8.2f ms  (goal: under 8 ms)\n", p95);
    budgetLine(goal("scroll frame p95").constData(), p95, 8, "ms");
    std::printf("  one progress update:                 %8.3f ms  (goal: under 1 ms)\n", perUpdate);
    budgetLine(goal("progress update").constData(), perUpdate, 1, "ms");
    std::printf("  database task queued meanwhile:      %8.1f ms to start  (goal: under 50 ms)\n", queuedStart / 1e6);
    budgetLine(goal("queued database task start").constData(), queuedStart / 1e6, 50, "ms");

    if (thumbnailSize.width() == 150)
        runFilters(window);

    delete window;
    settle();
    for (const QString &id : ids)
        QFile::remove(folder + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png"));
}

// A folder of 2,000 products in the folder browser, under the library's
// budgets: its population swaps in without the library's fixed delay.
void runFolder()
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

    QElapsedTimer timer;
    timer.start();
    FirstPaint firstPaint(grid, timer);
    browser->populateViewWithProducts(ids, false);
    browser->waitForPopulations();
    settle();
    const double firstFrame = firstPaint.paintedNs() / 1e6;
    grid->imageCache()->waitForDecodes();
    settle();
    const double memoryShown = residentMegabytes();

    const double p95 = scrollFrameP95(grid);

    const double perUpdate = progressUpdateMs(grid, [browser](float p, const QString &id) { browser->updateProgressBar(p, id); });

    std::printf("folder browser, %d products, thumbnails 150 x 200 (%d tiles shown)\n", kFolderProducts,
                browser->numberOfItems());
    std::printf("  population to first painted frame:   %8.1f ms  (goal: under 150 ms)\n", firstFrame);
    budgetLine("folder first frame", firstFrame, 150, "ms");
    std::printf("  memory the shown grid adds:          %8.1f MB  (goal: under 150 MB)\n", memoryShown - memoryEmpty);
    budgetLine("folder grid memory", memoryShown - memoryEmpty, 150, "MB");
    std::printf("  scroll frame p95 (300 steps):        %8.2f ms  (goal: under 8 ms)\n", p95);
    budgetLine("folder scroll frame p95", p95, 8, "ms");
    std::printf("  one progress update:                 %8.3f ms  (goal: under 1 ms)\n", perUpdate);
    budgetLine("folder progress update", perUpdate, 1, "ms");

    delete browser;
    settle();
    for (const QString &id : ids)
        QFile::remove(folder + u'/' + id + QStringLiteral("_GRID_THUMBNAIL.png"));
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root.path() + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        qputenv(variable, folder.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    Scheduler::shared().useManualClock();
    startCore();
    IdleRegistry::waitForAll();
    run(QSize(150, 200));
    run(QSize(300, 400));
    runFolder();
    return 0;
}
