// The library grid with 5,000 products, offscreen at 1280 × 1024: the
// population to the first painted frame (the fixed 0.2 s left out), the
// memory the shown grid adds, a search keystroke's main-thread share, scroll
// frames, one progress update, and a product-database task queued while the
// first population reads its thumbnails. Run once with 150 × 200 and once
// with 300 × 400 thumbnails.
#include "CoreStart.h"

#include "app/TavrixManager.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryViewController.h"
#include "library/TileImageCache.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/Scheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kProducts = 5000;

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

// Populates and swaps at once (the manual clock skips the 0.2 s), then paints.
void populateAndPaint(LibraryViewController *window, const QStringList &ids)
{
    window->populateViewWithProducts(ids, false);
    window->waitForPopulations();
    settle();
    Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
    window->libraryCollectionView->viewport()->grab();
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
    for (int i = 0; i < kProducts; ++i) {
        QImage image(thumbnailSize, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        image.save(folder + u'/' + ids.at(i) + QStringLiteral("_GRID_THUMBNAIL.png"), "PNG", 100);
    }
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    shelf->setBookShelfProductsData(records);
    shelf->setDicDataOnDisplay({});
    settle();

    auto *window = new LibraryViewController;
    window->resize(1280, 1024);
    window->show();
    settle();
    LibraryGridView *grid = window->libraryCollectionView;
    const double memoryEmpty = residentMegabytes();

    // A product-database task queued while the population reads its files.
    std::atomic<qint64> queuedStart{-1};
    QElapsedTimer timer;
    timer.start();
    window->populateViewWithProducts(ids, false);
    QElapsedTimer queued;
    queued.start();
    TavrixManager::singletonInstance()->databaseQueue().async([&] { queuedStart = queued.nsecsElapsed(); });
    window->waitForPopulations();
    settle();
    Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
    grid->viewport()->grab();
    const double firstFrame = timer.nsecsElapsed() / 1e6;
    TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();

    grid->imageCache()->waitForDecodes();
    grid->viewport()->grab();
    const double memoryShown = residentMegabytes();

    // A search keystroke: a narrower list, then the full one again.
    QStringList narrowed;
    for (const QString &id : ids) {
        if (id.contains(u'7'))
            narrowed << id;
    }
    double keystrokeMain = 0;
    for (int i = 0; i < 10; ++i) {
        const double before = threadMilliseconds();
        populateAndPaint(window, i % 2 ? ids : narrowed);
        keystrokeMain += threadMilliseconds() - before;
    }
    keystrokeMain /= 10;
    populateAndPaint(window, ids);

    // Scroll frames.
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
    const double p95 = frames.at(size_t(frames.size() * 0.95));

    // Progress updates of a tile on screen.
    const QList<int> visible = grid->visibleRows();
    const QString shown = grid->gridModel()->productIDAt(visible.isEmpty() ? 0 : visible.first());
    QElapsedTimer progress;
    progress.start();
    for (int i = 0; i < 200; ++i) {
        window->updateProgressBar(float(i) / 200.0f, shown);
        grid->viewport()->grab(grid->visualRect(grid->gridModel()->index(grid->gridModel()->rowOf(shown))));
    }
    const double perUpdate = progress.nsecsElapsed() / 1e6 / 200;

    std::printf("library grid, %d products, thumbnails %d x %d\n", kProducts, thumbnailSize.width(), thumbnailSize.height());
    std::printf("  population to first painted frame:   %8.1f ms  (goal: under 150 ms)\n", firstFrame);
    std::printf("  memory the shown grid adds:          %8.1f MB  (goal: under 150 MB)\n", memoryShown - memoryEmpty);
    std::printf("  search keystroke, main thread:       %8.1f ms  (goal: under 20 ms)\n", keystrokeMain);
    std::printf("  scroll frame p95 (300 steps):        %8.2f ms  (goal: under 8 ms)\n", p95);
    std::printf("  one progress update:                 %8.3f ms  (goal: under 1 ms)\n", perUpdate);
    std::printf("  database task queued meanwhile:      %8.1f ms to start  (goal: under 50 ms)\n", queuedStart / 1e6);

    delete window;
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
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    Scheduler::shared().useManualClock();
    startCore();
    IdleRegistry::waitForAll();
    run(QSize(150, 200));
    run(QSize(300, 400));
    return 0;
}
