// Opening products:
//   - a click on a ready book (offline, so no reader-data sync) on a shelf of
//     5,000 products, to the reader window presented: median against a
//     20 ms budget;
//   - a 1 GB video, click to the content window's segue against a 100 ms
//     budget: the file linked into the hidden launch folder, with the time
//     to copy it on the main thread printed beside it.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakeReachability.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchScreens.h"
#include "readerdata/ReaderDataSync.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "ui/ScreenSeams.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"
#include "util/IdleRegistry.h"
#include "app/Utility.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace {

constexpr int kProducts = 5000;
constexpr int kRounds = 21;
constexpr double kBookGoalMs = 20;
constexpr double kVideoGoalMs = 100;
// 2 to the 30th, 1,073,741,824 bytes.
constexpr qint64 kVideoBytes = qint64(1) << 30;

// Both counters only go up. A round notes the value before its click and waits for one more, so
// nothing has to be reset between rounds.
int gPresented = 0;
int gSegues = 0;

// Takes the place of the reader window. The book timing ends at viewDidLoad and the launch URL is
// dropped, so loading the book's pages is not part of the figure.
class BenchReader : public ViewController, public ReaderLaunchScreen
{
public:
    void setOrillaLaunchURL(const QUrl &) override {}
    void viewDidLoad() override { ++gPresented; }
};

class BenchLibrary : public ViewController, public LibraryScreen
{
public:
    void populateViewWithProducts(const QStringList &, bool) override {}
    // The video timing ends here, when the library is told of the segue; what the content window
    // does afterwards is not waited for.
    void prepareForSegue(StoryboardSegue *, QObject *) override { ++gSegues; }
};

class BenchContent : public ViewController
{
};

