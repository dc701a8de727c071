/*
 * Runs one HTTP request on a libcurl easy handle and presents it as a QNetworkReply. The static
 * callbacks run inside curl: they move data, set news flags and register the reply with touched().
 * Later, outside curl, deliver() turns those flags into signals, follows a redirect or ends the
 * reply through finishWith(). start() serves the first request and each redirect after it, so it
 * resets what belongs to one answer. A slot may abort or delete the reply, so code that goes on
 * after a signal first checks that the reply is still there.
 */
#include "util/CurlReply.h"
#include "util/CurlAccessManager.h"
#include "util/CurlMulti.h"
#include "util/CurlProxy.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Qt's own limits of an answer's header, which a hostile server would
// otherwise use to fill memory a line at a time.
constexpr int kMaxHeaderFields = 100;
// Counted per response: onHeader() restarts the sum at each status line, so an interim answer does
// not use up the allowance of the final one.
constexpr qint64 kMaxHeaderBytes = 64 * 1024;
constexpr int kDefaultMaxRedirects = 50;

qint64 nowMs()
{
    // A steady clock does not jump when the system's time is set, which suits measuring silence.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int defaultPort(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // Default ports are filled in, so an https address without a port matches the same host with
    // port 443.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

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
        // 500 itself is handled above, so 502 becomes UnknownServerError and 422
        // UnknownContentError.
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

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
        // An upload whose device fails to read ends here, since curl reports it as aborted by a
        // callback.
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

CurlReply::CurlReply(QNetworkAccessManager *manager, CurlMulti *multi, QNetworkAccessManager::Operation op,
                     const QNetworkRequest &request, QIODevice *outgoing)
    : QNetworkReply(manager)
    , m_manager(manager)
    , m_multi(multi)
    , m_outgoing(outgoing)
    , m_redirectsLeft(request.maximumRedirectsAllowed() >= 0 ? request.maximumRedirectsAllowed() : kDefaultMaxRedirects)
{
    // Request and address are stored first, because configure() and start() read them back through
    // request() and url().
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    // Unbuffered, so that QIODevice keeps no second copy: unread bytes stay in m_buffer until
    // readData() takes them.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        m_verb = "HEAD";
        break;
    case QNetworkAccessManager::GetOperation:
        m_verb = "GET";
        break;
    case QNetworkAccessManager::PutOperation:
        m_verb = "PUT";
        break;
    case QNetworkAccessManager::PostOperation:
        m_verb = "POST";
        break;
    case QNetworkAccessManager::DeleteOperation:
        m_verb = "DELETE";
        break;
    default:
        m_verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        break;
    }
    if (m_outgoing) {
        const QVariant length = request.header(QNetworkRequest::ContentLengthHeader);
        // -1 stands for an unknown length, as for a sequential device without a Content-Length
        // header. Curl receives the same -1 as the body size.
        m_uploadTotal = length.isValid() ? length.toLongLong() : (m_outgoing->isSequential() ? -1 : m_outgoing->size());
    }
    const QVariant exempt = request.attribute(CurlAccessManager::RefuseThisMachineAttribute);
    // The mere presence of the attribute turns the check on. A valid address in it exempts that
    // one origin.
    m_refuseThisMachine = exempt.isValid();
    m_exemptOrigin = exempt.toUrl();
    // The request's own time-out wins; without one the manager's applies.
    m_timeoutMs = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();

    bool fresh = false;
    m_easy = multi->takeHandle(&fresh);
    if (fresh)
        configureHandle(m_easy);
    configure();
    start();
}

CurlReply::~CurlReply()
{
    // The handle leaves the multi before it goes back to the pool, and the header list is freed
    // last because curl keeps a pointer to it, not a copy.
    stopHandle();
    m_multi->giveBack(m_easy);
    curl_slist_free_all(m_headerList);
}

