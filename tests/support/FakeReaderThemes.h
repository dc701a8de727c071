#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "TestZip.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>

namespace fake {

// The tenant's reader-theme packages, served beside a fake::Tenant on its
// server: GET "/product/downloadReaderThemejsonAndAssets.htm" with
// "devicetype" 9, "tenantId" (the tenant's name in lower case) and
// "readerThemeId". A known theme answers its ZIP package, an unknown one
// 404, a wrong device type or tenant 403.
//
// Make it after the tenant (a new tenant removes every route of the
// server) and keep it alive while the server serves.
class ReaderThemes
{
public:
    static constexpr const char *Path = "/product/downloadReaderThemejsonAndAssets.htm";
    // The style sheet the reader needs at a theme's top level.
    static constexpr const char *StyleSheet = "orilla-0.3.9.css";

    ReaderThemes(TenantServer &server, const Tenant &tenant);
    ~ReaderThemes();

    ReaderThemes(const ReaderThemes &) = delete;
    ReaderThemes &operator=(const ReaderThemes &) = delete;

    // A theme package: "version.json" {"readerThemeVersion": version} (left
    // out for a null version), the style sheet naming the theme and its
    // version, and `extra` entries.
    void setTheme(const QString &readerThemeId, const QString &version, const QList<testzip::Entry> &extra = {});
    // Any bytes as the theme's package.
    void setPackage(const QString &readerThemeId, const QByteArray &bytes);
    void removeTheme(const QString &readerThemeId);
    // The style sheet's text in setTheme()'s packages.
    static QByteArray styleSheetText(const QString &readerThemeId, const QString &version);
    // The bytes of a ZIP package of these entries (empty when it cannot be built).
    static QByteArray package(const QList<testzip::Entry> &entries);

    // What every theme request answers in place of its package (None: the
    // package). Tenant::Fault kinds: HttpStatus, EmptyBody, NotJson (an HTML
    // page), Silent, Dropped, Custom.
    void setFault(const Tenant::Fault &fault);
    // The answer is cut short after half the package.
    void setCutShort(bool cut);

    // "readerThemeId" of every request, in arrival order.
    QStringList requestedThemes() const;
    int requestCount(const QString &readerThemeId) const;
    QList<Request> requests() const;

private:
    Response answer(const Request &request);

    TenantServer *m_server;
    const Tenant *m_tenant;
    mutable std::mutex m_mutex;
    QMap<QString, QByteArray> m_packages;
    Tenant::Fault m_fault;
    bool m_cutShort = false;
    QStringList m_requested;
};

} // namespace fake
