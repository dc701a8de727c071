// The client's side of the engine package figure in bench_readerengine: the
// engine's package installed into a data folder, alone in a small process
// (no test support, no web code), as unzip is on the other side.
//
// bench_engine_install <package> <data folder>
#include "app/TavrixManager.h"
#include "readerdata/ReaderEngine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    TavrixManager::singletonInstance()->setDataDownloadPath(QFile::decodeName(argv[2]));
    const ZipArchive::Result result = ReaderEngine::installPackage(QFile::decodeName(argv[1]));
    if (!result.ok())
        std::fprintf(stderr, "install failed: %s\n", qPrintable(result.message));
    // The files written go to the parent's check.
    std::printf("%d\n", result.filesWritten);
    return result.ok() ? 0 : 1;
}