void CurlReply::configureHandle(CURL *e)
{
    // What every transfer of the program shares; a pooled handle keeps it.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlReply::onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlReply::onBody);
    // Without its own reader curl would read a body from standard input.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlReply::onUpload);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CurlReply::onSeek);
    // Curl calls this once a connection is there and before the request is sent on it, so the
    // address can still be turned down.
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlReply::onPrerequest);
    // Redirects are followed here, by the policy of the request.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/2 is offered over TLS only; plain http stays with HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Without this, onHeader() would also get the proxy's answer to CONNECT and take its status
    // line for a response.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    // Set, even empty, so that curl never reads the environment itself.
    curl_easy_setopt(e, CURLOPT_NOPROXY, CurlProxy::noProxy().constData());
}

void CurlReply::configure()
{
    CURL *e = m_easy;
    // CurlMulti::collect() finds the reply of a finished transfer through this pointer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // A request that names its own encodings gets the body exactly as sent: curl then neither adds
    // its header nor decodes.
    const bool ownEncoding = !request().rawHeader("Accept-Encoding").isEmpty();
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ownEncoding ? static_cast<const char *>(nullptr) : "gzip, deflate");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, ownEncoding ? 0L : 1L);
}

void CurlReply::start()
{
    CURL *e = m_easy;
    const QUrl current = url();
    curl_easy_setopt(e, CURLOPT_URL, current.toEncoded().constData());
    // Chosen again for each redirect, since the target may have another scheme and so another
    // proxy.
    curl_easy_setopt(e, CURLOPT_PROXY, CurlProxy::forScheme(current.scheme().toLatin1()).constData());
    // A pooled handle may come from an answer that spoilt its connection.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 0L);

    // The headers of the request as given, the cookies of its address.
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    const QNetworkRequest req = request();
    const bool hasBody = m_outgoing != nullptr;
    const QList<QByteArray> names = req.rawHeaderList();
    for (const QByteArray &name : names) {
        const QByteArray lower = name.toLower();
        // The length comes from the body size set below and cookies come from the jar. A content
        // type would be wrong without a body, as after a POST redirected to a GET.
        if (lower == "content-length" || lower == "cookie" || (!hasBody && lower == "content-type"))
            continue;
        const QByteArray value = req.rawHeader(name);
        // Curl reads "Name:" with nothing after it as an order to drop the header; "Name;" sends
        // it with an empty value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    // A body goes out at once, without a round trip for "100 Continue".
    m_headerList = curl_slist_append(m_headerList, "Expect:");
    const auto cookieLoad = req.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt();
    if (QNetworkCookieJar *jar = m_manager->cookieJar(); jar && cookieLoad == QNetworkRequest::Automatic) {
        const QList<QNetworkCookie> cookies = jar->cookiesForUrl(current);
        if (!cookies.isEmpty()) {
            QByteArray line = "Cookie: ";
            for (qsizetype i = 0; i < cookies.size(); ++i) {
                if (i > 0)
                    line += "; ";
                // A request carries just name=value pairs; path, expiry and the like belong to
                // Set-Cookie.
                line += cookies.at(i).toRawForm(QNetworkCookie::NameAndValueOnly);
            }
            m_headerList = curl_slist_append(m_headerList, line.constData());
        }
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);

    // Cleared first, since an earlier hop may have left its verb here, such as a PUT that a 303
    // turned into a GET.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char *>(nullptr));
    if (m_verb == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody || m_verb == "POST" || m_verb == "PUT") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 0L); // a pooled handle may come from a HEAD request
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        if (hasBody) {
            // With no fixed data, curl asks onUpload() for the body.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char *>(nullptr));
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_uploadTotal));
        } else {
            // An empty string instead of null tells curl the body is there and has no bytes, so it
            // does not call the reader.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        }
        // The custom verb replaces just the word in the request line; the body is still handled as
        // for a POST.
        if (m_verb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    } else {
        // This also undoes the HEAD and POST settings of an earlier request on the handle.
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (m_verb != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_verb.constData());
    }

    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headers.reserve(16); // an answer's usual fields, without growing
    m_headerBytes = 0;
    m_headersDone = false;
    m_redirect = Redirect::None;
    m_expected = -1;
    m_done = false;
    m_paused = false;
    m_result = CURLE_OK;
    // Cleared so that deliver() cannot report the text of an earlier failure.
    m_errorText[0] = 0;
    m_lastActivity = nowMs();
    // Zero or less means no limit. stopHandle() ends the timer before a redirect is followed, so
    // each hop starts a new one.
    if (m_timeoutMs > 0 && !m_idle.isActive())
        m_idle.start(m_timeoutMs, this);
    m_active = true;
    m_multi->add(m_easy);
}

