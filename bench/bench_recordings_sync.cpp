// One recordings sync of an opened book: 1,000 pending recordings of 100 KB
// go up, then the lists name them and 1,000 others, which come down. The
// fake recordings service (tests/support) serves in a process of its own.
// Beside it, a plain Qt client posts the same files and fetches the same
// 1,000 others, five at a time; alternately, five times each, medians.
// Also the rise of the resident size and the most open descriptors during
// the sync.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakeRecordingsService.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "recordings/AnnotationDataServices.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// Forks the service first, then repeats a round: preparePending resets the local table and files,
// runSync times the application's sync, checkSynced proves the result, and plainClient sends the
// very files that round left on disk. After the last round checkServerLog compares the hashes the
// service logged with those of the generated bytes. The content of a recording depends on its seed
// alone, so the separate steps agree on it without passing any bytes around. A failed step sets
// the status and ends the rounds, yet the child process is still stopped and reaped.
constexpr int kCount = 1000;
// Must stay a multiple of four, because noise fills whole 32-bit words: 102,400 bytes are 25,600
// words. A remainder would be left uninitialised and would differ from call to call.
constexpr int kSize = 100 * 1024;
constexpr int kRounds = 5;
// Below the six connections QNetworkAccessManager opens to one host over HTTP/1.1, so no request
// of the plain client waits inside the manager.
constexpr int kPlainWidth = 5;
const QString kUser = QStringLiteral("bench");
const QString kToken = QStringLiteral("bench-token");
const QString kProduct = QStringLiteral("B1");

// The same seed gives the same bytes in any process. Seeds 0 to 999 are the pending recordings and
// 100000 to 100999 the service's own, so the two sets do not share a seed, and checkServerLog can
// make the uploads' content again just to hash it.
QByteArray noise(quint32 seed)
{
    QByteArray bytes(kSize, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), kSize / 4);
    return bytes;
}

int openDescriptors()
{
    // Sockets and pipes are neither plain files nor folders to QDir, so without the System filter
    // the connections of a sync would be missing from the count.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// The recordings service with 1,000 recordings of others' devices, in a
// child process; answers its port, or 0.
quint16 startServer(pid_t *child)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 0;
    // The fork comes before main starts the core or makes a network manager, since a child
    // inherits only the calling thread: threads started earlier would be missing in it, and locks
    // they held would stay locked.
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        fake::TenantServer server;
        quint16 port = 0;
        // When the server does not start, port stays 0 and is still written to the pipe, so the
        // parent gets an answer at once.
        if (server.start()) {
            fake::RecordingsService service(server);
            service.addUser(kToken, kUser);
            for (int i = 0; i < kCount; ++i) {
                fake::RecordingsService::Recording r;
                r.user = kUser;
                r.product = kProduct;
                r.object = QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
                r.pageTitle = QStringLiteral("Server page ") + r.object;
                r.fileName = r.object + QStringLiteral(".wav");
                r.bytes = noise(quint32(100000 + i));
                service.put(r);
            }
            // Sent only after every recording is in place. The parent blocks on the pipe until
            // then, so no sync can meet a half-filled service.
            port = server.port();
            (void)!::write(pipeFds[1], &port, sizeof port);
            ::close(pipeFds[1]);
            // Keeps service and server in scope while requests are answered; main ends this
            // process with SIGTERM.
            pause();
        }
        (void)!::write(pipeFds[1], &port, sizeof port);
        // Returning instead would let the child run on into main as a second benchmark. _exit also
        // skips the static destructors and the flushing of output buffers copied from the parent.
        _exit(0);
    }
    ::close(pipeFds[1]);
    quint16 port = 0;
    // A child that dies early gives end of file here, because the parent has closed its own
    // writing end; read then returns 0 instead of 2 and the port becomes 0.
    if (pid < 0 || ::read(pipeFds[0], &port, sizeof port) != sizeof port)
        port = 0;
    ::close(pipeFds[0]);
    *child = pid;
    return port;
}

QString pagePath(const QString &folder, int i)
{
    // Four padded digits, so 7 gives page0007.wav. preparePending writes to this path and
    // plainClient reads from it, so both must build it here.
    return folder + QStringLiteral("/page%1.wav").arg(i, 4, 10, QLatin1Char('0'));
}

