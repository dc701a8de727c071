/*
 * Answers reader update checks and serves the reader packages they point to, with faults a test
 * can set for either. An update request is recorded and answered from a set of members; its
 * readerPath leads the client to the package route, which finds files by name. The handlers
 * capture the object itself, so the destructor covers both routes with 404 answers. They copy what
 * they need under the mutex and build the response after releasing it.
 */
#include "FakeReaderEngine.h"

#include "FakePlayerService.h"

namespace fake {

namespace {

// Has to agree with the "^/reader/.+" route, because package() cuts this many characters off the
// request path.
const QString kPackages = QStringLiteral("/reader/");

} // namespace

ReaderEngine::ReaderEngine(TenantServer &server)
    : m_server(&server)
{
    // Filled before the routes are registered, so no handler of this object can run yet and no
    // lock is needed.
    m_answer = {
        {QStringLiteral("code"), 200},
        {QStringLiteral("isDownloadable"), false},
        {QStringLiteral("readerPath"), packageUrl(QStringLiteral("reader.zip"))},
        {QStringLiteral("readerVersion"), QStringLiteral("101.4")},
    };
    m_server->on(QStringLiteral("POST"), QString::fromLatin1(UpdatePath), [this](const Request &r) { return update(r); });
    m_server->on(QStringLiteral("GET"), QStringLiteral("^/reader/.+"), [this](const Request &r) { return package(r); });
}

ReaderEngine::~ReaderEngine()
{
    // Later routes win: requests after this point never reach the object.
    m_server->on(QStringLiteral("POST"), QString::fromLatin1(UpdatePath), Response::text("Not found", 404));
    m_server->on(QStringLiteral("GET"), QStringLiteral("^/reader/.+"), Response::text("Not found", 404));
}

// An invalid value removes the member, which lets a test send an answer that lacks it.
void ReaderEngine::setAnswerMember(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    if (value.isValid())
        m_answer.insert(key, value);
    else
        m_answer.remove(key);
}

// Sets the code back to 200 as well, so an earlier refusal does not outlast the offer. An invalid
// readerVersion leaves that member out.
void ReaderEngine::offer(const QString &readerPath, const QVariant &readerVersion)
{
    setAnswerMember(QStringLiteral("code"), 200);
    setAnswerMember(QStringLiteral("isDownloadable"), true);
    setAnswerMember(QStringLiteral("readerPath"), readerPath);
    setAnswerMember(QStringLiteral("readerVersion"), readerVersion);
}

void ReaderEngine::setFault(const Tenant::Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
}

QList<QVariantMap> ReaderEngine::updateRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_updateRequests;
}

int ReaderEngine::updateRequestCount() const
{
    // Relies on updateRequests() for the lock; taking m_mutex here too would block for good, as it
    // is not recursive.
    return int(updateRequests().size());
}

QString ReaderEngine::packageUrl(const QString &name) const
{
    return m_server->baseUrl() + kPackages + name;
}

void ReaderEngine::setPackage(const QString &name, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_packages.insert(name, bytes);
}

// The same version goes into version.xml and the page title, so a test can tell which engine was
// unpacked. The extra entries follow the two standard ones.
QByteArray ReaderEngine::enginePackage(const QString &version, const QList<testzip::Entry> &extra)
{
    QList<testzip::Entry> entries{
        {QStringLiteral("orilla/version.xml"),
         QStringLiteral("<?xml version=\"1.0\"?>\n<orilla><VERSION>%1</VERSION></orilla>\n").arg(version).toUtf8()},
        {QStringLiteral("orilla/web/build/index.html"),
         QStringLiteral("<!DOCTYPE html><title>engine %1</title>\n").arg(version).toUtf8()},
    };
    entries << extra;
    return zipPackage(entries);
}

void ReaderEngine::setPackageFault(const Tenant::Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_packageFault = fault;
}

int ReaderEngine::packageRequestCount(const QString &name) const
{
    return m_server->requestCount(kPackages + name);
}

Response ReaderEngine::update(const Request &request)
{
    Tenant::Fault fault;
    QVariantMap answer;
    {
        std::lock_guard lock(m_mutex);
        // A body that is not a JSON object is recorded as an empty map, so the request still
        // counts.
        m_updateRequests << request.json().toMap();
        fault = m_fault;
        answer = m_answer;
    }
    const QVariantMap normal{{QStringLiteral("downloadServiceResponse"), answer}};
    // The fault gets the normal answer too, and only when it yields no response of its own is that
    // answer sent unchanged.
    if (auto faulty = Tenant::faultResponse(fault, QStringLiteral("downloadServiceResponse"), normal))
        return *faulty;
    return Response::json(normal);
}

Response ReaderEngine::package(const Request &request)
{
    // Keeps everything after the prefix, subfolders included: "/reader/a/b.zip" gives "a/b.zip".
    const QString name = request.path.mid(kPackages.size());
    Tenant::Fault fault;
    bool known = false;
    QByteArray bytes;
    {
        std::lock_guard lock(m_mutex);
        fault = m_packageFault;
        // value() returns an empty array for a missing name and for an empty package alike, so
        // contains() has to tell them apart.
        known = m_packages.contains(name);
        bytes = m_packages.value(name);
    }
    // Decided before the fault, so an unknown name gets 404 whatever fault is set.
    if (!known)
        return Response::text("Not found", 404);
    Response answer = Response::file(bytes, "application/zip");
    switch (fault.kind) {
    case Tenant::Fault::HttpStatus:
        // 206 is the one status that still delivers the package; other values replace it with an
        // HTML page.
        if (fault.value != 206)
            return Response::text("<html><body>Refused</body></html>", fault.value, "text/html");
        answer.status = 206;
        // Announces the full range although the client may not have asked for one: 10 bytes give
        // "bytes 0-9/10".
        answer.headers << qMakePair(QByteArray("Content-Range"),
                                    QByteArray("bytes 0-") + QByteArray::number(bytes.size() - 1) + '/' + QByteArray::number(bytes.size()));
        return answer;
    case Tenant::Fault::CutAfter:
        answer.cutAfterBytes = fault.value;
        return answer;
    case Tenant::Fault::StallAfter:
        answer.stallAfterBytes = fault.value;
        return answer;
    case Tenant::Fault::Silent:
        return Response::slow(answer, fault.value);
    case Tenant::Fault::Dropped:
        return Response::dropped();
    // Fault kinds without a case here, and no fault at all, deliver the package normally.
    default:
        return answer;
    }
}

} // namespace fake
