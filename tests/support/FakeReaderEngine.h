#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "TestZip.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

namespace fake {

// The tenant's reader-engine update, served beside a fake::Tenant on its
// server:
// - POST "/services/download/reader.json" records the body and answers
//   {"downloadServiceResponse": {"code", "isDownloadable", "readerPath",
//   "readerVersion"}}; each member can be set to any JSON value or left out;
// - GET "/reader/<name>" serves the engine packages, with no token.
//
// Make it after the tenant (a new tenant removes every route of the server)
// and keep it alive while the server serves.
class ReaderEngine
{
public:
    static constexpr const char *UpdatePath = "/services/download/reader.json";

    explicit ReaderEngine(TenantServer &server);
    ~ReaderEngine();

    ReaderEngine(const ReaderEngine &) = delete;
    ReaderEngine &operator=(const ReaderEngine &) = delete;

    // ---- the update answer ----
    // A member of "downloadServiceResponse"; an invalid value leaves it out.
    // By default: code 200, not downloadable, the package "reader.zip" of this
    // server, version "101.4".
    void setAnswerMember(const QString &key, const QVariant &value);
    // An offered update: code 200, downloadable, the address and version.
    void offer(const QString &readerPath, const QVariant &readerVersion);
    // What the update answers in place of its answer. Tenant::Fault kinds:
    // HttpStatus, EmptyBody, NotJson (an HTML page), Silent, Dropped, Custom.
    void setFault(const Tenant::Fault &fault);
    // The bodies of the update requests as parsed JSON, in arrival order.
    QList<QVariantMap> updateRequests() const;
    int updateRequestCount() const;

    // ---- packages ----
    QString packageUrl(const QString &name) const;
    void setPackage(const QString &name, const QByteArray &bytes);
    // An engine package: "orilla/version.xml" with the version, the page
    // "orilla/web/build/index.html" naming it, and `extra` entries
    // (fake::zipPackage builds any other package).
    static QByteArray enginePackage(const QString &version, const QList<testzip::Entry> &extra = {});
    // How packages are answered: None (200 and the package); HttpStatus with
    // 206 (the whole package as a range) or any other status (a short page);
    // CutAfter, StallAfter, Silent, Dropped.
    void setPackageFault(const Tenant::Fault &fault);
    int packageRequestCount(const QString &name) const;

private:
    Response update(const Request &request);
    Response package(const Request &request);

    TenantServer *m_server;
    mutable std::mutex m_mutex;
    QVariantMap m_answer;
    Tenant::Fault m_fault;
    Tenant::Fault m_packageFault;
    QMap<QString, QByteArray> m_packages;
    QList<QVariantMap> m_updateRequests;
};

} // namespace fake
