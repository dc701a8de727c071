#pragma once

#include "FakeTenantServer.h"
#include "TestZip.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fake {

// The bytes of a ZIP package holding `entries` (empty when it could not be built).
QByteArray zipPackage(const QList<testzip::Entry> &entries);

// The interactive-content player service on a server of its own: the
// current release at "/api/Releases/current" and one package per module.
// State may change while the server runs; every answer reads it afresh.
// Routes hold their state themselves, so the service may go before its server.
class PlayerService
{
public:
    struct Module
    {
        QString name;
        QString structure;
        QString version;
        QByteArray package;
        QString path; // where the package is served; "" gives "/packages/<name>.zip"
    };

    explicit PlayerService(TenantServer &server);

    // The player domain: what the tenant configuration's "zenthoDomain" names.
    QString domain() const;
    static QString releasePath() { return QStringLiteral("/api/Releases/current"); }
    static QString refreshPath() { return QStringLiteral("/api/Domains/refresh"); }

    // The release lists the modules in this order and serves their packages.
    void setModules(const QList<Module> &modules);
    // Records served in the release in place of those of the modules (for
    // records the client must refuse); the packages are still served.
    void setReleaseRecords(const QVariantList &records);
    // The release request answers this instead.
    void setReleaseAnswer(const Response &answer);
    // The package at `path` answers this instead.
    void setPackageAnswer(const QString &path, const Response &answer);
    // The domain refresh answers this instead of an empty JSON object.
    void setRefreshAnswer(const Response &answer);
    void clearFaults();
    // The forms posted to refreshPath(), decoded, in arrival order.
    QList<QMap<QString, QString>> refreshForms() const;

    // ---- the storage bucket's upload ("/api/Buckets/base/upload") ----
    struct BucketUpload
    {
        QString rawQuery; // as it arrived, still encoded
        QUrlQuery query;
        QString partName;
        QString fileName;
        QByteArray bytes;
    };
    static QString uploadPath() { return QStringLiteral("/api/Buckets/base/upload"); }
    // By default an upload answers 200 with {"code": 200, "diagMessage":
    // "Success", "fileName", "size", "sha256"} of its file part.
    void setUploadAnswer(const Response &answer);
    QList<BucketUpload> bucketUploads() const;

    static QString packagePath(const Module &module);
    // A module package: "version.json" with `version` (no version member when
    // `version` is invalid) and one script file.
    static QByteArray modulePackage(const QVariant &version, const QString &scriptName = QStringLiteral("module.js"));
    // A package built from resources/players/ ("ZenthoModules/<name>.zip").
    static QByteArray bundledModulePackage(const QString &name);

private:
    struct State;
    TenantServer *m_server;
    std::shared_ptr<State> m_state;
};

// The tenant's assessment player status service and the package it names,
// on the tenant server.
class AssessmentPlayerStatus
{
public:
    // `acceptsToken` decides whether the query's token is valid (the status
    // answers code 403 otherwise); none accepts every token.
    explicit AssessmentPlayerStatus(TenantServer &tenantServer,
                                    std::function<bool(const QString &token)> acceptsToken = {});

    static QString statusPath() { return QStringLiteral("/services/secure/assessment/rendering/get-player-status.json"); }
    static QString packagePath() { return QStringLiteral("/players/assessment/Assessment.zip"); }

    // The version the status names (an invalid value leaves the member out)
    // and the package served at packagePath().
    void setPlayer(const QVariant &version, const QByteArray &package);
    // "playerPath" as served; by default the package's address on this server.
    void setPlayerPath(const QVariant &playerPath);
    void setStatusCode(const QVariant &code); // "code" of the answer, 200 by default
    void setStatusAnswer(const Response &answer);
    void setPackageAnswer(const Response &answer);
    void clearFaults();

private:
    struct State;
    TenantServer *m_server;
    std::shared_ptr<State> m_state;
};

} // namespace fake
