// The client's core, headless, against the demo tenant until it is killed:
// start-up, sign-in with the catalogue, the download and unpacking of book
// 101 (archived and fetched again in two runs of three), and annotations saved
// locally in a loop with an upload every few saves, and now and then a page
// recording. Every annotation (its id) and recording ("rec <object> <size>")
// whose save returned is appended to a journal and flushed to disk before the
// next one, so whoever kills this program knows what must have survived; so
// is every value of a setting ("set <value>", increasing from run to run)
// once its settings file has been written. It reports on its error output
// when the start's sweep of leftovers has run ("stress: leftovers swept"),
// when it starts the book's download ("stress: downloading the book") and
// when the shelf first holds the book unpacked ("stress: book ready"; in a
// run that archived it, once fetched again), as the shelf tells its library
// screen, not by looking now and then; and, once
// signed in, what the shelf holds ("stress: shelf assigned=… listed=…
// records=…").
//
// tavrix-stress-driver <journal> <app id> <run number>
// (HOME and TAVRIX_CONFIG_ENDPOINT name the data folder and the tenant.)
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "launch/BookshelfLaunch.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "reader/AnnotationHandler.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "signin/SignInScreens.h"
#include "signin/UserLogin.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Log.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {
// Called whenever the shelf tells the library screen of a product's change.
std::function<void()> gShelfChanged;

void shelfChanged()
{
    if (gShelfChanged)
        gShelfChanged();
}
} // namespace

// The screens the sign-in chain leads through; their names are their own.
class StressLoginScreen : public ViewController, public LoginScreen
{
    Q_OBJECT

public:
    void viewDidLoad() override { Utility::presentViewController(this); }
    void updateUIOnLoginFailureWithCode(qint64 code) override { std::fprintf(stderr, "stress: sign-in failed with %lld\n", qlonglong(code)); }
    void fillAndDisableCredentials(const QString &, const QString &) override {}
};

class StressLibraryScreen : public ViewController, public LibraryScreen, public ShelfHeaderView, public LibraryFeatureScreen
{
    Q_OBJECT

public:
    void viewDidLoad() override { Utility::presentViewController(this); }
    ShelfHeaderView *headerView() override { return this; }
    void populateViewWithProducts(const QStringList &, bool) override {}
    QStringList arrProductList() const override { return BookshelfManager::singletonInstance()->bookShelfProductIDList(); }
    bool isSyncViewAnimating() const override { return m_animating; }
    void startSyncAnimation() override { m_animating = true; }
    void stopSyncAnimation() override { m_animating = false; }
    void reloadViewsOnFeatureUpdate() override {}
    void reloadCollectionView() override { shelfChanged(); }
    void updateProgressBar(float, const QString &) override { shelfChanged(); }
    void hideBookDownloadingProgressAndArchive(const QString &) override { shelfChanged(); }
    void updateBookShelfOnDownloadOfProduct(const QString &) override { shelfChanged(); }

private:
    bool m_animating = false;
};

namespace {

const QString kBook = QStringLiteral("101");
const QString kUser = QStringLiteral("learner");
constexpr int kSaveIntervalMs = 15;
constexpr int kSavesPerUpload = 8;
constexpr int kSavesPerRecording = 5;
constexpr int kSavesPerSetting = 3;
// The setting whose every written value is journalled.
const QString kStressSetting = QStringLiteral("StressSettingValue");

// Appends one line per saved annotation and flushes it to the disk.
class Journal
{
public:
    explicit Journal(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600))
    {
    }
    ~Journal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    bool append(const QString &line)
    {
        const QByteArray bytes = (line + u'\n').toUtf8();
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(m_fd) == 0;
    }

private:
    int m_fd;
};

