/*
 * Runs BookshelfLaunch against fakes and keeps what it did for a test to read. startSignedIn signs
 * in, installs hooks that count into the fixture, builds the window and storyboard, and ends in
 * reset, which puts the shared state back between tests. A test then writes files and a record,
 * launches, drains the queues and reads seen(), the hook counters, the alerts and the workspace.
 * The fake scenes are made by the storyboard and have no link to the fixture, so they record into
 * the one Seen that seen() holds for the whole process.
 */
#pragma once

// Shared set-up of the launch tests: a signed-in user against the fake
// tenant, a test storyboard whose library, folder browser, detail, content
// and reader scenes are fakes that record what the launch hands them, the
// alerts and the desktop's workspace faked, and shelf records written
// straight onto the shelf.

#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeWorkspace.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchScreens.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace launchtest {

using namespace servertest;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

inline QString contentFolder()
{
    return store()->productDownloadPath();
}

// Creates missing parent folders and replaces an existing file. A failed open or a short write
// gives false, so callers can wrap it in QVERIFY. The one-byte default serves tests that care only
// that the file exists.
inline bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the fake screens and scenes saw, in order.
struct Seen
{
    QStringList segues;      // identifiers performed on a fake screen
    QStringList paths;       // launchedProductPath at each segue
    QList<QUrl> readerURLs;  // setOrillaLaunchURL of each reader made
    int readersPresented = 0;
    int libraryReloads = 0;  // reloadCollectionView on the fake library
};

// The local static is one object for the process and outlives each test, so counts from one test
// would show up in the next if reset did not assign a fresh Seen.
inline Seen &seen()
{
    static Seen s;
    return s;
}

class LaunchScreenBase : public ViewController
{
    Q_OBJECT

public:
    // Reads the path while the segue is being prepared, not after the launch, so a launch that set
    // launchedProductPath too late would show the old path here.
    void prepareForSegue(StoryboardSegue *segue, QObject *) override
    {
        seen().segues << segue->identifier();
        seen().paths << shelf()->launchedProductPath();
    }
};

class FakeLaunchLibrary : public LaunchScreenBase, public LibraryScreen
{
    Q_OBJECT

public:
    void populateViewWithProducts(const QStringList &, bool) override {}
    void reloadCollectionView() override { ++seen().libraryReloads; }
};

class FakeLaunchBrowser : public LaunchScreenBase, public FolderBrowserScreen
{
    Q_OBJECT

public:
    void populateViewWithProducts(const QStringList &, bool) override {}
};

class FakeLaunchDetail : public LaunchScreenBase, public ProductDetailScreen
{
    Q_OBJECT

public:
    QString selectedProductID() const override { return QStringLiteral("1"); }
};

// A screen with no content-window segue (the notification list, say).
class FakeOtherScreen : public LaunchScreenBase
{
    Q_OBJECT
};

class FakeContentScene : public ViewController
{
    Q_OBJECT
};

class FakeReaderScene : public ViewController, public ReaderLaunchScreen
{
    Q_OBJECT

public:
    void setOrillaLaunchURL(const QUrl &url) override { seen().readerURLs << url; }
    void viewDidLoad() override { ++seen().readersPresented; }
};

enum class Top { None, Library, Browser, Detail, Other };

class LaunchFixture : public TenantFixture
{
public:
    std::unique_ptr<fake::AlertPresenter> alerts;
    std::unique_ptr<FakeWorkspace> workspace;
    std::unique_ptr<Storyboard> board;
    std::unique_ptr<QWidget> window;
    QList<QString> attempts;  // attempt statements
    int timeSpentStarts = 0;
    QList<QString> externalLaunches;
    int syncs = 0;            // reader-data syncs asked for

    // Work still queued when the test ends (a click's download, its
    // statement) must find nothing of the fixture: the hooks that write into
    // it, its storyboard and its screens go before it does.
    ~LaunchFixture()
    {
        BookshelfLaunch::setHooks({[] {}, [](const QString &) {}, [] {}, [](const QString &, bool) {}});
        ControllerStack::replace({});
        AppDelegate::sharedDelegate()->setMainStoryboard(nullptr);
        // Waits last, so work that runs during the wait meets the empty hooks, stack and
        // storyboard while the fixture's members still exist.
        DispatchQueue::waitUntilAllIdle(60000);
    }

