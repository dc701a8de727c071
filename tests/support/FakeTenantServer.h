#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <functional>
#include <memory>

// A real HTTP server on 127.0.0.1 with a random port, for tests and the demo
// tenant. Routes are set per test; every request is recorded.
namespace fake {

struct FilePart
{
    QString name;
    QString filename;
    QString contentType;
    QByteArray content;
};

struct Request
{
    QString method;
    QString path;   // decoded
    QString target; // as sent: the encoded path and query
    QUrlQuery query;
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
    QList<FilePart> files;          // multipart parts (fields and files)
    QList<QPair<qint64, qint64>> ranges;

    QString header(const QString &name) const { return headers.value(name.toLower()); }
    // A query parameter, else a multipart field, else a form field of the body.
    QString param(const QString &name) const;
    QVariant json() const;          // the body parsed as JSON
};

struct Response
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;            // wait this long before answering
    bool dropConnection = false; // send the status line and headers, then close
    qint64 cutAfterBytes = -1;   // close after this many bytes of the body (absolute offset)
    qint64 stallAfterBytes = -1; // send the body up to this offset, then nothing until released

    static Response json(const QVariant &value, int status = 200);
    static Response text(const QByteArray &body, int status = 200, const QByteArray &contentType = "text/plain");
    static Response empty(int status = 200);
    static Response file(const QByteArray &data, const QByteArray &contentType = "application/octet-stream");
    static Response redirect(const QString &location, int status = 302);
    static Response slow(Response response, int delayMs);
    static Response dropped();
};

using Handler = std::function<Response(const Request &)>;

// How the answers of some paths travel, whatever route makes them: the
// faults of a hostile or broken server.
struct Delivery
{
    enum Kind {
        Normal,
        Trickle,   // the answer's body, `bytes` every `intervalMs` ms (its length announced)
        Oversized, // `size` bytes of filler in place of the body, with or without their length, at 32 MB/s
        Silent,    // nothing at all (not even a status line) until released or stopped
        // As soon as the request's head arrived, before its body is read: a
        // redirect (`status`, to `location`; empty: the request's own
        // address) with no body, then the
        // connection closes with the body unread, as a server that turns an
        // upload away before taking it. No route sees the request; `count`
        // requests are answered so (-1: every one), then the path's
        // answers travel normally again.
        RedirectBeforeBody,
    };
    Kind kind = Normal;
    int bytes = 0;
    int intervalMs = 0;
    qint64 size = 0;
    bool announced = true;
    int status = 0;
    QString location;
    int count = -1;

    static Delivery trickle(int bytes, int intervalMs)
    {
        Delivery d;
        d.kind = Trickle;
        d.bytes = bytes;
        d.intervalMs = intervalMs;
        return d;
    }
    static Delivery oversized(qint64 size, bool announced)
    {
        Delivery d;
        d.kind = Oversized;
        d.size = size;
        d.announced = announced;
        return d;
    }
    static Delivery silent()
    {
        Delivery d;
        d.kind = Silent;
        return d;
    }
    static Delivery redirectBeforeBody(int status, const QString &location, int count = -1)
    {
        Delivery d;
        d.kind = RedirectBeforeBody;
        d.status = status;
        d.location = location;
        d.count = count;
        return d;
    }
};

class TenantServer
{
public:
    // Https serves on a self-signed certificate made for the run, which the
    // client must be told to accept.
    enum class Scheme { Http, Https };

    explicit TenantServer(Scheme scheme = Scheme::Http);
    ~TenantServer(); // stops the server
    // The self-signed certificate of an https server (PEM; empty for http),
    // for a client told to trust it
    // (CurlAccessManager::setTrustedCertificatesForTests).
    QByteArray certificatePem() const;

    // Binds 127.0.0.1 on a free port and serves on a thread of its own.
    bool start();
    // Binds 127.0.0.1 on exactly `port`; false when another socket holds it
    // (the port is never shared with another server).
    bool start(quint16 port);
    void stop();
    // After stop(): serves again on the port it had, with its routes and
    // requests kept, as a server that was down for a while comes back.
    bool restart();
    bool isRunning() const;
    // Ends every answer held by stallAfterBytes or a silent or trickling
    // delivery (such an answer holds one of the server's threads until
    // then), and every one whose request has arrived but is still being
    // decided, so a test may release once it saw the request. Cut: its connection closes. Finish: a silent or trickling
    // answer goes out whole at once, as a server that recovers. A slow
    // answer (Response::slow) goes out at once either way.
    enum class Release { Cut, Finish };
    void releaseStalledAnswers(Release how = Release::Cut);
    // How many stallAfterBytes answers have sent their first part and are
    // holding the rest: a test releases them only once they are there.
    int stalledAnswerCount() const;

    quint16 port() const;
    QUrl url(const QString &path = QString()) const; // http(s)://127.0.0.1:<port><path>
    QString baseUrl() const;                         // http(s)://127.0.0.1:<port>

    // A route matches the method ("*" for any) and the path: exactly, or as a
    // regular expression when the pattern starts with "^". Later routes win.
    void on(const QString &method, const QString &pathPattern, Handler handler);
    void on(const QString &method, const QString &pathPattern, const Response &response);
    void removeRoutes();
    // Called on the serving thread after a route has made its answer, before
    // the answer goes out (the demo school keeps its state there). Kept when
    // routes are removed.
    void setAnswerObserver(std::function<void(const Request &)> observer);

    // Every answer for a path matching `pathPattern` (as for routes) travels
    // as `delivery` says; the latest matching pattern wins. Kept when routes
    // are removed.
    void setDelivery(const QString &pathPattern, const Delivery &delivery);
    void clearDeliveries();

    // The port its addresses (url(), baseUrl()) name in place of its own,
    // for a proxy in front of it; 0: its own. Set before the addresses are
    // handed out.
    void setAdvertisedPort(quint16 port);

    // How long an idle kept-alive connection stays open; 1 s unless set
    // before start(). A long one holds stop() as long.
    void setKeepAliveSeconds(int seconds);

    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    int requestCount(const QString &path = QString()) const;
    void clearRequests();
    // Waits (without an event loop) until `count` requests for `path` arrived.
    // A request the web engine makes needs the main thread's event loop to
    // leave: wait for those with QTRY_* on requestCount() instead.
    bool waitForRequests(const QString &path, int count, int timeoutMs = 5000) const;
    // Waits (without an event loop) until routes have made their answers for
    // `count` requests for `path`: what a route decides on its own then is
    // decided (a fault it used is spent), though the answer may still be held.
    bool waitForAnswers(const QString &path, int count, int timeoutMs = 5000) const;

    TenantServer(const TenantServer &) = delete;
    TenantServer &operator=(const TenantServer &) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether `arrivals` copies of one request are what one send gives. A client
// may re-send a GET whose answer's connection closed after its head (Qt does
// so, up to twice, depending on when it sees the close), so a request whose
// answer was dropped arrives one to three times.
inline bool sentOnce(int arrivals, bool answerDropped)
{
    return answerDropped ? arrivals >= 1 && arrivals <= 3 : arrivals == 1;
}

} // namespace fake

// Test data rows carry these.
Q_DECLARE_METATYPE(fake::Response)
Q_DECLARE_METATYPE(fake::Delivery)