// Empty tables and folder, then the 1,000 pending recordings.
bool preparePending(const QString &folder)
{
    QFile::remove(DatabaseAnnotationFilesConnect::connectToDatabase());
    QDir(folder).removeRecursively();
    // The folder was just removed and QFile creates no folders, so the writes below rely on this
    // call to make it again. A different path would put the files where the rest of the round does
    // not look.
    if (TavrixManager::singletonInstance()->setDirectoryPathForUserDataForProduct(kProduct) != folder)
        return false;
    for (int i = 0; i < kCount; ++i) {
        DataObjectAnnotationFilesVO r;
        r.userID = kUser;
        r.productID = kProduct;
        // The prefix tells the two sets apart: p0007 is a pending recording of this device, s0007
        // one that the service held from the start. plainClient picks its downloads by that
        // letter.
        r.objectID = QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
        r.pageTitle = QStringLiteral("Page ") + r.objectID;
        r.fileLocalPath = pagePath(folder, i);
        r.actionType = ACTION_TYPE_INSERT;
        // The flag reads the other way round from its name: "false" goes with a recording still to
        // be sent, and checkSynced expects "true" once the row is in step.
        r.isDirty = QStringLiteral("false");
        r.resourceType = QStringLiteral("1");
        QFile file(r.fileLocalPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(noise(quint32(i))) != kSize)
            return false;
        DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(r);
    }
    return true;
}

// Turns the delegate's completion call into the end of the event loop in which runSync waits, so
// that the main thread keeps handling events during the sync.
class Waiter : public QObject, public AnnotationDataServicesDelegate
{
public:
    QEventLoop loop;
    void audioRecordingsSyncingCompletedForBookActivity(quint64) override { loop.quit(); }
};

struct Sample
{
    double seconds = 0;
    double peakMegabytes = 0;
    int mostDescriptors = 0;
};

Sample runSync()
{
    Sample sample;
    sample.peakMegabytes = bench::statusMegabytes("VmRSS:");
    sample.mostDescriptors = openDescriptors();
    std::atomic<bool> stop{false};
    // Starts from the reading taken before the sync, so the result is never below it. Only the
    // sampler thread writes the two maxima, which is why a separate load and store lose no update.
    std::atomic<double> peak{sample.peakMegabytes};
    std::atomic<int> descriptors{sample.mostDescriptors};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), bench::statusMegabytes("VmRSS:"));
            descriptors = std::max(descriptors.load(), openDescriptors());
            // A rise that comes and goes between two looks is not seen, so the maxima are those of
            // the samples, taken a little over 5 ms apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QElapsedTimer timer;
    timer.start();
    Waiter waiter;
    // The waiter is handed over by address and has to outlive the sync; it does, because the loop
    // below returns only on its completion call.
    AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(AnnotationDataServices::BookOpens, kProduct, &waiter);
    waiter.loop.exec();
    // Read before the sampler is stopped, so that its last sleep, up to 5 ms or so, does not count
    // as sync time.
    sample.seconds = timer.nsecsElapsed() / 1e9;
    stop = true;
    // The thread works on local variables by reference and must have ended before they go;
    // destroying a thread that is still joinable would also terminate the program.
    sampler.join();
    sample.peakMegabytes = peak;
    sample.mostDescriptors = descriptors;
    return sample;
}

// Every row in step with the server and every file as the checksum says.
bool checkSynced()
{
    const auto rows = DatabaseAnnotationFilesConnect::getAnnotationsFromAnnotationFilesDataTableWithUserID(kUser, kProduct);
    // 1,000 recordings sent plus 1,000 fetched. The count stays 2,000 in later rounds too, since
    // they send the same object ids again.
    if (rows.size() != 2 * kCount)
        return false;
    for (const DataObjectAnnotationFilesVO &r : rows) {
        // toLocalFile answers an empty string for an address without the file scheme. A row that
        // still holds the plain path stored by preparePending therefore fails to open and fails
        // the check.
        QFile file(QUrl(r.fileLocalPath).toLocalFile());
        if (r.isDirty != QLatin1String("true") || !file.open(QIODevice::ReadOnly)
            || QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()) != r.fileChecksum)
            return false;
    }
    return true;
}

