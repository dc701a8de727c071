// The picture chooser and the profile picture upload:
// - a chosen 24-megapixel JPEG: how long its decode takes (off the main
//   thread) and the main thread's longest block meanwhile (goal: < 50 ms);
// - a 20 MB upload through the shared JSON session to a fake server in a
//   child process: the client's memory growth (goal: < 2 MB) and the
//   SHA-256 of the bytes the server received.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakeMediaDevices.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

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

#include <cstdio>
#include <iostream>

namespace {

constexpr double kBlockGoalMs = 50;
constexpr double kMemoryGoalMb = 2;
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
    std::printf("chosen picture main-thread block / 50 ms: ratio = %.2f (goal <= 1)\n", double(block) / kBlockGoalMs);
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
    const double rssBefore = bench::statusMegabytes("VmRSS:");
    double peak = rssBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, bench::statusMegabytes("VmRSS:")); });
    sampler.start(5);
    QElapsedTimer timer;
    timer.start();
    const QVariantMap answer = uploadOnce(url, large);
    const qint64 elapsed = timer.elapsed();
    sampler.stop();
    peak = std::max(peak, bench::statusMegabytes("VmRSS:"));
    const bool same = answer.value("sha256").toString() == QString::fromLatin1(hash.result().toHex())
        && answer.value("bytes").toLongLong() == kUploadBytes;
    child.closeWriteChannel();
    child.waitForFinished(5000);

    std::printf("20 MB upload: %lld ms; resident memory %.1f MB before, peak %.1f MB (+%.2f MB)\n", (long long)elapsed,
                rssBefore, peak, peak - rssBefore);
    std::printf("the server received %lld bytes, SHA-256 %s\n", answer.value("bytes").toLongLong(),
                same ? "equal to the file's" : "DIFFERENT from the file's");
    std::printf("20 MB upload memory growth / 2 MB: ratio = %.2f (goal <= 1)\n", std::max(0.0, peak - rssBefore) / kMemoryGoalMb);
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
