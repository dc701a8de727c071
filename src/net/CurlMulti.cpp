#include "net/CurlMulti.h"
#include "net/CurlTransfer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections kept open to one host, as Qt's client keeps them.
constexpr long kConnectionsPerHost = 6;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

CurlMulti::CurlMulti(QObject *parent)
    : QObject(parent)
    , m_multi(curl_multi_init())
{
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { curlTimeDue(); });
    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, [this] { timeDue(); });
}

CurlMulti::~CurlMulti()
{
    for (CURL *easy : m_spare)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
}

CURL *CurlMulti::takeHandle(bool *fresh)
{
    *fresh = m_spare.empty();
    if (m_spare.empty()) {
        CURL *easy = curl_easy_init();
        // The connections' sockets are known, and a closed one's notifiers
        // go before its descriptor does.
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::onOpen);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onClose);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        return easy;
    }
    CURL *easy = m_spare.back();
    m_spare.pop_back();
    return easy;
}

void CurlMulti::giveBack(CURL *easy)
{
    constexpr size_t kSpareHandles = 16;
    if (m_spare.size() >= kSpareHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // What pointed into the reply goes; the next reply sets every option
    // of its own request again.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(nullptr));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    m_spare.push_back(easy);
}

void CurlMulti::add(CURL *easy)
{
    curl_multi_add_handle(m_multi, easy);
    m_added = true;
}

void CurlMulti::remove(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
}

void CurlMulti::touched(CurlTransfer *transfer)
{
    m_touched.push_back(transfer);
}

void CurlMulti::forget(CurlTransfer *transfer)
{
    std::replace(m_touched.begin(), m_touched.end(), transfer, static_cast<CurlTransfer *>(nullptr));
    std::replace(m_batch.begin(), m_batch.end(), transfer, static_cast<CurlTransfer *>(nullptr));
    unwatchTime(transfer);
}

void CurlMulti::watchTime(CurlTransfer *transfer)
{
    if (transfer->m_timedIndex < 0) {
        transfer->m_timedIndex = int(m_timed.size());
        m_timed.push_back(transfer);
    }
    // A clock set for an earlier time finds this one when it rings.
    if (!m_clock.isActive() || transfer->due() < m_clockDue)
        armClock();
}

void CurlMulti::unwatchTime(CurlTransfer *transfer)
{
    const int index = transfer->m_timedIndex;
    if (index < 0)
        return;
    CurlTransfer *last = m_timed.back();
    m_timed[size_t(index)] = last;
    last->m_timedIndex = index;
    m_timed.pop_back();
    transfer->m_timedIndex = -1;
    // The clock may ring for nobody; it then finds the next one.
}

void CurlMulti::armClock()
{
    qint64 earliest = 0;
    for (const CurlTransfer *transfer : m_timed) {
        if (transfer->due() > 0 && (earliest == 0 || transfer->due() < earliest))
            earliest = transfer->due();
    }
    if (earliest == 0) {
        m_clock.stop();
        return;
    }
    m_clockDue = earliest;
    m_clock.start(int(std::max<qint64>(0, earliest - steadyMs())));
}

void CurlMulti::timeDue()
{
    const qint64 now = steadyMs();
    m_now = now;
    m_inCurl = true; // one clock reading for the whole round
    for (CurlTransfer *transfer : m_timed) {
        if (transfer->due() > 0 && transfer->due() <= now)
            transfer->timeDue();
    }
    armClock();
    m_inCurl = false;
    deliver();
}

qint64 CurlMulti::now() const
{
    return m_inCurl ? m_now : steadyMs();
}

int CurlMulti::onSocket(CURL *, curl_socket_t fd, int what, void *self, void *)
{
    auto *multi = static_cast<CurlMulti *>(self);
    // A kept connection leaves curl's watch after every answer and comes
    // back with the next request: its notifiers stay, only disabled, and
    // serve whatever socket gets the descriptor next.
    if (fd < 0)
        return 0;
    if (size_t(fd) >= multi->m_watches.size()) {
        if (what == CURL_POLL_REMOVE)
            return 0;
        multi->m_watches.resize(size_t(fd) + 1);
    }
    Watch &watch = multi->m_watches[size_t(fd)];
    watch.wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    watch.wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (watch.wantRead && !watch.read) {
        watch.read = new QSocketNotifier(fd, QSocketNotifier::Read, multi);
        connect(watch.read, &QSocketNotifier::activated, multi, [multi, fd] { multi->act(fd, CURL_CSELECT_IN); });
    }
    if (watch.wantWrite && !watch.write) {
        watch.write = new QSocketNotifier(fd, QSocketNotifier::Write, multi);
        connect(watch.write, &QSocketNotifier::activated, multi, [multi, fd] { multi->act(fd, CURL_CSELECT_OUT); });
    }
    // A kept connection's read notifier stays on between its answers (a
    // switch costs the event loop a wake-up and a new poll set): should the
    // idle connection report (the server closed it), act() switches it off
    // then. Its socket loses its notifiers before curl closes it (onClose).
    const bool parked = what == CURL_POLL_REMOVE && watch.connection;
    const bool readOff = watch.read && watch.read->isEnabled() && !watch.wantRead && !parked;
    const bool writeOff = watch.write && watch.write->isEnabled() && !watch.wantWrite;
    if (watch.wantRead && !watch.read->isEnabled())
        watch.read->setEnabled(true);
    if (watch.wantWrite && !watch.write->isEnabled())
        watch.write->setEnabled(true);
    if (readOff || writeOff) {
        multi->m_unwanted.push_back(fd);
        if (multi->m_depth == 0)
            multi->settleWatches();
    }
    return 0;
}

curl_socket_t CurlMulti::onOpen(void *self, curlsocktype, curl_sockaddr *address)
{
    auto *multi = static_cast<CurlMulti *>(self);
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    if (fd >= 0) {
        if (size_t(fd) >= multi->m_watches.size())
            multi->m_watches.resize(size_t(fd) + 1);
        multi->m_watches[size_t(fd)].connection = true;
    }
    return fd;
}

int CurlMulti::onClose(void *self, curl_socket_t fd)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (fd >= 0 && size_t(fd) < multi->m_watches.size()) {
        Watch &watch = multi->m_watches[size_t(fd)];
        watch.connection = false;
        watch.wantRead = false;
        watch.wantWrite = false;
        if (watch.read && watch.read->isEnabled())
            watch.read->setEnabled(false);
        if (watch.write && watch.write->isEnabled())
            watch.write->setEnabled(false);
    }
    return ::close(fd);
}

