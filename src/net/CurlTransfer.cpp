/*
 * Runs one HTTP request on a pooled curl handle, from its headers and cookies through any
 * redirects to its end. The callbacks curl makes only record what came, set a news flag and queue
 * the transfer with touched(). deliver(), which CurlMulti calls once curl has returned, turns
 * those flags into calls to the client. A followed redirect goes through start() again on the same
 * handle, and finishWith() reports the end at most once. A client may delete the transfer inside
 * its call, so code after such a call checks a flag on the stack before it touches a member.
 */
#include "net/CurlTransfer.h"
#include "net/CurlAccessManager.h"
#include "net/CurlMulti.h"
#include "net/CurlProxy.h"
#include "net/RequestRules.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <algorithm>
#include <cstring>

namespace {

// Qt's own limits of an answer's header, which a hostile server would
// otherwise use to fill memory a line at a time.
constexpr int kMaxHeaderFields = 100;
// Counted anew from each status line, so an interim response does not use up the room of the final
// one.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;
constexpr int kDefaultMaxRedirects = 50;

using RedirectRule = CurlAccessManager::RedirectRule;
using namespace RequestRules;

// A field's name against a known one: most differ in length already.
bool isField(const QByteArray &name, QByteArrayView known)
{
    return name.size() == known.size() && qstrnicmp(name.constData(), name.size(), known.data(), known.size()) == 0;
}

bool sameField(const QByteArray &a, const QByteArray &b)
{
    return isField(a, QByteArrayView(b));
}

// Called for statuses from 400 up. Those without a case split at 500: 502 becomes
// UnknownServerError, 429 UnknownContentError.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// Many curl codes share one Qt error; the detail survives in the text that deliver() passes along
// with it.
QNetworkReply::NetworkError errorOfCurl(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: // a header past the limits
        return QNetworkReply::ProtocolFailure;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace
// The request is under way when the constructor returns. The client gets no call before a later
// deliver(), so it may itself still be under construction.
CurlTransfer::CurlTransfer(CurlMulti *multi, QNetworkAccessManager *manager, Client *client, const QByteArray &verb,
                           const QNetworkRequest &request, QIODevice *outgoing, const QByteArray &body, bool hasBody)
    : m_multi(multi)
    , m_jar(manager->cookieJar())
    , m_client(client)
    , m_request(request)
    , m_url(request.url())
    , m_verb(verb)
    , m_firstUrl(request.url())
    , m_rule(int(redirectRuleOf(request, manager)))
    , m_outgoing(outgoing)
    , m_body(body)
    , m_hasBody(hasBody || outgoing != nullptr)
    , m_redirectsLeft(request.maximumRedirectsAllowed() >= 0 ? request.maximumRedirectsAllowed() : kDefaultMaxRedirects)
{
    if (m_outgoing) {
        // The body begins where the device stands now, not at its first byte; rewindBody() and
        // onSeek() count from this position. A sequential device has no position and counts as 0.
        m_outgoingStart = m_outgoing->isSequential() ? 0 : m_outgoing->pos();
        const QVariant length = request.header(QNetworkRequest::ContentLengthHeader);
        m_uploadTotal = length.isValid() ? length.toLongLong() : (m_outgoing->isSequential() ? -1 : m_outgoing->size());
    } else if (m_hasBody) {
        m_uploadTotal = m_body.size();
    }
    if (m_rule == int(RedirectRule::OtherHosts))
        m_redirectsLeft = std::min(m_redirectsLeft, CurlAccessManager::MaxFileRedirects);
    const QVariant exempt = request.attribute(CurlAccessManager::RefuseThisMachineAttribute);
    // The attribute's presence alone sets the flag, whatever its value. A list of URLs, or a
    // single valid URL, only adds origins that are excepted.
    m_refuseThisMachine = exempt.isValid();
    if (exempt.typeId() == QMetaType::QVariantList) {
        for (const QVariant &origin : exempt.toList())
            m_exemptOrigins.append(origin.toUrl());
    } else if (exempt.toUrl().isValid()) {
        m_exemptOrigins.append(exempt.toUrl());
    }
    m_timeoutMs = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();

    bool fresh = false;
    m_easy = multi->takeHandle(&fresh);
    if (fresh)
        configureHandle(m_easy);
    configure();
    start();
}

// The order matters: the handle leaves curl before it goes back to the pool, the queues drop this
// pointer, and the header list is freed only after giveBack() has taken it off the handle. The
// flag behind m_gone tells a deliver() or followRedirect() further up the stack to touch nothing
// more.
CurlTransfer::~CurlTransfer()
{
    if (m_gone)
        *m_gone = true;
    stopHandle();
    m_multi->forget(this);
    m_multi->giveBack(m_easy);
    curl_slist_free_all(m_headerList);
}

void CurlTransfer::configureHandle(CURL *e)
{
    // What every transfer of the program shares; a pooled handle keeps it.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    // Without its own reader curl would read a body from standard input.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlTransfer::onUpload);
    // Curl asks for a seek when it has to send a body again, as after a kept connection turned out
    // to be closed.
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CurlTransfer::onSeek);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransfer::onPrerequest);
    // Redirects are followed here, by the policy of the request.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Every request, and every hop curl might follow itself: nothing else.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Otherwise a proxy's answer to CONNECT would pass through onHeader() as if the server had
    // sent it.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    // Set, and empty, so that curl never reads the environment itself: the
    // proxy given for each transfer is already the no_proxy list's answer.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
}

