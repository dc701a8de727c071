// Downloads and unpacking, each beside the tool a user would reach for, in
// one run:
// - unpacking a 200 MB package of 2,000 files (made here, in a temporary
//   folder) with the program's ZIP reader, with "unzip -q -o" and with the
//   system Python's zlib-based zipfile, each a whole process (this program
//   in its "unpack-child" mode for the ZIP reader), alternately, medians of
//   five rounds, with each process's peak resident size;
// - downloading a 500 MB file from a loopback server (a small one of this
//   benchmark's, in a process of its own) with the download service and with
//   curl, and the resident size of this process while the download runs.
// Each side runs three times, alternately; the best run counts.
//
// bench_downloads [unpack|download]
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/ProductDownloadServices.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "util/ZipArchive.h"

#include "LinkedLibraries.h"
#include "TestZip.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 3;
constexpr int kFiles = 2000;
constexpr int kFileSize = 136 * 1024; // three quarters noise, a quarter text
constexpr qint64 kDownloadSize = qint64(500) * 1024 * 1024;

struct Noise
{
    quint64 state;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    void fill(char *data, size_t size)
    {
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const quint64 v = next();
            memcpy(data + i, &v, 8);
        }
        for (; i < size; ++i)
            data[i] = char(next());
    }
};

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

double bestOf(std::vector<double> times)
{
    return *std::min_element(times.begin(), times.end());
}

qint64 residentKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// ---- unpacking ----

bool writePackage(const QString &path)
{
    testzip::Writer zip(path, 1);
    Noise noise{0x9E3779B97F4A7C15ull};
    const QByteArray words = QByteArrayLiteral("The quick brown fox reads a chapter about tides and moons. ");
    QByteArray data(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < kFiles; ++i) {
        const int text = kFileSize / 4;
        for (int j = 0; j < text; ++j)
            data[j] = words.at((j + i) % words.size());
        noise.fill(data.data() + text, size_t(kFileSize - text));
        const QString name = QStringLiteral("bench/part%1/file%2.bin").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'));
        if (!zip.add({name, data}))
            return false;
    }
    return zip.finish();
}

// The highest resident size of this process while it lives, sampled every
// few milliseconds.
class ResidentPeak
{
public:
    ResidentPeak()
        : m_thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), residentKilobytes("VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~ResidentPeak() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

// One whole process, as run by the benchmark: its wall time, CPU time and
// highest resident size.
struct ProcessRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMB = 0;
};

