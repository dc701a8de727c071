#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <utility>
#include <vector>

class CurlMulti;
class QIODevice;
class QNetworkAccessManager;
class QNetworkCookieJar;

// One HTTP request as a libcurl transfer, with every rule of the program's
// transport: redirects followed by the request's policy, limits of an
// answer's header, the check of the address actually connected, cookies of
// the manager's jar, the request's transfer time-out (silence on the
// connection ends it as an abort does), a reader's bounded buffer. What it
// learns goes to its client outside curl, on the network thread. Callers that
// want Qt's reply API get a CurlReply over it; the services' small answers
// use it directly, without a reply object.
class CurlTransfer
{
public:
    // What the transfer tells its owner. A call may delete the transfer.
    class Client
    {
    public:
        virtual void transferSent() {}
        virtual void transferUploaded(qint64 sent, qint64 total) { Q_UNUSED(sent) Q_UNUSED(total) }
        // The header of an answer that is not a redirect being followed;
        // `announce` false for a refused redirect, whose end follows at once.
        virtual void transferMetaData(bool announce) { Q_UNUSED(announce) }
        virtual void transferData() {}
        // Before the redirect to `target` is followed.
        virtual void transferRedirected(const QUrl &target) { Q_UNUSED(target) }
        // The time asked for with wakeClientAt() came.
        virtual void transferWake() {}
        // The transfer ended: error() and errorString() say how.
        virtual void transferFinished() = 0;

    protected:
        ~Client() = default;
    };

    // `outgoing` (may be null) is read as the body; else `body`, when the verb
    // sends one. The manager gives the cookie jar, the default redirect policy
    // and the default transfer time-out.
    CurlTransfer(CurlMulti *multi, QNetworkAccessManager *manager, Client *client, const QByteArray &verb,
                 const QNetworkRequest &request, QIODevice *outgoing, const QByteArray &body, bool hasBody);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // Ends the transfer as cancelled ("Operation canceled"); the client hears
    // of it at once. Nothing once it has finished.
    void abort();

    bool isFinished() const { return m_finished; }
    bool wasAborted() const { return m_aborted; }
    QNetworkReply::NetworkError error() const { return m_error; }
    const QString &errorString() const { return m_errorString; }

    const QNetworkRequest &request() const { return m_request; }
    const QUrl &url() const { return m_url; }
    QByteArray verb() const { return m_verb; }

    // The answer's header (of the last response); valid once the client
    // heard transferMetaData().
    bool hasStatus() const { return m_status > 0 && m_headersDone; }
    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    // The fields as Qt joins repeated ones (Set-Cookie by line breaks, the
    // others by commas), in their first order.
    QList<QPair<QByteArray, QByteArray>> joinedHeaders() const;
    // The value of a field (joined); empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool isRedirect() const { return m_redirect != Redirect::None; }
    const QUrl &redirectTarget() const { return m_redirectTarget; }
    qint64 expectedLength() const { return m_expected; }
    // Content-Length as Qt reads the field (-1: none or not a number).
    qint64 announcedLength() const { return m_announced; }
    // The answer came with a Content-Encoding.
    bool isEncoded() const { return m_encoded; }
    qint64 received() const { return m_received; }

    // The body not yet read.
    qint64 available() const { return m_buffer.size() - m_readPos; }
    qint64 read(char *data, qint64 maxSize);
    // At most this much waits to be read; curl holds the rest (0: any).
    void setReadBufferSize(qint64 size) { m_readBufferSize = size; }
    // The client hears transferWake() once the steady clock (ms, as
    // TransferGuard counts it) reaches `steadyMs`, on the multi handle's one
    // timer; a later call replaces it, 0 cancels it. Only while running.
    void wakeClientAt(qint64 steadyMs);

    // Called by the multi handle.
    void deliver();
    void transferDone(CURLcode result);
    void timeDue();
    qint64 due() const { return m_idleDue == 0 || (m_clientDue > 0 && m_clientDue < m_idleDue) ? m_clientDue : m_idleDue; }
    int m_timedIndex = -1; // the multi handle's list of timed transfers

private:
    enum class Redirect { None, Follow, Refuse, Keep };

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onUpload(char *data, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static int onPrerequest(void *self, char *primaryIp, char *localIp, int primaryPort, int localPort);
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address);

    static void configureHandle(CURL *easy);
    void configure();
    void start();
    void stopHandle();
    void headersComplete();
    void storeCookies();
    // The request's this-machine rule holds for the hop now made.
    bool refusesThisMachine() const;
    // Whether the rule refuses a connection to `address`:`port`.
    bool refusesConnection(const QHostAddress &address, int port) const;
    bool offFirstOrigin() const;
    void followRedirect();
    bool rewindBody();
    void finishWith(QNetworkReply::NetworkError error, const QString &text);

    CurlMulti *m_multi;
    QNetworkCookieJar *m_jar;
    Client *m_client;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    QNetworkRequest m_request;
    QUrl m_url;
    QByteArray m_verb;
    QUrl m_firstUrl;
    bool m_elsewhere = false; // a redirect took the request off its first origin, for the rest of the chain
    int m_rule; // a CurlAccessManager::RedirectRule
    QIODevice *m_outgoing;
    qint64 m_outgoingStart = 0; // where its body began
    QByteArray m_body;
    bool m_hasBody;
    qint64 m_bodyPos = 0;
    qint64 m_uploadTotal = -1;
    qint64 m_uploaded = 0;
    int m_redirectsLeft;
    QList<QUrl> m_exemptOrigins;
    bool m_refuseThisMachine = false;
    bool m_refusedAddress = false;
    int m_proxyPort = 0; // of the hop's proxy, 0: none
    QHostAddress m_proxyAddress; // null: none, or named
    bool m_active = false;

    // The answer as it arrives (of the last response when there were
    // interim ones).
    int m_status = 0;
    QByteArray m_reason;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;
    qint64 m_headerBytes = 0;
    bool m_headersDone = false;
    Redirect m_redirect = Redirect::None;
    QUrl m_redirectTarget;
    QNetworkReply::NetworkError m_redirectError = QNetworkReply::NoError;
    qint64 m_expected = -1;
    qint64 m_announced = -1;
    bool m_encoded = false;

    QByteArray m_buffer;
    qsizetype m_readPos = 0;
    qint64 m_received = 0;
    qint64 m_readBufferSize = 0;
    bool m_paused = false; // the reader's buffer is full: curl holds the rest

    // News not yet given out.
    bool m_sentNews = false;
    bool m_metaNews = false;
    bool m_dataNews = false;
    bool m_uploadNews = false;
    bool m_timeNews = false;
    bool m_wakeNews = false;
    bool m_done = false;
    bool m_finished = false;
    bool m_aborted = false;
    bool *m_gone = nullptr; // set when the transfer is deleted inside deliver()
    CURLcode m_result = CURLE_OK;
    char m_errorText[CURL_ERROR_SIZE] = {};
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;

    int m_timeoutMs = 0;
    qint64 m_lastActivity = 0;
    qint64 m_idleDue = 0;   // when silence would end the transfer; 0: never
    qint64 m_clientDue = 0; // when the client asked to be woken; 0: never
};