// The same transfers with a plain client, five at a time: the uploads, then
// the list and the downloads of the others' recordings. The count that
// succeeded.
int plainClient(QNetworkAccessManager &manager, const QString &server, const QString &folder, const QString &downloads)
{
    const QString base = server + QStringLiteral("/services/secure/reader/resource/");
    QList<std::function<QNetworkReply *()>> jobs;
    for (int i = 0; i < kCount; ++i) {
        // A job only describes a request; its file is opened when run calls it. Opening all 1,000
        // up front would hold as many descriptors at once.
        jobs << [&manager, &folder, base, i]() -> QNetworkReply * {
            QUrlQuery query{{"product_id", kProduct},  {"object_id", QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'))},
                            {"page_title", "Page"},    {"resource_type", "1"},
                            {"action", "insert"},      {"token", kToken}};
            QUrl url(base + QStringLiteral("save-page-audio.json"));
            url.setQuery(query);
            auto *file = new QFile(pagePath(folder, i));
            file->open(QIODevice::ReadOnly);
            auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            const QByteArray name = QFileInfo(file->fileName()).fileName().toUtf8();
            part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"; filename=\"" + name + "\"");
            part.setRawHeader("Content-Type", "audio/x-wav");
            part.setBodyDevice(file);
            // The part does not own its body device, so the file belongs to the form and the form,
            // below, to the reply. Both must live until the upload has been read, and deleting the
            // reply then closes the file.
            file->setParent(form);
            form->append(part);
            QNetworkReply *reply = manager.post(QNetworkRequest(url), form);
            form->setParent(reply);
            return reply;
        };
    }
    // Keeps up to five requests in flight: five are started, and each one that finishes starts the
    // next. Answers how many ended without a network error and were also accepted by finish.
    auto run = [&manager](QList<std::function<QNetworkReply *()>> &list, const std::function<bool(QNetworkReply *)> &finish) {
        QEventLoop loop;
        int next = 0, finished = 0, succeeded = 0;
        std::function<void()> startNext = [&] {
            if (next >= list.size())
                return;
            QNetworkReply *reply = list[next++]();
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                succeeded += reply->error() == QNetworkReply::NoError && finish(reply) ? 1 : 0;
                // The reply is still emitting its signal here, so it may only be deleted once
                // control is back in the event loop.
                reply->deleteLater();
                if (++finished == list.size())
                    loop.quit();
                else
                    startNext();
            });
        };
        for (int i = 0; i < kPlainWidth; ++i)
            startNext();
        // An empty list has nothing to end the loop, so it must not be entered. This happens when
        // the list request fails and yields no addresses: the result is then at most 1,000 and
        // main reports the shortfall.
        if (finished < list.size())
            loop.exec();
        return succeeded;
    };
    int ok = run(jobs, [](QNetworkReply *) { return true; });

    QUrl listUrl(base + QStringLiteral("get-page-audio.json"));
    listUrl.setQuery(QUrlQuery{{"product_id", kProduct}, {"token", kToken}});
    QList<std::function<QNetworkReply *()>> list{[&manager, listUrl] { return manager.get(QNetworkRequest(listUrl)); }};
    QStringList addresses;
    run(list, [&addresses](QNetworkReply *reply) {
        const QVariantList entries = QJsonDocument::fromJson(reply->readAll()).toVariant().toMap().value("audio").toMap()
                                         .value("pageLevelResponseSOList").toList();
        for (const QVariant &entry : entries) {
            // The list can also name the p recordings uploaded before; taking those as well would
            // fetch more than the 1,000 others.
            if (entry.toMap().value("object_id").toString().startsWith(u's'))
                addresses << entry.toMap().value("audioPath").toString();
        }
        return true;
    });
    QList<std::function<QNetworkReply *()>> gets;
    for (const QString &address : std::as_const(addresses))
        gets << [&manager, address] { return manager.get(QNetworkRequest(QUrl(address))); };
    ok += run(gets, [&downloads](QNetworkReply *reply) {
        QFile file(downloads + u'/' + reply->url().fileName());
        // A download counts only at its full length of 102,400 bytes; its content is not compared.
        return file.open(QIODevice::WriteOnly) && file.write(reply->readAll()) == kSize;
    });
    return ok;
}