void CurlReply::stopHandle()
{
    // The flag lets abort(), deliver() and the destructor all call this without removing the
    // handle twice.
    if (m_active) {
        m_active = false;
        m_multi->remove(m_easy);
    }
    m_idle.stop();
}

// ---- inside curl: take what came, decide nothing that touches the reader ----

size_t CurlReply::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<CurlReply *>(self);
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
        const qsizetype space = line.indexOf(' ');
        // Taking fewer bytes than curl offered makes it fail the transfer with CURLE_WRITE_ERROR;
        // the other zero returns here work the same way.
        if (space < 0)
            return 0;
        QByteArrayView rest = line.sliced(space + 1);
        const qsizetype second = rest.indexOf(' ');
        bool ok = false;
        // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". A line that ends after the code, as
        // "HTTP/2 200", leaves the reason empty.
        r->m_status = (second < 0 ? rest : rest.first(second)).toInt(&ok);
        r->m_reason = second < 0 ? QByteArray() : rest.sliced(second + 1).toByteArray();
        return ok ? bytes : 0;
    }
    if (line.isEmpty()) {
        // The empty line ends a header block. After an interim status such as 100 nothing is
        // reported, and the next status line starts over.
        if (r->m_status >= 200)
            r->headersComplete();
        return bytes;
    }
    if (r->m_headers.size() >= size_t(kMaxHeaderFields) || r->m_headerBytes > kMaxHeaderBytes)
        return 0;
    if ((line.front() == ' ' || line.front() == '\t') && !r->m_headers.empty()) {
        // A line that begins with a blank continues the field before it and is joined to its value
        // by one space.
        r->m_headers.back().second += ' ' + line.trimmed().toByteArray();
        return bytes;
    }
    const qsizetype colon = line.indexOf(':');
    // A line without a name before its colon is skipped and does not fail the transfer.
    if (colon <= 0)
        return bytes;
    r->m_headers.emplace_back(line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
    return bytes;
}

void CurlReply::headersComplete()
{
    m_headersDone = true;
    m_metaNews = true;
    m_multi->touched(this);
    QByteArray location;
    bool bodyFramed = false;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            m_expected = ok ? length : -1;
            // A length that cannot be read counts as a body, the cautious choice for the check
            // below. "Content-Length: 0" does not, so such a 304 keeps its connection.
            bodyFramed = bodyFramed || !ok || length > 0;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            bodyFramed = true;
        } else if (name.compare("Location", Qt::CaseInsensitive) == 0) {
            location = value;
        }
    }
    // libcurl reads no body after a 204 or 304; one the server sent anyway
    // would stand in the connection as the next answer's start.
    if ((m_status == 204 || m_status == 304) && bodyFramed)
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    m_redirect = Redirect::None;
    const bool redirectStatus = m_status == 301 || m_status == 302 || m_status == 303 || m_status == 307 || m_status == 308;
    if (!redirectStatus || location.isEmpty())
        return;
    // A relative Location is resolved against the address of the current hop, not of the first
    // request.
    m_redirectTarget = url().resolved(QUrl::fromEncoded(location));
    const QNetworkRequest req = request();
    const auto policy = QNetworkRequest::RedirectPolicy(
        req.attribute(QNetworkRequest::RedirectPolicyAttribute, int(m_manager->redirectPolicy())).toInt());
    if (policy == QNetworkRequest::ManualRedirectPolicy || !m_redirectTarget.isValid() || !isWebScheme(m_redirectTarget)) {
        // The reader gets this answer as the final one, body included, with the target in an
        // attribute.
        m_redirect = Redirect::Keep;
        return;
    }
    if (m_redirectsLeft <= 0) {
        m_redirect = Redirect::Refuse;
        m_redirectError = QNetworkReply::TooManyRedirectsError;
        return;
    }
    const bool downgrade = url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && m_redirectTarget.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    // NoLessSafeRedirectPolicy refuses only the step from https to http. Any other policy that
    // reaches this line needs the same scheme, host and port.
    const bool allowed = policy == QNetworkRequest::NoLessSafeRedirectPolicy ? !downgrade : sameOrigin(url(), m_redirectTarget);
    m_redirect = allowed ? Redirect::Follow : Redirect::Refuse;
    if (!allowed)
        m_redirectError = QNetworkReply::InsecureRedirectError;
}

