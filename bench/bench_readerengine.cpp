// The reader engine at start-up and in an update:
// - the install check with the engine current, as every start runs it: the
//   time of one check (one database read, nothing unpacked), beside the
//   same check through the SQLite C API on a kept connection: the recorded
//   version read, the folder looked at, the versions compared;
// - installing an engine package of 1,500 files (made here, in a temporary
//   folder) in place of the installed engine, beside "unzip -q -o" unpacking
//   the same package (goal: no slower): each side a whole process
//   (bench_engine_install, the installer alone in a small process), five
//   times, alternately; medians.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "LinkedLibraries.h"
#include "TestZip.h"

#include "app/TavrixManager.h"
#include "readerdata/ReaderEngine.h"
#include "productdb/DatabaseConnect.h"
#include "readerdata/ReaderEngineInstaller.h"
#include "util/IdleRegistry.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVersionNumber>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kChecks = 500;
constexpr int kFiles = 1500;

int benchInstallCheck()
{
    bool inPlace = false;
    ReaderEngineInstaller::moveReaderToAppPathWithCompletion([&](bool ok) { inPlace = ok; });
    IdleRegistry::waitForAll(30000);
    if (!inPlace || !QFileInfo(ReaderEngine::readerFolderPath()).isDir()) {
        std::fprintf(stderr, "the engine was not installed\n");
        return 1;
    }
    const QDateTime installed = QFileInfo(ReaderEngine::versionFilePath()).lastModified();

    // The reference's kept connection.
    sqlite3 *db = nullptr;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(DatabaseConnect::connectToDatabase()).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK
        || sqlite3_prepare_v2(db, "SELECT Reader_Version_Update FROM Reader_Types WHERE Reader_Name = ?", -1, &select, nullptr)
            != SQLITE_OK) {
        std::fprintf(stderr, "the reference could not open the database\n");
        return 1;
    }
    const QByteArray name = ReaderEngine::engineName().toUtf8();
    const QVersionNumber shipped = QVersionNumber::fromString(ReaderEngine::resourceEngineVersion());
    const auto referenceCheck = [&] {
        sqlite3_reset(select);
        sqlite3_bind_text(select, 1, name.constData(), int(name.size()), SQLITE_STATIC);
        QString recorded;
        while (sqlite3_step(select) == SQLITE_ROW)
            recorded = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
        return QFileInfo(ReaderEngine::readerFolderPath()).isDir() && QVersionNumber::fromString(recorded) >= shipped;
    };

    std::vector<double> times;
    std::vector<double> referenceTimes;
    times.reserve(kChecks);
    referenceTimes.reserve(kChecks);
    bool referenceCurrent = true;
    for (int i = 0; i < kChecks; ++i) {
        QElapsedTimer timer;
        timer.start();
        ReaderEngineInstaller::moveReaderToAppPathWithCompletion([](bool) {});
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        referenceCurrent = referenceCheck() && referenceCurrent;
        referenceTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    bool untouched = QFileInfo(ReaderEngine::versionFilePath()).lastModified() == installed;
    const auto percentile99 = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() * 99 / 100];
    };
    const double median = bench::median(times);
    const double referenceMedian = bench::median(referenceTimes);
    std::printf("install check, engine current (%d alternating runs): median %.3f ms, 99th percentile %.3f ms; engine untouched: %s\n",
                kChecks, median, percentile99(times), untouched ? "yes" : "NO");
    std::printf("  the same check through the SQLite C API on a kept connection: median %.3f ms, 99th percentile %.3f ms%s\n",
                referenceMedian, percentile99(referenceTimes), referenceCurrent ? "" : " (found the engine NOT current)");
    std::printf("install check, of the C API: ratio = %.2f (goal <= 1.50)\n", median / referenceMedian);
    untouched = untouched && referenceCurrent;
    return untouched ? 0 : 1;
}

bool writePackage(const QString &path)
{
    testzip::Writer zip(path);
    QByteArray data;
    quint64 state = 0x9E3779B97F4A7C15ull;
    const auto word = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return QByteArray::number(state >> 20, 36);
    };
    for (int i = 0; i < kFiles; ++i) {
        // Script files of a few kilobytes with minified names, as an engine
        // build has; they compress about four to one.
        data = QByteArrayLiteral("/* engine module */\n");
        for (int line = 0; line < 40 + i % 120; ++line)
            data += QByteArrayLiteral("export function ") + word() + '(' + word() + QByteArrayLiteral(") { return ") + word()
                + QByteArrayLiteral(" * ") + QByteArray::number(line + 1) + QByteArrayLiteral("; }\n");
        const QString name = QStringLiteral("orilla/web/build/modules/%1/module%2.js").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i);
        if (!zip.add({name, data}))
            return false;
    }
    return zip.add({QStringLiteral("orilla/version.xml"), "<orilla><VERSION>102.0</VERSION></orilla>"})
        && zip.add({QStringLiteral("orilla/web/build/index.html"), "<!DOCTYPE html><title>engine</title>"}) && zip.finish();
}

// Wall time of a whole process, in ms; -1 when it failed. What it printed
// goes to `output`.
double timedProcess(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (output)
        *output = process.readAllStandardOutput();
    return ms;
}

int benchUnpack(const QString &root)
{
    const QString package = root + QStringLiteral("/engine.zip");
    if (!writePackage(package)) {
        std::fprintf(stderr, "the package could not be written\n");
        return 1;
    }
    const QString unzipTarget = root + QStringLiteral("/unzip");
    std::vector<double> ours;
    std::vector<double> unzip;
    for (int round = 0; round < kRounds; ++round) {
        QByteArray written;
        const double install = timedProcess(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_engine_install"),
                                            {package, TavrixManager::singletonInstance()->dataDownloadPath()}, &written);
        if (install < 0 || written.trimmed().toInt() != kFiles + 2) {
            std::fprintf(stderr, "install failed\n");
            return 1;
        }
        ours.push_back(install);

        QDir(unzipTarget).removeRecursively();
        const double unzipped = timedProcess(QStringLiteral("/usr/bin/unzip"),
                                             {QStringLiteral("-q"), QStringLiteral("-o"), package, QStringLiteral("-d"), unzipTarget});
        if (unzipped < 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        unzip.push_back(unzipped);
    }
    const double best = bench::median(ours);
    const double reference = bench::median(unzip);
    std::printf("engine package of %d files (%.1f MB), whole processes: install %.1f ms, unzip -q -o %.1f ms\n", kFiles + 2,
                double(QFileInfo(package).size()) / (1024.0 * 1024.0), best, reference);
    std::printf("engine package install, of unzip -q -o: ratio = %.2f (goal <= 1.00)\n", best / reference);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    bench::isolateHome(root);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    bench::quietMessages();
    startCore();
    IdleRegistry::waitForAll(30000);
    return benchInstallCheck() | benchUnpack(root.path());
}