void CurlTransfer::configure()
{
    CURL *e = m_easy;
    // The callbacks' user data must be set for each transfer: giveBack() leaves most of these
    // pointers on a pooled handle, where they still name the transfer that used it last.
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // Each connection's address is checked here before it is opened.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // A request that names its own Accept-Encoding gets the body exactly as sent. Otherwise curl
    // decodes it, and m_received counts decoded bytes, which need not add up to the
    // Content-Length.
    const bool ownEncoding = !m_request.rawHeader("Accept-Encoding").isEmpty();
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ownEncoding ? static_cast<const char *>(nullptr) : "gzip, deflate");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, ownEncoding ? 0L : 1L);
}

// Runs once for each hop, from the constructor and from followRedirect(). The handle must be
// outside the multi handle, which is why deliver() calls stopHandle() before it follows. Whatever
// differs between requests is set again here, since the handle still holds the options of its last
// use.
void CurlTransfer::start()
{
    CURL *e = m_easy;
    curl_easy_setopt(e, CURLOPT_URL, m_url.toEncoded().constData());
    // Only a transfer that goes through the proxy knows its port.
    const QByteArray proxy = CurlProxy::forUrl(m_url);
    // Set even when no proxy applies, or a pooled handle would keep the one of its last transfer.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.constData());
    m_proxyPort = proxyPortOf(proxy, &m_proxyAddress);
    // A pooled handle may come from an answer that spoilt its connection.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 0L);

    // The headers of the request as given, the cookies of its address.
    curl_slist_free_all(m_headerList);
    // On a later hop the handle still points to the list just freed until CURLOPT_HTTPHEADER is
    // set below, so it must not run in between.
    m_headerList = nullptr;
    const bool hasBody = m_hasBody;
    // Off its first origin (a file followed to another host) a request
    // carries neither credentials nor the session's cookies.
    const bool elsewhere = offFirstOrigin();
    m_refusedAddress = false;
    if (CurlAccessManager::anyTrustedCertificatesForTests()) {
        const QByteArray pem = CurlAccessManager::trustedCertificatesForTests();
        curl_blob blob{const_cast<char *>(pem.constData()), size_t(pem.size()), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, pem.isEmpty() ? nullptr : &blob);
    }
    const QList<QByteArray> names = m_request.rawHeaderList();
    for (const QByteArray &name : names) {
        // Curl writes Content-Length itself from the size set below, and cookies come from the jar
        // alone, so the request's own fields of these names are dropped. Content-Type goes once a
        // redirect has turned a POST into a GET without a body.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 || name.compare("cookie", Qt::CaseInsensitive) == 0
            || (!hasBody && name.compare("content-type", Qt::CaseInsensitive) == 0)
            || (elsewhere && name.compare("authorization", Qt::CaseInsensitive) == 0))
            continue;
        const QByteArray value = m_request.rawHeader(name);
        // Curl takes "Name:" with nothing after it as an order to leave the field out; "Name;" is
        // its form for sending the field with an empty value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    // A body goes out at once, without a round trip for "100 Continue".
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    const auto cookieLoad = m_request.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt();
    if (m_jar && cookieLoad == QNetworkRequest::Automatic && !elsewhere) {
        const QList<QNetworkCookie> cookies = m_jar->cookiesForUrl(m_url);
        // Cookies a=1 and b=2 become the single line "Cookie: a=1; b=2". With no cookie left after
        // the check the line stays empty and no field is sent.
        QByteArray line;
        for (const QNetworkCookie &cookie : cookies) {
            if (!isCleanCookie(cookie))
                continue;
            line += line.isEmpty() ? "Cookie: " : "; ";
            line += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!line.isEmpty())
            m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    // Cleared first: the last use may have left a verb such as DELETE, which would replace the
    // method chosen below.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr));
    if (m_verb == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody || m_verb == "POST" || m_verb == "PUT") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 0L); // a pooled handle may come from a HEAD request
        // POST serves as the form for any request with a body; the verb is then renamed through
        // CURLOPT_CUSTOMREQUEST, as for PUT.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (hasBody) {
            // Without POSTFIELDS curl fetches the body through onUpload(). A size of -1 means that
            // the length is not known beforehand.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_uploadTotal));
        } else {
            // A POST or PUT without a body states a length of 0 and does not ask onUpload().
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        }
        if (m_verb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    } else {
        // This also undoes NOBODY and POST from an earlier use of the handle. A DELETE without a
        // body is a GET under another name.
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (m_verb != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    }

    // The answer's state starts afresh for each hop. The buffer and m_received need no reset, as
    // onBody() keeps nothing of a redirect that is followed.
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headers.reserve(16); // an answer's usual fields, without growing
    m_headerBytes = 0;
    m_headersDone = false;
    m_redirect = Redirect::None;
    m_expected = -1;
    m_announced = -1;
    m_encoded = false;
    m_done = false;
    m_paused = false;
    m_result = CURLE_OK;
    m_errorText[0] = 0;
    m_lastActivity = m_multi->now();
    // Zero stands for no limit. At clock 5000 with a limit of 30000 the deadline is 35000; it has
    // to be set before watchTime(), which arms its clock from due().
    m_idleDue = m_timeoutMs > 0 ? m_lastActivity + m_timeoutMs : 0;
    m_active = true;
    if (due() > 0)
        m_multi->watchTime(this);
    m_multi->add(m_easy);
}