size_t CurlReply::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<CurlReply *>(self);
    const size_t bytes = size * count;
    r->m_lastActivity = r->m_multi->now();
    // The body of a redirect that is followed or refused is nobody's.
    if (r->m_redirect == Redirect::Follow || r->m_redirect == Redirect::Refuse)
        return bytes;
    // Once everything is read the buffer starts over; otherwise it would grow by the bytes already
    // consumed.
    if (r->m_readPos > 0 && r->m_readPos == r->m_buffer.size()) {
        r->m_buffer.resize(0);
        r->m_readPos = 0;
    }
    // A reader that bounded its buffer gets no more until it has read:
    // curl keeps this piece and reads no further from the connection.
    const qint64 bound = r->readBufferSize();
    // Tested before the append, so the buffer may pass the bound by one piece: with a bound of
    // 1000 and 999 bytes unread, the next piece is still taken whole.
    if (bound > 0 && r->m_buffer.size() - r->m_readPos >= bound) {
        r->m_paused = true;
        // Curl offers the same piece again after the pause, so it is neither stored nor counted
        // yet.
        return CURL_WRITEFUNC_PAUSE;
    }
    r->m_buffer.append(data, qsizetype(bytes));
    r->m_received += qint64(bytes);
    // Pieces that arrive before the next deliver() share one readyRead().
    if (!r->m_dataNews) {
        r->m_dataNews = true;
        r->m_multi->touched(r);
    }
    return bytes;
}

size_t CurlReply::onUpload(char *data, size_t size, size_t count, void *self)
{
    auto *r = static_cast<CurlReply *>(self);
    if (!r->m_outgoing)
        return 0;
    r->m_lastActivity = r->m_multi->now();
    const qint64 got = r->m_outgoing->read(data, qint64(size * count));
    // A failed read aborts the transfer, while 0 would tell curl that the body is complete.
    if (got < 0)
        return CURL_READFUNC_ABORT;
    r->m_uploaded += got;
    if (!r->m_uploadNews) {
        r->m_uploadNews = true;
        r->m_multi->touched(r);
    }
    return size_t(got);
}

int CurlReply::onSeek(void *self, curl_off_t offset, int origin)
{
    auto *r = static_cast<CurlReply *>(self);
    // Curl seeks when it has to send a body again, for instance after a kept connection turned out
    // dead. A refusal makes it give up if it cannot rewind otherwise.
    if (!r->m_outgoing || origin != SEEK_SET || !r->m_outgoing->seek(offset))
        return CURL_SEEKFUNC_CANTSEEK;
    r->m_uploaded = offset;
    return CURL_SEEKFUNC_OK;
}

