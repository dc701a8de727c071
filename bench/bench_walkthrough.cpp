// A newcomer's first run, timed on the real windows, each figure beside
// what a user would compare it with:
//   - start: the start of the client's process to its login screen shown,
//     beside a bare Qt Widgets window built the same way (bench_firstpaint's
//     probe reports either paint) plus the splash's fixed wait, which the
//     client must show; under an X server of the benchmark's own (Xvfb,
//     Qt's xcb platform), which carries the goal, and offscreen beside it;
//   - login (offscreen): the login button to the library grid painted with
//     5,000 products and the tiles in view drawn with their pictures,
//     beside a plain process doing the same necessary work: the same
//     requests (configuration, token, the token's services, the assigned
//     products, the catalogue, the user's own resources, the pictures), the
//     same rows in the same transactions, every picture checked and kept,
//     and a grid of the same tiles in view, each painted with its picture
//     decoded at its size (docs/benchmarks.md lists what it does);
//   - open: a click on the downloaded book to the reader page's first
//     contentful paint, beside a bare web view in a fresh process, its
//     engine started, loading the same page;
//   - close: the page's send of its close (by the page's clock) to the
//     highlight it added stored at the server's annotation service (by the
//     tenant's clock, the same wall clock), beside a plain process posting
//     the same item to the same service on a connection already open, as
//     the reader's is.
// The tenant serves on 127.0.0.1 in a process of its own; every client run
// is a fresh process in a fresh home, as a newcomer's is. Medians of the runs;
// each ratio is the median of the rounds' paired ratios.
// Waits run the event loop as a program does (bench::waitUntil): the web
// engine works on the main thread, and a wait that sleeps between its rounds
// holds every step of the page.
//
// bench_walkthrough                 the driver
// bench_walkthrough tenant <n>      the tenant with n products
// bench_walkthrough client          one first run (starts its own tenant)
// bench_walkthrough bare <url>      the reference web view
// bench_walkthrough reference <w>x<h>  the plain login, its grid's view of that
//                                   size, and annotation post (starts its own tenant)
// BENCH_REQUESTS set: each tenant prints every request it answered (wall
// clock ms, method, target) on the error output.
#include "BenchGridPictures.h"
#include "BenchPlainGrid.h"
#include "BenchPlainSignIn.h"
#include "BenchReferenceShelf.h"
#include "BenchSupport.h"
#include "BenchWebPage.h"
#include "FakeAnnotations.h"
#include "FakeKeychain.h"
#include "FakePlayerService.h"
#include "FakeReachability.h"
#include "FakeReaderEngine.h"
#include "FakeReaderThemes.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "launch/LaunchSupport.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/TileImageCache.h"
#include "library/LibraryViewController.h"
#include "library/TileGeometry.h"
#include "productdb/DatabaseConnect.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "signin/LoginViewController.h"
#include "signin/SplashViewController.h"
#include "util/IdleRegistry.h"
#include "wiring/MainWindowStart.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <mutex>

