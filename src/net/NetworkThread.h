#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// The one thread that owns the program's transport (a CurlAccessManager:
// transfers on libcurl, bare for the services' answers, or with Qt's reply
// API) and runs its event loop. Work for the manager is handed over with invoke(); a caller on
// any other thread (a serial queue, an operation) can wait for a finished
// reply with blockingRequest() without spinning an event loop of its own.
// Its managers follow same-origin redirects only, so no request body ever
// reaches another origin than the one it was addressed to; a file request
// that may follow to other hosts says so itself
// (CurlAccessManager::RedirectRule).
class NetworkThread
{
public:
    struct Result
    {
        int statusCode = 0; // HTTP status, 0 when no answer came
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QUrl url; // after redirects
        bool timedOut = false;

        QByteArray header(const QByteArray &name) const;
    };

    static NetworkThread &shared();

    // For a thread that waits for its answers (a queue's service calls, the
    // pictures): one of a few threads with managers of their own, sharing
    // the session's cookies. A manager parses every answer on one thread of
    // its own, which thousands of small pictures keep busy. A calling thread
    // keeps its lane, so its open connections serve its next requests.
    static NetworkThread &lane();

    // Runs `work` on the network thread with its manager, in the order
    // handed over; returns at once.
    void invoke(std::function<void(QNetworkAccessManager *)> work);

    // The session's cookies, as the manager sends and stores them; usable
    // from any thread, for requests made outside the manager (pictures).
    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const;
    void setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url);
    void clearCookies();

    // Sends the request and waits for the whole answer. `timeoutMs` bounds
    // silence on the connection (a stalled transfer), not the total time.
    // Must not be called on the network thread itself.
    Result blockingRequest(const QNetworkRequest &request, const QByteArray &verb = "GET",
                           const QByteArray &body = QByteArray(), int timeoutMs = 60000);

    bool isCurrentThread() const;
    // The thread's manager; only on the network thread itself.
    QNetworkAccessManager *manager() const;

    NetworkThread(const NetworkThread &) = delete;
    NetworkThread &operator=(const NetworkThread &) = delete;

private:
    struct Private;
    NetworkThread(const QString &name, const NetworkThread *cookiesOf);
    Private *d;
};
