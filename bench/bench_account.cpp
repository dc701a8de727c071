// The picture chooser and the profile picture upload:
// - a chosen 24-megapixel JPEG: how long its decode takes (off the main
//   thread) and the main thread's longest block meanwhile (goal: < 50 ms);
// - a 20 MB upload through the shared JSON session to a fake server in a
//   child process: the client's memory growth beside a plain Qt client's
//   (QNetworkAccessManager, QHttpMultiPart streamed from the file) posting
//   the same file to the same server, alternately, and the SHA-256 of the
//   bytes the server received.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakeMediaDevices.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"
#include "PlainUpload.h"

#include "account/BrowseMedia_VC.h"
#include "app/AppDelegate.h"
#include "server/URLSessionManager.h"
#include "util/DispatchQueue.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <iostream>

namespace {

constexpr double kBlockGoalMs = 50;
// A rise below this is within the sampling noise of either side.
constexpr double kGrowthFloorMb = 1;
constexpr int kRounds = 5;
constexpr qint64 kUploadBytes = 20 * 1024 * 1024;

// A 6000 by 4000 photo-like JPEG: gradients under noise, so it compresses
// as a photo does.
void writeLargeJpeg(const QString &path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 160, 60));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24u)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    image.save(path, "JPEG", 90);
}

void decodeBenchmark(const QString &folder)
{
    const QString path = folder + QStringLiteral("/photo.jpg");
    writeLargeJpeg(path);

    QWidget main;
    main.resize(900, 700);
    main.show();
    AppDelegate::sharedDelegate()->setMainWindow(&main);
    fake::FilePanel panel;

    // The main thread's longest gap between two 1 ms ticks.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });

    BrowseMedia_VC *chooser = BrowseMedia_VC::sharedInstance();
    chooser->openFinderToChooseFile(QStringLiteral("image"));
    clock.start();
    ticker.start();
    QElapsedTimer decode;
    decode.start();
    panel.answer(path);
    while (!(chooser->previewCrop() && chooser->previewCrop()->isVisible()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 shown = decode.elapsed();
    QCoreApplication::processEvents();
    ticker.stop();
    const qint64 block = std::max(longest, clock.elapsed() - last);

    std::printf("24-megapixel JPEG chosen: crop window shown after %lld ms (decoded on a worker)\n", (long long)shown);
    std::printf("main thread's longest block meanwhile: %lld ms\n", (long long)block);
    // How long the window stops answering is what a user feels; it has a
    // fixed budget, not a reference.
    std::printf("chosen picture main-thread block: budget = %lld ms (goal <= %g ms)\n", (long long)block, kBlockGoalMs);
    BrowseMedia_VC::releaseSharedInstance();
    DispatchQueue::waitUntilAllIdle();
    AppDelegate::sharedDelegate()->setMainWindow(nullptr);
}

// The child: a fake server that answers every upload with the SHA-256 and
// size of its file part.
int serve()
{
    fake::TenantServer server;
    if (!server.start())
        return 1;
    server.on(QStringLiteral("POST"), QStringLiteral("/upload/uploadprofileimage.htm"), [](const fake::Request &request) {
        QByteArray content;
        for (const fake::FilePart &part : request.files) {
            if (!part.filename.isEmpty())
                content = part.content;
        }
        return fake::Response::json(QVariantMap{{"code", 200},
                                                {"bytes", content.size()},
                                                {"sha256", QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()}});
    });
    std::cout << server.port() << std::endl;
    std::string line;
    std::getline(std::cin, line); // until the parent closes our input
    return 0;
}

QVariantMap uploadOnce(const QString &url, const QString &path)
{
    QVariantMap answer;
    bool done = false;
    URLRequest request{QUrl(url)};
    request.method = "POST";
    JSONSession session;
    session.uploadTask(request, JSONSession::FilePart{path, "ProfileImage_Upload.png", "ProfileImage_Upload.png", QString()},
                       [&](const SessionTaskResult &result) {
                           answer = result.responseObject.toMap();
                           done = true;
                       });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return answer;
}

void uploadBenchmark(const QString &folder, const QString &program)
{
    QProcess child;
    child.start(program, {QStringLiteral("--serve")});
    if (!child.waitForReadyRead(10000)) {
        std::printf("the fake server did not start\n");
        return;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/upload/uploadprofileimage.htm?userName=ann&tenant=demo")
                            .arg(QString::fromLatin1(child.readLine().trimmed()));

    const QString small = folder + QStringLiteral("/small.png");
    const QString large = folder + QStringLiteral("/large.png");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile out(small);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(1024, 'x'));
        QFile big(large);
        big.open(QIODevice::WriteOnly);
        QRandomGenerator random(11);
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kUploadBytes; written += chunk.size()) {
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            big.write(chunk);
            hash.addData(chunk);
        }
    }
    uploadOnce(url, small); // the network thread and its connection are warm
    QNetworkAccessManager manager;
    bench::plainUpload(manager, QUrl(url), small, "file", "small.png"); // and the plain client's
    const QString expected = QString::fromLatin1(hash.result().toHex());
    std::vector<double> grown, plainGrown, times;
    bool same = true;
    for (int round = 0; round < kRounds; ++round) {
        QVariantMap answer;
        QElapsedTimer timer;
        timer.start();
        grown.push_back(bench::residentRiseDuring([&] { answer = uploadOnce(url, large); }));
        times.push_back(timer.nsecsElapsed() / 1e6);
        same = same && answer.value("sha256").toString() == expected && answer.value("bytes").toLongLong() == kUploadBytes;
        plainGrown.push_back(bench::residentRiseDuring([&] { answer = bench::plainUpload(manager, QUrl(url), large, "file", "large.png"); }));
        same = same && answer.value("sha256").toString() == expected && answer.value("bytes").toLongLong() == kUploadBytes;
    }
    child.closeWriteChannel();
    child.waitForFinished(5000);

    // The largest rise of the rounds: memory a round freed may serve the next.
    const double growth = *std::max_element(grown.begin(), grown.end());
    const double plainGrowth = *std::max_element(plainGrown.begin(), plainGrown.end());
    std::printf("20 MB upload: %.0f ms; resident memory +%.2f MB, plain Qt client +%.2f MB (largest rises of %d alternating rounds; time a median)\n",
                bench::median(times), growth, plainGrowth, kRounds);
    std::printf("the server received every upload's %lld bytes with the file's SHA-256: %s\n", kUploadBytes, same ? "yes" : "NO");
    std::printf("20 MB upload memory growth, of a plain Qt client (floor %g MB): ratio = %.2f (goal <= 1.50)\n", kGrowthFloorMb,
                growth / std::max(kGrowthFloorMb, plainGrowth));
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
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    useLinkedLibraries();
    bench::quietMessages();
    startCore();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode.isEmpty() || mode == QLatin1String("decode"))
        decodeBenchmark(home.path());
    if (mode.isEmpty() || mode == QLatin1String("upload"))
        uploadBenchmark(home.path(), QCoreApplication::applicationFilePath());
    return 0;
}
