// Downloads and unpacking, each beside the tool a user would reach for, every
// side a whole process of its own, measured alike (wall time, CPU time, peak
// resident size, context switches and page faults from wait4):
// - unpacking a 200 MB package of 2,000 files (made here, in a temporary
//   folder) with the program's ZIP reader (this program started as
//   "unpack-client") against "unzip -q -o"; the system's /usr/bin/python3
//   zipfile is printed beside it without a goal;
// - downloading a 500 MB package from nginx on loopback (sendfile; its own
//   configuration in the temporary folder, started and stopped by its
//   process id) through the download service (bench_download_client)
//   and with "curl -s -o"; once on the machine as it is, once beside busy
//   loops pinned to every core but the first two (the sides themselves and
//   nginx not pinned: they share the two free cores and, as on a loaded
//   machine, whatever the scheduler gives them on the busy ones), once from
//   nginx sending at most 50 MB/s.
// The sides alternate, the first side changing from round to round; before
// every run the page cache's dirty pages are written out (sync), so no side
// pays for another's writeback. Each figure is the median of the rounds
// (BENCH_ROUNDS, at least 5).
//
// bench_downloads [unpack|download]
//
// Built a second time as bench_download_client (BENCH_DOWNLOAD_CLIENT): the
// download service alone, in a small process, started by bench_downloads.
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/ProductDownloadServices.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "zip/ZipArchive.h"

#ifndef BENCH_DOWNLOAD_CLIENT
#include "BenchSupport.h"
#include "LinkedLibraries.h"
#include "TestZip.h"
#endif

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr qint64 kDownloadSize = qint64(500) * 1024 * 1024;

#ifndef BENCH_DOWNLOAD_CLIENT
constexpr int kFiles = 2000;
constexpr int kFileSize = 136 * 1024; // three quarters noise, a quarter text
constexpr double kResidentBudgetMb = 64;

int rounds()
{
    return std::max(5, qEnvironmentVariableIntValue("BENCH_ROUNDS"));
}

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

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One whole process, as wait4 saw it.
struct Run
{
    bool ok = false;
    double wall = 0;     // s, from fork to exit
    double cpu = 0;      // s, user + system
    double residentMb = 0;
    double pageFaults = 0;
    double contextSwitches = 0; // voluntary and involuntary
};

Run runProcess(const QStringList &command)
{
    std::vector<std::string> words;
    for (const QString &word : command)
        words.push_back(QFile::encodeName(word).toStdString());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Run run;
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wall = now() - start;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.residentMb = double(usage.ru_maxrss) / 1024.0;
    run.pageFaults = double(usage.ru_minflt + usage.ru_majflt);
    run.contextSwitches = double(usage.ru_nvcsw + usage.ru_nivcsw);
    return run;
}

// A program's full path, or an empty string.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Runs the sides in alternating order, `rounds()` times; `prepare` clears
// what the previous run left before each. Empty on a failed run.
std::vector<std::vector<Run>> alternate(const char *what, const std::vector<QString> &names,
                                        const std::vector<QStringList> &commands, const std::function<void()> &prepare,
                                        const std::function<bool(size_t)> &check)
{
    std::vector<std::vector<Run>> runs(commands.size());
    for (int round = 0; round < rounds(); ++round) {
        std::printf("%s: round %d:", what, round + 1);
        for (size_t k = 0; k < commands.size(); ++k) {
            const size_t side = (k + size_t(round)) % commands.size();
            prepare();
            const Run run = runProcess(commands[side]);
            if (!run.ok || !check(side)) {
                std::printf("\n%s: %s failed\n", what, qPrintable(names[side]));
                return {};
            }
            runs[side].push_back(run);
            std::printf(" %s %.3f s (cpu %.3f s, %.0f MB, %.0f cs, %.0f faults)", qPrintable(names[side]), run.wall, run.cpu,
                        run.residentMb, run.contextSwitches, run.pageFaults);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return runs;
}

template<typename F>
double medianOf(const std::vector<Run> &runs, F field)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(field(run));
    return bench::median(values);
}

// The median of the round-by-round ratios of `ours` to `theirs`.
template<typename F>
double medianRatio(const std::vector<Run> &ours, const std::vector<Run> &theirs, F field)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        ratios.push_back(field(ours[i]) / field(theirs[i]));
    return bench::median(ratios);
}

