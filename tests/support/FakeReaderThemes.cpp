/*
 * Serves theme packages from a map of bytes keyed by theme id, with one handler answering the
 * download route. Setters and getters work on the map, the faults and the request list under one
 * mutex, and the handler copies what it needs under that mutex before it builds a response, so
 * themes can change while the server is answering. The id is recorded before the caller is
 * checked, so refused requests count too. setTheme() builds its ZIP through package() and stores
 * it through setPackage().
 */
#include "FakeReaderThemes.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace fake {

ReaderThemes::ReaderThemes(TenantServer &server, const Tenant &tenant)
    : m_server(&server)
    , m_tenant(&tenant)
{
    // The handler holds a bare this, so the destructor has to put another answer on the same
    // method and path.
    m_server->on(QStringLiteral("GET"), QString::fromLatin1(Path), [this](const Request &request) { return answer(request); });
}

ReaderThemes::~ReaderThemes()
{
    // Later routes win: requests after this point never reach the object.
    m_server->on(QStringLiteral("GET"), QString::fromLatin1(Path), Response::json(QVariantMap{}, 404));
}

QByteArray ReaderThemes::styleSheetText(const QString &readerThemeId, const QString &version)
{
    // One arg() call fills both places in a single pass, so an id that itself contains "%2" is not
    // expanded again.
    return QStringLiteral("/* theme %1 version %2 */\nbody { color: #333; }\n").arg(readerThemeId, version).toUtf8();
}

QByteArray ReaderThemes::package(const QList<testzip::Entry> &entries)
{
    // The archive is written to a path and read back. The directory is declared before the file,
    // so the file is closed first and the directory is then removed with its contents.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theme.zip"));
    if (!dir.isValid() || !testzip::write(path, entries))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ReaderThemes::setTheme(const QString &readerThemeId, const QString &version, const QList<testzip::Entry> &extra)
{
    QList<testzip::Entry> entries;
    // The test is for null, not for empty: an empty version still gets a "version.json", with ""
    // as its value.
    if (!version.isNull())
        entries << testzip::Entry{QStringLiteral("version.json"),
                                  QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("readerThemeVersion"), version}}).toJson()};
    entries << testzip::Entry{QString::fromLatin1(StyleSheet), styleSheetText(readerThemeId, version)};
    entries << extra;
    setPackage(readerThemeId, package(entries));
}

void ReaderThemes::setPackage(const QString &readerThemeId, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_packages.insert(readerThemeId, bytes);
}

void ReaderThemes::removeTheme(const QString &readerThemeId)
{
    std::lock_guard lock(m_mutex);
    m_packages.remove(readerThemeId);
}

void ReaderThemes::setFault(const Tenant::Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
}

void ReaderThemes::setCutShort(bool cut)
{
    std::lock_guard lock(m_mutex);
    m_cutShort = cut;
}

QStringList ReaderThemes::requestedThemes() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

int ReaderThemes::requestCount(const QString &readerThemeId) const
{
    return int(requestedThemes().count(readerThemeId));
}

QList<Request> ReaderThemes::requests() const
{
    return m_server->requests(QString::fromLatin1(Path));
}

Response ReaderThemes::answer(const Request &request)
{
    const QString id = formValue(request, QStringLiteral("readerThemeId"));
    // The tenant id is compared as sent: for a tenant named "Demo", "demo" passes and "Demo" gets
    // 403.
    const bool rightCaller = formValue(request, QStringLiteral("devicetype")) == QLatin1String("9")
        && formValue(request, QStringLiteral("tenantId")) == m_tenant->tenantName().toLower();
    Tenant::Fault fault;
    bool cutShort = false;
    bool known = false;
    QByteArray bytes;
    {
        std::lock_guard lock(m_mutex);
        m_requested << id;
        fault = m_fault;
        cutShort = m_cutShort;
        // Taken from the map's keys, not from the bytes, so a theme whose package is empty still
        // answers 200.
        known = m_packages.contains(id);
        bytes = m_packages.value(id);
    }
    // The caller is checked first: a wrong caller gets 403 for an unknown theme as well.
    Response normal = !rightCaller ? Response::text("Forbidden", 403)
        : known                    ? Response::file(bytes, "application/zip")
                                   : Response::text("No such theme", 404);
    if (cutShort && known)
        normal.cutAfterBytes = bytes.size() / 2;
    // A fault also replaces the 403 and 404 answers. Its count is not used here, so it lasts until
    // setFault() is called again.
    switch (fault.kind) {
    case Tenant::Fault::HttpStatus:
        return Response::text("Refused", fault.value, "text/html");
    case Tenant::Fault::EmptyBody:
        return Response::empty(200);
    case Tenant::Fault::NotJson:
        return Response::text("<html><body>Service unavailable</body></html>", 200, "text/html");
    case Tenant::Fault::Silent:
        return Response::slow(normal, fault.value);
    case Tenant::Fault::Dropped:
        return Response::dropped();
    case Tenant::Fault::Custom:
        return fault.answer;
    default:
        return normal;
    }
}

} // namespace fake