int CurlReply::onPrerequest(void *self, char *primaryIp, char *, int, int)
{
    // The exemption is compared with the current hop's address, so a redirect from the exempt
    // origin to another one loses it.
    auto *r = static_cast<CurlReply *>(self);
    // The address actually connected, whatever the name said: checked on
    // every request, a kept connection's and every redirect's included.
    if (r->m_refuseThisMachine && !(r->m_exemptOrigin.isValid() && sameOrigin(r->m_exemptOrigin, r->url()))
        && CurlAccessManager::isThisMachine(QString::fromLatin1(primaryIp))) {
        // Curl will report just an abort by a callback; this flag lets deliver() give the real
        // reason.
        r->m_refusedAddress = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (!r->m_sentNews) {
        r->m_sentNews = true;
        r->m_multi->touched(r);
    }
    return CURL_PREREQFUNC_OK;
}

void CurlReply::transferDone(CURLcode result)
{
    // Only noted here, because CurlMulti::collect() is still reading curl's messages; deliver()
    // takes the handle out later.
    m_done = true;
    m_result = result;
    m_multi->touched(this);
}

// ---- outside curl: tell the reader ----

void CurlReply::deliver()
{
    QPointer<CurlReply> self(this);
    // A slot may delete the reply or abort it, so this is asked after each signal before a member
    // is touched again.
    const auto gone = [&self] { return !self || self->isFinished(); };
    if (isFinished())
        return;
    if (m_sentNews && m_active) {
        // Each flag is cleared before its signal, so news that arrives while the slot runs is not
        // lost.
        m_sentNews = false;
        emit requestSent();
        if (gone())
            return;
    }
    if (m_uploadNews) {
        m_uploadNews = false;
        emit uploadProgress(m_uploaded, m_uploadTotal);
        if (gone())
            return;
    }
    if (m_metaNews) {
        m_metaNews = false;
        // Cookies are kept even from a redirect, and before it is followed, so that start() can
        // send them to the next address.
        storeCookies();
        if (m_redirect == Redirect::Refuse) {
            applyHeaders();
            // A refused redirect ends at its header; its body is not waited for.
            stopHandle();
            finishWith(m_redirectError, m_redirectError == QNetworkReply::TooManyRedirectsError
                                            ? QStringLiteral("Too many redirects")
                                            : QStringLiteral("Insecure redirect"));
            return;
        }
        // The header of a redirect that is followed stays hidden from the reader, who sees that of
        // the last answer.
        if (m_redirect != Redirect::Follow) {
            applyHeaders();
            emit metaDataChanged();
            if (gone())
                return;
        }
    }
    if (m_dataNews) {
        m_dataNews = false;
        emit readyRead();
        if (gone())
            return;
        emit downloadProgress(m_received, m_expected);
        if (gone())
            return;
    }
    // The end comes after header and data, so a slot on finished() can already read them all.
    if (!m_done)
        return;
    stopHandle();
    // A redirect is followed only when its own answer has ended without error; a broken one is
    // reported as a failure below.
    if (m_result == CURLE_OK && m_redirect == Redirect::Follow) {
        followRedirect();
        return;
    }
    if (m_result != CURLE_OK) {
        if (m_refusedAddress)
            finishWith(QNetworkReply::ContentAccessDenied,
                       QStringLiteral("Refused: %1 is an address of this machine").arg(url().host()));
        else
            finishWith(errorOfCurl(m_result),
                       QString::fromUtf8(m_errorText[0] ? m_errorText : curl_easy_strerror(m_result)));
        return;
    }
    // An HTTP error still had its header and body delivered above, so the reader can show the
    // server's message.
    if (m_status >= 400)
        finishWith(errorOfStatus(m_status), QStringLiteral("Error transferring %1 - server replied: %2")
                                                .arg(url().toString(), QString::fromLatin1(m_reason)));
    else
        finishWith(QNetworkReply::NoError, QString());
}

void CurlReply::applyHeaders()
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    // Repeated fields are joined as Qt joins them.
    for (size_t i = 0; i < m_headers.size(); ++i) {
        const QByteArray &name = m_headers[i].first;
        bool seen = false;
        // A name is handled at its first occurrence, where the loop below gathers the later ones:
        // "Vary: A" and "vary: B" become one field with the value "A, B".
        for (size_t j = 0; j < i && !seen; ++j)
            seen = m_headers[j].first.compare(name, Qt::CaseInsensitive) == 0;
        if (seen)
            continue;
        QByteArray value = m_headers[i].second;
        // Cookies are separated by a line break because their expiry dates contain commas.
        const char *separator = name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
        for (size_t j = i + 1; j < m_headers.size(); ++j) {
            if (m_headers[j].first.compare(name, Qt::CaseInsensitive) == 0)
                value += separator + m_headers[j].second;
        }
        setRawHeader(name, value);
    }
    if (m_redirect != Redirect::None)
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, m_redirectTarget);
}

