// Work of a first program that a second start sweeps beside: a settings write
// or an unpacking that stops halfway, says "held" and goes on when a line
// comes on its standard input; then it says "ok" or "failed: <why>".
//
// work_child settings <file>
// work_child unpack <package> <destination>
#include "util/PropertyList.h"
#include "zip/ZipArchive.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <iostream>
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
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("settings")) {
        PropertyList::setBeforeRenameObserverForTesting([](const QString &) { holdOnce(); });
        QString error;
        const bool ok = PropertyList::writeAtomically(args.at(2), QVariantMap{{QStringLiteral("written"), QStringLiteral("first")}}, &error);
        return report(ok, error);
    }
    if (args.size() == 4 && args.at(1) == QLatin1String("unpack")) {
        const ZipArchive::Result result = ZipArchive::unpackAtomically(args.at(2), args.at(3), [](qint64, qint64) {
            holdOnce();
            return true;
        });
        return report(result.ok(), result.message);
    }
    return 2;
}
