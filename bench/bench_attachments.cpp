// A 10 MB reader attachment uploaded by the attachment service to the
// player service's bucket, served by a child process: the client's memory
// growth while it streams (goal: < 2 MB) and the SHA-256 of the bytes the
// service received.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakePlayerService.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

#include "readerdata/UploadAttachmentServices.h"
#include "server/WebServices.h"
#include "util/DispatchQueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>

namespace {

constexpr double kMemoryGoalMb = 2;
constexpr qint64 kAttachmentBytes = 10485760;

// The child: the fake player service, whose upload answer names the SHA-256
// and size of the file part it received.
int serve()
{
    fake::TenantServer server;
    if (!server.start())
        return 1;
    fake::PlayerService player(server);
    std::cout << server.port() << std::endl;
    std::string line;
    std::getline(std::cin, line); // until the parent closes our input
    return 0;
}

QVariantMap uploadOnce(const QString &path)
{
    QVariantMap answer;
    bool done = false;
    auto service = UploadAttachmentServices::create([&](bool failed, const QVariant &result, const QString &) {
        answer = failed ? QVariantMap{{"failed", true}} : result.toMap();
        done = true;
    });
    service->manageAttachmentSyncingWithServer({QVariantMap{{"attachmentType", 1}, {"attachmentURL", path}, {"responseFunction", "f"}}});
    service.reset();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return answer;
}

QString writeAttachment(const QString &path, qint64 size, QCryptographicHash *hash)
{
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    QRandomGenerator random(17);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        out.write(chunk.constData(), n);
        if (hash)
            hash->addData(QByteArrayView(chunk.constData(), n));
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve();
    }
    QTemporaryDir home;
    bench::isolateHome(home);
    QCoreApplication app(argc, argv);
    useLinkedLibraries();
    bench::quietMessages();
    startCore();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!child.waitForReadyRead(10000)) {
        std::printf("the fake player service did not start\n");
        return 1;
    }
    const QString domain = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(child.readLine().trimmed()));
    WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{
        {"object", QVariantMap{{"tenantPrimaryDomain", domain}, {"tenatName", "Demo"}, {"appId", "A1"},
                               {"zenthoBucketData", "{\"bucket\":\"store1\"}"}, {"zenthoDomain", domain},
                               {"zenthoPass", "pass"}, {"zenthoRealm", "realm"}}}});

    QCryptographicHash hash(QCryptographicHash::Sha256);
    uploadOnce(writeAttachment(home.filePath(QStringLiteral("warm.png")), 4096, nullptr)); // warm connection and threads
    const QString large = writeAttachment(home.filePath(QStringLiteral("large.mp4")), kAttachmentBytes, &hash);

    const double rssBefore = bench::statusMegabytes("VmRSS:");
    double peak = rssBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, bench::statusMegabytes("VmRSS:")); });
    sampler.start(5);
    QElapsedTimer timer;
    timer.start();
    const QVariantMap answer = uploadOnce(large);
    const qint64 elapsed = timer.elapsed();
    sampler.stop();
    peak = std::max(peak, bench::statusMegabytes("VmRSS:"));
    const bool same = answer.value("sha256").toString() == QString::fromLatin1(hash.result().toHex()) &&
                      answer.value("size").toLongLong() == kAttachmentBytes;
    child.closeWriteChannel();
    child.waitForFinished(5000);
    DispatchQueue::waitUntilAllIdle();

    std::printf("10 MB attachment upload: %lld ms; resident memory %.1f MB before, peak %.1f MB (+%.2f MB)\n", (long long)elapsed,
                rssBefore, peak, peak - rssBefore);
    std::printf("the player service received %lld bytes, SHA-256 %s; the local copy %s\n", answer.value("size").toLongLong(),
                same ? "equal to the file's" : "DIFFERENT from the file's", QFile::exists(large) ? "stayed (WRONG)" : "was removed");
    std::printf("10 MB attachment memory growth / 2 MB: ratio = %.2f (goal <= 1)\n", std::max(0.0, peak - rssBefore) / kMemoryGoalMb);
    return same ? 0 : 1;
}
