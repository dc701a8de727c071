// Recording uploads through the transfer queue (FileSyncManager), against a
// loopback server of this benchmark's in a process of its own that reads
// each form and throws it away:
// - the growth of this process's resident size while one 300 MB file is
//   uploaded, beside the same upload by a plain Qt client (QNetworkAccessManager,
//   QHttpMultiPart, QFile);
// - 1,000 uploads of 100 KB beside the plain client posting the same files
//   five at a time, alternately; medians of the rounds.
// A missed goal is printed, not a failure: the program fails only when an
// upload does.
//
// bench_recordings [memory|many]
#include "recordings/FileSyncManager.h"
#include "util/IdleRegistry.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include "BenchSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// In bytes, 314,572,800. The 64-bit first factor makes the whole product 64-bit, as the file
// offsets and the %lld output expect.
constexpr qint64 kLargeSize = qint64(300) * 1024 * 1024;
// Each side sends 1,000 files of 102,400 bytes in a round, so 102,400,000 bytes of content.
constexpr int kSmallCount = 1000;
constexpr int kSmallSize = 100 * 1024;
constexpr int kRounds = 5;
// Below this, growth is noise: a smaller reference growth counts as this.
constexpr double kGrowthFloorMB = 1;
// The number of forms uploadPlain starts at once; each one that finishes starts the next, which
// keeps this many in flight until the files run out.
constexpr int kPlainWidth = 5;

// Reads the VmRSS line that Linux keeps for this process. From "VmRSS:   20480 kB" the label is
// cut, the blanks trimmed and the first word taken, which gives 20480. The result is -1 when the
// file or the line is missing.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Serves the upload form on 127.0.0.1 in a child process; answers its port, or 0.
quint16 startServer(pid_t *child)
{
    // The pipe carries the port from the child to the parent, since the child learns it only after
    // binding.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        httplib::Server server;
        server.set_tcp_nodelay(true);
        // The content reader hands the body over in pieces, so a 300 MB upload is never held
        // whole. Returning true from both callbacks keeps the reading going; the pieces are
        // counted and dropped.
        server.Post("/save-page-audio.json", [](const httplib::Request &, httplib::Response &response, const httplib::ContentReader &reader) {
            size_t received = 0;
            reader([](const httplib::MultipartFormData &) { return true; },
                   [&received](const char *, size_t length) {
                       received += length;
                       return true;
                   });
            response.set_content("{\"object\":{\"code\":200,\"diagMessage\":\"Success\",\"size\":" + std::to_string(received) + "}}",
                                 "application/json");
        });
        // Binding comes before the answer, so the parent gets a port that is already taken by this
        // server. A failed bind is reported as 0.
        const int port = server.bind_to_any_port("127.0.0.1");
        const quint16 answer = quint16(port > 0 ? port : 0);
        (void)!::write(pipeFds[1], &answer, sizeof answer);
        ::close(pipeFds[1]);
        if (port > 0)
            server.listen_after_bind();
        // The child must not return into the caller's code, where it would run the benchmark a
        // second time. _exit also skips the exit handlers and the stdio buffers copied from the
        // parent.
        _exit(0);
    }
    ::close(pipeFds[1]);
    quint16 port = 0;
    // The parent has closed its own write end, so if the child dies without answering, the read
    // ends with 0 bytes instead of blocking. A short read or a failed fork both give port 0.
    if (pid < 0 || ::read(pipeFds[0], &port, sizeof port) != sizeof port)
        port = 0;
    ::close(pipeFds[0]);
    *child = pid;
    return port;
}

