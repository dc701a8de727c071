// Work of a first program that a second start sweeps beside: a settings write,
// an unpacking, a product's unpacking that keeps an older layout's
// recordings, or the start's schema upgrade, that stops halfway, says "held"
// and goes on when a line comes on its standard input; then it says "ok" or
// "failed: <why>".
//
// work_child settings <file>
// work_child unpack <package> <destination>
// work_child unpack-product <package> <package folder> <product folder>
// work_child upgrade <data folder> <reader database folder>
//   (held while its recordings database's working copy is open)
// work_child sweep-as <user id>
//   a start's folders and its sweep of leftovers, run as that user (when
//   started as root; HOME names the data folder); says "ok" when it ends
// work_child at-making <fragment> <one of the works above>
//   the work, held instead at the making of the first item whose path holds
//   <fragment>, before it is locked (InUseLock::madeUnlocked)
#include "CoreStart.h"

#include "app/TavrixManager.h"
#include "downloads/LeftoverSweep.h"
#include "downloads/ProductFolder.h"
#include "productdb/AppUpgrade.h"
#include "productdb/Sqlite.h"
#include "util/InUseLock.h"
#include "util/PropertyList.h"
#include "zip/ZipArchive.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <grp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

namespace {

// The first call says where the work stands and waits for the go-ahead.
void holdOnce()
{
    static std::atomic<bool> held{false};
    if (held.exchange(true))
        return;
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

int report(bool ok, const QString &why)
{
    std::printf("%s\n", ok ? "ok" : qPrintable(QStringLiteral("failed: ") + why));
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    bool atMaking = false;
    if (args.size() > 3 && args.at(1) == QLatin1String("at-making")) {
        const QString fragment = args.at(2);
        args.remove(1, 2);
        atMaking = true;
        InUseLock::setMadeObserverForTesting([fragment](const QString &path) {
            if (path.contains(fragment))
                holdOnce();
        });
    }
    // Held at the making instead: the work's own hold is passed over.
    const auto holdAtWork = [atMaking] {
        if (!atMaking)
            holdOnce();
    };
    if (args.size() == 3 && args.at(1) == QLatin1String("settings")) {
        PropertyList::setBeforeRenameObserverForTesting([holdAtWork](const QString &) { holdAtWork(); });
        QString error;
        const bool ok = PropertyList::writeAtomically(args.at(2), QVariantMap{{QStringLiteral("written"), QStringLiteral("first")}}, &error);
        return report(ok, error);
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("unpack")) {
        const ZipArchive::Result result = ZipArchive::unpackAtomically(args.at(2), args.at(3), [holdAtWork](qint64, qint64) {
            holdAtWork();
            return true;
        });
        return report(result.ok(), result.message);
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("unpack-product")) {
        const ZipArchive::Result result = ProductFolder::unpackKeepingUserData(args.at(2), args.at(3), args.at(4), [holdAtWork](qint64, qint64) {
            holdAtWork();
            return true;
        });
        return report(result.ok(), result.message);
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("upgrade")) {
        TavrixManager::singletonInstance()->setDataDownloadPath(args.at(2));
        TavrixManager::singletonInstance()->setReaderDataPath(args.at(3));
        sqlite::Database::setOpenObserverForTesting([holdAtWork](sqlite3 *db) {
            const char *file = sqlite3_db_filename(db, "main");
            if (file && std::strstr(file, "AnnotationFilesData_copy.db"))
                holdAtWork();
        });
        AppUpgrade upgrade;
        upgrade.upgradeDatabases();
        sqlite::Database::setOpenObserverForTesting(nullptr);
        // What this session then works with: the live file's schema version.
        sqlite::Database live(args.at(2) + QStringLiteral("/AnnotationFilesData.db"), sqlite::OpenMode::ReadOnly);
        sqlite::Statement version(live, QStringLiteral("PRAGMA user_version"));
        const int stored = version.next() ? version.intValue(0) : -1;
        return report(upgrade.isOperationSuccessful && stored == 2000, QStringLiteral("the recordings database is at %1").arg(stored));
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("sweep-as")) {
        const uid_t user = args.at(2).toUInt();
        if (::geteuid() == 0 && user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            return report(false, QStringLiteral("cannot become user %1").arg(user));
        app.setApplicationName(QStringLiteral("Tavrix"));
        startCore();
        LeftoverSweep::sweep(std::numeric_limits<qint64>::max());
        return report(true, QString());
    }
    return 2;
}
