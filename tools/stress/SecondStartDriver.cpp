// Two programs on one data folder, for scripts/stress second-start: the
// first unpacks a product or upgrades the databases, the second starts
// ("Start anyway") meanwhile and runs what a start runs there: the schema
// upgrade and the sweep of leftovers. Each says on its error output when its
// work begins and ends ("second-start: <what> began|ended <ms>", a realtime
// clock in milliseconds), so the script can tell whether the two overlapped.
//
// tavrix-second-start-driver unpack <package> <product id> <ms per entry> [stop-at-making]
//   unpacks the package into the product's folder as the shelf does, keeping
//   an older layout's recordings, waiting that long after each entry (a slow
//   disk, so that a second start can land inside);
// tavrix-second-start-driver start [<ms held>] [stop-at-making]
//   the start's upgrade and, beside it as a start runs them, its sweep; with
//   a hold, waits that long once the recordings database's working copy is
//   open (a slow upgrade). Then prints the live databases' schema versions
//   ("second-start: versions <product> <reader> <recordings>").
// With stop-at-making, the program stops itself (SIGSTOP) at the making of
// its first unpacking folder or working copy, before that is locked, once
// it has said "second-start: <unpacking-folder|working-copy> made <ms>";
// the script lets it go on (SIGCONT).
// (HOME names the data folder.)
#include "CoreStart.h"

#include "downloads/LeftoverSweep.h"
#include "downloads/ProductFolder.h"
#include "productdb/AppUpgrade.h"
#include "productdb/Sqlite.h"
#include "util/FolderSwap.h"
#include "util/InUseLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void say(const char *what, const char *when)
{
    std::fprintf(stderr, "second-start: %s %s %lld\n", what, when, qlonglong(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stderr);
}

int schemaVersion(const QString &path)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
    sqlite::Statement version(db, QStringLiteral("PRAGMA user_version"));
    return version.next() ? version.intValue(0) : -1;
}

// Stops this program at the first making of an item whose path holds
// `fragment`, before it is locked.
void stopAtMaking(const char *fragment, const char *what)
{
    static std::atomic<bool> stopped{false};
    InUseLock::setMadeObserverForTesting([fragment, what](const QString &path) {
        if (!path.contains(QLatin1String(fragment)) || stopped.exchange(true))
            return;
        say(what, "made");
        ::raise(SIGSTOP);
    });
}

int unpack(const QString &package, const QString &productID, int msPerEntry)
{
    const QString folder = TavrixManager::singletonInstance()->productDownloadPath() + u'/' + productID;
    say("unpack", "began");
    const ZipArchive::Result result =
        ProductFolder::unpackKeepingUserData(package, productID, folder, [msPerEntry](qint64, qint64) {
            QThread::msleep(msPerEntry);
            return true;
        });
    say("unpack", "ended");
    if (!result.ok()) {
        std::fprintf(stderr, "second-start: unpack failed: %s\n", qPrintable(result.message));
        return 1;
    }
    return 0;
}

int start(int msHeld)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    // The sweep concerns what was there before the start.
    const qint64 cutoff = FolderSwap::nowForChangeTimes();
    std::atomic<bool> held{false};
    if (msHeld > 0) {
        sqlite::Database::setOpenObserverForTesting([msHeld, &held](sqlite3 *db) {
            const char *file = sqlite3_db_filename(db, "main");
            if (file && std::strstr(file, "AnnotationFilesData_copy.db") && !held.exchange(true)) {
                say("working-copy", "open");
                QThread::msleep(msHeld);
            }
        });
    }
    // As a start runs them: the sweep on its queue beside the upgrade.
    std::thread sweep([cutoff] {
        say("sweep", "began");
        LeftoverSweep::sweep(cutoff);
        say("sweep", "ended");
    });
    say("upgrade", "began");
    AppUpgrade upgrade;
    upgrade.upgradeDatabases();
    say("upgrade", "ended");
    sqlite::Database::setOpenObserverForTesting(nullptr);
    sweep.join();
    const QString data = store->dataDownloadPath();
    std::fprintf(stderr, "second-start: versions %d %d %d\n", schemaVersion(data + QStringLiteral("/Tavrix.sqlite")),
                 schemaVersion(store->readerDataPath() + QStringLiteral("/0000000000000001.db")),
                 schemaVersion(data + QStringLiteral("/AnnotationFilesData.db")));
    return upgrade.isOperationSuccessful ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    QStringList args = app.arguments();
    startCore();
    const bool stopping = args.last() == QLatin1String("stop-at-making");
    if (stopping)
        args.removeLast();
    if (args.size() == 5 && args.at(1) == QLatin1String("unpack")) {
        if (stopping)
            stopAtMaking(".unpacking-", "unpacking-folder");
        return unpack(args.at(2), args.at(3), args.at(4).toInt());
    }
    if (args.size() >= 2 && args.size() <= 3 && args.at(1) == QLatin1String("start")) {
        if (stopping)
            stopAtMaking("_copy.", "working-copy");
        return start(args.size() > 2 ? args.at(2).toInt() : 0);
    }
    std::fprintf(stderr, "usage: tavrix-second-start-driver unpack <package> <product id> <ms per entry> [stop-at-making]"
                         " | start [<ms held>] [stop-at-making]\n");
    return 2;
}