void printMedians(const char *what, const std::vector<QString> &names, const std::vector<std::vector<Run>> &runs)
{
    for (size_t side = 0; side < runs.size(); ++side) {
        std::printf("%s: median %-22s %7.3f s wall, %7.3f s cpu, %6.1f MB resident, %8.0f context switches, %8.0f page faults\n",
                    what, qPrintable(names[side]), medianOf(runs[side], [](const Run &r) { return r.wall; }),
                    medianOf(runs[side], [](const Run &r) { return r.cpu; }),
                    medianOf(runs[side], [](const Run &r) { return r.residentMb; }),
                    medianOf(runs[side], [](const Run &r) { return r.contextSwitches; }),
                    medianOf(runs[side], [](const Run &r) { return r.pageFaults; }));
    }
}

// The machine's load, printed beside every set of figures.
void printLoad(const char *what)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("%s: load average %.2f %.2f %.2f on %ld cores\n", what, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
}

// Writes every dirty page out, so the next run does not pay for the last one's.
void writeBack()
{
    ::sync();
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

// The client's side: the program's ZIP reader unpacks the package's folder.
int unpackClient(const QString &package, const QString &target)
{
    const ZipArchive::Result result = ZipArchive::unpackFolderAtomically(package, QStringLiteral("bench"), target + QStringLiteral("/bench"));
    return result.ok() && result.filesWritten == kFiles ? 0 : 1;
}

int benchUnpack(const QString &root)
{
    const QString package = root + QStringLiteral("/package.zip");
    std::printf("unpack: writing a package of %d files...\n", kFiles);
    std::fflush(stdout);
    if (!writePackage(package)) {
        std::printf("unpack: cannot write the package\n");
        return 1;
    }
    const qint64 packageSize = QFileInfo(package).size();
    const qint64 content = qint64(kFiles) * kFileSize;
    std::printf("unpack: package %.1f MB, content %.1f MB, %d rounds\n", megabytes(packageSize), megabytes(content), rounds());
    printLoad("unpack");

    const QString unzip = tool(QStringLiteral("unzip"));
    // The system's interpreter itself, not whatever wrapper PATH finds first.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (unzip.isEmpty() || !QFileInfo(python).isExecutable()) {
        std::printf("unpack: unzip or /usr/bin/python3 is missing\n");
        return 1;
    }
    const QString target = root + QStringLiteral("/unpacked");
    const std::vector<QString> names{QStringLiteral("ZipArchive"), QStringLiteral("unzip -q -o"), QStringLiteral("python3 zipfile")};
    const std::vector<QStringList> commands{
        {QCoreApplication::applicationFilePath(), QStringLiteral("unpack-client"), package, target},
        {unzip, QStringLiteral("-q"), QStringLiteral("-o"), package, QStringLiteral("-d"), target},
        {python, QStringLiteral("-c"), QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"), package, target}};
    const auto runs = alternate(
        "unpack", names, commands,
        [&] {
            QDir(target).removeRecursively();
            writeBack();
        },
        [&](size_t) {
            return QFileInfo(target + QStringLiteral("/bench/part19/file1999.bin")).size() == kFileSize;
        });
    QDir(target).removeRecursively();
    QFile::remove(package);
    if (runs.empty())
        return 1;
    printLoad("unpack");
    printMedians("unpack", names, runs);
    const double o = medianOf(runs[0], [](const Run &r) { return r.wall; });
    std::printf("unpack: ZipArchive %.0f MB/s of content\n", megabytes(content) / o);
    std::printf("unpacking time, whole process, vs unzip -q -o: ratio = %.2f (goal <= 1.00)\n",
                medianRatio(runs[0], runs[1], [](const Run &run) { return run.wall; }));
    // The interpreter's reader, for scale only.
    std::printf("unpack: time vs python3 zipfile: %.2f (no goal)\n", medianRatio(runs[0], runs[2], [](const Run &run) { return run.wall; }));
    return 0;
}

// ---- downloading ----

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

// A port of 127.0.0.1 that was free a moment ago, or 0.
quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// nginx in the foreground, serving `www` on 127.0.0.1 with sendfile (at
// most `rateLimit` a connection when one is given, in nginx's units), with
// every file it writes inside `folder`; stopped by its process id.
class Nginx
{
public:
    ~Nginx() { stop(); }

    bool start(const QString &folder, const QString &www, const QString &rateLimit = QString())
    {
        const QString program = QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")) ? QStringLiteral("/usr/sbin/nginx") : tool(QStringLiteral("nginx"));
        if (program.isEmpty()) {
            std::printf("download: nginx is missing (scripts/install-deps installs it)\n");
            return false;
        }
        QDir().mkpath(folder + QStringLiteral("/temp"));
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            if (m_port == 0)
                continue;
            QString config = QStringLiteral("daemon off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n").arg(folder);
            // Run as root, nginx would hand its worker to "nobody", who cannot read the temporary folder.
            if (geteuid() == 0)
                config += QStringLiteral("user root;\n");
            config += QStringLiteral(
                          "events { worker_connections 64; }\n"
                          "http {\n"
                          "  access_log off;\n"
                          "  sendfile on;\n"
                          "  tcp_nopush on;\n"
                          "  default_type application/octet-stream;\n"
                          "%4"
                          "  client_body_temp_path %1/temp/body;\n"
                          "  proxy_temp_path %1/temp/proxy;\n"
                          "  fastcgi_temp_path %1/temp/fastcgi;\n"
                          "  uwsgi_temp_path %1/temp/uwsgi;\n"
                          "  scgi_temp_path %1/temp/scgi;\n"
                          "  server { listen 127.0.0.1:%2; root %3; }\n"
                          "}\n")
                          .arg(folder)
                          .arg(m_port)
                          .arg(www, rateLimit.isEmpty() ? QString() : QStringLiteral("  limit_rate %1;\n").arg(rateLimit));
            QFile file(folder + QStringLiteral("/nginx.conf"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
                return false;
            file.close();

            const std::string path = QFile::encodeName(program).toStdString();
            const std::string prefix = QFile::encodeName(folder + u'/').toStdString();
            const std::string conf = QFile::encodeName(folder + QStringLiteral("/nginx.conf")).toStdString();
            const std::string errorLog = QFile::encodeName(folder + QStringLiteral("/error.log")).toStdString();
            m_pid = fork();
            if (m_pid == 0) {
                const int null = ::open("/dev/null", O_RDWR);
                if (null >= 0) {
                    dup2(null, STDIN_FILENO);
                    dup2(null, STDOUT_FILENO);
                    dup2(null, STDERR_FILENO);
                }
                execl(path.c_str(), path.c_str(), "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", conf.c_str(), nullptr);
                _exit(127);
            }
            if (m_pid < 0)
                return false;
            for (int wait = 0; wait < 500; ++wait) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = 0; // exited: most likely the port was taken meanwhile
                    break;
                }
                if (accepts(m_port))
                    return true;
                usleep(10000);
            }
            stop();
        }
        std::printf("download: nginx did not start (see its error.log)\n");
        return false;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGQUIT); // graceful: the master ends its worker and leaves
        for (int wait = 0; wait < 500; ++wait) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            usleep(10000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    quint16 port() const { return m_port; }

private:
    pid_t m_pid = 0;
    quint16 m_port = 0;
};

// Busy loops, one process pinned to each core from `first` up to `last` - 1,
// stopped by their process ids (and by the kernel if this program dies).
class Hogs
{
public:
    ~Hogs() { stop(); }

    bool start(int first, int last)
    {
        const pid_t parent = getpid();
        for (int core = first; core < last; ++core) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(core, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0)
                    _exit(1);
                for (quint64 spin = 0;; ++spin)
                    asm volatile("" : "+r"(spin)); // kept: the loop is the work
            }
            if (pid < 0) {
                stop();
                return false;
            }
            m_pids.push_back(pid);
        }
        return true;
    }

    void stop()
    {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        m_pids.clear();
    }

private:
    std::vector<pid_t> m_pids;
};