// The recorder's file, whole on the disk before its row is written.
bool writeDurably(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool storedLocally(const QString &transactionId)
{
    sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
    sqlite::Statement count(db, QStringLiteral("SELECT count(*) FROM ProductInformation WHERE Transaction_ID = ?"));
    count.bindText(1, transactionId);
    return count.next() && count.intValue(0) > 0;
}

class Driver
{
public:
    Driver(Journal &journal, int run)
        : m_journal(journal)
        , m_run(run)
    {
    }

    void signIn()
    {
        UserLogin::loginWithUsername(kUser, kUser, 1, [this](bool ok) {
            DispatchQueue::main().async([this, ok] {
                if (!ok) {
                    std::fprintf(stderr, "stress: sign-in failed\n");
                    QTimer::singleShot(500, [this] { signIn(); });
                    return;
                }
                std::fprintf(stderr, "stress: signed in\n");
                reportShelf();
                startWork();
            });
        });
    }

private:
    // What the sign-in left: the assigned ids, the shelf's id list and the
    // ids with a shelf record, each comma-separated as held (repeats kept).
    static void reportShelf()
    {
        const auto shelf = BookshelfManager::singletonInstance();
        std::fprintf(stderr, "stress: shelf assigned=%s listed=%s records=%s\n",
                     qPrintable(WebServices::singletonInstance()->arrUserProductIDs().join(u',')),
                     qPrintable(shelf->bookShelfProductIDList().join(u',')), qPrintable(shelf->bookShelfProductsData().keys().join(u',')));
    }

    void startWork()
    {
        auto *saves = new QTimer(qApp);
        QObject::connect(saves, &QTimer::timeout, [this] { saveAnnotation(); });
        saves->start(kSaveIntervalMs);
        // The book is tended as soon as the shelf changes; the timer only
        // starts a download again after one that failed quietly.
        gShelfChanged = [this] { tendBook(); };
        auto *downloads = new QTimer(qApp);
        QObject::connect(downloads, &QTimer::timeout, [this] { tendBook(); });
        downloads->start(1000);
        tendBook();
    }

    // Downloads the book when it is not on the device; two runs of three
    // archive a ready book first, so downloads and unpacking keep being
    // interrupted.
    void tendBook()
    {
        // Starting a download tells the screen at once: not again from there.
        if (m_tending)
            return;
        m_tending = true;
        tendBookOnce();
        m_tending = false;
    }

    void tendBookOnce()
    {
        const auto shelf = BookshelfManager::singletonInstance();
        const QVariantMap record = shelf->productRecord(kBook);
        if (record.isEmpty())
            return;
        const auto value = [&](const char *key) { return record.value(QLatin1String(key)).toString(); };
        const bool ready = value("isProductDownloaded") == QLatin1String("true") && value("isProductExtracted") == QLatin1String("true");
        if (ready && !m_archived && m_run % 3 != 2) {
            m_archived = true;
            std::fprintf(stderr, "stress: archiving the book\n");
            shelf->updateArrArchiveEBooks([](QStringList &ids) { ids << kBook; });
            BookshelfDownloads().archiveProducts();
            return;
        }
        // Once archived, the record reads ready until the archiving has run:
        // ready then means fetched again.
        if (ready && !m_reportedReady && (!m_archived || m_fetching)) {
            m_reportedReady = true;
            std::fprintf(stderr, "stress: book ready\n");
        }
        if (value("isProductDownloading") != QLatin1String("true") && value("isProductDownloaded") != QLatin1String("true")) {
            m_fetching = true;
            std::fprintf(stderr, "stress: downloading the book\n");
            BookshelfLaunch().onClickProductThumbnail(kBook, 0);
        }
    }

    void saveAnnotation()
    {
        if (m_saving)
            return;
        m_saving = true;
        const QString id = QStringLiteral("stress-%1-%2").arg(m_run).arg(++m_count);
        const QVariantMap item{{"transactionId", id},     {"userName", kUser}, {"content_id", kBook}, {"object_id", QString::number(m_count % 40)},
                               {"type_id", 1},           {"action", "ADD"},   {"text", QStringLiteral("note %1").arg(m_count)}};
        TavrixManager::singletonInstance()->readerDatabaseQueue().async([this, id, item] {
            AnnotationHandler().insertAnnotationDataToDB(item, kUser, kBook);
            const bool stored = storedLocally(id);
            DispatchQueue::main().async([this, id, stored] { saved(id, stored); });
        });
    }

    void saved(const QString &id, bool stored)
    {
        m_saving = false;
        if (!stored) {
            std::fprintf(stderr, "stress: the save of %s did not store it\n", qPrintable(id));
            return;
        }
        if (!m_journal.append(id)) {
            std::fprintf(stderr, "stress: the journal could not be written\n");
            std::_Exit(4);
        }
        if (m_count % kSavesPerRecording == 0)
            saveRecording();
        if (m_count % kSavesPerSetting == 0)
            writeSetting();
        if (m_count % kSavesPerUpload == 0 && !m_uploading) {
            m_uploading = true;
            TavrixManager::singletonInstance()->syncReaderDataWithServerWithCompletion([this](bool) {
                DispatchQueue::main().async([this] {
                    Utility::stopDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView());
                    m_uploading = false;
                });
            });
        }
    }

    // A new value of the stress setting, journalled once the settings file
    // holds it: the writes run in order on the operations queue, so a task
    // queued behind this one runs when the file has been replaced.
    void writeSetting()
    {
        const qint64 value = qint64(m_run) * 1000000 + ++m_settingWrites;
        TavrixManager *store = TavrixManager::singletonInstance();
        store->updateAppSettingsAndWrite([value](QVariantMap &settings) { settings.insert(kStressSetting, value); });
        store->operationsQueue().async([this, value] {
            DispatchQueue::main().async([this, value] {
                if (!m_journal.append(QStringLiteral("set %1").arg(value)))
                    std::_Exit(4);
            });
        });
    }

    // A page recording of the book, as the reader keeps one when the user
    // stops recording.
    void saveRecording()
    {
        TavrixManager *store = TavrixManager::singletonInstance();
        const QString object = QStringLiteral("stress-%1-%2").arg(m_run).arg(m_count);
        const QString folder = store->setDirectoryPathForUserDataForProduct(kBook);
        const QString path = folder + u'/' + object + QStringLiteral(".wav");
        const QByteArray sound = QByteArray("RIFF") + QByteArray(4000 + m_count % 97, char(m_count));
        if (folder.isEmpty() || !writeDurably(path, sound)) {
            std::fprintf(stderr, "stress: the recording file %s could not be written\n", qPrintable(path));
            return;
        }
        DataObjectAnnotationFilesVO record;
        record.userID = kUser;
        record.productID = kBook;
        record.objectID = object;
        record.pageTitle = object;
        record.fileLocalPath = path;
        record.actionType = QStringLiteral("ADD");
        record.resourceType = QStringLiteral("1");
        record.isDirty = QStringLiteral("false");
        const QString line = QStringLiteral("rec %1 %2").arg(object).arg(sound.size());
        store->annotationFileDatabaseQueue().async([this, record, line] {
            DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(record);
            const bool stored =
                DatabaseAnnotationFilesConnect::getAnnotationFromAnnotationFilesDataTableWithUserID(kUser, kBook, record.objectID).objectID ==
                record.objectID;
            DispatchQueue::main().async([this, line, stored] {
                if (!stored)
                    std::fprintf(stderr, "stress: the save of %s did not store it\n", qPrintable(line));
                else if (!m_journal.append(line))
                    std::_Exit(4);
            });
        });
    }

    Journal &m_journal;
    const int m_run;
    int m_count = 0;
    int m_settingWrites = 0;
    bool m_saving = false;
    bool m_uploading = false;
    bool m_archived = false;
    bool m_reportedReady = false;
    bool m_fetching = false; // a download of the book was started
    bool m_tending = false;
};

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: tavrix-stress-driver <journal> <app id> <run number>\n");
        return 2;
    }
    Journal journal(args.at(1));
    if (!journal.isOpen())
        return 2;
    // No desktop keychain and no default route on a test machine.
    fake::Keychain keychain;
    FakeReachability online(true);

    ApplicationHooks::install();
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    delegate->applicationWillFinishLaunching();
    TavrixManager::singletonInstance()->setStrEmbeddedAppID(args.at(2));
    // The start queued its sweep of what a kill left on the unpack queue.
    TavrixManager::singletonInstance()->autoUnzipQueue().async([] { std::fprintf(stderr, "stress: leftovers swept\n"); });

    Storyboard board(QStringLiteral("Stress"));
    board.registerController<StressLoginScreen>(QStringLiteral("LoginViewController"));
    board.registerController<StressLibraryScreen>(QStringLiteral("LibraryViewController"));
    board.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToLibraryIdentifier"),
                        QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Push);
    auto *window = new ScreenWindow;
    window->resize(800, 600);
    window->setContentViewController(board.instantiateControllerWithIdentifier(QStringLiteral("LoginViewController")));
    delegate->setMainWindow(window);
    window->show();

    Driver driver(journal, args.at(3).toInt());
    driver.signIn();
    return app.exec();
}

#include "StressDriver.moc"