namespace {

constexpr int kProducts = 5000;
constexpr int kWaitMs = 120000;
const QString kBook = QStringLiteral("101");
const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("first-run");

double wallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The tenant's "stored" lines: how many, and when (by the tenant's clock,
// the same wall clock) the last one was stored, whatever the reader of the
// line was busy with meanwhile.
struct StoredItems
{
    explicit StoredItems(QProcess &tenant)
    {
        QObject::connect(&tenant, &QProcess::readyReadStandardOutput, &tenant, [this, &tenant] {
            while (tenant.canReadLine()) {
                const QList<QByteArray> words = tenant.readLine().trimmed().split(' ');
                if (words.size() == 3 && words.at(0) == "stored") {
                    ++count;
                    lastAtMs = words.at(2).toDouble();
                }
            }
        });
    }
    int count = 0;
    double lastAtMs = 0;
};

QString arg(int index)
{
    return QCoreApplication::arguments().value(index);
}

// ---- the tenant ----

// A PNG of `size` drawn as a cover is: a shaded ground and a few panels.
QByteArray coverPicture(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ground(0, 0, size.width(), size.height());
    ground.setColorAt(0, QColor(32, 96, 160));
    ground.setColorAt(1, QColor(224, 176, 64));
    painter.fillRect(image.rect(), ground);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(QRect(size.width() / 8 + i * 7, size.height() / 6 + i * size.height() / 6, size.width() * 3 / 4 - i * 9,
                               size.height() / 12),
                         QColor::fromHsv(i * 70, 120, 240));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Prints "ready <configuration address> <company>", then "stored <count>
// <wall clock ms>" each time the annotation service holds more of the book's
// items; serves until its input closes.
int runTenant(int products)
{
    fake::TenantServer server;
    // As a real server keeps an idle connection (at the least), so the
    // reader's and the plain process's posts find theirs still open.
    server.setKeepAliveSeconds(5);
    if (!server.start())
        return 1;
    fake::Tenant tenant(server);
    fake::Tenant::User learner;
    learner.userName = kUser;
    learner.password = kPassword;
    tenant.addUser(learner);
    // As the demo school: the shelf shows the class resources.
    for (const char *feature : {"ClassResourcesVisibility", "MyResourcesVisibility"})
        tenant.setFeature(QString::fromLatin1(feature), true);
    QStringList ids{kBook};
    tenant.addCatalogueProduct(kBook, {{"title", "The Tide Pool"}, {"renderMetadata", "orilla|1.0"}, {"productOrder", 0}});
    for (int i = 1; i < products; ++i) {
        ids << QString::number(100000 + i);
        tenant.addCatalogueProduct(ids.last());
    }
    tenant.setAssignedProducts(learner.userName, ids);
    // Pictures of the sizes a catalogue serves (the grid's larger than its
    // tile's picture area, the list's smaller), not the fake's 8 x 8 ones:
    // decoding and scaling them is part of painting the grid.
    const QByteArray gridPicture = coverPicture(QSize(150, 200));
    const QByteArray listPicture = coverPicture(QSize(75, 100));
    for (const QString &id : ids) {
        tenant.setThumbnail(id + QStringLiteral("_grid.png"), gridPicture);
        tenant.setThumbnail(id + QStringLiteral("_list.png"), listPicture);
    }
    const QString source = QStringLiteral(TAVRIX_SOURCE_DIR "/tools/demo-tenant");
    tenant.setPackage(kBook + QStringLiteral(".zip"), fake::zipPackage(testzip::folderEntries(source + QStringLiteral("/book-101"), kBook + u'/')));
    fake::ReaderThemes themes(server, tenant);
    QList<testzip::Entry> theme = testzip::folderEntries(source + QStringLiteral("/theme-7"), QString());
    theme << testzip::Entry{QStringLiteral("version.json"), QByteArrayLiteral("{\"readerThemeVersion\": \"1\"}")};
    themes.setPackage(QStringLiteral("7"), fake::zipPackage(theme));
    fake::ReaderEngine engine(server);
    fake::TenantAnnotations annotations(server);
    annotations.setForgetServerRequests(true);
    server.clearRequests();
    // Each answer's route has stored what the request brought when this
    // runs, on a serving thread: a new item is reported there, without a
    // poll. What the client and the plain process ask for is printed with
    // BENCH_REQUESTS, to compare them.
    const bool printRequests = qEnvironmentVariableIsSet("BENCH_REQUESTS");
    std::mutex storedMutex;
    qsizetype stored = 0;
    server.setAnswerObserver([&](const fake::Request &request) {
        if (printRequests)
            std::fprintf(stderr, "tenant %.1f %s %s\n", wallMs(), qPrintable(request.method), qPrintable(request.target));
        const qsizetype now = annotations.items(kUser, kBook).size();
        std::lock_guard lock(storedMutex);
        if (now > stored) {
            stored = now;
            std::printf("stored %lld %.3f\n", static_cast<long long>(now), wallMs());
            std::fflush(stdout);
        }
    });

    std::printf("ready %s %s\n", qPrintable(tenant.configurationEndpointUrl()), qPrintable(QStringLiteral("Demo School").replace(u' ', u'+')));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.setAnswerObserver({});
    return 0;
}

// Starts the tenant child; false when it did not report ready.
bool startTenant(QProcess &tenant, QString *configuration, QString *company)
{
    tenant.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tenant.start(QCoreApplication::applicationFilePath(), {QStringLiteral("tenant"), QString::number(kProducts)});
    if (!tenant.waitForStarted() || !tenant.waitForReadyRead(kWaitMs))
        return false;
    const QStringList ready = QString::fromUtf8(tenant.readLine()).trimmed().split(u' ');
    if (ready.size() != 3 || ready.first() != QLatin1String("ready"))
        return false;
    *configuration = ready.at(1);
    *company = QString(ready.at(2)).replace(u'+', u' ');
    return true;
}

void stopTenant(QProcess &tenant)
{
    tenant.closeWriteChannel();
    if (!tenant.waitForFinished(30000))
        tenant.kill();
}

// ---- the client ----

// The moment (wall clock, ms) of the page's first contentful paint, or 0.
double firstContentfulPaint(QWebEnginePage *page)
{
    return bench::evaluate(page, QStringLiteral("(function () { var e = performance.getEntriesByName('first-contentful-paint')[0];"
                                         " return e ? performance.timeOrigin + e.startTime : 0; })()"))
        .toDouble();
}

// Waits for the page's load to finish, then for its first contentful paint.
double waitForFirstPaint(QWebEnginePage *page, const bool &loaded)
{
    double painted = 0;
    const bool seen = bench::waitUntil([&] {
        if (loaded)
            painted = firstContentfulPaint(page);
        return painted > 0;
    }, kWaitMs);
    return seen ? painted : 0;
}

// Notes the moments, once the frame is done, the library grid's viewport
// is first painted while it shows `rows` products, and first painted with
// the pictures of the tiles in view: what a user waits for.
class GridPaint : public QObject
{
public:
    explicit GridPaint(int rows)
        : m_rows(rows)
    {
        qApp->installEventFilter(this);
    }
    double paintedMs() const { return m_paintedMs; }
    double picturesMs() const { return m_picturesMs; }
    int tilesInView() const { return m_tiles; }
    QSize viewSize() const { return m_view; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_picturesPosted || event->type() != QEvent::Paint)
            return false;
        auto *grid = qobject_cast<LibraryGridView *>(watched->parent());
        if (!grid || watched != grid->viewport() || grid->gridModel()->rowCount() < m_rows)
            return false;
        if (!m_posted) {
            m_posted = true;
            QTimer::singleShot(0, this, [this] { m_paintedMs = wallMs(); });
        }
        // This paint draws what is decoded now: the tiles painted before
        // were updated as their pictures came.
        if (bench::visibleThumbnailsDecoded(grid)) {
            m_picturesPosted = true;
            m_tiles = int(grid->visibleRows().size());
            m_view = grid->viewport()->size();
            QTimer::singleShot(0, this, [this] { m_picturesMs = wallMs(); });
        }
        return false;
    }

private:
    int m_rows;
    bool m_posted = false;
    bool m_picturesPosted = false;
    double m_paintedMs = 0;
    double m_picturesMs = 0;
    int m_tiles = 0;
    QSize m_view;
};

template <typename T>
T *onTop()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : dynamic_cast<T *>(stack.last());
}