#endif // BENCH_DOWNLOAD_CLIENT

#ifdef BENCH_DOWNLOAD_CLIENT
// The client's side: the download service fetches `url` as a product in
// the data folder under HOME, the program's real path from the request to
// the completed file.
int downloadClient(const QString &url, bool setupOnly)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    store->parsePathConfig();
    store->setDirectoryPathForDownloadedData();
    store->createSettingsPlistFile();
    Language::initializeLocalization();
    store->setDirectoryPathForDownloadProducts();
    DatabaseConnect::connectToDatabase();
    if (setupOnly)
        return 0;
    const QString target = store->productDownloadPath() + QStringLiteral("/bench/bench.bin");
    QFile::remove(target);
    const auto shelf = BookshelfManager::singletonInstance();
    const QString downloadPath = url + QStringLiteral("?productid=bench");
    shelf->setBookShelfProductsData({{QStringLiteral("bench"),
                                      QVariantMap{{QStringLiteral("productId"), QStringLiteral("bench")},
                                                  {QStringLiteral("title"), QStringLiteral("Benchmark")},
                                                  {QStringLiteral("folder"), QStringLiteral("false")},
                                                  {QStringLiteral("downloadPath"), downloadPath},
                                                  {QStringLiteral("productProgess"), QStringLiteral("0")},
                                                  {QStringLiteral("totalSize"), QStringLiteral("null")}}}});
    // The main thread runs its event loop as the program's does, until the
    // record says the product is downloaded; what the end started is waited for.
    auto downloaded = [&] {
        return shelf->productRecord(QStringLiteral("bench")).value(QStringLiteral("isProductDownloaded")).toString() == QLatin1String("true");
    };
    QTimer check;
    bool queued = false; // a failed download ends with no operation left
    QObject::connect(&check, &QTimer::timeout, &check, [&] {
        const int operations = ProductDownloadServices::sharedInstance()->productDownloadQueue().operationCount();
        queued = queued || operations > 0;
        if (downloaded() || (queued && operations == 0))
            QCoreApplication::quit();
    });
    ProductDownloadServices::sharedInstance()->requestForProductDownloading(downloadPath, QStringLiteral("bench"));
    check.start(20);
    QCoreApplication::exec();
    IdleRegistry::waitForAll(600000);
    const bool done = shelf->productRecord(QStringLiteral("bench")).value(QStringLiteral("isProductDownloaded")).toString() == QLatin1String("true")
        && QFileInfo(target).size() == kDownloadSize;
    return done ? 0 : 1;
}

