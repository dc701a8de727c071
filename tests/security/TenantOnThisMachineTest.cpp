// A tenant's configuration answer names its server and its player domain;
// those origins may be on this machine only for a school whose
// configuration endpoint (the installation's or the user's setting) is on
// this machine too. A tenant elsewhere that names a local port opens no
// local service to any file it names, directly or behind a content host's
// redirect; the demo school's players on loopback are still served.
#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "LocalListener.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "addons/PackageDownload.h"
#include "downloads/ProductDownloadOperation.h"
#include "net/CurlAccessManager.h"
#include "recordings/FileSyncManager.h"
#include "recordings/Operation.h"
#include "themes/ReaderThemesDownloadServices.h"
#include "util/OperationQueue.h"

#include <QTemporaryDir>

#include <functional>
#include <future>
#include <memory>
#include <optional>

using namespace servertest;
using securitytest::ByteCounter;

namespace tenantonthismachinetest {

const QByteArray kServedFile = "a file of the tenant's own";

// A recording download's end, as the sync hears it.
class RecordingEnd : public recordings::OperationDelegate
{
public:
    std::atomic<int> calls{0};
    std::atomic<bool> status{false};
    void completionCallbackForOperation(const recordings::OperationResponse &, bool ok) override
    {
        status = ok;
        ++calls;
    }
};

QByteArray localAnswer()
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kServedFile.size()) + "\r\nConnection: close\r\n\r\n" + kServedFile;
}

} // namespace tenantonthismachinetest

using namespace tenantonthismachinetest;

class TenantOnThisMachineTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // Stands for a content host elsewhere, allowed on this machine as such.
    fake::TenantServer content;
    // A player service on loopback, as the demo school runs one.
    fake::TenantServer players;
    QTemporaryDir folder;
    OperationQueue packageQueue{QStringLiteral("test.packages"), 2};
    QString recordingFolder;
    int serial = 0;

    // The tenant's configuration with `object`'s members changed, taken as
    // the configuration service takes an answer.
    static void applyConfiguration(const QVariantMap &changes, const fake::Tenant &tenant)
    {
        QVariantMap object = tenant.configurationObject();
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            object.insert(it.key(), it.value());
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{{QStringLiteral("object"), object}});
    }

    static QVariantMap naming(const QString &what, const QString &address)
    {
        if (what == QLatin1String("server"))
            return {{QStringLiteral("tenantPrimaryDomain"), address}};
        return {{QStringLiteral("zenthoBucketData"), QStringLiteral("{}")},
                {QStringLiteral("zenthoDomain"), address},
                {QStringLiteral("zenthoPass"), QStringLiteral("pass")},
                {QStringLiteral("zenthoRealm"), QStringLiteral("realm")}};
    }

    // Fetches `url` as the client fetches a file of `kind`, and waits for
    // its end: whether it arrived whole. A theme's end goes on to the
    // theme's installation, so only its end is waited for (nullopt).
    std::optional<bool> fetchAs(const QString &kind, const QUrl &url)
    {
        const QString name = QStringLiteral("f%1").arg(++serial);
        if (kind == QLatin1String("picture")) {
            // As the thumbnail workers ask, from a thread of their own.
            auto pending = std::async(std::launch::async, [url] {
                URLRequest request = ServiceRequest::makeRequest(url);
                ServiceRequest::setServerNamedFile(request.request);
                const ServiceResponseInfo info = ServiceRequest::send(request);
                return !info.error && ServiceRequest::httpStatus(info) == 200 && info.data.value_or(QByteArray()) == kServedFile;
            });
            if (!QTest::qWaitFor([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000))
                return false;
            return pending.get();
        }
        if (kind == QLatin1String("player")) {
            auto end = std::make_shared<std::optional<bool>>();
            const QString target = folder.filePath(name + QStringLiteral(".zip"));
            PackageDownload::start(url, target, {}, [end, target](const PackageDownload::Result &result) {
                QFile file(target);
                *end = result.ok && file.open(QIODevice::ReadOnly) && file.readAll() == kServedFile;
            });
            (void)QTest::qWaitFor([end] { return end->has_value(); }, 60000);
            return end->value_or(false);
        }
        if (kind == QLatin1String("package")) {
            auto end = std::make_shared<std::optional<bool>>();
            auto operation = std::make_shared<ProductDownloadOperation>(url, name, folder.filePath(name + QStringLiteral(".zip")), false);
            operation->setCompletionBlockWithSuccess(
                [end](ProductDownloadOperation &op, const ProductDownloadOperation::Response &) { *end = op.hasWholeFile(); },
                [end](ProductDownloadOperation &, const ProductDownloadOperation::Error &) { *end = false; });
            packageQueue.addOperation(operation);
            (void)QTest::qWaitFor([end] { return end->has_value(); }, 60000);
            return end->value_or(false);
        }
        if (kind == QLatin1String("recording")) {
            auto ended = std::make_shared<RecordingEnd>();
            auto operation = std::make_shared<recordings::Operation>();
            operation->userID = QStringLiteral("ann");
            operation->productID = QStringLiteral("P1");
            operation->objectID = name;
            operation->category = recordings::Operation::Download;
            operation->fileDownloadPath = url.toString();
            operation->fileLocalPath = recordingFolder + u'/' + name + QStringLiteral(".wav");
            operation->delegate = ended;
            recordings::FileSyncManager::sharedInstance()->addSyncOperation(operation);
            if (!QTest::qWaitFor([ended] { return ended->calls.load() > 0; }, 60000))
                return false;
            QFile file(operation->fileLocalPath);
            return ended->status.load() && file.open(QIODevice::ReadOnly) && file.readAll() == kServedFile;
        }
        auto *themes = ReaderThemesDownloadServices::sharedInstance();
        themes->requestForReaderDownloading(url.toString(QUrl::RemoveQuery), name);
        (void)QTest::qWaitFor([themes] { return themes->totalDownloadReaderThemesCounter() == 0; }, 60000);
        drain();
        return std::nullopt;
    }

    static void kindRows(const std::function<void(const char *)> &add)
    {
        for (const char *kind : {"picture", "package", "theme", "recording", "player"})
            add(kind);
    }

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        QVERIFY(content.start());
        QVERIFY(players.start());
        QVERIFY(folder.isValid());
        players.on(QStringLiteral("GET"), QStringLiteral("^/files/.*"), fake::Response::file(kServedFile));
        f.server.on(QStringLiteral("GET"), QStringLiteral("^/moved/.*"),
                    fake::Response::redirect(players.url(QStringLiteral("/files/moved")).toString(), 302));
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        recordingFolder = store()->setDirectoryPathForUserDataForProduct(QStringLiteral("P1"));
        QVERIFY(!recordingFolder.isEmpty());
    }

    void cleanup()
    {
        CurlAccessManager::setOriginsAllowedOnThisMachine({});
        applyConfiguration({}, *f.tenant);
        content.removeRoutes();
        content.clearRequests();
        players.clearRequests();
        f.server.clearRequests();
    }

    void localAddressOfATenantElsewhere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named"); // what the configuration names on this machine
        QTest::addColumn<bool>("redirected"); // handed by a content host's redirect
        kindRows([](const char *kind) {
            for (const char *named : {"player domain", "server"}) {
                QTest::addRow("%s, %s", kind, named) << QString::fromLatin1(kind) << QString::fromLatin1(named) << false;
                QTest::addRow("%s, %s, behind a redirect", kind, named) << QString::fromLatin1(kind) << QString::fromLatin1(named) << true;
            }
        });
    }
    // The configuration endpoint stands for one elsewhere; its answer names
    // a port of this machine as the player domain or the server: not a
    // connection reaches it, and the log says why once, as the
    // configuration is taken.
    void localAddressOfATenantElsewhere()
    {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        QFETCH(bool, redirected);
        fake::AlertPresenter alerts;
        ByteCounter local(localAnswer());
        QVERIFY(local.listening());
        CurlAccessManager::setOriginsAllowedOnThisMachine({f.server.url(), content.url()});
        const QString address = QStringLiteral("127.0.0.1:%1").arg(local.port());
        LogCapture log;
        applyConfiguration(naming(named, address), *f.tenant);
        const QString field = named == QLatin1String("server") ? QStringLiteral("tenantPrimaryDomain") : QStringLiteral("zenthoDomain");
        QCOMPARE(log.countContaining(QStringLiteral("\"%1\" names http://%2").arg(field, address)), 1);
        QCOMPARE(log.countContaining(QStringLiteral("TAVRIX_CONFIG_ENDPOINT")), 1);

        const QUrl target(QStringLiteral("http://%1/files/asked.bin?all=1").arg(address));
        QUrl url = target;
        if (redirected) {
            content.on(QStringLiteral("GET"), QStringLiteral("/hop/local.bin"), fake::Response::redirect(target.toString(), 302));
            url = content.url(QStringLiteral("/hop/local.bin"));
        }
        const std::optional<bool> arrived = fetchAs(kind, url);
        QVERIFY(arrived != std::optional<bool>(true));
        QCOMPARE(local.connections, 0);
        QCOMPARE(local.bytes, qint64(0));
        if (redirected)
            QCOMPARE(content.requestCount(QStringLiteral("/hop/local.bin")), 1);
    }

    void theSchoolOnThisMachineServesItsFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("redirected"); // the server sends the file on to the player domain
        kindRows([](const char *kind) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, behind the server's redirect", kind) << QString::fromLatin1(kind) << true;
        });
    }
    // Endpoint, server and player service all on loopback, none standing
    // for a host elsewhere (the demo school): the files come, and the log
    // has nothing to say.
    void theSchoolOnThisMachineServesItsFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, redirected);
        fake::AlertPresenter alerts;
        LogCapture log;
        applyConfiguration(naming(QStringLiteral("player domain"), players.baseUrl()), *f.tenant);
        QCOMPARE(log.countContaining(QStringLiteral("an address of this machine")), 0);

        const QUrl url = redirected ? f.server.url(QStringLiteral("/moved/file.bin")) : players.url(QStringLiteral("/files/moved"));
        const std::optional<bool> arrived = fetchAs(kind, url);
        QVERIFY(arrived != std::optional<bool>(false));
        QCOMPARE(players.requestCount(QStringLiteral("/files/moved")), 1);
        if (redirected)
            QCOMPARE(f.server.requestCount(QStringLiteral("/moved/file.bin")), 1);
    }
};

TAVRIX_TEST(TenantOnThisMachineTest)
#include "TenantOnThisMachineTest.moc"