// A user's click on a part of the grid's tile of `productID`; false when
// the tile or the part is not shown.
bool clickTile(LibraryGridView *grid, const QString &productID, TilePart part)
{
    const int row = grid->gridModel()->rowOf(productID);
    if (row < 0)
        return false;
    const QModelIndex index = grid->gridModel()->index(row);
    grid->scrollTo(index);
    QCoreApplication::processEvents();
    const QRectF rect = TileGeometry::partRect(part, grid->gridModel()->lookAt(row), grid->visualRect(index));
    if (rect.isEmpty())
        return false;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center().toPoint());
    return true;
}

bool fail(const char *what)
{
    // What the user sees instead.
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    const LibraryViewController *library = onTop<LibraryViewController>();
    std::fprintf(stderr, "walkthrough client: %s (on top: %s, %d tiles)\n", what,
                 stack.isEmpty() ? "nothing" : stack.last()->metaObject()->className(), library ? library->numberOfItems() : -1);
    std::fflush(stderr);
    return false;
}

bool runClient()
{
    QProcess tenant;
    QString configuration;
    QString company;
    if (!startTenant(tenant, &configuration, &company))
        return fail("the tenant did not start");
    StoredItems stored(tenant);
    qputenv("TAVRIX_CONFIG_ENDPOINT", configuration.toUtf8());
    fake::Keychain keychain;
    FakeReachability online(true);

    // As main starts the program.
    startMainWindow(QSize(1280, 1024));

    // The company step, then the form.
    QPointer<LoginViewController> login;
    if (!bench::waitUntil([&] { return (login = onTop<LoginViewController>()) && login->isVisible(); }, kWaitMs))
        return fail("no login window");
    if (login->viewCompanyTenant->isVisible()) {
        QTest::keyClicks(login->textfieldCompanyName, company);
        login->btnSubmitCompanyNamePressed();
        if (!bench::waitUntil([&] { return login && login->viewLoginBox->isVisible(); }, kWaitMs))
            return fail("the company step did not lead to the form");
    }
    QTest::keyClicks(login->textfieldUsername, kUser);
    QTest::keyClicks(login->textfieldPassword, kPassword);
    if (!login->btnLogin->isEnabled())
        return fail("the login button stays disabled");

    GridPaint gridPaint(kProducts);
    const double loginStart = wallMs();
    QTest::mouseClick(login->btnLogin, Qt::LeftButton);
    if (!bench::waitUntil([&] { return gridPaint.picturesMs() > 0; }, kWaitMs))
        return fail(gridPaint.paintedMs() > 0 ? "the grid's tiles in view were not painted with their pictures"
                                              : "the library grid was not painted with every product");
    const double loginMs = gridPaint.picturesMs() - loginStart;
    const double gridMs = gridPaint.paintedMs() - loginStart;
    if (qEnvironmentVariableIsSet("BENCH_REQUESTS"))
        std::fprintf(stderr, "client login clicked %.1f, grid painted %.1f, with its pictures %.1f\n", loginStart, gridPaint.paintedMs(),
                     gridPaint.picturesMs());
    LibraryViewController *library = onTop<LibraryViewController>();
    if (!library)
        return fail("the library is not on top");

    // The book downloaded and unpacked, and everything the sign-in started done.
    LibraryGridView *grid = library->libraryCollectionView;
    if (!clickTile(grid, kBook, TilePart::DownloadButton))
        return fail("the book's download button is not on the grid");
    const auto shelf = BookshelfManager::singletonInstance();
    if (!bench::waitUntil([&] {
            return launchsupport::isReady(shelf->productRecord(kBook)) && shelf->arrProductsBeingPreprocessed().isEmpty()
                && shelf->arrReaderThemesDownloading().isEmpty();
        }, kWaitMs))
        return fail("the book was not downloaded");
    IdleRegistry::waitForAll(kWaitMs);
    // The tile's ready look is painted before the click.
    QTest::qWait(500);

    // The click on the ready book to the page's first paint.
    const double openStart = wallMs();
    if (!clickTile(grid, kBook, TilePart::Thumbnail))
        return fail("the book is not on the grid");
    QPointer<ReaderViewController> reader;
    if (!bench::waitUntil([&] { return (reader = onTop<ReaderViewController>()) && reader->webViewReader; }, kWaitMs))
        return fail("no reader window");
    QWebEnginePage *page = reader->webViewReader->page();
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [&loaded](bool ok) { loaded = ok; });
    const double painted = waitForFirstPaint(page, loaded);
    if (painted <= 0)
        return fail("the reader page was not painted");
    const double openMs = painted - openStart;
    const QString pageUrl = page->url().toString(QUrl::FullyEncoded);

    // A highlight through the page's bridge, stored locally; then the page's close.
    if (!bench::waitUntil([&] { return reader && !page->isLoading(); }, kWaitMs))
        return fail("the reader page did not load");
    const QString item = QStringLiteral(R"({"transactionId":"walk-1","userName":"ann","content_id":"101","object_id":"cover",)"
                                        R"("type_id":1,"action":"ADD","text":"tide"})");
    // The call crosses the channel; a round trip behind it has passed it.
    const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{item}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    if (!bench::evaluate(page, QStringLiteral("orillaTest.send('saveDataInProductsInfoTable', %1); 1").arg(literal)).isValid()
        || !bench::evaluate(page, QStringLiteral("1")).isValid())
        return fail("the page did not take the highlight");
    IdleRegistry::waitForAll(kWaitMs);
    const int storedBefore = stored.count;
    // Timed from the page's own send, where the user's click on the close
    // starts it, by the same wall clock (the page's origin plus its clock).
    const QVariant sentAt = bench::evaluate(
        page, QStringLiteral("(() => { const at = performance.timeOrigin + performance.now(); "
                             "orillaTest.send('closeBrowser', null); return at; })()"));
    if (!sentAt.isValid())
        return fail("the page did not send its close");
    if (!bench::waitUntil([&] { return stored.count > storedBefore; }, kWaitMs))
        return fail("the highlight did not reach the server");
    const double closeMs = stored.lastAtMs - sentAt.toDouble();
    const bool closed = bench::waitUntil([&] { return !reader || reader->isClosed(); }, kWaitMs);

    std::printf("client login=%.1f grid=%.1f open=%.1f close=%.1f rows=%d tiles=%d view=%dx%d closed=%d database=%s page=%s\n", loginMs,
                gridMs, openMs, closeMs, grid->gridModel()->rowCount(), gridPaint.tilesInView(), gridPaint.viewSize().width(),
                gridPaint.viewSize().height(), closed ? 1 : 0, qPrintable(DatabaseConnect::connectToDatabase()), qPrintable(pageUrl));
    std::fflush(stdout);
    stopTenant(tenant);
    return true;
}

