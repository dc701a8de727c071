#include "TestMain.h"

#include "LibraryFixture.h"

#include "library/GridPopulation.h"
#include "library/LibraryTileDelegate.h"
#include "library/TileImageCache.h"

#include <QScrollBar>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace librarytest;

namespace {

// Counts the opens of grid thumbnail files in one folder, whoever opens
// them, through the kernel's notifications of that folder.
class ThumbnailOpenCounter
{
public:
    explicit ThumbnailOpenCounter(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~ThumbnailOpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0 && m_watch >= 0; }

    // The opens since the last call, by file name.
    QStringList take()
    {
        QStringList opened;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    m_overflowed = true;
                if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    if (name.endsWith(QLatin1String("_GRID_THUMBNAIL.png")))
                        opened << name;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }
    bool overflowed() const { return m_overflowed; }

private:
    int m_fd = -1;
    int m_watch = -1;
    bool m_overflowed = false;
};

QString thumbnailNameOf(LibraryViewController *window, int row)
{
    return window->gridModel()->productIDAt(row) + QStringLiteral("_GRID_THUMBNAIL.png");
}

// The thumbnail names of the rows in view.
QStringList namesInView(LibraryViewController *window)
{
    QStringList names;
    for (int row : window->libraryCollectionView->visibleRows())
        names << thumbnailNameOf(window, row);
    names.sort();
    return names;
}

// Whether every tile in view has its thumbnail decoded, as it is drawn.
bool thumbnailsInViewDecoded(LibraryViewController *window)
{
    LibraryGridView *grid = window->libraryCollectionView;
    const qreal ratio = grid->viewport()->devicePixelRatioF();
    for (int row : grid->visibleRows()) {
        const GridImage image = grid->gridModel()->imageAt(row);
        if (grid->imageCache()->imageFor(image, LibraryTileDelegate::thumbnailPixelSize(image.size(), ratio)).isNull())
            return false;
    }
    return true;
}

} // namespace

// Which picture files a library opening reads: the tiles in view, when they
// are painted, and what scrolls into view; never the whole shelf's.
class LibraryFileReadsTest : public QObject, public LibraryFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startLibraryCore();
    }

    void cleanup()
    {
        cleanupWindows();
    }

    void openingReadsTheTilesInViewOnly()
    {
        constexpr int products = 2000;
        QVariantMap records;
        QStringList ids;
        const QByteArray png = pngBytes(QSize(150, 200), QColor(46, 134, 171));
        for (int i = 0; i < products; ++i) {
            const QString id = QStringLiteral("b%1").arg(i, 5, 10, QChar(u'0'));
            records.insert(id, productRecord(id));
            ids << id;
            writeThumbnail(id, png);
        }
        shelf()->setBookShelfProductsData(records);
        ThumbnailOpenCounter opens(store()->dataDownloadPath());
        QVERIFY(opens.ok());

        LibraryViewController *window = showWindow();
        window->populateViewWithProducts(ids, false);
        window->waitForPopulations();
        QCOMPARE(opens.take(), QStringList()); // the list is built without opening a file
        drain();
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        drain();
        QCOMPARE(window->numberOfItems(), products);

        // Painted, the tiles in view ask for their pictures: each of their files is read once.
        LibraryGridView *grid = window->libraryCollectionView;
        grid->viewport()->grab();
        grid->imageCache()->waitForDecodes();
        drain();
        const QStringList inView = namesInView(window);
        QVERIFY(inView.size() >= 4);
        QVERIFY(inView.size() < 100);
        QStringList firstOpens = opens.take();
        firstOpens.sort();
        QCOMPARE(firstOpens, inView);
        QVERIFY(thumbnailsInViewDecoded(window));

        // Painted again: nothing is read again.
        grid->viewport()->grab();
        grid->imageCache()->waitForDecodes();
        drain();
        QCOMPARE(opens.take(), QStringList());

        // Scrolled to the end: what comes into view is read, and only that.
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        drain();
        grid->viewport()->grab();
        grid->imageCache()->waitForDecodes();
        drain();
        QVERIFY(namesInView(window).contains(thumbnailNameOf(window, products - 1)));
        QStringList scrolledOpens = opens.take();
        scrolledOpens.sort();
        QCOMPARE(scrolledOpens, namesInView(window));
        QVERIFY(thumbnailsInViewDecoded(window));

        // A population of the same shelf (a search cleared) reads nothing.
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), products);
        QCOMPARE(opens.take(), QStringList());
        QVERIFY(!opens.overflowed());
    }

    // A handle whose file was not read yet decodes to the size asked for,
    // its proportions kept; a file that is no image fails at its decode and
    // is remembered as broken.
    void unreadHandlesDecodeInProportion_data()
    {
        QTest::addColumn<QSize>("fileSize");
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("same proportions") << QSize(150, 200) << QSize(150, 200) << QSize(150, 200);
        QTest::newRow("wide") << QSize(300, 100) << QSize(150, 200) << QSize(150, 50);
        QTest::newRow("tall") << QSize(100, 400) << QSize(150, 200) << QSize(50, 200);
        QTest::newRow("small, enlarged") << QSize(30, 40) << QSize(150, 200) << QSize(150, 200);
        QTest::newRow("no size asked") << QSize(64, 32) << QSize() << QSize(64, 32);
    }

    void unreadHandlesDecodeInProportion()
    {
        QFETCH(QSize, fileSize);
        QFETCH(QSize, asked);
        QFETCH(QSize, decoded);
        writeThumbnail("proportions", Qt::magenta, fileSize);
        const GridImage image = GridImage::unread(thumbnailPath("proportions"));
        QVERIFY(!image.isNull());
        QVERIFY(!image.size().isValid());
        const QImage pixels = image.decode(asked);
        QCOMPARE(pixels.size(), decoded);
        QCOMPARE(pixels.pixelColor(pixels.width() / 2, pixels.height() / 2), QColor(Qt::magenta));
        // A read handle decodes to exactly the size asked.
        if (asked.isValid())
            QCOMPARE(GridImage::fromFile(thumbnailPath("proportions")).decode(asked).size(), asked);
    }

    void unreadHandleOfNoImage()
    {
        writeThumbnail("noimage", QByteArray("not an image at all"));
        const GridImage image = GridImage::unread(thumbnailPath("noimage"));
        QVERIFY(!image.isNull());
        QVERIFY(!GridImage::isKnownBroken(image.path()));
        QVERIFY(image.decode(QSize(150, 200)).isNull());
        QVERIFY(GridImage::isKnownBroken(image.path()));
        // Rewritten as an image: tried again.
        writeThumbnail("noimage", Qt::green, QSize(20, 30));
        QVERIFY(!GridImage::isKnownBroken(image.path()));
        QCOMPARE(GridImage::unread(image.path()).decode(QSize(40, 40)).size(), QSize(26, 40));
    }
};

TAVRIX_TEST(LibraryFileReadsTest)
#include "LibraryFileReadsTest.moc"