void CurlMulti::settleWatches()
{
    // Nothing polls while curl's turn runs: what it let go and did not take
    // again is switched off before the event loop waits.
    for (const curl_socket_t fd : m_unwanted) {
        Watch &watch = m_watches[size_t(fd)];
        if (watch.read && !watch.wantRead && watch.read->isEnabled())
            watch.read->setEnabled(false);
        if (watch.write && !watch.wantWrite && watch.write->isEnabled())
            watch.write->setEnabled(false);
    }
    m_unwanted.clear();
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (timeoutMs < 0) {
        multi->m_curlDue = -1;
        return 0;
    }
    if (timeoutMs == 0 && multi->m_depth > 0) {
        // Run when the turn or the work ends, without the event loop.
        multi->m_curlNow = true;
        return 0;
    }
    const qint64 now = steadyMs();
    multi->m_curlDue = now + timeoutMs;
    if (!multi->m_timer.isActive() || multi->m_curlDue < multi->m_timerDue)
        multi->armCurlTimer(multi->m_curlDue, now);
    return 0;
}

void CurlMulti::armCurlTimer(qint64 due, qint64 now)
{
    m_timerDue = due;
    m_timer.start(int(std::max<qint64>(0, due - now)));
}

void CurlMulti::curlTimeDue()
{
    if (m_curlDue < 0)
        return;
    const qint64 now = steadyMs();
    if (now < m_curlDue) {
        armCurlTimer(m_curlDue, now);
        return;
    }
    m_curlDue = -1;
    act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::beginWork()
{
    ++m_depth;
}

void CurlMulti::endWork()
{
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    if (m_curlNow || m_added) {
        // act() counts this turn in.
        m_depth = 0;
        act(CURL_SOCKET_TIMEOUT, 0);
        return;
    }
    m_depth = 0;
    if (!m_unwanted.empty())
        settleWatches();
}

void CurlMulti::act(curl_socket_t fd, int mask)
{
    if (fd != CURL_SOCKET_TIMEOUT && size_t(fd) < m_watches.size()) {
        // A notifier left on until the end of a turn may still report.
        const Watch &watch = m_watches[size_t(fd)];
        if (!(mask == CURL_CSELECT_IN ? watch.wantRead : watch.wantWrite)) {
            m_unwanted.push_back(fd);
            if (m_depth == 0)
                settleWatches();
            return;
        }
    }
    ++m_depth;
    m_added = false;
    m_curlNow = false;
    socketAction(fd, mask);
    collect();
    deliver();
    // A reader that answered one transfer with the next (the common case
    // of a queue of requests) has it sent in the same turn, not one turn of
    // the event loop later by curl's timer.
    for (int rounds = 0; (m_added || m_curlNow) && rounds < 4; ++rounds) {
        m_added = false;
        m_curlNow = false;
        socketAction(CURL_SOCKET_TIMEOUT, 0);
        collect();
        deliver();
    }
    if (m_curlNow || m_added) {
        // Still more: the event loop's next turn runs it.
        m_curlNow = false;
        m_added = false;
        const qint64 now = steadyMs();
        m_curlDue = now;
        armCurlTimer(now, now);
    }
    if (--m_depth == 0 && !m_unwanted.empty())
        settleWatches();
}

void CurlMulti::socketAction(curl_socket_t fd, int mask)
{
    m_now = steadyMs();
    m_inCurl = true;
    int running = 0;
    curl_multi_socket_action(m_multi, fd, mask, &running);
    m_inCurl = false;
}

void CurlMulti::collect()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlTransfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer)
            transfer->transferDone(message->data.result);
    }
}

void CurlMulti::deliver()
{
    // A reader's slot may start, end or abort transfers: it runs outside
    // curl, and what it causes is given out in the same turn.
    if (m_delivering)
        return;
    m_delivering = true;
    while (!m_touched.empty()) {
        m_batch.clear();
        m_batch.swap(m_touched);
        // forget() clears an entry of a transfer deleted meanwhile.
        for (size_t i = 0; i < m_batch.size(); ++i) {
            if (CurlTransfer *transfer = m_batch[i])
                transfer->deliver();
        }
    }
    m_batch.clear();
    m_delivering = false;
}
