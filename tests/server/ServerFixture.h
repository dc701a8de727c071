#pragma once

// Shared set-up of the server tests: the application core started in the
// test's own data folder, and a fake tenant on 127.0.0.1 that the client
// reaches through TAVRIX_CONFIG_ENDPOINT.

#include "../app/CoreFixture.h"
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LocalizedKey.h"

#include "app/Language.h"
#include "server/ServiceRequest.h"
#include "server/TenantConfigurationServices.h"
#include "server/WebServices.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace servertest {

using namespace core;

class TenantFixture
{
public:
    FakeReachability reachability{true};
    fake::Keychain keychain;
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;

    // Starts the core, the server and the tenant (with the users ann, a
    // learner, and tom, a teacher).
    void start()
    {
        startCore();
        drain();
        QVERIFY(server.start());
        resetTenant();
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
    }

    // A fresh tenant in place of the old one (whose routes go with it).
    void resetTenant()
    {
        tenant.reset();
        tenant = std::make_unique<fake::Tenant>(server);
        fake::Tenant::User ann;
        ann.userName = QStringLiteral("ann");
        ann.password = QStringLiteral("p@ss word+1&x=y");
        tenant->addUser(ann);
        fake::Tenant::User tom;
        tom.userName = QStringLiteral("tom");
        tom.password = QStringLiteral("teach");
        tom.type = QStringLiteral("TEACHER");
        tom.screenType = QStringLiteral("TeacherScreen");
        tom.id = QStringLiteral("2002");
        tenant->addUser(tom);
    }

    // Takes the tenant's configuration into use, as the first sign-in step does.
    void configure()
    {
        bool success = false;
        ServiceResponseCode code = 0;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(), [&](bool ok, ServiceResponseCode c) {
            success = ok;
            code = c;
        });
        QCOMPARE(code, ServiceResponseCode(200));
        QVERIFY(success);
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), server.baseUrl());
    }

    // Puts a token the tenant accepts into the settings, as a sign-in would.
    QString storeValidToken(const QString &userName = QStringLiteral("ann"),
                            const QString &password = QStringLiteral("p@ss word+1&x=y"))
    {
        auto session = URLSession::defaultSessionConfigurationWithDelegate();
        const QString key = QStringLiteral("0123456789abcde=");
        QVariantMap object{{"userName", fake::Tenant::encrypt(userName, key)},
                           {"password", fake::Tenant::encrypt(password, key)},
                           {"tenant", tenant->tenantName().toLower()},
                           {"device", "Mac"},
                           {"key", key}};
        URLRequest request(server.url(QStringLiteral("/services/authenticate/getToken.json?version=1")));
        request.method = "POST";
        request.body = QJsonDocument::fromVariant(QVariantMap{{"object", object}}).toJson();
        session->sendSynchronousRequest(request);
        const QString token = tenant->lastIssuedToken();
        store()->setAppSetting(settingKey("ID_TOKEN"), token);
        store()->setStrToken(token);
        return token;
    }
};

// Service codes as a server may write them (the JSON text of "code") and the
// code each reads as: a number by its whole part, a text as a decimal
// integer, and what no 64-bit code holds as no code (103).
struct CodeText
{
    const char *name;
    QByteArray json;
    qint64 code;
};

inline QList<CodeText> codeTexts()
{
    return {
        {"200", "200", 200},
        {"200.5", "200.5", 200},
        {"199.6", "199.6", 199},
        {"3001.9", "3001.9", 3001},
        {"-0.5", "-0.5", 0},
        {"1e300", "1e300", 103},
        {"2^63", "9223372036854775808", 103},
        {"a text", "\"three\"", 0},
        {"a number as text", "\"3001\"", 3001},
        {"a text beyond 64 bits", "\"99999999999999999999\"", 103},
    };
}

// A JSON answer whose `wrapper` object holds "code" written as `codeJson`.
inline fake::Response answerWithCodeText(const char *wrapper, const QByteArray &codeJson)
{
    return fake::Response::text("{\"" + QByteArray(wrapper) + "\":{\"code\":" + codeJson + ",\"diagMessage\":\"x\"}}", 200,
                                "application/json");
}

} // namespace servertest
