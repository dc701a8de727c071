// The direct HTTP client and the ZIP reader come from their loaded
// libraries, as in the program.
#include "FakeTenantServer.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "TestZip.h"

#include "server/DirectFetch.h"
#include "util/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <vector>

namespace {

// Searches the process's memory map, where a mapped file is listed by its path, so a part of the
// file name is enough. An unreadable map answers false.
bool isMapped(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A package of one book page, and where it unpacks.
struct Package
{
    // Declared before the two paths: members are built in this order, and both paths are derived
    // from the folder. Its destruction removes the package and whatever was unpacked.
    QTemporaryDir folder;
    QString zip = folder.filePath(QStringLiteral("book.zip"));
    QString target = folder.filePath(QStringLiteral("book"));

    // Only the ZIP is written. `target` does not exist yet; a test that needs old content there
    // makes the folder itself.
    Package() { testzip::write(zip, {{QStringLiteral("OPS/page.html"), QByteArray("<p>tide</p>")}}); }
};

} // namespace

// Each slot first sees the library it needs absent from the process, then sets the path, does the
// work and sees it mapped. The absence checks hold only if nothing earlier in the same process has
// loaded that library.
class LoadedLibrariesTest : public QObject
{
    Q_OBJECT

private slots:
    // The first pictures are asked for on several worker threads at once:
    // the library is loaded once and serves them all.
    void picturesComeThroughTheLoadedClient()
    {
        fake::TenantServer server;
        QVERIFY(server.start());
        const QByteArray png(30000, 'p');
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/cover.png"), fake::Response::file(png, "image/png"));
        QVERIFY(!isMapped("libtavrix_http"));
        DirectFetch::setLibraryPath(QStringLiteral(TAVRIX_HTTP_LIBRARY));

        // Declared after the server, so destroyed before it. A future from std::async waits in its
        // destructor, so when a check below returns early the remaining fetches still end while
        // the server exists.
        std::vector<std::future<ServiceResponseInfo>> fetches;
        for (int i = 0; i < 6; ++i)
            fetches.push_back(std::async(std::launch::async, [&server, i] {
                // `i` is copied because the loop changes it while the thread runs. It makes six
                // different URLs, n=0 to n=5, all served by the one handler registered for the
                // bare path.
                return DirectFetch::get(URLRequest(server.url(QStringLiteral("/pictures/cover.png?n=%1").arg(i))));
            }));
        for (auto &fetch : fetches) {
            const ServiceResponseInfo info = fetch.get();
            QVERIFY2(!info.error, qPrintable(info.error ? info.error->description : QString()));
            QCOMPARE(info.response->statusCode, 200);
            // A missing body becomes an empty array and fails the comparison, instead of being
            // read from an empty optional.
            QCOMPARE(info.data.value_or(QByteArray()), png);
        }
        QVERIFY(isMapped("libtavrix_http"));
    }

    void packagesUnpackThroughTheLoadedReader()
    {
        QVERIFY(!isMapped("libarchive"));
        ZipArchive::setLibraryPath(QStringLiteral(TAVRIX_ZIP_LIBRARY));
        // Listing the names needs no library.
        Package package;
        QCOMPARE(ZipArchive::entryNames(package.zip), QStringList{QStringLiteral("OPS/page.html")});
        QVERIFY(!isMapped("libarchive"));

        const ZipArchive::Result result = ZipArchive::unpackAtomically(package.zip, package.target);
        QVERIFY2(result.ok(), qPrintable(result.message));
        QCOMPARE(readFile(package.target + QStringLiteral("/OPS/page.html")), QByteArray("<p>tide</p>"));
        QVERIFY(isMapped("libtavrix_zip"));
        QVERIFY(isMapped("libarchive"));
    }
};

// Both slots name a library file in an empty temporary folder, so the load fails, and ask twice:
// the failure must repeat while its log line does not.
class LoadedLibrariesMissingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir empty;

private slots:
    void aMissingPictureClientFailsThePicture()
    {
        fake::TenantServer server;
        QVERIFY(server.start());
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/cover.png"), fake::Response::file("png", "image/png"));
        DirectFetch::setLibraryPath(empty.filePath(QStringLiteral("libtavrix_http.so")));
        LogCapture log;
        for (int i = 0; i < 2; ++i) {
            const ServiceResponseInfo info = std::async(std::launch::async, [&server] {
                return DirectFetch::get(URLRequest(server.url(QStringLiteral("/pictures/cover.png"))));
            }).get();
            QVERIFY(info.error);
            QVERIFY(!info.response);
            QVERIFY(!info.data);
        }
        // Nothing was asked of the server, and one error line however often it is asked for.
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(log.countContaining(QStringLiteral("The direct HTTP client could not be loaded")), 1);
    }

    void aMissingZipReaderLeavesTheOldContent()
    {
        ZipArchive::setLibraryPath(empty.filePath(QStringLiteral("libtavrix_zip.so")));
        LogCapture log;
        Package package;
        QVERIFY(QDir().mkpath(package.target));
        QFile old(package.target + QStringLiteral("/page.html"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("version 1") == 9);
        old.close();
        for (int i = 0; i < 2; ++i) {
            const ZipArchive::Result result = ZipArchive::unpackAtomically(package.zip, package.target);
            QCOMPARE(result.error, ZipArchive::Error::CannotOpen);
        }
        QCOMPARE(readFile(package.target + QStringLiteral("/page.html")), QByteArray("version 1"));
        // Hidden names are listed too, so a half-unpacked folder left beside the target would show
        // up as a third entry. The list is sorted by name: "book", then "book.zip".
        QCOMPARE(QDir(package.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("book"), QStringLiteral("book.zip")}));
        QCOMPARE(log.countContaining(QStringLiteral("The ZIP reader could not be loaded")), 1);
    }
};

TAVRIX_TEST(LoadedLibrariesTest)
TAVRIX_TEST(LoadedLibrariesMissingTest)
#include "LoadedLibrariesTest.moc"
