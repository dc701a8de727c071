// Service requests never take their body to another origin: a redirect
// (301 to 308) of the token request or of the external-tool credentials
// save towards another host, port or scheme is refused before anything is
// sent there, and the caller sees a failure; a redirect on the same origin
// still works.
#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeExternalTools.h"
#include "TestMain.h"

#include "platform/CredentialStore.h"
#include "server/KRTServices.h"
#include "server/TokenServices.h"
#include "signin/UserLogin.h"

#include <QJsonObject>

#include <atomic>

using namespace servertest;

namespace {

const QString kAnnPassword = QStringLiteral("p@ss word+1&x=y");
const QString kTokenPath = QStringLiteral("/services/authenticate/getToken.json");
const QString kTool = QStringLiteral("tool-7");
const QString kToolPassword = QStringLiteral("t00l-Secret");
const QString kMovedPath = QStringLiteral("/moved/service.json");

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

struct TokenOutcome
{
    int calls = 0;
    bool success = false;
    qint64 code = 0;
};

TokenOutcome requestToken()
{
    TokenOutcome outcome;
    TokenServices::getTokenForUsername(QStringLiteral("ann"), kAnnPassword, TokenServices::SignIn,
                                       [&outcome](bool success, bool, qint64 code) {
                                           ++outcome.calls;
                                           outcome.success = success;
                                           outcome.code = code;
                                       });
    return outcome;
}

} // namespace

class ServiceRedirectTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // A second origin on another port. Were a redirect followed, it would
    // answer every request as a success.
    fake::TenantServer other;
    std::unique_ptr<fake::TenantExternalTools> tools;
    QString m_token;

    // Where a refused redirect points: the tenant's own server under
    // another host name, or another port.
    QUrl elsewhere(const QString &where) const
    {
        if (where == QLatin1String("host")) {
            QUrl url = f.server.url(kMovedPath);
            url.setHost(QStringLiteral("localhost"));
            return url;
        }
        if (where == QLatin1String("scheme")) {
            // The same host and port, under https.
            QUrl url = f.server.url(kMovedPath);
            url.setScheme(QStringLiteral("https"));
            return url;
        }
        return other.url(kMovedPath);
    }

    int arrivedElsewhere(const QString &where) const
    {
        return where == QLatin1String("port") ? other.requestCount() : f.server.requestCount(kMovedPath);
    }

    // The redirect's target is a live server: sent there directly, a
    // request arrives, so "nothing arrived" means nothing was sent. (The
    // https one is not: the status the caller sees shows the refusal.)
    void verifyReachable(const QString &where)
    {
        if (where == QLatin1String("scheme"))
            return;
        const int before = arrivedElsewhere(where);
        URLRequest probe(elsewhere(where));
        ServiceRequest::send(probe);
        QCOMPARE(arrivedElsewhere(where), before + 1);
    }

    void refusedRows()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("where");
        // 301 to 303 turn a POST into a GET without its body; 307 and 308
        // keep both: none is followed off the origin, https included.
        for (const int status : {301, 302, 303, 307, 308}) {
            for (const char *where : {"host", "port", "scheme"})
                QTest::addRow("%d to another %s", status, where) << status << QString::fromLatin1(where);
        }
    }

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        QVERIFY(other.start());
        other.on(QStringLiteral("*"), QStringLiteral("^/.*"),
                 fake::Response::json(QVariantMap{
                     {"object", QVariantMap{{"code", 200}, {"token", "taken"}, {"userdetail", QVariantMap{{"userName", "ann"}}}}},
                     {"externalToolValueServiceRes", QVariantMap{{"code", 200}}}}));
        m_token = f.storeValidToken();
        tools = std::make_unique<fake::TenantExternalTools>(*f.tenant, f.server);
    }

    void init()
    {
        f.tenant->clearFaults();
        tools->reset();
        tools->setTool(kTool, "KRTX", "Maths Lab");
        store()->setAppSetting(settingKey("ID_TOKEN"), m_token);
        store()->setIsUserLoggedIn(false);
        CredentialStore::removePassword();
        f.server.clearRequests();
        other.clearRequests();
        drain();
    }

    void cleanup()
    {
        drain();
        f.tenant->clearFaults();
        tools->clearFaults();
    }

    // ---- token request ----

    void tokenRequestRedirectedAway_data() { refusedRows(); }
    // The encrypted password and its key stay with the tenant.
    void tokenRequestRedirectedAway()
    {
        QFETCH(int, status);
        QFETCH(QString, where);
        fake::AlertPresenter alerts;
        f.tenant->setFault(fake::Tenant::Service::Token,
                           fake::Tenant::Fault::custom(fake::Response::redirect(elsewhere(where).toString(), status)));

        const TokenOutcome outcome = requestToken();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, qint64(status));
        QCOMPARE(f.server.requestCount(kTokenPath), 1);
        QCOMPARE(arrivedElsewhere(where), 0);
        QVERIFY(!f.keychain.contains(CredentialStore::key()));
        QVERIFY(store()->appSetting(settingKey("ID_TOKEN")).toString() != QLatin1String("taken"));
        verifyReachable(where);
    }

    void signInShowsTheRefusal_data() { refusedRows(); }
    // The whole sign-in ends with the error alert of the redirect's status.
    void signInShowsTheRefusal()
    {
        QFETCH(int, status);
        QFETCH(QString, where);
        fake::AlertPresenter alerts;
        alerts.setAutoAnswer(1000);
        f.tenant->setFault(fake::Tenant::Service::Token,
                           fake::Tenant::Fault::custom(fake::Response::redirect(elsewhere(where).toString(), status)));

        auto ended = std::make_shared<std::atomic<int>>(0);
        auto succeeded = std::make_shared<std::atomic<bool>>(true);
        UserLogin::loginWithUsername(QStringLiteral("ann"), kAnnPassword, TokenServices::SignIn, [ended, succeeded](bool ok) {
            *succeeded = ok;
            ++*ended;
        });
        QTRY_COMPARE_WITH_TIMEOUT(ended->load(), 1, 30000);
        drain();
        QVERIFY(!succeeded->load());
        QCOMPARE(arrivedElsewhere(where), 0);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.count(), 1, 10000);
        QCOMPARE(alerts.last().message, QStringLiteral("COD %1: ").arg(status) + text("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG"));
    }

    void tokenRequestRedirectedOnItsOrigin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("307, path only") << 307 << false;
        QTest::newRow("308, whole address") << 308 << true;
    }
    void tokenRequestRedirectedOnItsOrigin()
    {
        QFETCH(int, status);
        QFETCH(bool, absolute);
        const QString target = kTokenPath + QStringLiteral("?version=1");
        const QString location = absolute ? f.server.url(target).toString() : target;
        f.tenant->setFault(fake::Tenant::Service::Token,
                           fake::Tenant::Fault::custom(fake::Response::redirect(location, status)).forNext(1));

        const TokenOutcome outcome = requestToken();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, qint64(200));
        // The body went again, whole, to the same origin (Qt may send it
        // once more when the server closes a kept-alive connection).
        const auto sent = f.server.requests(kTokenPath);
        QVERIFY2(sent.size() >= 2, qPrintable(QString::number(sent.size())));
        for (const auto &request : sent) {
            QCOMPARE(request.method, QStringLiteral("POST"));
            QCOMPARE(request.body, sent.at(0).body);
        }
        QCOMPARE(other.requestCount(), 0);
        QCOMPARE(f.keychain.secret(CredentialStore::key()), kAnnPassword);
    }

    // ---- external-tool credentials save ----

    void credentialsSaveRedirectedAway_data() { refusedRows(); }
    // The tool's password and the session token stay with the tenant; the
    // user is told the save failed.
    void credentialsSaveRedirectedAway()
    {
        QFETCH(int, status);
        QFETCH(QString, where);
        fake::AlertPresenter alerts;
        alerts.setAutoAnswer(1000);
        tools->setFault(fake::TenantExternalTools::Service::Save,
                        fake::Tenant::Fault::custom(fake::Response::redirect(elsewhere(where).toString(), status)));

        QVERIFY(!KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kToolPassword, kTool));
        QCOMPARE(f.server.requestCount(fake::TenantExternalTools::path(fake::TenantExternalTools::Service::Save)), 1);
        QCOMPARE(arrivedElsewhere(where), 0);
        QVERIFY(!tools->credentials(QStringLiteral("ann"), kTool));
        drain();
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, QStringLiteral("COD %1: %2").arg(status).arg(text("ID_ERROR_CODE_KRT_SAVE")));
        verifyReachable(where);
    }

    // Followed on the same origin: the body reaches the tenant, which
    // stores the credentials, and goes nowhere else. (Qt 6.4 sometimes
    // reports an error on the redirected reply of a body-carrying 307 even
    // though the answer arrived whole, so the save's own result is not
    // compared here.)
    void credentialsSaveRedirectedOnItsOrigin()
    {
        fake::AlertPresenter alerts;
        alerts.setAutoAnswer(1000);
        const QString path = fake::TenantExternalTools::path(fake::TenantExternalTools::Service::Save);
        tools->setFault(fake::TenantExternalTools::Service::Save,
                        fake::Tenant::Fault::custom(fake::Response::redirect(path, 307)).forNext(1));

        KRTServices::saveKRTUsername(QStringLiteral("ann.k"), kToolPassword, kTool);
        const auto sent = f.server.requests(path);
        QVERIFY2(sent.size() >= 2, qPrintable(QString::number(sent.size())));
        for (const auto &request : sent)
            QCOMPARE(request.body, sent.at(0).body);
        const auto stored = tools->credentials(QStringLiteral("ann"), kTool);
        QVERIFY(stored);
        QCOMPARE(stored->password, kToolPassword);
        QCOMPARE(other.requestCount(), 0);
        drain();
    }
};

TAVRIX_TEST(ServiceRedirectTest)
#include "ServiceRedirectTest.moc"
