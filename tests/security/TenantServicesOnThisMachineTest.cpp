// The services, uploads and pages the client builds from a tenant's server
// and player domain follow the same rule of this machine's addresses as the
// files a server names: a tenant whose configuration endpoint is elsewhere
// and names a local port (by address or by a name that resolves here)
// reaches nothing there, not a connection, with its token or credentials
// or otherwise; the demo school's arrangement (endpoint, server and player
// service all on this machine) still reaches its server. The configuration
// names only an origin: the path of every request stays the client's.
#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeWorkspace.h"
#include "LocalListener.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "account/ProfileImageServices.h"
#include "addons/ZenthoPlayerService.h"
#include "app/Utility.h"
#include "net/CurlAccessManager.h"
#include "readerdata/AnnotationSyncServices.h"
#include "readerdata/UploadAttachmentServices.h"
#include "server/ReaderConfigurationServices.h"
#include "server/TokenServices.h"
#include "signin/ForgetPasswordServices.h"
#include "signin/UserLogin.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <optional>

using namespace servertest;
using securitytest::ByteCounter;

namespace {

QByteArray jsonAnswerOfALocalService()
{
    const QByteArray body = "{\"object\":{}}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

struct ServiceRow
{
    const char *service;
    const char *named; // "server" or "player domain": what the request is built on
    bool page;         // handed to the browser rather than sent
};

const ServiceRow kServiceRows[] = {
    {"token validation", "server", false},
    {"sign-in", "server", false},
    {"password reset", "server", false},
    {"reader configuration", "server", false},
    {"profile picture upload", "server", false},
    {"sign-in page", "server", true},
    {"player release", "player domain", false},
    {"player refresh", "player domain", false},
    {"attachment upload", "player domain", false},
};

// A loopback address the machine's host name resolves to (without a name
// server: the hosts file or the resolver's own), or null.
QHostAddress hostNameLoopback()
{
    const QList<QHostAddress> addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return QHostAddress();
}

template <typename Work>
std::future<std::optional<bool>> onWorker(Work work)
{
    return std::async(std::launch::async, [work] { return work(); });
}

std::future<std::optional<bool>> ready(std::optional<bool> outcome = std::nullopt)
{
    std::promise<std::optional<bool>> promise;
    promise.set_value(outcome);
    return promise.get_future();
}

} // namespace

class TenantServicesOnThisMachineTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    QTemporaryDir folder;
    int serial = 0;

    static QVariantMap namingHere(const QString &what, const QString &address)
    {
        if (what == QLatin1String("server"))
            return {{QStringLiteral("tenantPrimaryDomain"), address}};
        return {{QStringLiteral("zenthoBucketData"), QStringLiteral("{\"bucket\":\"b.example\"}")},
                {QStringLiteral("zenthoDomain"), address},
                {QStringLiteral("zenthoPass"), QStringLiteral("pass")},
                {QStringLiteral("zenthoRealm"), QStringLiteral("realm")}};
    }