// Fills a file with pseudo-random data that depends on the seed alone. The seed must not be 0,
// because the shifts and xors would then yield nothing but zeros; the callers pass 1, 2 and 3
// upwards.
bool writeFile(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A block is 512 * 1024 values of 8 bytes, 4 MB, so the large file takes 75 of them.
    std::vector<quint64> block(512 * 1024);
    for (qint64 written = 0; written < size;) {
        for (quint64 &v : block) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            v = seed;
        }
        // The last block is cut to what remains: a 102,400-byte file takes just the start of its
        // first block.
        const qint64 n = std::min<qint64>(size - written, qint64(block.size() * sizeof(quint64)));
        if (file.write(reinterpret_cast<const char *>(block.data()), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Counts the outcomes of the queue's operations. The response is ignored; the status alone picks
// which counter goes up.
class Counter : public recordings::OperationDelegate
{
public:
    int succeeded = 0;
    int failed = 0;
    void completionCallbackForOperation(const recordings::OperationResponse &, bool status) override { ++(status ? succeeded : failed); }
};

// Uploads the files through the transfer queue; the count of successes.
int uploadWithQueue(const QString &address, const QStringList &paths)
{
    // This pointer keeps the counter alive until its result is read, whatever the operations do
    // with theirs.
    auto counter = std::make_shared<Counter>();
    QList<std::shared_ptr<recordings::Operation>> operations;
    for (const QString &path : paths) {
        auto operation = std::make_shared<recordings::Operation>();
        operation->category = recordings::Operation::Upload;
        // For an upload the server's address goes into fileDownloadPath, and the file to send into
        // fileLocalPath.
        operation->fileDownloadPath = address;
        operation->fileLocalPath = path;
        operation->delegate = counter;
        operations << operation;
    }
    recordings::FileSyncManager::sharedInstance()->addSyncOperations(operations);
    // The count is read after this wait. Operations that failed or had not ended by then are
    // missing from it, and the callers take a short count as a failure.
    IdleRegistry::waitForAll(600000);
    return counter->succeeded;
}

// The same with a plain client, five forms in flight at a time.
int uploadPlain(QNetworkAccessManager &manager, const QString &address, const QStringList &paths)
{
    QEventLoop loop;
    int next = 0;
    int finished = 0;
    int succeeded = 0;
    // A std::function, because the finished handler inside has to call it again. The handlers
    // refer to this function's locals, which live until the event loop has ended.
    std::function<void()> startNext = [&] {
        if (next >= paths.size())
            return;
        auto *file = new QFile(paths.at(next++));
        file->open(QIODevice::ReadOnly);
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        const QByteArray name = QFileInfo(file->fileName()).fileName().toUtf8();
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"; filename=\"" + name + "\"");
        part.setRawHeader("Content-Type", "audio/x-wav");
        // The part reads from the open file while sending, so the file must outlive the request.
        // Its parent is the form and the form's parent is the reply, so deleting the reply frees
        // all three.
        part.setBodyDevice(file);
        file->setParent(form);
        form->append(part);
        QNetworkReply *reply = manager.post(QNetworkRequest(QUrl(address)), form);
        form->setParent(reply);
        // The reply is captured by value, as the local pointer is gone when the handler runs.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            succeeded += reply->error() == QNetworkReply::NoError ? 1 : 0;
            reply->deleteLater();
            // Failed transfers count as finished too; otherwise one error would leave the loop
            // waiting for ever.
            if (++finished == paths.size())
                loop.quit();
            else
                startNext();
        });
    };
    // With fewer than five files the surplus calls find nothing left and return.
    for (int i = 0; i < kPlainWidth; ++i)
        startNext();
    // With an empty list no reply would ever end the loop, so it is not entered.
    if (finished < paths.size())
        loop.exec();
    return succeeded;
}

