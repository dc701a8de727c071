#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <curl/curl.h>

#include <utility>
#include <vector>

class CurlMulti;

// One http or https request of a CurlAccessManager as a libcurl transfer,
// with Qt's reply API: its signals, attributes, headers and errors as Qt's
// own client gives them. Redirects are followed here, by the request's
// policy; the manager's cookie jar is read and filled; a request's transfer
// time-out ends it as an abort does.
class CurlReply : public QNetworkReply
{
public:
    CurlReply(QNetworkAccessManager *manager, CurlMulti *multi, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
              QIODevice *outgoing);
    ~CurlReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // Called by the multi handle once curl is left.
    void deliver();
    void transferDone(CURLcode result);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Redirect { None, Follow, Refuse, Keep };

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onUpload(char *data, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static int onPrerequest(void *self, char *primaryIp, char *localIp, int primaryPort, int localPort);

    static void configureHandle(CURL *easy);
    void configure();
    void start();
    void stopHandle();
    void headersComplete();
    void applyHeaders();
    void storeCookies();
    void followRedirect();
    void finishWith(QNetworkReply::NetworkError error, const QString &text);

    QNetworkAccessManager *m_manager;
    CurlMulti *m_multi;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    QByteArray m_verb;
    QIODevice *m_outgoing;
    qint64 m_uploadTotal = -1;
    qint64 m_uploaded = 0;
    int m_redirectsLeft;
    QUrl m_exemptOrigin;
    bool m_refuseThisMachine = false;
    bool m_refusedAddress = false;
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

    QByteArray m_buffer;
    qsizetype m_readPos = 0;
    qint64 m_received = 0;
    bool m_paused = false; // the reader's buffer is full: curl holds the rest

    // News not yet given out.
    bool m_sentNews = false;
    bool m_metaNews = false;
    bool m_dataNews = false;
    bool m_uploadNews = false;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
    char m_errorText[CURL_ERROR_SIZE] = {};

    int m_timeoutMs = 0;
    qint64 m_lastActivity = 0;
    QBasicTimer m_idle;
};