// May be called repeatedly: m_active lets the handle be removed once for each start(). It must not
// run inside a curl callback, where curl refuses to remove a handle; the callbacks therefore leave
// every ending to deliver().
void CurlTransfer::stopHandle()
{
    if (m_active) {
        m_active = false;
        m_multi->remove(m_easy);
    }
    m_multi->unwatchTime(this);
}

// ---- inside curl: take what came, decide nothing that touches the client ----

size_t CurlTransfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    // Curl passes one whole header line for each call, without a terminating zero. Returning
    // anything but its byte count ends the transfer with CURLE_WRITE_ERROR; that is how a
    // malformed status line or a header past the limits is turned away.
    auto *r = static_cast<CurlTransfer *>(self);
    const size_t bytes = size * count;
    r->m_lastActivity = r->m_multi->now();
    r->m_headerBytes += qint64(bytes);
    QByteArrayView line(data, qsizetype(bytes));
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response: an interim one (100) ends the same way.
        r->m_headers.clear();
        r->m_headerBytes = qint64(bytes);
        r->m_headersDone = false;
        // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the first space, hence status 404
        // and reason "Not Found". "HTTP/2 200" has no second space and gives an empty reason.
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            return 0;
        QByteArrayView rest = line.sliced(space + 1);
        const qsizetype second = rest.indexOf(' ');
        bool ok = false;
        r->m_status = (second < 0 ? rest : rest.first(second)).toInt(&ok);
        r->m_reason = second < 0 ? QByteArray() : rest.sliced(second + 1).toByteArray();
        return ok ? bytes : 0;
    }
    if (line.isEmpty()) {
        // The blank line after an interim 1xx response completes nothing; the next status line
        // clears its fields.
        if (r->m_status >= 200)
            r->headersComplete();
        return bytes;
    }
    // Checked before the line is stored: with 100 fields held, one more line, even a continuation,
    // ends the transfer.
    if (r->m_headers.size() >= size_t(kMaxHeaderFields) || r->m_headerBytes > kMaxHeaderBytes)
        return 0;
    // A line that begins with a blank continues the field before it: "a" followed by "   b" reads
    // "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !r->m_headers.empty()) {
        r->m_headers.back().second += ' ' + line.trimmed().toByteArray();
        return bytes;
    }
    const qsizetype colon = line.indexOf(':');
    // A line without a colon or without a name is skipped and does not end the transfer.
    if (colon <= 0)
        return bytes;
    r->m_headers.emplace_back(line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
    return bytes;
}