#else
int benchDownload(const QString &root)
{
    const QString www = root + QStringLiteral("/www");
    QDir().mkpath(www);
    const QString source = www + QStringLiteral("/bench.bin");
    if (!writeDownloadFile(source)) {
        std::printf("download: cannot write the source file\n");
        return 1;
    }
    const QString curl = tool(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::printf("download: curl is missing\n");
        return 1;
    }
    Nginx nginx;
    if (!nginx.start(root + QStringLiteral("/nginx"), www))
        return 1;
    QString url = QStringLiteral("http://127.0.0.1:%1/bench.bin").arg(nginx.port());
    // The end of a download reports it to the configuration endpoint: nginx
    // here (which refuses it), so no run looks up or reaches another host.
    qputenv("TAVRIX_CONFIG_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(nginx.port()).toUtf8());
    const QByteArray expected = sha256Of(source);

    // The client's home: its data folder and product database are made
    // once, outside the timed runs, as on a machine that ran it before.
    const QString home = root + QStringLiteral("/home");
    const QString client = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_client");
    if (!runProcess({client, home, QStringLiteral("--setup")}).ok) {
        std::printf("download: the client's data folder could not be made\n");
        return 1;
    }
    const QString curlTarget = root + QStringLiteral("/curl.bin");
    // The client's file, wherever its data folder put it.
    auto clientFile = [&] {
        QDirIterator it(home, {QStringLiteral("bench.bin")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };

    const std::vector<QString> names{QStringLiteral("download service"), QStringLiteral("curl -s -o")};
    std::vector<QStringList> commands{{client, home, url}, {curl, QStringLiteral("-s"), QStringLiteral("-o"), curlTarget, url}};
    bool hashed = false;
    // One set of rounds, with its medians and goals; false when a run failed.
    auto pass = [&](const char *what, const QString &beside) {
        std::printf("%s: %.0f MB from nginx on 127.0.0.1 (sendfile), %d rounds%s\n", what, megabytes(kDownloadSize), rounds(),
                    qPrintable(beside));
        printLoad(what);
        std::fflush(stdout);
        bool same = true;
        const auto runs = alternate(
            what, names, commands,
            [&] {
                const QString left = clientFile();
                if (!left.isEmpty())
                    QFile::remove(left);
                QFile::remove(curlTarget);
                writeBack();
            },
            [&](size_t side) {
                const QString file = side == 0 ? clientFile() : curlTarget;
                if (QFileInfo(file).size() != kDownloadSize)
                    return false;
                if (side == 0 && !hashed) {
                    hashed = true;
                    same = sha256Of(file) == expected;
                }
                return same;
            });
        if (!same)
            std::printf("%s: the downloaded file differs from the source\n", what);
        if (runs.empty())
            return false;
        printLoad(what);
        printMedians(what, names, runs);
        // Throughput is the inverse of the time for the same bytes.
        std::printf("download throughput%s, whole process, vs curl -o: ratio = %.2f (goal >= 0.90)\n", qPrintable(beside),
                    medianRatio(runs[1], runs[0], [](const Run &r) { return r.wall; }));
        std::printf("download CPU time%s, whole process, vs curl -o: ratio = %.2f (goal <= 1.20)\n", qPrintable(beside),
                    medianRatio(runs[0], runs[1], [](const Run &r) { return r.cpu; }));
        // A ceiling, not a comparison: curl keeps no state of a download.
        std::printf("download peak resident size%s (curl -o: %.1f MB): budget = %.1f MB (goal <= %.0f MB)\n", qPrintable(beside),
                    medianOf(runs[1], [](const Run &r) { return r.residentMb; }),
                    medianOf(runs[0], [](const Run &r) { return r.residentMb; }), kResidentBudgetMb);
        std::fflush(stdout);
        return true;
    };

    bool ok = pass("download", QString());
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (ok && cores > 2) {
        Hogs hogs;
        if (hogs.start(2, int(cores)))
            ok = pass("download beside busy loops", QStringLiteral(" beside busy loops on cores 2..%1").arg(cores - 1));
        else
            std::printf("download: the busy loops could not be started\n");
    }
    // A server that sends at most 50 MB/s: the sides wait for the data, and
    // the CPU time shows what each spends per piece it is handed.
    nginx.stop();
    if (ok && nginx.start(root + QStringLiteral("/nginx"), www, QStringLiteral("50m"))) {
        url = QStringLiteral("http://127.0.0.1:%1/bench.bin").arg(nginx.port());
        qputenv("TAVRIX_CONFIG_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(nginx.port()).toUtf8());
        commands = {{client, home, url}, {curl, QStringLiteral("-s"), QStringLiteral("-o"), curlTarget, url}};
        ok = pass("download at 50 MB/s", QStringLiteral(" at 50 MB/s"));
    } else if (ok) {
        ok = false;
    }
    nginx.stop();
    QFile::remove(curlTarget);
    return ok ? 0 : 1;
}

#endif // BENCH_DOWNLOAD_CLIENT

// The child modes run with HOME and the XDG folders under `home`.
void useHome(const QString &home)
{
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = home + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
    }
}

void quiet()
{
    // The program's log is not what is measured here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

} // namespace

#ifdef BENCH_DOWNLOAD_CLIENT
// bench_download_client <home> <url>|--setup
int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    useHome(QFile::decodeName(argv[1]));
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    quiet();
    const QString url = QString::fromLocal8Bit(argv[2]);
    return downloadClient(url, url == QLatin1String("--setup"));
}
#else
int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("unpack-client") && argc == 4) {
        QCoreApplication app(argc, argv);
        useLinkedLibraries();
        quiet();
        return unpackClient(QFile::decodeName(argv[2]), QFile::decodeName(argv[3]));
    }

    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    useHome(root.path() + QStringLiteral("/parent"));
    QCoreApplication app(argc, argv);
    quiet();

    int status = 0;
    if (mode.isEmpty() || mode == QLatin1String("unpack"))
        status |= benchUnpack(root.path());
    if (mode.isEmpty() || mode == QLatin1String("download"))
        status |= benchDownload(root.path());
    return status;
}
#endif
