#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace fake {

// The profile picture services of a fake tenant, on the tenant's server:
// - GET  /upload/getprofileimage.htm?userName=&tenant=&wd=&ht= → the named
//   user's picture as stored (PNG, JPEG, anything), or an HTML page with
//   status 404 for a user without one;
// - POST /upload/uploadprofileimage.htm?userName=&tenant= with a multipart
//   body → {"code": 200} unless told otherwise; an accepted picture becomes
//   the user's picture.
// Every call is recorded with its query decoded as a servlet container
// decodes it ("+" is a blank), beside the raw query as it arrived.
//
// The routes go when the tenant goes; install a new one beside a new tenant.
class TenantProfilePictures
{
public:
    struct Call
    {
        QMap<QString, QString> query; // decoded
        QString rawQuery;             // as sent
        // Uploads: the multipart file part.
        QString partName;
        QString fileName;
        QString contentType;
        QByteArray bytes;
        int parts = 0;
    };

    TenantProfilePictures(Tenant &tenant, TenantServer &server);

    static QString downloadPath() { return QStringLiteral("/upload/getprofileimage.htm"); }
    static QString uploadPath() { return QStringLiteral("/upload/uploadprofileimage.htm"); }

    void setPicture(const QString &userName, const QByteArray &bytes, const QByteArray &contentType = "image/png");
    QByteArray picture(const QString &userName) const;
    // Every stored picture: lower-case user name → (bytes, content type).
    QMap<QString, QPair<QByteArray, QByteArray>> pictures() const;
    // Every download is answered with this instead (none: the stored pictures).
    void setDownloadAnswer(const std::optional<Response> &answer);
    // Every upload is answered with this (none: {"code": 200}). The picture
    // is kept only on an answer with status 200 and code 200.
    void setUploadAnswer(const std::optional<Response> &answer);
    // An upload answer {"code": code}.
    static Response uploadCode(const QVariant &code, int status = 200);

    QList<Call> downloads() const;
    QList<Call> uploads() const;
    void clearCalls();

private:
    struct State;
    std::shared_ptr<State> d;
};

// A small JPEG picture of the given colour.
QByteArray jpegImage(quint32 rgb = 0xffcc6633);

} // namespace fake
