#include "util/CurlMulti.h"
#include "util/CurlReply.h"

#include <QSocketNotifier>

namespace {

// Connections kept open to one host, as Qt's client keeps them.
constexpr long kConnectionsPerHost = 6;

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
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    for (CURL *easy : m_spare)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
}

CURL *CurlMulti::takeHandle()
{
    if (m_spare.empty())
        return curl_easy_init();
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
    curl_easy_reset(easy);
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

void CurlMulti::touched(CurlReply *reply)
{
    m_touched.emplace_back(reply);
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
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !watch.read) {
        watch.read = new QSocketNotifier(fd, QSocketNotifier::Read, multi);
        connect(watch.read, &QSocketNotifier::activated, multi, [multi, fd] { multi->act(fd, CURL_CSELECT_IN); });
    }
    if (wantWrite && !watch.write) {
        watch.write = new QSocketNotifier(fd, QSocketNotifier::Write, multi);
        connect(watch.write, &QSocketNotifier::activated, multi, [multi, fd] { multi->act(fd, CURL_CSELECT_OUT); });
    }
    if (watch.read && watch.read->isEnabled() != wantRead)
        watch.read->setEnabled(wantRead);
    if (watch.write && watch.write->isEnabled() != wantWrite)
        watch.write->setEnabled(wantWrite);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(timeoutMs));
    return 0;
}

void CurlMulti::act(curl_socket_t fd, int mask)
{
    int running = 0;
    m_added = false;
    curl_multi_socket_action(m_multi, fd, mask, &running);
    collect();
    deliver();
    // A reader that answered one transfer with the next (the common case
    // of a queue of requests) has it sent in the same turn, not one turn of
    // the event loop later by curl's timer.
    for (int rounds = 0; m_added && rounds < 4; ++rounds) {
        m_added = false;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        collect();
        deliver();
    }
}

void CurlMulti::collect()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlReply *reply = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &reply);
        if (reply)
            reply->transferDone(message->data.result);
    }
}

void CurlMulti::deliver()
{
    // A reader's slot may start, end or abort transfers: it runs outside
    // curl, and what it causes is given out in the same turn.
    if (m_delivering)
        return;
    m_delivering = true;
    std::vector<QPointer<CurlReply>> batch;
    while (!m_touched.empty()) {
        batch.clear();
        batch.swap(m_touched);
        for (const QPointer<CurlReply> &reply : batch) {
            if (reply)
                reply->deliver();
        }
    }
    m_delivering = false;
}
