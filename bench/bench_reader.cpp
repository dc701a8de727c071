// The reader window on our engine page and the demo book, offscreen:
//   - a get of 1,000 stored annotations, from the page's request to the
//     reply in the page, beside a bare view asking a plain web-channel
//     object that reads the same rows through the SQLite C API on the same
//     queue and answers the same text: medians, goal 1.5x;
//   - the window shown to the page's first answered request, against a bare
//     view loading the same page to its finished load: medians, goal 1.5x.
#include "BenchSupport.h"
#include "BenchWebPage.h"
#include "LinkedLibraries.h"
#include "TestFiles.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "reader/ReaderBridge.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <sqlite3.h>

#include <cstdio>
#include <vector>

namespace {

// Opening takes 11 samples of each kind, an odd number, so one real sample is the middle one. The
// annotation requests run twice as many rounds, 22.
constexpr int kRounds = 11;
constexpr int kAnnotations = 1000;
constexpr double kOpenGoalRatio = 1.5;
// The limit for one wait, not for the whole run. A wait that runs out shows up as -1 or a null
// view, which main turns into exit code 1.
constexpr int kWaitMs = 20000;

// The id 101 has to agree with the folder main copies the book to and with the launch book id it
// sets. The path is percent-encoded except for its slashes, so a character such as & or a space
// cannot end the parameter early: "/tmp/a b" goes in as "/tmp/a%20b/content/en/". TolerantMode
// keeps such triplets as they are, where DecodedMode would encode the percent sign again.
QUrl launchUrl(const QString &data)
{
    QUrl url = QUrl::fromLocalFile(data + QStringLiteral("/orilla/web/build/index.html"));
    url.setFragment(QStringLiteral("/reader?id=101&username=ann&lang=en&productAbsPath=%1")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(data + "/content/en/", "/"))),
                    QUrl::TolerantMode);
    return url;
}

// Shown to the first reply the bridge sends the page, in ms; the window is
// kept in `window` (or -1 and nullptr).
double openReader(const QString &data, ReaderViewController **window)
{
    // The clock starts before the window is constructed, so construction, setting the URL and
    // showing are all part of the result.
    QElapsedTimer timer;
    timer.start();
    auto *reader = new ReaderViewController;
    reader->setOrillaLaunchURL(launchUrl(data));
    bool answered = false;
    // Tied to the loop: the page's later replies must not reach this frame.
    QEventLoop loop;
    // Connected before show(), so an early reply is not missed. Should one come while show() is
    // still running, quit() has no effect on a loop that has not started; the flag then keeps
    // exec() from being entered at all.
    QObject::connect(reader->bridge(), &ReaderBridge::replyReady, &loop, [&] {
        answered = true;
        loop.quit();
    });
    // The loop is the timer's context, so a shot still pending when this function returns is
    // dropped with it.
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    reader->show();
    if (!answered)
        loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    *window = reader;
    // The window has been handed over by now even if the wait ran out, so the caller has it to
    // close in both cases.
    return answered ? ms : -1;
}

// Loads the URL in a view of its own and gives the milliseconds to loadFinished, or -1 when the
// wait runs out. As in openReader, the clock includes building the view. The result is computed
// before the locals are destroyed, so tearing the view down is not counted.
double bareLoad(const QUrl &url)
{
    QElapsedTimer timer;
    timer.start();
    QWebEngineView view;
    view.resize(1024, 768);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    view.show();
    view.load(url);
    if (!finished)
        loop.exec();
    return finished ? timer.nsecsElapsed() / 1e6 : -1;
}