// What the server's request log says it received: every upload whole.
bool checkServerLog(QNetworkAccessManager &manager, const QString &server)
{
    QSet<QString> sent;
    for (int i = 0; i < kCount; ++i)
        sent << QString::fromLatin1(QCryptographicHash::hash(noise(quint32(i)), QCryptographicHash::Sha256).toHex());
    QEventLoop loop;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server + QString::fromLatin1(fake::RecordingsService::kLogPath))));
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    int uploads = 0;
    qint64 bytes = 0;
    for (const QVariant &entry : QJsonDocument::fromJson(reply->readAll()).toVariant().toList()) {
        const QVariantMap logged = entry.toMap();
        // The log also holds the list and download calls, which carry no upload to check.
        if (logged.value("call").toInt() != int(fake::RecordingsService::Call::Upload))
            continue;
        ++uploads;
        bytes += logged.value("bytes").toLongLong();
        if (!sent.contains(logged.value("sha256").toString())) {
            std::printf("recordings sync: the server received an upload that was not sent whole\n");
            return false;
        }
    }
    reply->deleteLater();
    std::printf("recordings sync: the server received %d uploads, %.1f MB, each matching a file sent (SHA-256)\n", uploads,
                bytes / (1024.0 * 1024.0));
    // Each round uploads the 1,000 files twice, once by the sync and once by the plain client: 2 *
    // 5 * 1,000 = 10,000. A log that could not be fetched gives 0 and fails as well.
    return uploads == 2 * kRounds * kCount;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    bench::isolateHome(root);
    QCoreApplication app(argc, argv);
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    bench::quietMessages();

    pid_t child = 0;
    const quint16 port = startServer(&child);
    if (port == 0) {
        std::printf("recordings sync: the server did not start\n");
        return 1;
    }
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(port);

    startCore();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), kUser);
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")), CustomLocalizedString(QStringLiteral("ID_USER_LEARNER_TYPE")));
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")), kToken);
    WebServices::singletonInstance()->webServicesConfigurationWithData(
        QVariantMap{{QStringLiteral("object"), QVariantMap{{QStringLiteral("tenantPrimaryDomain"), server}}}});
    const QString folder = store->setDirectoryPathForUserDataForProduct(kProduct);
    const QString downloads = root.path() + QStringLiteral("/plain");
    QDir().mkpath(downloads);

    // One manager serves all rounds, so the plain client can reuse connections kept open from
    // earlier requests.
    QNetworkAccessManager manager;
    std::vector<double> syncs;
    std::vector<double> plains;
    double rise = 0;
    int mostDescriptors = 0;
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        if (!preparePending(folder)) {
            std::printf("recordings sync: cannot prepare the recordings\n");
            status = 1;
            break;
        }
        // Work left from start-up or the previous round has to settle before the baseline is read,
        // or it would count towards this sync's rise.
        IdleRegistry::waitForAll(60000);
        const double before = bench::statusMegabytes("VmRSS:");
        const Sample sample = runSync();
        // Work may go on after the completion call; it is waited for outside the measured time,
        // before the rows and files are checked.
        IdleRegistry::waitForAll(60000);
        if (!checkSynced()) {
            std::printf("recordings sync: round %d did not leave every recording in step\n", round + 1);
            status = 1;
            break;
        }
        syncs.push_back(sample.seconds);
        rise = std::max(rise, sample.peakMegabytes - before);
        mostDescriptors = std::max(mostDescriptors, sample.mostDescriptors);

        QElapsedTimer timer;
        timer.start();
        const int plainOk = plainClient(manager, server, folder, downloads);
        plains.push_back(timer.nsecsElapsed() / 1e9);
        if (plainOk != 2 * kCount) {
            std::printf("recordings sync: the plain client failed (%d of %d)\n", plainOk, 2 * kCount);
            status = 1;
            break;
        }
        std::printf("recordings sync: round %d: sync %.2f s, plain client %.2f s\n", round + 1, syncs.back(), plains.back());
        std::fflush(stdout);
    }
    // Checked only after complete rounds, since the expected number of uploads assumes all five.
    if (status == 0 && !checkServerLog(manager, server))
        status = 1;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (status != 0)
        return status;

    // Reached only when no round failed, so both lists hold five times and the median is the third
    // smallest.
    const double s = bench::median(syncs);
    const double p = bench::median(plains);
    std::printf("recordings sync: %d uploads and %d downloads of %d KB: median sync %.2f s, plain client (5 at a time) %.2f s\n",
                kCount, kCount, kSize / 1024, s, p);
    std::printf("recordings sync time, of a plain client: ratio = %.2f (goal <= 1.50)\n", s / p);
    std::printf("recordings sync: resident size rise at most %.1f MB (goal < 30 MB); at most %d open descriptors (goal < 64)\n", rise,
                mostDescriptors);
    // A missed goal is printed, not a failure.
    return 0;
}