// ---- the bare view ----

int runBare(const QUrl &url)
{
    QWebEngineView view;
    view.resize(1280, 1024);
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&loaded](bool ok) { loaded = ok; });
    view.show();
    // The engine started and a page shown first, as the client's engine is
    // when the user clicks the book.
    view.setHtml(QStringLiteral("<p>ready</p>"));
    if (!bench::waitUntil([&] { return loaded; }, kWaitMs))
        return 1;
    loaded = false;
    const double start = wallMs();
    view.load(url);
    const double painted = waitForFirstPaint(view.page(), loaded);
    if (painted <= 0)
        return 1;
    std::printf("bare paint=%.1f\n", painted - start);
    std::fflush(stdout);
    return 0;
}

// ---- the plain process a user would compare with ----

// The plain process's login, from its button to its grid painted with the
// tiles in view: the sign-in's requests, the catalogue's answers with a
// row written for each product in the client's transactions, the pictures
// fetched four at a time, checked and kept, and a grid of the client's
// tiles in a view of the client's grid's size, sorted by title, each tile
// in view painted with its picture decoded at its size. The milliseconds,
// or -1.
// `steps`: the moments (ms from the button) the sign-in's requests, the
// catalogue with its rows and the pictures were done.
double plainLogin(const QUrl &server, const QString &company, const QString &folder, const QSize &view, int *tiles, QString *steps)
{
    bench::PlainSignIn signIn(server);
    bench::ReferenceShelf shelf(server, {}, folder);
    if (!signIn.company(company) || !shelf.open())
        return -1;

    const double start = wallMs();
    const QStringList ids = signIn.signIn(kUser, kPassword);
    if (ids.size() != kProducts || !signIn.keep(folder + QStringLiteral("/user.json"), ids))
        return -1;
    shelf.setProductIds(ids);
    const double signedIn = wallMs() - start;
    double answerSeconds = 0;
    bool ok = shelf.fetchAndWriteRows(&answerSeconds);
    ok = signIn.myResources() && ok;
    const double catalogue = wallMs() - start;
    ok = shelf.fetchPictures() && ok;
    if (!ok)
        return -1;
    *steps = QStringLiteral("%1,%2,%3").arg(signedIn, 0, 'f', 1).arg(catalogue, 0, 'f', 1).arg(wallMs() - start, 0, 'f', 1);
    std::vector<bench::PlainTile> shown;
    for (const QJsonObject &record : shelf.recordsInOrder()) {
        shown.push_back({record.value(QStringLiteral("title")).toString(), record.value(QStringLiteral("author")).toString(),
                         record.value(QStringLiteral("gridThumbnailPath")).toString()});
    }
    std::sort(shown.begin(), shown.end(), [](const bench::PlainTile &a, const bench::PlainTile &b) {
        return QString::localeAwareCompare(a.title, b.title) < 0;
    });
    bench::PlainGrid grid(std::move(shown));
    grid.resize(view);
    grid.show();
    if (!bench::waitUntil([&] { return grid.paintedMs() > 0; }, kWaitMs))
        return -1;
    *tiles = grid.tilesInView();
    return grid.paintedMs() - start;
}