// Still inside curl, so the verdict on a redirect is only noted here and carried out by deliver().
// It cannot wait until then, because onBody() needs m_redirect before the first piece of the body
// to know whether to keep it.
void CurlTransfer::headersComplete()
{
    m_headersDone = true;
    m_metaNews = true;
    m_multi->touched(this);
    QByteArray location;
    bool bodyFramed = false;
    int lengths = 0;
    int encodings = 0;
    bool encodingNamed = false;
    for (const auto &[name, value] : m_headers) {
        if (isField(name, "Content-Length")) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            m_expected = ok ? length : -1;
            bodyFramed = bodyFramed || !ok || length > 0;
            ++lengths;
        } else if (isField(name, "Transfer-Encoding")) {
            bodyFramed = true;
        } else if (isField(name, "Location")) {
            location = value;
        } else if (isField(name, "Content-Encoding")) {
            ++encodings;
            encodingNamed = encodingNamed || !value.isEmpty();
        }
    }
    m_encoded = encodingNamed || encodings > 1; // as the joined field reads
    // The length as Qt reads the (joined) field.
    m_announced = lengths == 1 ? m_expected : -1;
    // Two fields of "5" join to "5, 5", which is no number: m_announced becomes -1 while
    // m_expected keeps the last field's 5.
    if (lengths > 1) {
        bool ok = false;
        const qint64 length = header("Content-Length").trimmed().toLongLong(&ok);
        m_announced = ok ? length : -1;
    }
    // libcurl reads no body after a 204 or 304; one the server sent anyway
    // would stand in the connection as the next answer's start.
    if ((m_status == 204 || m_status == 304) && bodyFramed)
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    m_redirect = Redirect::None;
    const bool redirectStatus = m_status == 301 || m_status == 302 || m_status == 303 || m_status == 307 || m_status == 308;
    // A redirect status without a Location is an ordinary answer, and its body goes to the client.
    if (!redirectStatus || location.isEmpty())
        return;
    // Resolved against the present hop's address, not the first one: a Location of "/b" stays on
    // the host that sent it.
    m_redirectTarget = m_url.resolved(QUrl::fromEncoded(location));
    if (m_rule == int(RedirectRule::None) || !m_redirectTarget.isValid() || !isWebScheme(m_redirectTarget)) {
        // Keep hands the redirect itself to the client as the answer, body included.
        m_redirect = Redirect::Keep;
        return;
    }
    // followRedirect() counts this down, so with a limit of 2 the third redirect is refused, and
    // with 0 the first.
    if (m_redirectsLeft <= 0) {
        m_redirect = Redirect::Refuse;
        m_redirectError = QNetworkReply::TooManyRedirectsError;
        return;
    }
    const bool downgrade = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && m_redirectTarget.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    // To another origin only what carries nothing of its own: a GET
    // without a body.
    const bool bare = (m_verb == "GET" || m_verb == "HEAD") && !m_hasBody;
    // With OtherHosts a plain GET may change host, but not from https to http, and a request with
    // a body stays on its origin. The remaining rules get no further than the same origin.
    const bool allowed = m_rule == int(RedirectRule::OtherHosts) ? !downgrade && (bare || sameOrigin(m_url, m_redirectTarget))
                                                                 : sameOrigin(m_url, m_redirectTarget);
    m_redirect = allowed ? Redirect::Follow : Redirect::Refuse;
    if (!allowed)
        m_redirectError = QNetworkReply::InsecureRedirectError;
}