// Makes the missing parent folders and replaces a file already there. The one-byte default is for
// files that only have to exist. False when the file cannot be opened or takes fewer bytes than
// given.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The flags are the strings "true" and "false", not booleans. The theme id t1 has to match the
// folder main() writes the style sheet into.
QVariantMap record(const QString &id, const QString &type)
{
    return {{"productId", id},          {"productType", type},        {"title", "Title " + id},
            {"isProductDownloading", "true"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
            {"isArchived", "false"},    {"readerThemeId", "t1"},      {"renderMetadata", "orilla"}};
}

// The counter is taken by reference because the handlers run by processEvents raise it during the
// loop. With no events pending the call returns at once, so this polls rather than sleeps and adds
// little delay to a timing. It returns only once the target is reached.
void waitFor(const int &counter, int target)
{
    while (counter < target)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// Returns 1 only when the book or video files cannot be made; a missed budget is printed and still
// ends in 0.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the folder is removed only after the application and the
    // windows below are gone.
    QTemporaryDir home;
    bench::isolateHome(home);
    bench::quietMessages();
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    startCore();
    FakeReachability offline(false);
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setStrUserName(QStringLiteral("ann"));
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
    const QString content = store->productDownloadPath();

    QWidget window;
    window.resize(800, 600);
    AppDelegate::sharedDelegate()->setMainWindow(&window);
    Storyboard board(QStringLiteral("Main"));
    board.registerController<BenchReader>(QStringLiteral("ReaderViewController"));
    board.registerController<BenchLibrary>(QStringLiteral("LibraryViewController"));
    board.registerController<BenchContent>(QStringLiteral("MiscProductLaunchViewController"));
    // Both controller names must be the ones registered above.
    board.registerSegue(QStringLiteral("LibraryViewController"), QStringLiteral("LibraryToMiscProductLaunchIdentifier"),
                        QStringLiteral("MiscProductLaunchViewController"), Storyboard::SegueKind::Fade);
    AppDelegate::sharedDelegate()->setMainStoryboard(&board);
    ViewController *library = board.instantiateControllerWithIdentifier(QStringLiteral("LibraryViewController"));
    // The window now owns the library and deletes it at the end of main().
    library->setParent(&window);
    Utility::presentViewController(library);

    ReaderDataSync::install();
    BookshelfLaunch::install();
    ReaderDataSync::setProductLauncher([](const QString &productID) { BookshelfLaunch().launchProduct(productID); });

    auto shelf = BookshelfManager::singletonInstance();
    QVariantMap records;
    QStringList ids;
    // Ids run from 10000 to 14999, and an index divisible by 3 is a video: 12002 has index 2002,
    // remainder 1, an ebook; 13000 has index 3000, remainder 0, a video.
    for (int i = 0; i < kProducts; ++i) {
        const QString id = QString::number(10000 + i);
        records.insert(id, record(id, i % 3 ? QStringLiteral("ebook") : QStringLiteral("video")));
        ids << id;
    }
    shelf->setBookShelfProductsData(records);
    shelf->setBookShelfProductIDList(ids);
    const QString book = QStringLiteral("12002"); // an ebook (every third product is a video)
    // The records already claim the book is downloaded and extracted; these put files on disk to
    // go with that claim.
    if (!writeFile(store->readerThemesDownloadPath() + QStringLiteral("/t1/orilla-0.3.9.css"))
        || !writeFile(store->dataDownloadPath() + QStringLiteral("/orilla/web/build/index.html"))
        || !writeFile(content + u'/' + book + QStringLiteral("/book.json"))) {
        std::fprintf(stderr, "could not write the book\n");
        return 1;
    }

    std::printf("launch: a ready book on a shelf of %d products, click to the reader presented\n", kProducts);
    std::vector<double> clicks;
    for (int round = 0; round < kRounds; ++round) {
        // Waiting before the timer starts keeps work left over from the last round out of this
        // one's figure.
        IdleRegistry::waitForAll(10000);
        // Cleared by hand, as BenchReader does nothing that would end the previous launch.
        shelf->setIsProductLaunchInProgress(false);
        // Read after the idle wait, so a presentation that came in during the wait is not taken
        // for this click's.
        const int before = gPresented;
        QElapsedTimer timer;
        timer.start();
        BookshelfLaunch(shelf).onClickProductThumbnail(book, 0);
        waitFor(gPresented, before + 1);
        clicks.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double clickMs = bench::median(clicks);
    std::printf("  click to reader        median %8.2f ms\n", clickMs);
    // What a user waits for after a click: no other program does this work,
    // so the figure has a fixed budget.
    std::printf("launch book click to reader, 5000 products: budget = %.2f ms (goal <= %g ms)\n", clickMs, kBookGoalMs);

    // A 1 GB video (sparse, so writing it is quick; reading it is not).
    const QString video = QStringLiteral("13000");
    // Gives 13000/13000.mp4 under the download folder.
    const QString videoFile = content + u'/' + video + u'/' + video + QStringLiteral(".mp4");
    QDir().mkpath(QFileInfo(videoFile).path());
    {
        // The inner scope closes the file, and so flushes it, before any timing. Growing the file
        // leaves the position at 0, so the four bytes land at its start and the size stays 1 GB.
        QFile file(videoFile);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(kVideoBytes)) {
            std::fprintf(stderr, "could not make the video\n");
            return 1;
        }
        file.write("ftyp");
    }
    std::printf("launch: a 1 GB video, click to the content window's segue\n");
    std::vector<double> copies;
    std::vector<double> links;
    for (int round = 0; round < 3; ++round) {
        const QString copy = content + QStringLiteral("/.bench-copy.mp4");
        // QFile::copy does not overwrite, so a copy left behind would make it return at once and
        // spoil the figure.
        QFile::remove(copy);
        QElapsedTimer timer;
        timer.start();
        QFile::copy(videoFile, copy);
        copies.push_back(timer.nsecsElapsed() / 1e6);
        QFile::remove(copy);

        // The copy is timed and deleted first; the click's clock restarts only after this wait.
        IdleRegistry::waitForAll(10000);
        const int before = gSegues;
        timer.restart();
        BookshelfLaunch(shelf).onClickProductThumbnail(video, 0);
        waitFor(gSegues, before + 1);
        links.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double copyMs = bench::median(copies);
    const double linkMs = bench::median(links);
    std::printf("  copy on the main thread median %8.1f ms\n", copyMs);
    std::printf("  click to segue (link)  median %8.2f ms\n", linkMs);
    std::printf("launch video click to segue: budget = %.2f ms (goal <= %g ms)\n", linkMs, kVideoGoalMs);
    // Lets background work finish before the storyboard, the window and the temporary home are
    // destroyed.
    IdleRegistry::waitForAll(10000);
    return 0;
}