    // Signed in as "ann" (a learner); the scheduler's clock moves only when
    // a test advances it.
    void startSignedIn()
    {
        Scheduler::shared().useManualClock();
        start();
        configure();
        storeValidToken();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
        store()->setStrUserName(QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
        ApplicationHooks::install();
        // Set after install, so these recorders stand whatever install may have set. The four go
        // by position: sync, attempt, time spent, external launch; the last one's bool is dropped.
        BookshelfLaunch::setHooks({[this] { ++syncs; }, [this](const QString &id) { attempts << id; },
                                   [this] { ++timeSpentStarts; },
                                   [this](const QString &id, bool) { externalLaunches << id; }});

        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        AppDelegate::sharedDelegate()->setMainWindow(window.get());
        board = std::make_unique<Storyboard>(QStringLiteral("Main"));
        board->registerController<FakeLaunchLibrary>(QStringLiteral("LibraryViewController"));
        board->registerController<FakeLaunchBrowser>(QStringLiteral("BrowseFilesViewController"));
        board->registerController<FakeLaunchDetail>(QStringLiteral("ProductDetailViewController"));
        board->registerController<FakeOtherScreen>(QStringLiteral("NotificationViewController"));
        board->registerController<FakeContentScene>(QStringLiteral("MiscProductLaunchViewController"));
        board->registerController<FakeReaderScene>(QStringLiteral("ReaderViewController"));
        const auto fade = Storyboard::SegueKind::Fade;
        // The three screens lead to the same content scene under different identifiers, so the
        // name in seen().segues tells which screen performed it.
        board->registerSegue(QStringLiteral("LibraryViewController"), QStringLiteral("LibraryToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), fade);
        board->registerSegue(QStringLiteral("BrowseFilesViewController"), QStringLiteral("BrowseProductsToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), fade);
        board->registerSegue(QStringLiteral("ProductDetailViewController"), QStringLiteral("ProductDetailToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), fade);
        AppDelegate::sharedDelegate()->setMainStoryboard(board.get());
        // Must come last: it makes the library screen from the board and parents it to the window,
        // and it creates the first alerts and workspace.
        reset();
    }

    // Puts a screen made from the test storyboard on the stack (none empties it).
    void setTop(Top top)
    {
        ControllerStack::replace({});
        const char *scene = top == Top::Library  ? "LibraryViewController"
                            : top == Top::Browser ? "BrowseFilesViewController"
                            : top == Top::Detail  ? "ProductDetailViewController"
                            : top == Top::Other   ? "NotificationViewController"
                                                  : nullptr;
        if (scene) {
            ViewController *screen = board->instantiateControllerWithIdentifier(QString::fromLatin1(scene));
            screen->setParent(window.get());
            Utility::presentViewController(screen);
        }
    }

    // A ready product: downloaded, unpacked, not archived.
    static QVariantMap readyRecord(const QString &id, const QString &type, const QVariantMap &changes = {})
    {
        // The flags are the texts "true" and "false", not bools, and isProductDownloading is
        // "true" in a ready product too.
        QVariantMap record{{"productId", id},          {"productType", type},          {"title", "Title " + id},
                           {"isProductDownloading", "true"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
                           {"isArchived", "false"},    {"downloadPath", "https://example.invalid/" + id + ".zip"},
                           {"readerThemeId", "t1"},    {"renderMetadata", "orilla"},    {"folder", ""}};
        // A valid value replaces or adds its key, and an invalid QVariant removes it. So
        // {"downloadPath", QVariant()} gives a record with no address, while an empty string would
        // keep the key with an empty value.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.value().isValid())
                record.insert(it.key(), it.value());
            else
                record.remove(it.key());
        }
        return record;
    }

    static void putRecord(const QString &id, const QVariantMap &record)
    {
        // A record lives in two places, the map and the id list, and both are filled here. Putting
        // an id again replaces its record but leaves one entry in the list, so a test can relaunch
        // the same id with another type.
        shelf()->updateBookShelfProductsData([id, record](QVariantMap &records) { records.insert(id, record); });
        shelf()->updateBookShelfProductIDList([id](QStringList &ids) {
            if (!ids.contains(id))
                ids << id;
        });
    }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : alerts->shown())
            messages << shown.alert.message;
        return messages;
    }

    // The product is on its way back to not downloaded.
    static bool archived(const QString &id)
    {
        // Either sign is enough. An id with no record yields an empty text and so counts as not
        // archived unless the list holds it.
        return shelf()->arrArchiveEBooks().contains(id)
               || shelf()->productRecord(id).value(QStringLiteral("isArchived")).toString() == QLatin1String("true");
    }

    // Settings such as the user name, the user type and the token are not restored here, so a test
    // that changes one puts it back itself.
    void reset()
    {
        // Runs first, so that work left by the previous test ends before the state is cleared and
        // cannot write into it afterwards.
        drain();
        shelf()->setBookShelfProductsData({});
        shelf()->setBookShelfProductIDList({});
        shelf()->setArrArchiveEBooks({});
        shelf()->setArrBooksDownloading({});
        shelf()->setArrReaderThemesDownloading({});
        shelf()->setArrProductsBeingPreprocessed({});
        shelf()->setDicProductDownloadCounter({});
        shelf()->cleanLaunchProductID();
        shelf()->setDicInternalLinkingInfo({});
        shelf()->setIsProductLaunchInProgress(false);
        // Comes before seen() is emptied, so whatever presenting the library may record does not
        // count for the test.
        setTop(Top::Library);
        QDir(contentFolder()).removeRecursively();
        QDir().mkpath(contentFolder());
        server.clearRequests();
        tenant->clearFaults();
        reachability.setOnline(true);
        seen() = Seen();
        attempts.clear();
        timeSpentStarts = 0;
        externalLaunches.clear();
        syncs = 0;
        // The old fake is destroyed before the new one is built. A bare assignment would build the
        // new one first, and the two would overlap for a moment.
        alerts.reset();
        alerts = std::make_unique<fake::AlertPresenter>();
        alerts->setAutoAnswer(1000);
        workspace.reset();
        workspace = std::make_unique<FakeWorkspace>();
    }
};

} // namespace launchtest