size_t CurlTransfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<CurlTransfer *>(self);
    const size_t bytes = size * count;
    r->m_lastActivity = r->m_multi->now();
    // The body of a redirect that is followed or refused is nobody's.
    if (r->m_redirect == Redirect::Follow || r->m_redirect == Redirect::Refuse)
        return bytes;
    // The buffer is emptied only when all of it has been read, so unread bytes need not be moved.
    if (r->m_readPos > 0 && r->m_readPos == r->m_buffer.size()) {
        r->m_buffer.resize(0);
        r->m_readPos = 0;
    }
    // A reader that bounded its buffer gets no more until it has read:
    // curl keeps this piece and reads no further from the connection.
    const qint64 bound = r->m_readBufferSize;
    // The bound is tested before the piece is added, so the buffer may pass it by one piece: with
    // a bound of 1000 and 900 bytes unread, 4000 more are taken, and the next piece waits at 4900.
    // The waiting piece is not counted, because curl hands it over again after read() has resumed
    // the transfer.
    if (bound > 0 && r->m_buffer.size() - r->m_readPos >= bound) {
        r->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    r->m_buffer.append(data, qsizetype(bytes));
    r->m_received += qint64(bytes);
    // Pieces that come within one turn share a single queue entry and one transferData() call.
    if (!r->m_dataNews) {
        r->m_dataNews = true;
        r->m_multi->touched(r);
    }
    return bytes;
}

size_t CurlTransfer::onUpload(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<CurlTransfer *>(self);
    if (!r->m_hasBody)
        return 0;
    r->m_lastActivity = r->m_multi->now();
    qint64 got = 0;
    if (r->m_outgoing) {
        // Zero tells curl that the body is over, so the device must not return it while more is to
        // come. A negative result aborts the transfer.
        got = r->m_outgoing->read(data, qint64(size * count));
        if (got < 0)
            return CURL_READFUNC_ABORT;
    } else {
        // With 10 bytes of body, 8 of them sent and room for 64, this gives 2, and on the next
        // call 0, which ends the body.
        got = std::min<qint64>(qint64(size * count), r->m_body.size() - r->m_bodyPos);
        std::memcpy(data, r->m_body.constData() + r->m_bodyPos, size_t(got));
        r->m_bodyPos += got;
    }
    r->m_uploaded += got;
    if (!r->m_uploadNews) {
        r->m_uploadNews = true;
        r->m_multi->touched(r);
    }
    return size_t(got);
}

