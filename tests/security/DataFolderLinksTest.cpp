// A symbolic link planted anywhere under the data folder is never followed
// when the program makes a folder there: the one helper that makes data
// folders refuses it, and every writer that goes through it fails as it
// fails on any unusable folder, with nothing landing where the link points.
#include "CoreStart.h"
#include "FileTree.h"
#include "TestMain.h"
#include "TestZip.h"

#include "addons/AssessmentPlayerService.h"
#include "addons/PackageDownload.h"
#include "net/CurlAccessManager.h"
#include "addons/PlayerSupport.h"
#include "addons/ZenthoPlayerService.h"
#include "app/TavrixManager.h"
#include "app/Utility.h"
#include "downloads/ProductFolder.h"
#include "platform/CrashReporting.h"
#include "server/ReaderConfigurationServices.h"
#include "util/PrivateFolder.h"
#include "util/SafePath.h"
#include "zip/ZipArchive.h"

#include <QStandardPaths>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <functional>
#include <future>

namespace {

TavrixManager *dataStore()
{
    return TavrixManager::singletonInstance();
}

QString dataFolder()
{
    return dataStore()->dataDownloadPath();
}

// A folder made by the test itself, outside every check.
bool makeTestFolder(const QString &path)
{
    // Uses mkpath rather than the helper under test, so preparing a row does not depend on what is
    // being checked. It makes missing parents too and succeeds when the folder already stands.
    return QDir().mkpath(path);
}

// Answers every request with a small package body, on the main thread.
class LinkRowPackageServer : public QTcpServer
{
public:
    LinkRowPackageServer()
    {
        // No port is given to listen, so the system picks a free one and url() reads it back
        // through serverPort().
        connect(this, &QTcpServer::newConnection, this, &LinkRowPackageServer::answer);
        listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/module.zip").arg(serverPort())); }

private:
    void answer()
    {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // drained until it gives null.
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // A request may arrive in pieces. What has come so far is kept as a property on
                // the socket, and the reply waits for the blank line that ends the headers.
                const QByteArray got = socket->property("got").toByteArray() + socket->readAll();
                socket->setProperty("got", got);
                if (!got.contains("\r\n\r\n"))
                    return;
                // The Content-Length of 4 must match the body "PK..", which
                // packagePartialFileLinkIsNotWrittenThrough compares byte for byte. The body is no
                // real archive, as fetching does not unpack it here.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 4\r\n"
                              "Connection: close\r\n\r\nPK..");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
};

// Fetches a small package from a loopback server into `destination`; true
// when it arrived whole.
bool fetchFromLoopback(const QString &destination)
{
    // Declared before the future on purpose: the destructor of a future from std::async waits for
    // its task, so the server and its port outlive the fetch even on the early return below.
    LinkRowPackageServer server;
    const QUrl url = server.url();
    // Stands for the player's host, which is elsewhere.
    CurlAccessManager::setOriginsAllowedOnThisMachine({url});
    // Off the main thread, which serves the package meanwhile.
    auto fetched = std::async(std::launch::async, [url, destination] { return PackageDownload::fetch(url, destination, 5000); });
    QDeadlineTimer deadline(10000);
    // A wait of zero only polls. Blocking here would stop the event loop that has to accept the
    // connection and answer it, and the fetch would get no reply.
    while (fetched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (deadline.hasExpired())
            return true; // no answer counts against the caller
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return fetched.get().ok;
}

// One writer of the data folder: where the link goes (relative to the data
// folder) and the write, which says whether it went through.
struct LinkedWriter
{
    // May begin with "..", as in "../WebKit", for a folder that stands beside the data folder; the
    // test cleans the joined path before using it.
    QString link;
    // Gets a temporary folder for its input and returns true when the write went through, which is
    // the failing outcome for a row. Where the called function reports nothing, the result is read
    // from the disk afterwards.
    std::function<bool(const QString &work)> write;
};

// Both the row maker and the test call this: the first takes the keys as row names, the second
// looks its writer up by that name. The writers run after this function has returned, so those
// that use the local helpers capture them by copy.
QMap<QString, LinkedWriter> linkedWriters()
{
    // These three are functions rather than strings so that each path is asked for when the writer
    // runs, not when the table is built.
    const auto content = [] { return dataStore()->productDownloadPath(); };
    const auto themes = [] { return dataStore()->readerThemesDownloadPath(); };
    const auto players = [] { return dataStore()->zenthoDownloadPath(); };
    const auto package = [](const QString &work) {
        const QString zip = work + QStringLiteral("/package.zip");
        return testzip::write(zip, {{QStringLiteral("page.txt"), "page"}}) ? zip : QString();
    };
    return {
        {"unpack in place", {"content/en/77",
                             [=](const QString &work) {
                                 // The link stands at 77, one level above the target OPS, so
                                 // making OPS would have to pass through it.
                                 return ZipArchive::unpackAtomically(package(work), content() + "/77/OPS").ok();
                             }}},
        {"unpack whole", {"content/en/UserData/ReaderThemes",
                          [=](const QString &work) {
                              return ZipArchive::extractAll(package(work), themes() + "/9_temp").ok();
                          }}},
        {"unpack whole into a link", {"content/en/UserData/ReaderThemes/9_temp",
                                      [=](const QString &work) {
                                          // The same call as in the row before, but here the link
                                          // is the destination folder itself and not its parent.
                                          return ZipArchive::extractAll(package(work), themes() + "/9_temp").ok();
                                      }}},
        {"player folder replaced", {"content/en/UserData/Zentho/mod",
                                    [=](const QString &) {
                                        // The source lies in Zentho_Temp, away from the link, so
                                        // the link is met on the destination side of the
                                        // replacement.
                                        const QString source = dataFolder() + "/Zentho_Temp/new";
                                        return makeTestFolder(source)
                                            && PlayerSupport::replaceFolder(source, players() + "/mod/core")
                                                   == PlayerSupport::ReplaceError::None;
                                    }}},
        {"player module moved in", {"content/en/UserData/Zentho/lib",
                                    [=](const QString &) {
                                        const auto service = ZenthoPlayerService::create();
                                        return makeTestFolder(service->strZenthoTempDownloadPath() + "/lib/core")
                                            && service->moveContentsToZenthoFolder(QStringLiteral("lib/core"));
                                    }}},
        {"player work folder", {"Zentho_Temp",
                                [](const QString &) {
                                    return !ZenthoPlayerService::create()->strZenthoTempDownloadPath().isEmpty();
                                }}},
        {"player module folder", {"Zentho_Temp/m",
                                  [](const QString &) {
                                      const auto service = ZenthoPlayerService::create();
                                      // The outcome is read from the disk. QFileInfo::exists
                                      // follows links, so a folder made through the link at
                                      // Zentho_Temp/m would be found and count as written.
                                      service->createDirectoryStructureForZenthoFolder(QStringLiteral("/m/n"));
                                      return QFileInfo::exists(service->strZenthoTempDownloadPath() + "/m/n");
                                  }}},
        {"player package fetched", {"Zentho_Temp/pk",
                                    [](const QString &) {
                                        // A fetch that gets no answer in time also returns true,
                                        // so a stall fails this row instead of passing for a
                                        // refusal.
                                        return fetchFromLoopback(dataFolder() + "/Zentho_Temp/pk/module.zip");
                                    }}},
        {"reader configuration", {"content/en/UserData/ReaderConfig",
                                  [](const QString &) {
                                      ReaderConfigurationServices::saveReaderConfigParameterDataOnFileSystem("{}");
                                      return QFileInfo::exists(ReaderConfigurationServices::readerConfigFilePath());
                                  }}},
        {"user data put back", {"content/en/78",
                                [=](const QString &) {
                                    // The folder set aside is a real one next to the link at 78.
                                    // If restoreUserData moves it, it is gone from here; if it is
                                    // refused, it stays and is cleared away below so that later
                                    // rows do not find it.
                                    const QString aside = content() + "/.78.UserData-0123456789ab";
                                    if (!writeFile(aside + "/note.txt", "mine"))
                                        return false;
                                    ProductFolder::restoreUserData(aside, content() + "/78");
                                    const bool moved = !QFileInfo::exists(aside);
                                    QDir(aside).removeRecursively();
                                    return moved;
                                }}},
        {"launch folder", {"content", [](const QString &) { return !Utility::createTempHiddenDir().isEmpty(); }}},
        {"assessment work folder", {"Assessment_Temp",
                                    [](const QString &) {
                                        return !AssessmentPlayerService::create()->strAssessmentsTempDownloadPath().isEmpty();
                                    }}},
        {"reader storage", {"../WebKit",
                            [](const QString &) {
                                return !dataStore()
                                            ->findOrCreateDirectoryForReader(QStandardPaths::GenericDataLocation,
                                                                             QStringLiteral("file__0"))
                                            .isEmpty();
                            }}},
        {"crash reports", {"../CrashReports",
                           [](const QString &) {
                               CrashReporting::start(TavrixManager::applicationDataRoot() + "/CrashReports");
                               return !CrashReporting::reportFolder().isEmpty();
                           }}},
    };
}

} // namespace

// Tests the folder helper first with a root of its own, then a package's partial file, then each
// writer from linkedWriters() with a link planted in its way. The class is declared in a source
// file, so the moc output is included at the end.
class DataFolderLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        QVERIFY(!dataFolder().isEmpty());
        // The helper refuses links below the data root and makes folders elsewhere as before, so
        // the writer rows mean something only if this root is the one the program's folders lie
        // under.
        QCOMPARE(PrivateFolder::dataRoot(), TavrixManager::applicationDataRoot());
    }

