// A 10 MB reader attachment uploaded by the attachment service to the
// player service's bucket, served by a child process: the client's memory
// growth while it streams beside a plain Qt client's (QNetworkAccessManager,
// QHttpMultiPart streamed from the file) posting the same file to the same
// address, alternately, and the SHA-256 of the bytes the service received.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakePlayerService.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"
#include "PlainUpload.h"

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

#include <algorithm>
#include <cstdio>
#include <vector>
#include <iostream>

namespace {

// A rise below this is within the sampling noise of either side.
constexpr double kGrowthFloorMb = 1;
constexpr int kRounds = 5;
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
    // The plain client posts where the service does, and keeps its file.
    QUrl address(domain + fake::PlayerService::uploadPath());
    address.setQuery(QStringLiteral("bucket=store1"));
    QNetworkAccessManager manager;
    bench::plainUpload(manager, address, writeAttachment(home.filePath(QStringLiteral("warm.png")), 4096, nullptr), "file", "warm.png");
    const QString plainFile = writeAttachment(home.filePath(QStringLiteral("plain.mp4")), kAttachmentBytes, &hash);
    const QString expected = QString::fromLatin1(hash.result().toHex());

    std::vector<double> grown, plainGrown, times;
    bool same = true;
    bool removed = true;
    const QString large = home.filePath(QStringLiteral("large.mp4"));
    for (int round = 0; round < kRounds; ++round) {
        writeAttachment(large, kAttachmentBytes, nullptr); // the service removes it once sent
        QVariantMap answer;
        QElapsedTimer timer;
        timer.start();
        grown.push_back(bench::residentRiseDuring([&] { answer = uploadOnce(large); }));
        times.push_back(timer.nsecsElapsed() / 1e6);
        same = same && answer.value("sha256").toString() == expected && answer.value("size").toLongLong() == kAttachmentBytes;
        removed = removed && !QFile::exists(large);
        plainGrown.push_back(bench::residentRiseDuring([&] { answer = bench::plainUpload(manager, address, plainFile, "file", "plain.mp4"); }));
        same = same && answer.value("sha256").toString() == expected && answer.value("size").toLongLong() == kAttachmentBytes;
    }
    child.closeWriteChannel();
    child.waitForFinished(5000);
    DispatchQueue::waitUntilAllIdle();

    // The largest rise of the rounds: memory a round freed may serve the next.
    const double growth = *std::max_element(grown.begin(), grown.end());
    const double plainGrowth = *std::max_element(plainGrown.begin(), plainGrown.end());
    std::printf("10 MB attachment upload: %.0f ms; resident memory +%.2f MB, plain Qt client +%.2f MB (largest rises of %d alternating rounds; time a median)\n",
                bench::median(times), growth, plainGrowth, kRounds);
    std::printf("the player service received every upload's %lld bytes with the file's SHA-256: %s; the local copy %s\n",
                kAttachmentBytes, same ? "yes" : "NO", removed ? "was removed" : "stayed (WRONG)");
    std::printf("10 MB attachment memory growth, of a plain Qt client (floor %g MB): ratio = %.2f (goal <= 1.50)\n", kGrowthFloorMb,
                growth / std::max(kGrowthFloorMb, plainGrowth));
    return same ? 0 : 1;
}