void CurlReply::storeCookies()
{
    QNetworkCookieJar *jar = m_manager->cookieJar();
    const auto save = request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt();
    if (!jar || save != QNetworkRequest::Automatic)
        return;
    QList<QNetworkCookie> cookies;
    for (const auto &[name, value] : m_headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(value);
    }
    // url() is still the address that answered, since followRedirect() changes it later.
    if (!cookies.isEmpty())
        jar->setCookiesFromUrl(cookies, url());
}

void CurlReply::followRedirect()
{
    --m_redirectsLeft;
    const QUrl target = m_redirectTarget;
    QPointer<CurlReply> self(this);
    emit redirected(target);
    if (!self || isFinished())
        return;
    // 303, and 301 or 302 of a POST, go on as a GET without the body;
    // 307 and 308 send the same request again.
    const bool toGet = (m_status == 303 && m_verb != "HEAD") || ((m_status == 301 || m_status == 302) && m_verb == "POST");
    if (toGet) {
        // The change lasts: a later 307 in the same chain repeats the GET, not the first verb.
        m_verb = "GET";
        m_outgoing = nullptr;
        m_uploadTotal = -1;
    } else if (m_outgoing && !m_outgoing->seek(0)) {
        // The first send may have read the body, so it must be rewound. A sequential device cannot
        // be, and the reply ends with this error.
        finishWith(QNetworkReply::ContentReSendError, QStringLiteral("The request body cannot be sent again"));
        return;
    }
    m_uploaded = 0;
    // Set before start(), which takes address, proxy and cookies from url().
    setUrl(target);
    start();
}

void CurlReply::finishWith(QNetworkReply::NetworkError error, const QString &text)
{
    // Makes the end happen once, whoever asks for it again.
    if (isFinished())
        return;
    QPointer<CurlReply> self(this);
    m_done = true;
    if (error != QNetworkReply::NoError) {
        setError(error, text);
        emit errorOccurred(error);
        if (!self)
            return;
    }
    // Set before the last signals, so that their slots see isFinished() and readData() reports the
    // end with -1.
    setFinished(true);
    emit readChannelFinished();
    if (!self)
        return;
    emit finished();
}

void CurlReply::abort()
{
    if (isFinished())
        return;
    // Out of curl first, so no callback can arrive while the slots below run.
    stopHandle();
    // The base class is named on purpose: this class's close() would call abort() again while the
    // reply is unfinished.
    QNetworkReply::close();
    finishWith(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void CurlReply::close()
{
    if (!isFinished())
        abort();
    QNetworkReply::close();
}

void CurlReply::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_idle.timerId())
        return QNetworkReply::timerEvent(event);
    const qint64 silent = nowMs() - m_lastActivity;
    // The callbacks note just a time and leave the timer alone. With a limit of 30,000 ms and the
    // last byte 12,000 ms ago, it is set again for the remaining 18,000.
    if (silent < m_timeoutMs) {
        m_idle.start(int(m_timeoutMs - silent), this);
        return;
    }
    // Qt's transfer time-out ends a reply as an abort does.
    abort();
}

qint64 CurlReply::bytesAvailable() const
{
    // The base class knows nothing of m_buffer, so its unread part is added here.
    return QNetworkReply::bytesAvailable() + (m_buffer.size() - m_readPos);
}

qint64 CurlReply::readData(char *data, qint64 maxSize)
{
    const qint64 available = m_buffer.size() - m_readPos;
    // 0 means nothing yet and -1 means the end, which holds only once the reply has finished.
    if (available <= 0)
        return isFinished() ? -1 : 0;
    const qint64 n = std::min(available, maxSize);
    std::memcpy(data, m_buffer.constData() + m_readPos, size_t(n));
    m_readPos += n;
    if (m_readPos == m_buffer.size()) {
        m_buffer.resize(0);
        m_readPos = 0;
    }
    if (m_paused && m_active && m_buffer.size() - m_readPos < readBufferSize()) {
        // Curl hands over what it held at once (or at its next turn).
        m_paused = false;
        // Curl may call onBody() from inside this call, which appends to m_buffer and may pause
        // again. So the bytes are copied and the flag is cleared beforehand.
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }
    return n;
}