void closeReader(ReaderViewController *reader)
{
    reader->close();
    delete reader;
    // Deferred deletions are sent explicitly because processEvents alone can leave them pending.
    // The next round then starts without remains of this window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The reference's channel object: the page asks for a book's items of a
// type; the answer, built as the reader builds it, comes back as a signal.
class PlainAnnotations : public QObject
{
    Q_OBJECT
public:
    QString user;
    QString book;

public slots:
    // Called from the page through the channel. The read runs on the reader database queue and the
    // answer comes back later through answered(), so the call itself returns nothing to the page.
    void get(const QString &type)
    {
        // The object may be gone by the time the read is done. The guarded pointer is tested once
        // more on the object's own thread, right before the signal is emitted.
        QPointer<PlainAnnotations> self(this);
        // Copies for the queue, so its work does not touch the members from another thread. The
        // name is lowered because the query compares Login_ID exactly: "Ann" looks for rows of
        // "ann".
        const QString user = this->user.toLower();
        const QString book = this->book;
        TavrixManager::singletonInstance()->readerDatabaseQueue().async([self, user, book, type] {
            QStringList texts;
            sqlite3 *db = nullptr;
            sqlite3_stmt *read = nullptr;
            // A type can be stored as a whole number or with a decimal part, so "1" also looks for
            // "1.0". The array has to outlive the stepping below, since the values are bound with
            // SQLITE_STATIC and SQLite reads these very bytes.
            const QByteArray values[] = {user.toUtf8(), book.toUtf8(), type.toUtf8(), (type + QStringLiteral(".0")).toUtf8()};
            // The statement is prepared only if the open succeeded. If either fails, the list
            // stays empty and the page still gets a reply, with an empty "object" array.
            if (sqlite3_open_v2(QFile::encodeName(DatabaseReaderConnect::connectToDatabase()).constData(), &db, SQLITE_OPEN_READONLY,
                                nullptr) == SQLITE_OK
                && sqlite3_prepare_v2(db, "SELECT Product_Data FROM ProductInformation WHERE Login_ID = ? AND ProductID = ? "
                                          "AND (Product_Data_Type = ? OR Product_Data_Type = ?)",
                                      -1, &read, nullptr) == SQLITE_OK) {
                // SQLite numbers its parameters from 1, the array from 0.
                for (int i = 0; i < 4; ++i)
                    sqlite3_bind_text(read, i + 1, values[i].constData(), int(values[i].size()), SQLITE_STATIC);
                while (sqlite3_step(read) == SQLITE_ROW) {
                    if (sqlite3_column_type(read, 0) != SQLITE_NULL)
                        texts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, 0)),
                                                   sqlite3_column_bytes(read, 0));
                }
            }
            // The statement goes before the connection, as sqlite3_close refuses to close while
            // one is open. Both calls accept the null pointers left by an earlier failure.
            sqlite3_finalize(read);
            sqlite3_close(db);
            // The rows are already JSON texts, so they are joined as they stand without being
            // parsed. Rows {"a":1} and {"b":2} give {"annotations":{"object":[{"a":1},{"b":2}]}}.
            const QString reply = QStringLiteral("{\"annotations\":{\"object\":[") + texts.join(u',') + QStringLiteral("]}}");
            // Queued to the object's thread, so the signal and the web channel behind it are not
            // used from the database queue.
            QMetaObject::invokeMethod(
                self, [self, reply] {
                    if (self)
                        emit self->answered(reply);
                },
                Qt::QueuedConnection);
        });
    }

signals:
    void answered(const QString &text);
};

// A bare view with the plain channel object, its page ready to ask.
QWebEngineView *plainView(PlainAnnotations *annotations)
{
    // The caller owns the returned view, which in turn owns the channel. `annotations` is only
    // registered, so it has to live as long as the view. If the page does not get ready in time,
    // the view is deleted here and the result is null.
    auto *view = new QWebEngineView;
    view->resize(1024, 768);
    auto *channel = new QWebChannel(view);
    channel->registerObject(QStringLiteral("plain"), annotations);
    view->page()->setWebChannel(channel, QWebEngineScript::MainWorld);
    // Qt's own channel client is put in front of the start-up code in one script, so QWebChannel
    // is defined when that code runs.
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    // The same world as the channel's transport and as the page's own scripts; in another one
    // window.plain would be out of reach for the requests.
    script.setWorldId(QWebEngineScript::MainWorld);
    // plainReady is set last in the callback, so once it is true the object and its answer handler
    // are both in place.
    script.setSourceCode(QString::fromUtf8(client.readAll())
                         + QStringLiteral("\nnew QWebChannel(qt.webChannelTransport, function (channel) {"
                                          "  window.plain = channel.objects.plain;"
                                          "  window.plain.answered.connect(function (text) {"
                                          "    window.benchT1 = performance.now(); window.benchLength = text.length; });"
                                          "  window.plainReady = true; });"));
    // Inserted before the page is set, because a script added later would not run for a document
    // already loaded.
    view->page()->scripts().insert(script);
    view->show();
    view->setHtml(QStringLiteral("<!DOCTYPE html><title>plain</title><p>plain</p>"), QUrl(QStringLiteral("https://plain.invalid/")));
    if (!bench::waitUntil([&] { return bench::evaluate(view->page(), QStringLiteral("window.plainReady === true")).toBool(); }, kWaitMs)) {
        delete view;
        return nullptr;
    }
    return view;
}