ProcessRun runProcess(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ProcessRun run;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

struct Reference
{
    QString name;     // as printed
    QString program;  // a full path: no wrapper found on PATH
    QStringList arguments(const QString &package, const QString &target) const
    {
        if (program.endsWith(QLatin1String("/unzip")))
            return {QStringLiteral("-q"), QStringLiteral("-o"), package, QStringLiteral("-d"), target};
        if (program.endsWith(QLatin1String("/python3")))
            return {QStringLiteral("-c"), QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"),
                    package, target};
        // This program in its unpacking mode.
        return {QStringLiteral("unpack-child"), package, target};
    }
};

// The child of the unpacking benchmark: the program's ZIP reader in a
// process of its own, as the references run in theirs.
int unpackChild(const QString &package, const QString &target)
{
    const ZipArchive::Result result = ZipArchive::unpackFolderAtomically(package, QStringLiteral("bench"), target + QStringLiteral("/bench"));
    if (!result.ok() || result.filesWritten != kFiles) {
        std::fprintf(stderr, "unpack: the ZIP reader failed: %s\n", qPrintable(result.message));
        return 1;
    }
    return 0;
}

int benchUnpack(const QString &root)
{
    // Medians of alternating rounds.
    constexpr int kUnpackRounds = 5;
    const QString package = root + QStringLiteral("/package.zip");
    std::printf("unpack: writing a package of %d files...\n", kFiles);
    std::fflush(stdout);
    if (!writePackage(package)) {
        std::printf("unpack: cannot write the package\n");
        return 1;
    }
    const qint64 packageSize = QFileInfo(package).size();
    const qint64 content = qint64(kFiles) * kFileSize;
    std::printf("unpack: package %.1f MB, content %.1f MB; each side a whole process, %d alternating rounds\n", megabytes(packageSize),
                megabytes(content), kUnpackRounds);

    // The program's ZIP reader, then the references: the unzip tool, and
    // zlib driven by the system's Python.
    const std::vector<Reference> sides{{QStringLiteral("ZipArchive"), QCoreApplication::applicationFilePath()},
                                       {QStringLiteral("unzip -q -o"), QStringLiteral("/usr/bin/unzip")},
                                       {QStringLiteral("/usr/bin/python3 zipfile"), QStringLiteral("/usr/bin/python3")}};
    std::vector<std::vector<double>> times(sides.size());
    std::vector<std::vector<double>> peaks(sides.size());
    const QString target = root + QStringLiteral("/unpacked");
    for (int round = 0; round < kUnpackRounds; ++round) {
        std::printf("unpack: round %d:", round + 1);
        for (size_t r = 0; r < sides.size(); ++r) {
            QDir(target).removeRecursively();
            QDir().mkpath(target);
            const ProcessRun run = runProcess(sides[r].program, sides[r].arguments(package, target));
            if (!run.ok) {
                std::printf("\nunpack: %s failed\n", qPrintable(sides[r].name));
                return 1;
            }
            times[r].push_back(run.seconds);
            peaks[r].push_back(run.peakMB);
            std::printf(" %s %.3f s (%.0f MB)", qPrintable(sides[r].name), run.seconds, run.peakMB);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    QDir(target).removeRecursively();
    QFile::remove(package);
    const double o = medianOf(times[0]);
    std::printf("unpack: median ZipArchive process %.3f s (%.0f MB/s of content), peak resident %.1f MB\n", o, megabytes(content) / o,
                medianOf(peaks[0]));
    for (size_t r = 1; r < sides.size(); ++r) {
        std::printf("  %s: median %.3f s, peak resident %.1f MB\n", qPrintable(sides[r].name), medianOf(times[r]), medianOf(peaks[r]));
        std::printf("unpacking vs %s: ratio = %.2f (goal <= 1.00)\n", qPrintable(sides[r].name), o / medianOf(times[r]));
    }
    std::printf("unpacking peak memory vs /usr/bin/python3 zipfile: ratio = %.2f (goal <= 1.50)\n", medianOf(peaks[0]) / medianOf(peaks[2]));
    return 0;
}

// ---- downloading ----

// Serves `path` as "/bench.bin" on 127.0.0.1 (byte ranges included) in a
// child process; answers its port, or 0.
quint16 startServer(const QString &path, pid_t *child)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 0;
    const std::string file = QFile::encodeName(path).toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int fd = ::open(file.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        httplib::Server server;
        server.set_tcp_nodelay(true);
        server.Get("/bench.bin", [fd, size](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(size_t(size), "application/octet-stream",
                                          [fd](size_t offset, size_t length, httplib::DataSink &sink) {
                                              thread_local std::vector<char> buffer(1024 * 1024);
                                              const size_t n = std::min(length, buffer.size());
                                              const ssize_t got = pread(fd, buffer.data(), n, off_t(offset));
                                              return got > 0 && sink.write(buffer.data(), size_t(got));
                                          });
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        const quint16 answer = quint16(port > 0 ? port : 0);
        (void)!::write(pipeFds[1], &answer, sizeof answer);
        ::close(pipeFds[1]);
        if (port > 0)
            server.listen_after_bind();
        _exit(0);
    }
    ::close(pipeFds[1]);
    quint16 port = 0;
    if (pid < 0 || ::read(pipeFds[0], &port, sizeof port) != sizeof port)
        port = 0;
    ::close(pipeFds[0]);
    *child = pid;
    return port;
}

bool writeDownloadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Noise noise{0x2545F4914F6CDD1Dull};
    std::vector<char> block(4 * 1024 * 1024);
    for (qint64 written = 0; written < kDownloadSize; written += qint64(block.size())) {
        noise.fill(block.data(), block.size());
        if (file.write(block.data(), qint64(block.size())) != qint64(block.size()))
            return false;
    }
    return true;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
}

int benchDownload(const QString &root)
{
    const QString source = root + QStringLiteral("/source.bin");
    if (!writeDownloadFile(source)) {
        std::printf("download: cannot write the source file\n");
        return 1;
    }
    pid_t server = 0;
    const quint16 port = startServer(source, &server);
    if (port == 0) {
        std::printf("download: the server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/bench.bin").arg(port);
    const QByteArray expected = sha256Of(source);

    TavrixManager *store = TavrixManager::singletonInstance();
    store->parsePathConfig();
    store->setDirectoryPathForDownloadedData();
    store->createSettingsPlistFile();
    Language::initializeLocalization();
    store->setDirectoryPathForDownloadProducts();
    // The product database is made once, outside the timed runs.
    DatabaseConnect::connectToDatabase();
    const QString target = store->productDownloadPath() + QStringLiteral("/bench/bench.bin");
    const QString curlTarget = root + QStringLiteral("/curl.bin");
    const auto shelf = BookshelfManager::singletonInstance();

    const qint64 baseline = residentKilobytes("VmRSS:");
    std::atomic<bool> sampling{false};
    std::atomic<qint64> peakDuring{0};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop) {
            if (sampling)
                peakDuring = std::max(peakDuring.load(), residentKilobytes("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<double> ours;
    std::vector<double> curl;
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        // A fresh download each time: no partial file, nothing saved.
        const QString downloadPath = url + QStringLiteral("?productid=bench");
        shelf->setBookShelfProductsData({{QStringLiteral("bench"),
                                          QVariantMap{{QStringLiteral("productId"), QStringLiteral("bench")},
                                                      {QStringLiteral("title"), QStringLiteral("Benchmark")},
                                                      {QStringLiteral("folder"), QStringLiteral("false")},
                                                      {QStringLiteral("downloadPath"), downloadPath},
                                                      {QStringLiteral("productProgess"), QStringLiteral("0")},
                                                      {QStringLiteral("totalSize"), QStringLiteral("null")}}}});
        QFile::remove(target);
        QElapsedTimer timer;
        sampling = true;
        timer.start();
        ProductDownloadServices::sharedInstance()->requestForProductDownloading(downloadPath, QStringLiteral("bench"));
        IdleRegistry::waitForAll(600000);
        ours.push_back(timer.nsecsElapsed() / 1e9);
        sampling = false;
        if (shelf->productRecord(QStringLiteral("bench")).value(QStringLiteral("isProductDownloaded")).toString() != QLatin1String("true")
            || QFileInfo(target).size() != kDownloadSize) {
            std::printf("download: the download service did not finish the file\n");
            status = 1;
            break;
        }
        if (round == 0 && sha256Of(target) != expected) {
            std::printf("download: the downloaded file differs from the source\n");
            status = 1;
            break;
        }
        QFile::remove(target);

        QFile::remove(curlTarget);
        timer.start();
        const bool fetched = runTool(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlTarget, url});
        curl.push_back(timer.nsecsElapsed() / 1e9);
        if (!fetched || QFileInfo(curlTarget).size() != kDownloadSize) {
            std::printf("download: curl failed\n");
            status = 1;
            break;
        }
        QFile::remove(curlTarget);
        std::printf("download: round %d: download service %.3f s, curl %.3f s\n", round + 1, ours.back(), curl.back());
        std::fflush(stdout);
    }
    stop = true;
    sampler.join();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    QFile::remove(source);
    if (status != 0)
        return status;

    const double size = megabytes(kDownloadSize);
    const double o = size / bestOf(ours);
    const double c = size / bestOf(curl);
    std::printf("download: %.0f MB: download service %.0f MB/s, curl %.0f MB/s\n", size, o, c);
    std::printf("download throughput: ratio = %.2f (goal >= 0.90)\n", o / c);
    std::printf("download: resident size %.1f MB before, at most %.1f MB while downloading (+%.1f MB); peak of the run %.1f MB\n",
                baseline / 1024.0, peakDuring / 1024.0, (peakDuring - baseline) / 1024.0, residentKilobytes("VmHWM:") / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(root.path() + QStringLiteral("/home")));
    QCoreApplication app(argc, argv);
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    // The program's log is not what is measured here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    if (mode == QLatin1String("unpack-child") && argc == 4)
        return unpackChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    int status = 0;
    if (mode.isEmpty() || mode == QLatin1String("unpack"))
        status |= benchUnpack(root.path());
    if (mode.isEmpty() || mode == QLatin1String("download"))
        status |= benchDownload(root.path());
    return status;
}