int benchMemory(const QString &root, const QString &address)
{
    const QString warmUp = root + QStringLiteral("/warm-up.wav");
    const QString large = root + QStringLiteral("/large.wav");
    // The small file warms up both clients, so that their one-time start-up cost is not counted as
    // growth during the large upload.
    if (!writeFile(warmUp, 64 * 1024, 1) || !writeFile(large, kLargeSize, 2)) {
        std::printf("memory: cannot write the files\n");
        return 1;
    }
    // The first transfer starts the network thread and its manager.
    uploadWithQueue(address, {warmUp});

    // Also the plain client's first transfer.
    QNetworkAccessManager manager;
    uploadPlain(manager, address, {warmUp});

    // The growth of the resident size while `upload` runs, in MB; -1 when
    // the upload failed.
    const auto growthDuring = [](const std::function<bool()> &upload, double *seconds) {
        const qint64 baseline = residentKilobytes();
        // The peak starts at the baseline, so a side that needs no more memory shows 0, and a
        // negative result is left to mean failure.
        std::atomic<qint64> peak{baseline};
        std::atomic<bool> stop{false};
        // A thread of its own samples every 5 ms, as the upload blocks the calling thread. Nothing
        // else writes the peak while it runs, so the separate load and store cannot lose an
        // update.
        std::thread sampler([&] {
            while (!stop) {
                peak = std::max(peak.load(), residentKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QElapsedTimer timer;
        timer.start();
        const bool ok = upload();
        *seconds = timer.nsecsElapsed() / 1e9;
        // The sampler must be stopped and joined before the peak is read and before the locals it
        // refers to go away.
        stop = true;
        sampler.join();
        // Kilobytes become megabytes: a rise from 40960 to 61440 gives 20.0.
        return ok ? (peak - baseline) / 1024.0 : -1.0;
    };
    double seconds = 0;
    double plainSeconds = 0;
    // Each side takes its own baseline just before its upload. The server's memory is in neither
    // figure, as it runs in another process.
    const double plainGrown = growthDuring([&] { return uploadPlain(manager, address, {large}) == 1; }, &plainSeconds);
    const double grown = growthDuring([&] { return uploadWithQueue(address, {large}) == 1; }, &seconds);
    QFile::remove(large);
    if (grown < 0 || plainGrown < 0) {
        std::printf("memory: the upload failed\n");
        return 1;
    }
    std::printf("memory: %lld MB uploaded: transfer queue %.2f s, resident size +%.1f MB; plain client %.2f s, +%.1f MB\n",
                kLargeSize / (1024 * 1024), seconds, grown, plainSeconds, plainGrown);
    // The floor keeps a tiny reference from inflating the ratio: 1.2 MB against 0.4 MB counts as
    // 1.2 / 1 = 1.20, not 3.00.
    std::printf("recordings upload memory, of a plain client: ratio = %.2f (goal <= 1.50)\n",
                std::max(0.0, grown) / std::max(kGrowthFloorMB, plainGrown));
    return 0;
}

int benchMany(const QString &root, const QString &address)
{
    QDir().mkpath(root + QStringLiteral("/many"));
    QStringList paths;
    for (int i = 0; i < kSmallCount; ++i) {
        const QString path = root + QStringLiteral("/many/page%1.wav").arg(i, 4, 10, QLatin1Char('0'));
        // A different seed for each file gives each its own content; the offset keeps the seed
        // away from 0.
        if (!writeFile(path, kSmallSize, quint64(i) + 3)) {
            std::printf("many: cannot write the files\n");
            return 1;
        }
        paths << path;
    }
    // One manager serves all rounds, so the plain client can reuse its open connections from one
    // round to the next.
    QNetworkAccessManager manager;
    std::vector<double> queue;
    std::vector<double> plain;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const int oursOk = uploadWithQueue(address, paths);
        queue.push_back(timer.nsecsElapsed() / 1e9);
        timer.start();
        const int plainOk = uploadPlain(manager, address, paths);
        plain.push_back(timer.nsecsElapsed() / 1e9);
        // A round with a missing upload ends the benchmark, since its time would cover less work.
        if (oursOk != kSmallCount || plainOk != kSmallCount) {
            std::printf("many: uploads failed (transfer queue %d, plain client %d of %d)\n", oursOk, plainOk, kSmallCount);
            return 1;
        }
        std::printf("many: round %d: transfer queue %.2f s, plain client %.2f s\n", round + 1, queue.back(), plain.back());
        // Shows each round at once even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    const double q = bench::median(queue);
    const double p = bench::median(plain);
    std::printf("many: %d uploads of %d KB, medians of %d alternating rounds: transfer queue %.2f s, plain client (5 at a time) %.2f s\n",
                kSmallCount, kSmallSize / 1024, kRounds, q, p);
    std::printf("recordings %d uploads, of a plain client: ratio = %.2f (goal <= 1.50)\n", kSmallCount, q / p);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    // Set before the application object and the first transfer, so that settings, data and caches
    // looked up through these variables land in the temporary folder.
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(root.path() + QStringLiteral("/home")));
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    pid_t server = 0;
    // The fork happens before the first transfer starts the network thread: a forked child keeps
    // only the calling thread, and locks held by others would stay locked in it.
    const quint16 port = startServer(&server);
    if (port == 0) {
        std::printf("recordings: the server did not start\n");
        return 1;
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1/save-page-audio.json?product_id=bench&token=t").arg(port);
    // The results are joined with |=, so a failure in the first benchmark does not stop the second
    // and still reaches the exit code.
    int status = 0;
    if (mode.isEmpty() || mode == QLatin1String("memory"))
        status |= benchMemory(root.path(), address);
    if (mode.isEmpty() || mode == QLatin1String("many"))
        status |= benchMany(root.path(), address);
    // The server listens until it is told to end; waiting for it afterwards leaves no zombie
    // process behind.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return status;
}
