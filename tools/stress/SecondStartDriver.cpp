// Two programs on one data folder, for scripts/stress second-start: the
// first unpacks a product or upgrades the databases, the second starts
// ("Start anyway") meanwhile and runs what a start runs there: the schema
// upgrade and the sweep of leftovers. Each says on its error output when its
// work begins and ends ("second-start: <what> began|ended <ms>", a realtime
// clock in milliseconds), so the script can tell whether the two overlapped.
//
// tavrix-second-start-driver unpack <package> <product id> <ms per entry>
//   unpacks the package into the product's folder as the shelf does, keeping
//   an older layout's recordings, waiting that long after each entry (a slow
//   disk, so that a second start can land inside);
// tavrix-second-start-driver start [<ms held>]
//   the start's upgrade, then its sweep; with a hold, waits that long once
//   the recordings database's working copy is open (a slow upgrade). Then
//   prints the live databases' schema versions
//   ("second-start: versions <product> <reader> <recordings>").
// (HOME names the data folder.)
#include "CoreStart.h"

#include "downloads/LeftoverSweep.h"
#include "downloads/ProductFolder.h"
#include "productdb/AppUpgrade.h"
#include "productdb/Sqlite.h"
#include "util/FolderSwap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>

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
    say("upgrade", "began");
    AppUpgrade upgrade;
    upgrade.upgradeDatabases();
    say("upgrade", "ended");
    sqlite::Database::setOpenObserverForTesting(nullptr);
    say("sweep", "began");
    LeftoverSweep::sweep(cutoff);
    say("sweep", "ended");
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
    const QStringList args = app.arguments();
    startCore();
    if (args.size() == 5 && args.at(1) == QLatin1String("unpack"))
        return unpack(args.at(2), args.at(3), args.at(4).toInt());
    if (args.size() >= 2 && args.at(1) == QLatin1String("start"))
        return start(args.size() > 2 ? args.at(2).toInt() : 0);
    std::fprintf(stderr, "usage: tavrix-second-start-driver unpack <package> <product id> <ms per entry> | start [<ms held>]\n");
    return 2;
}