    // The helper itself, with a root of its own: a link or a file at any
    // level below the root is refused, real folders are made 0700.
    void helperMakesOnlyRealFolders_data()
    {
        QTest::addColumn<QString>("planted"); // "link", "file" or nothing
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("made");
        QTest::newRow("real folders") << "" << "" << true;
        QTest::newRow("link right below the root") << "link" << "a" << false;
        QTest::newRow("link deeper") << "link" << "a/b" << false;
        QTest::newRow("link in place of the folder") << "link" << "a/b/c" << false;
        QTest::newRow("file on the way") << "file" << "a/b" << false;
    }
    void helperMakesOnlyRealFolders()
    {
        QFETCH(QString, planted);
        QFETCH(QString, at);
        QFETCH(bool, made);
        QTemporaryDir root;
        QTemporaryDir outside;
        const QString planting = root.path() + u'/' + at;
        // Makes the real folders above the planted item. For "a/b/c" that is a/b; for "a" it is
        // the root itself, which already stands.
        if (!planted.isEmpty())
            QVERIFY(makeTestFolder(QFileInfo(planting).path()));
        if (planted == "link")
            QVERIFY(QFile::link(outside.path(), planting));
        if (planted == "file")
            QVERIFY(writeFile(planting, "x"));
        // The root is shared by the whole process. It is put back before the first check, because
        // a failing QCOMPARE leaves the function at once and later tests would run with a root
        // that has been deleted.
        const QString kept = PrivateFolder::dataRoot();
        PrivateFolder::setDataRoot(root.path());
        const bool result = PrivateFolder::makeDataPath(root.path() + "/a/b/c");
        PrivateFolder::setDataRoot(kept);

        QCOMPARE(result, made);
        QCOMPARE(treeOf(outside.path()), Tree());
        if (made) {
            struct stat st;
            // lstat does not follow a link, so S_ISDIR below holds only for a real folder. The
            // mask 07777 takes in the set-id and sticky bits, so the mode must be exactly 0700.
            QCOMPARE(::lstat(QFile::encodeName(root.path() + "/a/b/c").constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(S_IRWXU));
        }
    }

    // Outside the data root the helper makes folders as before.
    void helperOutsideTheRootMakesAsBefore()
    {
        QTemporaryDir elsewhere;
        // Guards the premise: if the temporary folder lay inside the data root, the checks below
        // would test the other case.
        QVERIFY(!SafePath::isInside(PrivateFolder::dataRoot(), elsewhere.path()));
        QVERIFY(PrivateFolder::makeDataPath(elsewhere.path() + "/x/y"));
        QVERIFY(QFileInfo(elsewhere.path() + "/x/y").isDir());
    }

    // A link at the name of a package's partial file is replaced, not
    // written through.
    void packagePartialFileLinkIsNotWrittenThrough()
    {
        QTemporaryDir outside;
        const QString theirs = outside.filePath("theirs.bin");
        QVERIFY(writeFile(theirs, "theirs"));
        const QString destination = dataFolder() + "/Zentho_Temp/pp/module.zip";
        QVERIFY(makeTestFolder(QFileInfo(destination).path()));
        QVERIFY(QFile::link(theirs, destination + ".part"));

        QVERIFY(fetchFromLoopback(destination));
        QCOMPARE(readFile(theirs), QByteArray("theirs"));
        QCOMPARE(readFile(destination), QByteArray("PK.."));
        // Both checks are needed: exists() follows links and is false for a dangling one, while
        // isSymLink() looks at the link itself.
        QVERIFY(!QFileInfo::exists(destination + ".part") && !QFileInfo(destination + ".part").isSymLink());
    }

    void writerRefusesALinkOnTheWay_data()
    {
        QTest::addColumn<QString>("writer");
        for (const QString &name : linkedWriters().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void writerRefusesALinkOnTheWay()
    {
        QFETCH(QString, writer);
        const LinkedWriter w = linkedWriters().value(writer);
        QTemporaryDir outside;
        QTemporaryDir work;
        // For "../WebKit" the join gives a path through the data folder's parent; cleaning removes
        // the ".." so that the link, its parent and the ".kept" name are all plain paths.
        const QString link = QDir::cleanPath(dataFolder() + u'/' + w.link);
        // What stands there steps aside for the row and comes back after.
        const QString kept = link + QStringLiteral(".kept");
        const bool stood = QFileInfo::exists(link);
        // When nothing stood there the rename is skipped and the check passes.
        QVERIFY(!stood || QDir().rename(link, kept));
        QVERIFY(makeTestFolder(QFileInfo(link).path()));
        QVERIFY(QFile::link(outside.path(), link));

        const bool wrote = w.write(work.path());

        // Results are gathered first and checked last. A failing check returns at once, and the
        // link would then stay in the data folder and the folder set aside would not come back for
        // the rows that follow.
        const Tree landed = treeOf(outside.path());
        const bool stillLink = QFileInfo(link).isSymLink();
        // Removes the link itself, not the folder it points to, which frees the name for the
        // rename below.
        QFile::remove(link);
        QVERIFY(!stood || QDir().rename(kept, link));
        QVERIFY2(!wrote, "the write went through the link");
        QCOMPARE(landed, Tree());
        // A refusal must leave the link as it was; a writer that swapped it for a real folder
        // would pass the two checks above if it then reported failure.
        QVERIFY(stillLink);
    }
};

TAVRIX_TEST(DataFolderLinksTest)
#include "DataFolderLinksTest.moc"