// One timed request of the page: its own clock from the ask to the answer.
double pageRoundTrip(QWebEnginePage *page, const QString &ask)
{
    // benchT1 goes back to 0 in the same script that asks, so the previous round's answer cannot
    // be taken for this one. The closing "; 1" makes the script yield a plain number whatever the
    // request itself returns.
    bench::evaluate(page, QStringLiteral("window.benchT1 = 0; window.benchT0 = performance.now();") + ask + QStringLiteral("; 1"));
    // Polling does not add to the result: both times are taken inside the page, and this loop only
    // finds out that benchT1 is no longer 0.
    if (!bench::waitUntil([&] { return bench::evaluate(page, QStringLiteral("window.benchT1")).toDouble() > 0; }, kWaitMs))
        return -1;
    return bench::evaluate(page, QStringLiteral("window.benchT1 - window.benchT0")).toDouble();
}

} // namespace

using bench::evaluate;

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

    TavrixManager *store = TavrixManager::singletonInstance();
    // launchUrl builds on this folder: the engine is expected under orilla and the books under
    // content/en.
    const QString data = home.path() + QStringLiteral("/Downloaded_Data");
    QDir().mkpath(data);
    store->setDataDownloadPath(data);
    store->parsePathConfig();
    store->setProductDownloadPath(data + QStringLiteral("/content/en"));
    const QString readerData = home.path() + QStringLiteral("/ReaderData/file__0");
    QDir().mkpath(readerData);
    store->setReaderDataPath(readerData);
    // The book is copied only if the engine was unpacked, and either failure ends the run before
    // anything is timed.
    if (!ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla", data + QStringLiteral("/orilla")).ok() ||
        !copyFolder(QStringLiteral(TAVRIX_SOURCE_DIR "/tools/demo-tenant/book-101"), data + QStringLiteral("/content/en/101"))) {
        std::fprintf(stderr, "the reader engine or the book could not be set up\n");
        return 1;
    }
    store->setStrUserName(QStringLiteral("ann"));
    store->setIsUserLoggedIn(true);
    BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));

    // Opening: the engine starts with the first view of either kind.
    ReaderViewController *reader = nullptr;
    // A warm-up of both kinds, kept out of the samples, so that neither side carries the cost of
    // starting the engine.
    if (bareLoad(launchUrl(data)) < 0 || openReader(data, &reader) < 0) {
        std::fprintf(stderr, "the reader page did not load\n");
        return 1;
    }
    closeReader(reader);
    std::vector<double> opens, bares;
    for (int i = 0; i < kRounds; ++i) {
        // The two kinds take turns, so a slow spell of the machine falls on both medians.
        const double bare = bareLoad(launchUrl(data));
        const double open = openReader(data, &reader);
        // Closed before the results are looked at, because a timed-out open leaves a window too.
        closeReader(reader);
        if (bare < 0 || open < 0)
            return 1;
        bares.push_back(bare);
        opens.push_back(open);
    }
    const double openMs = bench::median(opens);
    const double bareMs = bench::median(bares);
    std::printf("reader window, shown to first answered request: median %.1f ms; bare load of the page %.1f ms (%d rounds)\n",
                openMs, bareMs, kRounds);
    std::printf("reader open: ratio = %.2f (goal <= %.1f)\n", openMs / bareMs, kOpenGoalRatio);
    std::fflush(stdout);

    // 1,000 stored annotations of the book, read by the page.
    ReaderItemList items;
    // Transaction ids run from t-0 to t-999 and are distinct, while the object ids cycle through
    // p0 to p4, 200 items each.
    for (int i = 0; i < kAnnotations; ++i) {
        DataObjectReaderVO item;
        item.transactionId = QStringLiteral("t-%1").arg(i);
        item.content_id = QStringLiteral("101");
        item.type_id = QStringLiteral("1");
        item.object_id = QStringLiteral("p%1").arg(i % 5);
        item.userName = QStringLiteral("ann");
        item.action = QStringLiteral("ADD");
        item.isDirty = QStringLiteral("false");
        // arg() fills both %1 markers at once: item 7 carries the id t-7 and the words "number 7".
        item.strJSON = QStringLiteral(R"({"transactionId":"t-%1","userName":"ann","content_id":"101","type_id":1,"text":"a highlighted line of the book, number %1"})")
                           .arg(i);
        items << item;
    }
    // Written on the reader's own queue and waited for, so the window opened next finds the rows
    // in place.
    store->readerDatabaseQueue().async([items] { DatabaseReaderConnect::insertDataToProductInformationTable(items); });
    DispatchQueue::waitUntilAllIdle();
    // Waiting for a first answer, though its time is not used, shows that page and bridge are
    // talking before the requests are timed.
    if (openReader(data, &reader) < 0)
        return 1;
    QWebEnginePage *page = reader->webViewReader->page();
    // The request below names this function as its responseFunction. It records the same two
    // values as the plain page's handler, so pageRoundTrip can read either page.
    evaluate(page, QStringLiteral("window.benchDone = function (text) { window.benchT1 = performance.now(); window.benchLength = text.length; }; 1"));
    PlainAnnotations plain;
    plain.user = QStringLiteral("ann");
    plain.book = QStringLiteral("101");
    QWebEngineView *bare = plainView(&plain);
    if (!bare) {
        std::fprintf(stderr, "the plain page did not load\n");
        return 1;
    }
    std::vector<double> gets, plainGets;
    for (int i = 0; i < kRounds * 2; ++i) {
        // User, book and type are those of the stored items, and the plain request asks for the
        // same three.
        const double get = pageRoundTrip(page, QStringLiteral("orillaTest.send('getDataFromProductsInfoTable', JSON.stringify("
                                                              "{userName: 'ann', content_id: '101', type_id: '1', responseFunction: 'benchDone'}))"));
        const double plainGet = pageRoundTrip(bare->page(), QStringLiteral("window.plain.get('1')"));
        if (get < 0 || plainGet < 0)
            return 1;
        gets.push_back(get);
        plainGets.push_back(plainGet);
    }
    // The length of the last answer on each side, printed so that it can be seen whether both
    // pages received a like amount of text.
    const int length = evaluate(page, QStringLiteral("window.benchLength")).toInt();
    const int plainLength = evaluate(bare->page(), QStringLiteral("window.benchLength")).toInt();
    closeReader(reader);
    // Deleted by hand while `plain`, which its channel refers to, and the application still exist.
    delete bare;
    const double getMs = bench::median(gets);
    const double plainMs = bench::median(plainGets);
    std::printf("reader annotations, get of %d stored items answered to the page (%d characters): median %.1f ms over %zu\n",
                kAnnotations, length, getMs, gets.size());
    std::printf("  bare view asking a plain channel object for the same rows (%d characters): median %.1f ms\n", plainLength, plainMs);
    // The ratios are only printed. Missing a goal does not change the exit code.
    std::printf("reader annotation get, of a plain channel: ratio = %.2f (goal <= 1.50)\n", getMs / plainMs);
    std::fflush(stdout);
    return 0;
}

#include "bench_reader.moc"
