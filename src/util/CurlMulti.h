#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <vector>

class CurlReply;
class QSocketNotifier;

// The libcurl multi handle of one network thread, driven by that thread's
// event loop (a notifier per socket, one timer). What curl reports is given
// to the replies once curl is left, so a reader's slot may start, end or
// abort transfers.
class CurlMulti : public QObject
{
public:
    explicit CurlMulti(QObject *parent);
    ~CurlMulti() override;

    // An easy handle of the pool (or a new one), and back: setting up a
    // handle costs more than answering a small request.
    CURL *takeHandle();
    void giveBack(CURL *easy);
    void add(CURL *easy);
    void remove(CURL *easy);
    // The reply has news for its reader, given out once curl is left.
    void touched(CurlReply *reply);

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *, curl_socket_t fd, int what, void *self, void *watch);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void act(curl_socket_t fd, int mask);
    void collect();
    void deliver();

    CURLM *m_multi;
    QTimer m_timer;
    std::vector<QPointer<CurlReply>> m_touched;
    bool m_delivering = false;
    bool m_added = false; // transfers added since curl last ran
    std::vector<CURL *> m_spare;
    std::vector<Watch> m_watches; // by descriptor
};
