#pragma once

// The reference of a sign-in: its service requests as a plain program
// makes them against the fake tenant.

#include "util/PasswordEncryption.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace bench {

// The sign-in's service requests, as a plain program makes them on one
// connection to the tenant, each answer read as JSON: the tenant's
// configuration and features, the token, then with the token the filter
// definitions, the desktop links, the reader configuration and the
// assigned products. The same requests the client makes from the login
// button to its catalogue, and no other.
class PlainSignIn
{
public:
    explicit PlainSignIn(const QUrl &server)
        : m_client(server.host().toStdString(), server.port())
    {
        m_client.set_keep_alive(true);
    }

    // Before the login button: the company step's configuration.
    bool company(const QString &name)
    {
        const QVariantMap object = get(QStringLiteral("/services/configuration/getDeviceConfigInfo.json?deviceType=Mac&companyName=")
                                       + QString::fromLatin1(QUrl::toPercentEncoding(name)))
                                       .value(QStringLiteral("object"))
                                       .toMap();
        m_appId = object.value(QStringLiteral("appId")).toString();
        m_tenant = object.value(QStringLiteral("tenatName")).toString().toLower();
        return !m_appId.isEmpty();
    }

    // The login: every request up to the catalogue; the assigned products' ids.
    QStringList signIn(const QString &user, const QString &password)
    {
        const QString appId = QString::fromLatin1(QUrl::toPercentEncoding(m_appId));
        if (get(QStringLiteral("/services/configuration/getDeviceConfigInfo.json?appId=") + appId).isEmpty()
            || get(QStringLiteral("/services/configuration/getDeviceConfigAppInfo.json?appId=") + appId).isEmpty())
            return {};
        const QString key = PasswordEncryption::generateIVRandomNumber();
        const QJsonObject credentials{{QStringLiteral("userName"), PasswordEncryption::encryptString(user, key)},
                                      {QStringLiteral("password"), PasswordEncryption::encryptString(password, key)},
                                      {QStringLiteral("tenant"), m_tenant},
                                      {QStringLiteral("device"), QStringLiteral("Mac")},
                                      {QStringLiteral("key"), key}};
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("object"), credentials}}).toJson(QJsonDocument::Compact);
        const auto answer = m_client.Post("/services/authenticate/getToken.json?version=1", body.constData(), size_t(body.size()),
                                          "application/json");
        if (!answer || answer->status != 200)
            return {};
        const QString token = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                                  .toVariant()
                                  .toMap()
                                  .value(QStringLiteral("object"))
                                  .toMap()
                                  .value(QStringLiteral("token"))
                                  .toString();
        m_user = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("object")).toObject();
        m_token = QString::fromLatin1(QUrl::toPercentEncoding(token));
        if (token.isEmpty() || get(QStringLiteral("/services/common/getFiltersUsingToken.json?token=") + m_token).isEmpty()
            || get(QStringLiteral("/services/common/getMacDesktopURLUsingToken.json?token=") + m_token).isEmpty()
            || get(QStringLiteral("/services/secure/configuration/reader.json?devicetype=mac&token=") + m_token).isEmpty())
            return {};
        return get(QStringLiteral("/services/secure/catalog/getAssignedProducts.json?token=") + m_token)
            .value(QStringLiteral("object"))
            .toMap()
            .value(QStringLiteral("productsIds"))
            .toMap()
            .value(QStringLiteral("listProductId"))
            .toStringList();
    }

    // The signed-in user kept for the next start, as the client's settings
    // keep them: the user's details with the token, and the assigned ids.
    bool keep(const QString &path, const QStringList &ids) const
    {
        QJsonObject kept = m_user;
        kept.insert(QStringLiteral("assigned"), QJsonArray::fromStringList(ids));
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact)) > 0 && file.commit();
    }

    // After the catalogue's answers: the user's own resources (none here,
    // checked).
    bool myResources()
    {
        const QVariantMap library = get(QStringLiteral("/services/catalog/getMyResources.json?token=") + m_token)
                                        .value(QStringLiteral("productLibraryServResponse"))
                                        .toMap();
        return library.contains(QStringLiteral("products")) && library.value(QStringLiteral("products")).toList().isEmpty();
    }

private:
    QVariantMap get(const QString &target)
    {
        const auto answer = m_client.Get(target.toStdString());
        if (!answer || answer->status != 200)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).toVariant().toMap();
    }

    httplib::Client m_client;
    QString m_appId;
    QString m_tenant;
    QString m_token;
    QJsonObject m_user;
};

} // namespace bench