    static void takeConfiguration(const QVariantMap &changes, const fake::Tenant &tenant)
    {
        QVariantMap object = tenant.configurationObject();
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            object.insert(it.key(), it.value());
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{{QStringLiteral("object"), object}});
    }

    QString fileToSend()
    {
        const QString path = folder.filePath(QStringLiteral("sent%1.png").arg(++serial));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(fake::Tenant::pngImage());
        return path;
    }

    // Calls `service` as the client does. The future holds what it reported
    // (nullopt: it reports nothing); `sentFile` is a file the call removes
    // once it has ended, else empty.
    std::future<std::optional<bool>> call(const QString &service, QString *sentFile)
    {
        if (service == QLatin1String("token validation")) {
            return onWorker([] {
                bool valid = true;
                TokenServices::validateTokenWithBlock([&valid](bool ok, quint64) { valid = ok; });
                return std::optional<bool>(valid);
            });
        }
        if (service == QLatin1String("sign-in")) {
            return onWorker([] {
                bool signedIn = true;
                TokenServices::getTokenForUsername(QStringLiteral("ann"), QStringLiteral("p@ss word+1&x=y"), TokenServices::SignIn,
                                                   [&signedIn](bool ok, bool, qint64) { signedIn = ok; });
                return std::optional<bool>(signedIn);
            });
        }
        if (service == QLatin1String("password reset")) {
            return onWorker([] {
                // Its verdict is an alert.
                ForgetPasswordServices::getPasswordForUsername(QStringLiteral("ann"));
                return std::optional<bool>();
            });
        }
        if (service == QLatin1String("reader configuration")) {
            ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
            return ready();
        }
        if (service == QLatin1String("profile picture upload")) {
            *sentFile = fileToSend();
            return onWorker([path = *sentFile] {
                ProfileImageServices().uploadProfileImage(path);
                return std::optional<bool>();
            });
        }
        if (service == QLatin1String("sign-in page")) {
            auto opened = std::make_shared<std::promise<std::optional<bool>>>();
            Utility::openSafariControllerWithURL(UserLogin::webSignInPageURL(),
                                                 [opened](Workspace::Outcome outcome) { opened->set_value(bool(outcome)); });
            return opened->get_future();
        }
        if (service == QLatin1String("player release")) {
            auto ended = std::make_shared<std::promise<std::optional<bool>>>();
            ZenthoPlayerService::create()->getZenthoPlayerWithCompletionBlock([ended](bool ok) { ended->set_value(ok); });
            return ended->get_future();
        }
        if (service == QLatin1String("player refresh")) {
            AnnotationSyncServices::sharedInstance()->refreshZenthoDatabase();
            return ready();
        }
        // The attachment upload.
        *sentFile = fileToSend();
        auto ended = std::make_shared<std::promise<std::optional<bool>>>();
        auto upload = UploadAttachmentServices::create(
            [ended](bool failed, const QVariant &, const QString &) { ended->set_value(!failed); });
        upload->uploadAttachment({{QStringLiteral("attachmentType"), UploadAttachmentServices::kPlayerBucketUpload},
                                  {QStringLiteral("attachmentURL"), *sentFile}});
        return ended->get_future();
    }

    static void serviceRows(bool withName)
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("byName"); // a name that resolves here, else 127.0.0.1
        for (const ServiceRow &row : kServiceRows) {
            QTest::addRow("%s, by address", row.service) << QString::fromLatin1(row.service) << QString::fromLatin1(row.named) << row.page
                                                          << false;
            if (withName)
                QTest::addRow("%s, by the host name", row.service)
                    << QString::fromLatin1(row.service) << QString::fromLatin1(row.named) << row.page << true;
        }
    }

    // The local service's address as the configuration names it, and where
    // it listens.
    static bool localPlace(bool byName, QString *host, QHostAddress *listen)
    {
        if (!byName) {
            *host = QStringLiteral("127.0.0.1");
            *listen = QHostAddress(QHostAddress::LocalHost);
            return true;
        }
        *listen = hostNameLoopback();
        *host = QHostInfo::localHostName();
        return !listen->isNull();
    }

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        QVERIFY(folder.isValid());
        f.storeValidToken();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
    }

    void cleanup()
    {
        drain();
        CurlAccessManager::setOriginsAllowedOnThisMachine({});
        takeConfiguration({}, *f.tenant);
    }

    void tenantElsewhereNamingThisMachine_data() { serviceRows(true); }
    // The configuration endpoint stands for one elsewhere; its answer names
    // a port of this machine: the request ends refused, and the log said
    // why as the configuration was taken.
    void tenantElsewhereNamingThisMachine()
    {
        QFETCH(QString, service);
        QFETCH(QString, named);
        QFETCH(bool, page);
        QFETCH(bool, byName);
        QString host;
        QHostAddress listen;
        if (!localPlace(byName, &host, &listen))
            QSKIP("The host name resolves to no loopback address here");
        fake::AlertPresenter alerts;
        FakeWorkspace workspace;
        ByteCounter local(jsonAnswerOfALocalService(), listen);
        QVERIFY(local.listening());
        CurlAccessManager::setOriginsAllowedOnThisMachine({f.server.url()});
        const QString address = QStringLiteral("%1:%2").arg(host).arg(local.port());
        LogCapture log;
        takeConfiguration(namingHere(named, address), *f.tenant);
        const QString field = named == QLatin1String("server") ? QStringLiteral("tenantPrimaryDomain") : QStringLiteral("zenthoDomain");
        QCOMPARE(log.countContaining(QStringLiteral("\"%1\" names http://%2").arg(field, address)), 1);

        QString sentFile;
        std::future<std::optional<bool>> pending = call(service, &sentFile);
        SETTLE(pending);
        const std::optional<bool> outcome = pending.get();
        drain();
        if (!sentFile.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sentFile), 60000);
        if (outcome.has_value())
            QVERIFY(!*outcome);
        QCOMPARE(local.connections, 0);
        QCOMPARE(local.bytes, qint64(0));
        if (page) {
            QVERIFY(workspace.openedURLs().isEmpty());
            QCOMPARE(log.countContaining(QStringLiteral("Refused to open http://%1/login.htm").arg(address)), 1);
        }
    }

    void theSchoolOnThisMachineReachesItsServer_data() { serviceRows(true); }
    // Endpoint, server and player service on this machine, none standing
    // for a host elsewhere: each request arrives, and the log has nothing
    // to say.
    void theSchoolOnThisMachineReachesItsServer()
    {
        QFETCH(QString, service);
        QFETCH(QString, named);
        QFETCH(bool, page);
        QFETCH(bool, byName);
        QString host;
        QHostAddress listen;
        if (!localPlace(byName, &host, &listen))
            QSKIP("The host name resolves to no loopback address here");
        fake::AlertPresenter alerts;
        FakeWorkspace workspace;
        ByteCounter local(jsonAnswerOfALocalService(), listen);
        QVERIFY(local.listening());
        const QString address = QStringLiteral("%1:%2").arg(host).arg(local.port());
        LogCapture log;
        takeConfiguration(namingHere(named, address), *f.tenant);
        QCOMPARE(log.countContaining(QStringLiteral("an address of this machine")), 0);

        QString sentFile;
        std::future<std::optional<bool>> pending = call(service, &sentFile);
        SETTLE(pending);
        drain();
        if (page) {
            const QList<QUrl> opened = workspace.openedURLs();
            QCOMPARE(opened.size(), 1);
            QCOMPARE(opened.first().authority(), address);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(local.connections > 0, 60000);
        }
        QCOMPARE(log.countContaining(QStringLiteral("an address of this machine")), 0);
    }

    void theConfigurationNamesNoPath_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::newRow("server") << QStringLiteral("server") << QStringLiteral("token validation")
                                << QByteArray("GET /services/secure/authenticate/validateToken.json?token=");
        QTest::newRow("player domain") << QStringLiteral("player domain") << QStringLiteral("player release")
                                       << QByteArray("GET /api/Releases/current HTTP/1.1");
    }
    // A server named with a path, a query and a fragment: the school on
    // this machine is still reached, at the service's own path, and the
    // log says what was dropped.
    void theConfigurationNamesNoPath()
    {
        QFETCH(QString, named);
        QFETCH(QString, service);
        QFETCH(QByteArray, requestLine);
        fake::AlertPresenter alerts;
        ByteCounter local(jsonAnswerOfALocalService());
        QVERIFY(local.listening());
        LogCapture log;
        takeConfiguration(namingHere(named, QStringLiteral("127.0.0.1:%1/admin/delete?all=1#").arg(local.port())), *f.tenant);
        const QString field = named == QLatin1String("server") ? QStringLiteral("tenantPrimaryDomain") : QStringLiteral("zenthoDomain");
        QCOMPARE(log.countContaining(QStringLiteral("\"%1\" holds more than a scheme, a host and a port; only http://127.0.0.1:%2 is used")
                                         .arg(field)
                                         .arg(local.port())),
                 1);

        QString sentFile;
        std::future<std::optional<bool>> pending = call(service, &sentFile);
        SETTLE(pending);
        drain();
        QTRY_VERIFY_WITH_TIMEOUT(local.received.contains("\r\n\r\n"), 60000);
        QVERIFY2(local.received.startsWith(requestLine), local.received.left(200).constData());
        QVERIFY(!local.received.contains("admin"));
    }

    void everyFormOfThisMachineIsNamedInTheLog_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv4, elsewhere in the loopback range") << QStringLiteral("127.8.9.10");
        QTest::newRow("IPv4, short form") << QStringLiteral("127.1");
        QTest::newRow("IPv4, one decimal number") << QStringLiteral("2130706433");
        QTest::newRow("any-address") << QStringLiteral("0.0.0.0");
        QTest::newRow("IPv6") << QStringLiteral("[::1]");
        QTest::newRow("IPv6, mapped IPv4") << QStringLiteral("[::ffff:127.0.0.1]");
        QTest::newRow("localhost") << QStringLiteral("localhost");
        QTest::newRow("localhost in capitals, final dot") << QStringLiteral("LOCALHOST.");
        QTest::newRow("a name under localhost") << QStringLiteral("school.localhost");
        QTest::newRow("the host name") << QHostInfo::localHostName();
        QTest::newRow("the host name, final dot") << QHostInfo::localHostName() + u'.';
        const QList<QHostAddress> own = QNetworkInterface::allAddresses();
        for (const QHostAddress &address : own) {
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) {
                QTest::newRow("an interface address") << address.toString();
                break;
            }
        }
    }
    // Each form, as the server and as the player domain, of a tenant whose
    // endpoint is elsewhere: one line each, naming the field and the
    // endpoint's setting; a token the address carries is not logged.
    void everyFormOfThisMachineIsNamedInTheLog()
    {
        QFETCH(QString, host);
        CurlAccessManager::setOriginsAllowedOnThisMachine({f.server.url()});
        LogCapture log;
        takeConfiguration(namingHere(QStringLiteral("server"), QStringLiteral("ann:secret-token@%1:8080").arg(host)), *f.tenant);
        takeConfiguration(namingHere(QStringLiteral("player domain"), QStringLiteral("%1:8081").arg(host)), *f.tenant);
        QCOMPARE(log.countContaining(QStringLiteral("\"tenantPrimaryDomain\" names http://")), 1);
        QCOMPARE(log.countContaining(QStringLiteral("\"zenthoDomain\" names http://")), 1);
        QCOMPARE(log.countContaining(QStringLiteral("(TAVRIX_CONFIG_ENDPOINT) is not on this machine")), 2);
        QCOMPARE(log.countContaining(QStringLiteral("secret-token")), 0);
    }

    // A host elsewhere is no word.
    void aHostElsewhereIsNotNamed()
    {
        CurlAccessManager::setOriginsAllowedOnThisMachine({f.server.url()});
        LogCapture log;
        takeConfiguration(namingHere(QStringLiteral("server"), QStringLiteral("school.example")), *f.tenant);
        takeConfiguration(namingHere(QStringLiteral("player domain"), QStringLiteral("localhost.school.example")), *f.tenant);
        QCOMPARE(log.countContaining(QStringLiteral("an address of this machine")), 0);
    }
};

TAVRIX_TEST(TenantServicesOnThisMachineTest)
#include "TenantServicesOnThisMachineTest.moc"