int CurlTransfer::onSeek(void *self, curl_off_t offset, int origin)
{
    auto *r = static_cast<CurlTransfer *>(self);
    if (!r->m_hasBody || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    if (r->m_outgoing) {
        // Offset 0 goes through rewindBody(), which may also work for a sequential device. Other
        // offsets need random access and count from the body's start: a device taken over at 100
        // seeks to 150 for offset 50.
        if (offset == 0 ? !r->rewindBody() : (r->m_outgoing->isSequential() || !r->m_outgoing->seek(r->m_outgoingStart + offset)))
            return CURL_SEEKFUNC_CANTSEEK;
    } else {
        if (offset < 0 || offset > r->m_body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        r->m_bodyPos = offset;
    }
    // Progress falls back with the body, so bytes sent again are not counted twice.
    r->m_uploaded = offset;
    return CURL_SEEKFUNC_OK;
}

// Only noted: deliver() first gives out the header and data that are still waiting, then the end.
void CurlTransfer::transferDone(CURLcode result)
{
    m_done = true;
    m_result = result;
    m_multi->touched(this);
}

// Called while CurlMulti walks its list of timed transfers. Stopping the handle or calling the
// client here could change that list, so both wait for deliver().
void CurlTransfer::timeDue()
{
    const qint64 now = m_multi->now();
    if (m_idleDue > 0 && now >= m_idleDue) {
        const qint64 silent = now - m_lastActivity;
        // Arriving data does not move the deadline; that is made up for here. With a limit of
        // 30000 started at 0 and the last byte at 20000, the clock rings at 30000, finds 10000 of
        // silence and moves the deadline to 50000.
        if (silent < m_timeoutMs) {
            m_idleDue = m_lastActivity + m_timeoutMs;
        } else {
            // Ended outside the multi handle's timer: the client may delete anything.
            m_idleDue = 0;
            m_timeNews = true;
            m_multi->touched(this);
        }
    }
    if (m_clientDue > 0 && now >= m_clientDue) {
        m_clientDue = 0;
        m_wakeNews = true;
        m_multi->touched(this);
    }
}

// Takes a time on the clock of CurlMulti::now(); 0 cancels. A wake already noted but not yet
// delivered is dropped. While no hop is running the time is only kept, and start() has it watched.
void CurlTransfer::wakeClientAt(qint64 steadyMs)
{
    m_clientDue = steadyMs;
    m_wakeNews = false;
    if (steadyMs > 0 && m_active)
        m_multi->watchTime(this);
}

// ---- outside curl: tell the client ----

void CurlTransfer::deliver()
{
    if (m_finished)
        return;
    bool gone = false;
    bool *const outer = m_gone;
    // The destructor sets this flag through m_gone. It lives on the stack because members cannot
    // be read after a client call that deleted the transfer; over() therefore tests it before
    // m_finished.
    m_gone = &gone;
    // Stops when the client deleted the transfer or it finished.
    const auto over = [this, &gone, outer] {
        if (gone)
            return true;
        if (!m_finished)
            return false;
        m_gone = outer;
        return true;
    };
    // A time-out goes first, as it drops the data and ends the transfer; the rest follows in the
    // order of an exchange, from sent to data. Each flag is cleared before its call, so news the
    // client causes during the call is kept for the next round.
    if (m_timeNews) {
        m_timeNews = false;
        // The request's transfer time-out ends it as an abort does.
        abort();
        if (over())
            return;
    }
    if (m_wakeNews) {
        m_wakeNews = false;
        m_client->transferWake();
        if (over())
            return;
    }
    if (m_sentNews && m_active) {
        m_sentNews = false;
        m_client->transferSent();
        if (over())
            return;
    }
    if (m_uploadNews) {
        m_uploadNews = false;
        m_client->transferUploaded(m_uploaded, m_uploadTotal);
        if (over())
            return;
    }
    if (m_metaNews) {
        m_metaNews = false;
        // Stored before a redirect is followed, so that start() already finds the cookies this
        // answer set when it builds the next request.
        storeCookies();
        if (m_redirect == Redirect::Refuse) {
            // Stopped before the client hears of it: a refused redirect has no body worth waiting
            // for. The client gets the header without an announcement, then the error.
            stopHandle();
            m_client->transferMetaData(false);
            if (over())
                return;
            finishWith(m_redirectError, m_redirectError == QNetworkReply::TooManyRedirectsError
                                            ? QStringLiteral("Too many redirects")
                                            : QStringLiteral("Insecure redirect"));
            // finishWith() called the client, which may have deleted the transfer; only a living
            // one has its pointer put back.
            if (!gone)
                m_gone = outer;
            return;
        }
        // A followed redirect's header is not passed on; the client hears of that hop through
        // transferRedirected().
        if (m_redirect != Redirect::Follow) {
            m_client->transferMetaData(true);
            if (over())
                return;
        }
    }
    if (m_dataNews) {
        m_dataNews = false;
        m_client->transferData();
        if (over())
            return;
    }
    // Put back here because the calls below either come last or, in followRedirect(), set up a
    // flag of their own.
    m_gone = outer;
    if (!m_done)
        return;
    stopHandle();
    if (m_result == CURLE_OK && m_redirect == Redirect::Follow) {
        followRedirect();
        return;
    }
    // A refused address reaches curl as a plain connection failure, so m_refusedAddress has to be
    // asked before the code is translated. Curl may leave its error buffer empty; its general text
    // for the code then stands in.
    if (m_result != CURLE_OK) {
        if (m_refusedAddress)
            finishWith(QNetworkReply::ContentAccessDenied,
                       QStringLiteral("Refused: %1 is an address of this machine").arg(m_url.host()));
        else
            finishWith(errorOfCurl(m_result), QString::fromUtf8(m_errorText[0] ? m_errorText : curl_easy_strerror(m_result)));
        return;
    }
    // The body of such an answer has already gone to the client above; the error only marks how
    // the transfer ended.
    if (m_status >= 400)
        finishWith(errorOfStatus(m_status), QStringLiteral("Error transferring %1 - server replied: %2")
                                                .arg(m_url.toString(), QString::fromLatin1(m_reason)));
    else
        finishWith(QNetworkReply::NoError, QString());
}

QList<QPair<QByteArray, QByteArray>> CurlTransfer::joinedHeaders() const
{
    QList<QPair<QByteArray, QByteArray>> joined;
    joined.reserve(qsizetype(m_headers.size()));
    // Repeated fields are joined as Qt joins them.
    for (size_t i = 0; i < m_headers.size(); ++i) {
        const QByteArray &name = m_headers[i].first;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = sameField(m_headers[j].first, name);
        if (seen)
            continue;
        QByteArray value = m_headers[i].second;
        // Set-Cookie values hold commas of their own, as in an Expires date, so a line break keeps
        // them apart.
        const char *separator = isField(name, "Set-Cookie") ? "\n" : ", ";
        for (size_t j = i + 1; j < m_headers.size(); ++j) {
            if (sameField(m_headers[j].first, name))
                value += separator + m_headers[j].second;
        }
        joined.append({name, value});
    }
    return joined;
}

QByteArray CurlTransfer::header(QByteArrayView name) const
{
    QByteArray value;
    // Tells a field that came with an empty value from one that did not come: an empty field
    // followed by "5" reads ", 5".
    bool found = false;
    const char *separator = name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
    for (const auto &[field, text] : m_headers) {
        if (!isField(field, name))
            continue;
        if (found)
            value += separator;
        value += text;
        found = true;
    }
    return value;
}

void CurlTransfer::storeCookies()
{
    const auto save = m_request.attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt();
    // Another origin's answer to a followed file sets nothing in the session.
    if (!m_jar || save != QNetworkRequest::Automatic || offFirstOrigin())
        return;
    QList<QNetworkCookie> cookies;
    for (const auto &[name, value] : m_headers) {
        if (!isField(name, "Set-Cookie"))
            continue;
        const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(value);
        for (const QNetworkCookie &cookie : parsed) {
            if (isCleanCookie(cookie))
                cookies += cookie;
        }
    }
    if (!cookies.isEmpty())
        m_jar->setCookiesFromUrl(cookies, m_url);
}

void CurlTransfer::followRedirect()
{
    --m_redirectsLeft;
    QUrl target = m_redirectTarget;
    // Once off its first origin a chain stays elsewhere: a hop back to it
    // goes where the other host chose, so it carries nothing of the first.
    m_elsewhere = m_elsewhere || !sameOrigin(m_firstUrl, target);
    // A user name or password never goes along to another origin.
    if (m_elsewhere)
        target.setUserInfo(QString());
    bool gone = false;
    bool *const outer = m_gone;
    m_gone = &gone;
    // Told before anything of the request changes. The client may abort or delete the transfer
    // here, and then no further hop starts.
    m_client->transferRedirected(target);
    if (gone)
        return;
    m_gone = outer;
    if (m_finished)
        return;
    // 303, and 301 or 302 of a POST, go on as a GET without the body;
    // 307 and 308 send the same request again.
    const bool toGet = (m_status == 303 && m_verb != "HEAD") || ((m_status == 301 || m_status == 302) && m_verb == "POST");
    // A POST answered with 302 becomes a GET, a PUT answered with 302 stays a PUT with its body,
    // and a HEAD stays a HEAD even after 303.
    if (toGet) {
        m_verb = "GET";
        m_outgoing = nullptr;
        m_body.clear();
        m_hasBody = false;
        m_uploadTotal = -1;
    } else if (!rewindBody()) {
        finishWith(QNetworkReply::ContentReSendError, QStringLiteral("The request body cannot be sent again"));
        return;
    }
    m_uploaded = 0;
    m_url = target;
    start();
}

bool CurlTransfer::rewindBody()
{
    if (!m_outgoing) {
        m_bodyPos = 0;
        return true;
    }
    // reset(), not seek(0), at the start: a multipart form's device keeps
    // a read position of its own that only reset() puts back, and would
    // otherwise send nothing the second time.
    return m_outgoingStart == 0 ? m_outgoing->reset() : m_outgoing->seek(m_outgoingStart);
}

// The single way to the client's transferFinished(). The state is complete before that call and
// nothing follows it, because the client may delete the transfer there.
void CurlTransfer::finishWith(QNetworkReply::NetworkError error, const QString &text)
{
    if (m_finished)
        return;
    m_finished = true;
    m_done = true;
    m_error = error;
    m_errorString = text;
    stopHandle();
    m_client->transferFinished();
}

// Ends the transfer at once: transferFinished() runs before this returns, and unread data is
// dropped. m_aborted is set first, as the client asks for it in that call.
void CurlTransfer::abort()
{
    if (m_finished)
        return;
    stopHandle();
    m_aborted = true;
    m_buffer.clear();
    m_readPos = 0;
    finishWith(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 CurlTransfer::read(char *data, qint64 maxSize)
{
    const qint64 n = std::min(available(), maxSize);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_buffer.constData() + m_readPos, size_t(n));
    m_readPos += n;
    if (m_readPos == m_buffer.size()) {
        m_buffer.resize(0);
        m_readPos = 0;
    }
    // Resumes only once the unread rest is below the bound; otherwise onBody() would pause again
    // at the same piece.
    if (m_paused && m_active && available() < m_readBufferSize) {
        // Curl hands over what it held at once (or at its next turn).
        m_paused = false;
        // onBody() may run inside this call, refill the buffer and pause again. That is why
        // m_paused is cleared before it and the reader's bytes are already copied.
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
    return n;
}
