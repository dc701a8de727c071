// The content window with a web product, offscreen, each figure beside a
// bare view loading the same page on a fresh private profile (what each
// window makes):
//   - opening to the page's finished load, window and bare view taking
//     turns: the ratio of the medians;
//   - 50 open/close cycles: growth of the main process against the growth
//     of 50 bare views opened and closed, each handing its freed memory back
//     to the system when it closes, as the window does.
#include "BenchSupport.h"
#include "LinkedLibraries.h"

#include "shelf/BookshelfManager.h"
#include "util/Allocator.h"
#include "webscreens/MiscProductLaunchViewController.h"
#include "webscreens/WebScreenPage.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 21;
constexpr int kCycles = 50;
// Below this, growth is noise: a smaller reference growth counts as this.
constexpr double kGrowthFloorMB = 1;

// Opens the window on the page; the time to its finished load in ms, or -1.
double openAndClose(const QString &page)
{
    QElapsedTimer timer;
    timer.start();
    auto *window = new MiscProductLaunchViewController;
    window->setProductPath(page);
    window->resize(1024, 720);
    bool finished = false;
    QObject::connect(window->webView->screenPage(), &WebScreenPage::mainFrameFinished, [&] { finished = true; });
    window->show();
    const bool loaded = bench::waitUntil([&] { return finished; }, 20000);
    const double ms = timer.nsecsElapsed() / 1e6;
    window->close();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return loaded ? ms : -1;
}

// A bare view on `profile` (a fresh private one when null) loading the
// page; the time to its finished load in ms, or -1.
double bareOpenAndClose(const QString &page, QWebEngineProfile *profile)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWebEngineProfile> own;
    if (!profile) {
        own = std::make_unique<QWebEngineProfile>();
        profile = own.get();
    }
    auto *view = new QWebEngineView;
    auto *webPage = new QWebEnginePage(profile, view);
    view->setPage(webPage);
    view->resize(1024, 720);
    bool finished = false;
    QObject::connect(webPage, &QWebEnginePage::loadFinished, [&] { finished = true; });
    view->load(QUrl::fromLocalFile(page));
    view->show();
    const bool loaded = bench::waitUntil([&] { return finished; }, 20000);
    const double ms = timer.nsecsElapsed() / 1e6;
    delete view;
    own.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // Its freed memory handed back, as the window does when it closes.
    Allocator::releaseFreeMemory();
    return loaded ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::isolateHome(home);
    bench::headlessWebEngine();
    bench::quietMessages();
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();

    const QString folder = home.path() + QStringLiteral("/product");
    QDir().mkpath(folder);
    QFile index(folder + QStringLiteral("/index.html"));
    if (!index.open(QIODevice::WriteOnly))
        return 1;
    QByteArray body;
    for (int i = 0; i < 200; ++i)
        body += "<p>Paragraph " + QByteArray::number(i) + " of a web product, with <b>some</b> markup.</p>";
    index.write("<html><head><title>Product</title><style>p { font: 14px sans-serif; }</style></head><body>" + body
                + "<script>document.title = 'ready';</script></body></html>");
    index.close();
    BookshelfManager::singletonInstance()->setLaunchedProductType(QStringLiteral("simulation"));

    // The engine starts with the first view.
    if (openAndClose(index.fileName()) < 0) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    if (bareOpenAndClose(index.fileName(), nullptr) < 0)
        return 1;
    std::vector<double> times;
    std::vector<double> bare;
    for (int i = 0; i < kRounds; ++i) {
        const double ms = openAndClose(index.fileName());
        const double bareMs = bareOpenAndClose(index.fileName(), nullptr);
        if (ms < 0 || bareMs < 0)
            return 1;
        times.push_back(ms);
        bare.push_back(bareMs);
    }
    const double openMs = bench::median(times);
    const double bareMs = bench::median(bare);
    std::printf("content window, web product open to finished load: median %.1f ms; bare view on a fresh private profile %.1f ms "
                "(%d alternating pairs)\n",
                openMs, bareMs, kRounds);
    std::printf("content window open, of a bare view: ratio = %.2f (goal <= 1.50)\n", openMs / bareMs);

    // Each run starts from a heap handed back to the system: what the steps
    // before freed counts for neither.
    Allocator::releaseFreeMemory();
    double before = bench::statusMegabytes("VmRSS:");
    for (int i = 0; i < kCycles; ++i) {
        if (bareOpenAndClose(index.fileName(), nullptr) < 0)
            return 1;
    }
    const double bareGrowth = bench::statusMegabytes("VmRSS:") - before;
    Allocator::releaseFreeMemory();
    before = bench::statusMegabytes("VmRSS:");
    for (int i = 0; i < kCycles; ++i) {
        if (openAndClose(index.fileName()) < 0)
            return 1;
    }
    const double growth = bench::statusMegabytes("VmRSS:") - before;
    std::printf("content window, %d open/close cycles: main process grew %.1f MB; %d bare views %.1f MB\n", kCycles, growth, kCycles,
                bareGrowth);
    std::printf("content window cycles memory, of bare views: ratio = %.2f (goal <= 1.50)\n",
                qMax(0.0, growth) / qMax(kGrowthFloorMB, bareGrowth));
    return 0;
}
