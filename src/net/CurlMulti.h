#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <vector>

class CurlTransfer;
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

    // An easy handle of the pool (or a new one, `fresh` then true), and
    // back: setting up a handle costs more than answering a small request,
    // so a handle keeps the options every transfer shares.
    CURL *takeHandle(bool *fresh);
    void giveBack(CURL *easy);
    void add(CURL *easy);
    void remove(CURL *easy);
    // The transfer has news for its client, given out once curl is left.
    void touched(CurlTransfer *transfer);
    // The transfer is going: nothing more is given to it.
    void forget(CurlTransfer *transfer);
    // The transfer's due() time is watched (one timer for every transfer:
    // a timer of each would cost a registration per request).
    void watchTime(CurlTransfer *transfer);
    void unwatchTime(CurlTransfer *transfer);
    // Milliseconds of the steady clock; inside curl, the time its call began.
    qint64 now() const;
    // Opens a connection's socket for curl (a transfer's open-socket check
    // calls it once the address passed).
    static curl_socket_t onOpen(void *self, curlsocktype purpose, curl_sockaddr *address);
    // Work of the thread run outside curl (a batch of requests handed over):
    // what curl asks to run at once meanwhile runs in one turn when the
    // work ends, not one zero-time timer and loop turn for each request.
    void beginWork();
    void endWork();

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        bool wantRead = false;
        bool wantWrite = false;
        bool connection = false; // a connection's socket, opened by onOpen
    };

    static int onSocket(CURL *, curl_socket_t fd, int what, void *self, void *watch);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    static int onClose(void *self, curl_socket_t fd);
    void act(curl_socket_t fd, int mask);
    void socketAction(curl_socket_t fd, int mask);
    void collect();
    void deliver();
    void settleWatches();

    CURLM *m_multi;
    // Curl's timer: armed for the earliest time curl asked for and left
    // armed when it asks a later one or none (a re-arm costs the event loop
    // a timer's registration); on ringing early it waits out the rest.
    QTimer m_timer;
    qint64 m_curlDue = -1;   // when curl wants its turn; -1 none
    qint64 m_timerDue = -1;  // when m_timer rings
    bool m_curlNow = false;  // curl asked for a turn at once, inside a turn or work
    void curlTimeDue();
    void armCurlTimer(qint64 due, qint64 now);
    void timeDue();
    void armClock();

    std::vector<CurlTransfer *> m_touched;
    std::vector<CurlTransfer *> m_batch; // being given out
    std::vector<CurlTransfer *> m_timed;
    QTimer m_clock;
    qint64 m_clockDue = 0;
    bool m_delivering = false;
    bool m_added = false; // transfers added since curl last ran
    std::vector<CURL *> m_spare;
    std::vector<Watch> m_watches; // by descriptor
    // Inside act(): notifiers curl no longer wants are switched off when
    // its turn ends, not at once. A kept connection is let go after each
    // answer and taken again by the next request, mostly in the same turn,
    // and every switch costs the event loop a wake-up.
    int m_depth = 0;
    bool m_inCurl = false;
    qint64 m_now = 0;
    std::vector<curl_socket_t> m_unwanted;
};