int runReference(const QSize &view)
{
    QProcess tenant;
    QString configuration;
    QString company;
    if (!startTenant(tenant, &configuration, &company))
        return 1;
    StoredItems stored(tenant);
    QTemporaryDir folder;
    const QUrl server(configuration);
    int tiles = 0;
    QString steps;
    const double loginMs = plainLogin(server, company, folder.path(), view, &tiles, &steps);
    if (loginMs < 0)
        return 1;

    // The highlight posted as the reader posts it, until the tenant has it.
    const QByteArray item = R"([{"transactionId":"walk-1","userName":"ann","content_id":"101","object_id":"cover",)"
                            R"("type_id":1,"action":"ADD","text":"tide"}])";
    const QString query = QStringLiteral("?content_id=%1&userName=%2&tenant=%3").arg(kBook, kUser, QString::fromLatin1(QUrl::toPercentEncoding(company)));
    const QString path = fake::TenantAnnotations::path(fake::TenantAnnotations::Service::Sync) + query;
    // On a connection already open, as the reader's is from fetching the
    // book's annotations when it opened.
    httplib::Client client(server.host().toStdString(), server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    if (!client.Get((fake::TenantAnnotations::path(fake::TenantAnnotations::Service::Get) + query).toStdString()))
        return 1;
    const double closeStart = wallMs();
    const auto answer = client.Post(path.toStdString(), item.constData(), size_t(item.size()), "application/json");
    if (!answer || answer->status != 200 || !bench::waitUntil([&] { return stored.count > 0; }, kWaitMs))
        return 1;
    const double closeMs = stored.lastAtMs - closeStart;
    std::printf("reference login=%.1f tiles=%d steps=%s close=%.1f\n", loginMs, tiles, qPrintable(steps), closeMs);
    std::fflush(stdout);
    stopTenant(tenant);
    return 0;
}

// ---- the driver ----

QString runChild(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QString();
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

int runDriver()
{
    const int runs = std::max(5, qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 7);
    const int rounds = std::max(5, qEnvironmentVariableIntValue("BENCH_ROUNDS"));
    using bench::median;

    // Start: the client up to its login screen, the bare window up to its window.
    {
        QProcess tenant;
        QString configuration;
        QString company;
        if (!startTenant(tenant, &configuration, &company)) {
            std::fprintf(stderr, "walkthrough: the tenant did not start\n");
            return 1;
        }
        const QString client = QStringLiteral(TAVRIX_CLIENT_PROGRAM);
        const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
        bench::XServer server;
        const std::vector<bench::Platform> platforms = bench::startPlatforms(server, "walkthrough start");
        std::vector<std::vector<double>> clients(platforms.size()), bares(platforms.size());
        std::vector<std::vector<double>> clientCpus(platforms.size()), bareCpus(platforms.size());
        const auto environment = [&](const bench::Platform &platform, bool toLogin) {
            QProcessEnvironment extra = platform.environment;
            if (toLogin) {
                extra.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), configuration);
                extra.insert(QStringLiteral("FIRSTPAINT_CLASS"), QStringLiteral("LoginViewController"));
            }
            return extra;
        };
        // One start of each first, not counted: the files come into the cache.
        for (const bench::Platform &platform : platforms) {
            bench::timeToPaint(client, environment(platform, true));
            bench::timeToPaint(bare, environment(platform, false));
        }
        for (int run = 0; run < runs; ++run) {
            for (std::size_t p = 0; p < platforms.size(); ++p) {
                double clientCpu = -1, bareCpu = -1;
                clients[p].push_back(bench::timeToPaint(client, environment(platforms[p], true), &clientCpu));
                bares[p].push_back(bench::timeToPaint(bare, environment(platforms[p], false), &bareCpu));
                clientCpus[p].push_back(clientCpu);
                bareCpus[p].push_back(bareCpu);
                if (clients[p].back() < 0 || bares[p].back() < 0) {
                    std::fprintf(stderr, "walkthrough start (%s): %s reported no paint\n", qPrintable(platforms[p].label),
                                 clients[p].back() < 0 ? "the client" : "the bare window");
                    return 1;
                }
            }
        }
        stopTenant(tenant);
        server.stop();
        const double wait = SplashViewController::RouteDelayMs;
        std::printf("Walkthrough of a first run (fresh home, tenant in a process of its own; login, open and close offscreen);"
                    " medians of alternating runs\n");
        for (std::size_t p = 0; p < platforms.size(); ++p)
            std::printf("  start to login shown, %s: client %.1f ms (CPU %.1f ms; the splash shows for %.0f ms of it), bare Qt Widgets"
                        " window %.1f ms (CPU %.1f ms) (%d starts each)\n",
                        qPrintable(platforms[p].label), median(clients[p]), median(clientCpus[p]), wait, median(bares[p]),
                        median(bareCpus[p]), runs);
        for (std::size_t p = 0; p < platforms.size(); ++p) {
            std::vector<double> bareAndWait = bares[p];
            for (double &ms : bareAndWait)
                ms += wait;
            bench::printStartRatio(platforms[p], "walkthrough start", ", of a bare window plus the splash's wait",
                                   "of a bare window plus the splash's wait", bench::pairedRatio(clients[p], bareAndWait), 1.2);
        }
        std::fflush(stdout);
    }

    // The first runs: login, opening the book, closing it.
    std::vector<double> logins, grids, opens, closes, plainLogins, plainCloses, bareOpens;
    QString tiles, plainTiles;
    std::vector<double> plainSignIns, plainCatalogues, plainPictures;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir home;
        home.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
        QProcessEnvironment environment = bench::withHome(home.path());
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        const auto client = bench::figures(runChild({QStringLiteral("client")}, environment));
        if (!client.count("login") || client.at("rows") != QString::number(kProducts)) {
            std::fprintf(stderr, "walkthrough: a first run failed\n");
            return 1;
        }
        QTemporaryDir bareHome;
        const auto bare = bench::figures(runChild({QStringLiteral("bare"), client.at("page")}, bench::withHome(bareHome.path(), environment)));
        if (!bare.count("paint")) {
            std::fprintf(stderr, "walkthrough: the bare view did not paint the page\n");
            return 1;
        }
        QTemporaryDir plainHome;
        // The plain grid in a view of the client's grid's size: the same tiles in view.
        const auto plain = bench::figures(
            runChild({QStringLiteral("reference"), client.at("view")}, bench::withHome(plainHome.path(), environment)));
        if (!plain.count("login")) {
            std::fprintf(stderr, "walkthrough: the plain process failed\n");
            return 1;
        }
        logins.push_back(client.at("login").toDouble());
        grids.push_back(client.at("grid").toDouble());
        tiles = client.at("tiles");
        plainTiles = plain.at("tiles");
        opens.push_back(client.at("open").toDouble());
        closes.push_back(client.at("close").toDouble());
        bareOpens.push_back(bare.at("paint").toDouble());
        plainLogins.push_back(plain.at("login").toDouble());
        const QStringList steps = plain.at("steps").split(u',');
        plainSignIns.push_back(steps.value(0).toDouble());
        plainCatalogues.push_back(steps.value(1).toDouble());
        plainPictures.push_back(steps.value(2).toDouble());
        plainCloses.push_back(plain.at("close").toDouble());
    }
    const bench::Ratio login = bench::pairedRatio(logins, plainLogins);
    const bench::Ratio open = bench::pairedRatio(opens, bareOpens);
    const bench::Ratio close = bench::pairedRatio(closes, plainCloses);
    std::printf("  login to the grid painted with %d products, its %s tiles in view with their pictures: %.1f ms (the grid first\n"
                "  painted at %.1f ms); a plain process making the same requests, writing the same rows, keeping the same\n"
                "  pictures and painting a grid of the same tiles (%s in view) with their pictures decoded %.1f ms (%d rounds;\n"
                "  paired ratios [%.2f-%.2f])\n",
                kProducts, qPrintable(tiles), median(logins), median(grids), qPrintable(plainTiles), median(plainLogins), rounds,
                login.min, login.max);
    std::printf("  the plain process's steps: signed in with the ids at %.1f ms, catalogue and rows done at %.1f ms,"
                " pictures kept at %.1f ms\n",
                median(plainSignIns), median(plainCatalogues), median(plainPictures));
    if (tiles != plainTiles)
        std::printf("  (the plain grid shows %s tiles in view, the client's %s)\n", qPrintable(plainTiles), qPrintable(tiles));
    std::printf("walkthrough login, of a plain process: ratio = %.2f (goal <= 1.50)\n", login.median);
    std::printf("  click on the downloaded book to the page's first paint: %.1f ms; a bare web view, its engine started, loading the page %.1f ms"
                " (paired ratios [%.2f-%.2f])\n",
                median(opens), median(bareOpens), open.min, open.max);
    std::printf("walkthrough open, of a bare web view: ratio = %.2f (goal <= 1.50)\n", open.median);
    std::printf("  the page's close sent to the highlight stored at the server: %.1f ms; a plain post of the item on an open connection %.1f ms"
                " (paired ratios [%.2f-%.2f])\n",
                median(closes), median(plainCloses), close.min, close.max);
    std::printf("walkthrough close, of a plain post: ratio = %.2f (goal <= 1.50)\n", close.median);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (!qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        bench::quietMessages();
    if (mode == "tenant") {
        QCoreApplication app(argc, argv);
        return runTenant(arg(2).toInt());
    }
    if (mode == "client" || mode == "bare" || mode == "reference") {
        bench::headlessWebEngine();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        // The web code is linked in: no library is loaded.
        useLinkedLibraries();
        QApplication::setApplicationName(QStringLiteral("Tavrix"));
        if (mode == "bare")
            return runBare(QUrl(arg(2)));
        if (mode == "reference") {
            const QStringList size = arg(2).split(u'x');
            return runReference(QSize(size.value(0).toInt(), size.value(1).toInt()));
        }
        const bool ok = runClient();
        // The windows, queues and web engine are left to the exit.
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
    }
    QCoreApplication app(argc, argv);
    return runDriver();
}
