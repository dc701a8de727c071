#pragma once

// What the security tests share: a plain listener on loopback that stands
// for a service of this machine, and a wait for work on another thread.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>

namespace securitytest {

// A plain TCP listener on loopback (127.0.0.1, or the loopback address
// given) that counts every byte it receives and,
// when given an answer, sends it for each request it has read whole.
class ByteCounter : public QObject
{
public:
    explicit ByteCounter(QByteArray answer = {}, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
        : m_answer(std::move(answer))
    {
        m_server.listen(address);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                auto pending = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                    const QByteArray got = socket->readAll();
                    bytes += got.size();
                    received += got;
                    *pending += got;
                    const qsizetype end = pending->indexOf("\r\n\r\n");
                    if (end >= 0 && !m_answer.isEmpty()) {
                        pending->remove(0, end + 4);
                        socket->write(m_answer);
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool listening() const { return m_server.isListening(); }

    int connections = 0;
    qint64 bytes = 0;
    QByteArray received;

private:
    QTcpServer m_server;
    QByteArray m_answer;
};

// Waits for work done on another thread while this thread's event loop
// runs (the listeners live on it).
#define SETTLE(future) \
    QTRY_VERIFY_WITH_TIMEOUT((future).wait_for(std::chrono::seconds(0)) == std::future_status::ready, 60000)

} // namespace securitytest
