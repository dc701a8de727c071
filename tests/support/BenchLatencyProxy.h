#pragma once

// A TCP proxy on 127.0.0.1 that holds every byte back for a fixed time in
// each direction, as a network with that latency does. A server that sleeps
// before answering only adds a pause per request; a delay on the wire also
// delays connecting, keeps a request's bytes apart from its answer and
// leaves the client's own work of each request in plain view.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LatencyProxy
{
public:
    using Clock = std::chrono::steady_clock;

    // Forwards to 127.0.0.1:`targetPort`, each direction `oneWay` late.
    LatencyProxy(std::uint16_t targetPort, std::chrono::microseconds oneWay)
        : m_target(targetPort)
        , m_delay(oneWay)
    {
    }
    ~LatencyProxy()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        for (Connection &c : m_connections)
            closeBoth(c);
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_stop >= 0)
            ::close(m_stop);
    }
    LatencyProxy(const LatencyProxy &) = delete;
    LatencyProxy &operator=(const LatencyProxy &) = delete;

    // Listens on a free port of 127.0.0.1 and serves on a thread of its own.
    bool start()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_listener < 0 || m_stop < 0)
            return false;
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 128) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        nonBlocking(m_listener);
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    std::uint16_t port() const { return m_port; }

private:
    struct Chunk
    {
        Clock::time_point due;
        std::string bytes; // empty: the sender closed its side
        std::size_t sent = 0;
    };
    // Bytes read from one socket on their way to the other.
    struct Direction
    {
        std::deque<Chunk> chunks;
        bool readDone = false;  // end of input or an error: read no more
        bool writeDone = false; // the end passed on
    };
    struct Connection
    {
        int client = -1;
        int server = -1;
        Direction up;   // client to server
        Direction down; // server to client
        bool broken = false;
    };

    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
    static void noDelay(int fd)
    {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    static void closeBoth(Connection &c)
    {
        if (c.client >= 0)
            ::close(c.client);
        if (c.server >= 0)
            ::close(c.server);
        c.client = c.server = -1;
    }

    void accept()
    {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Connecting on loopback takes no time; the handshake's own
            // delay is the first bytes' delay.
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = loopback(m_target);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            nonBlocking(client);
            nonBlocking(server);
            noDelay(client);
            noDelay(server);
            Connection c;
            c.client = client;
            c.server = server;
            m_connections.push_back(std::move(c));
        }
    }

    void read(int fd, Direction &d, Connection &c)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                d.chunks.push_back({Clock::now() + m_delay, std::string(buffer, std::size_t(n))});
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0 && errno == EINTR)
                continue;
            // The end (or a reset) reaches the other side as late as data.
            d.readDone = true;
            d.chunks.push_back({Clock::now() + m_delay, std::string()});
            if (n < 0)
                c.broken = true;
            return;
        }
    }

    void write(int fd, Direction &d, Connection &c)
    {
        const Clock::time_point now = Clock::now();
        while (!d.chunks.empty() && d.chunks.front().due <= now) {
            Chunk &chunk = d.chunks.front();
            if (chunk.bytes.empty()) {
                ::shutdown(fd, SHUT_WR);
                d.writeDone = true;
                d.chunks.clear();
                return;
            }
            const ssize_t n = ::send(fd, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    c.broken = true;
                return;
            }
            chunk.sent += std::size_t(n);
            if (chunk.sent < chunk.bytes.size())
                return;
            d.chunks.pop_front();
        }
    }

    static bool dueNow(const Direction &d, Clock::time_point now) { return !d.chunks.empty() && d.chunks.front().due <= now; }

    void serve()
    {
        std::vector<pollfd> fds;
        for (;;) {
            const Clock::time_point now = Clock::now();
            fds.clear();
            fds.push_back({m_stop, POLLIN, 0});
            fds.push_back({m_listener, POLLIN, 0});
            Clock::time_point next = Clock::time_point::max();
            for (Connection &c : m_connections) {
                const auto events = [&](const Direction &in, const Direction &out) {
                    short e = 0;
                    if (!in.readDone)
                        e |= POLLIN;
                    if (dueNow(out, now))
                        e |= POLLOUT;
                    return e;
                };
                // A socket with nothing to wait for is left out: one hung
                // up would wake every poll.
                const short clientEvents = events(c.up, c.down);
                const short serverEvents = events(c.down, c.up);
                fds.push_back({clientEvents ? c.client : -1, clientEvents, 0});
                fds.push_back({serverEvents ? c.server : -1, serverEvents, 0});
                for (const Direction *d : {&c.up, &c.down}) {
                    if (!d->chunks.empty() && d->chunks.front().due > now)
                        next = std::min(next, d->chunks.front().due);
                }
            }
            // To the microsecond: a round trip of 1 ms is half a millisecond
            // each way, which poll's milliseconds would double.
            timespec timeout{};
            if (next != Clock::time_point::max()) {
                const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(next - now).count();
                timeout.tv_sec = time_t(wait / 1000000000);
                timeout.tv_nsec = long(wait % 1000000000);
            }
            if (::ppoll(fds.data(), fds.size(), next != Clock::time_point::max() ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
                accept();
            std::size_t i = 2;
            for (auto it = m_connections.begin(); it != m_connections.end(); i += 2) {
                Connection &c = *it;
                if (i < fds.size()) {
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        read(c.client, c.up, c);
                    if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                        read(c.server, c.down, c);
                }
                // Whatever fell due is sent at once, not at the next wake.
                write(c.server, c.up, c);
                write(c.client, c.down, c);
                const bool finished = (c.up.writeDone && c.down.writeDone) || c.broken;
                if (finished) {
                    closeBoth(c);
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    const std::uint16_t m_target;
    const std::chrono::microseconds m_delay;
    int m_listener = -1;
    int m_stop = -1;
    std::uint16_t m_port = 0;
    std::list<Connection> m_connections;
    std::thread m_thread;
};

} // namespace bench
