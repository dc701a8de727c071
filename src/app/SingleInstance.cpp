#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {

const QString kLockName = QStringLiteral("program.lock");

} // namespace

SingleInstance::SingleInstance(const QString &dataRoot, QObject *parent)
    : QObject(parent)
    , m_dataRoot(dataRoot)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::serverName(const QString &dataRoot)
{
    // The user and the folder, hashed: a short name that no other folder
    // or user shares.
    const QString canonical = QFileInfo(dataRoot).canonicalFilePath();
    const QByteArray key = QByteArray::number(qulonglong(::getuid())) + ':' + (canonical.isEmpty() ? dataRoot : canonical).toUtf8();
    const QString name =
        QStringLiteral("tavrix-") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20));
    // The runtime folder is the user's own; a socket path must stay short.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && runtime.size() < 60)
        return runtime + u'/' + name + QStringLiteral(".sock");
    return name;
}

SingleInstance::Start SingleInstance::claim(int answerMs)
{
    if (m_dataRoot.isEmpty() || !QDir().mkpath(m_dataRoot)) {
        qWarning().noquote() << "No data folder to guard against a second start of the program";
        return Start::Unguarded;
    }
    auto lock = std::make_unique<QLockFile>(m_dataRoot + u'/' + kLockName);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        listen();
        return Start::First;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        qWarning().noquote() << "The data folder's lock could not be taken; a second start of the program is not caught";
        return Start::Unguarded;
    }
    if (askHolderToComeForward(answerMs))
        qInfo().noquote() << "The program already runs for this user and data folder: its window was brought forward";
    else
        qWarning().noquote() << "The program already runs for this user and data folder, but did not answer";
    return Start::Another;
}

bool SingleInstance::askHolderToComeForward(int answerMs) const
{
    // The holder may have just taken the lock and not listen yet.
    const QString name = serverName(m_dataRoot);
    QDeadlineTimer deadline(answerMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            socket.write(Request);
            if (!socket.waitForBytesWritten(2000))
                return false;
            QByteArray answer;
            while (!answer.contains('\n') && socket.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 5000))))
                answer += socket.readAll();
            return answer == Answer;
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::listen()
{
    const QString name = serverName(m_dataRoot);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that crashed: the lock says it is gone.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qWarning().noquote() << "A second start of the program cannot reach this one:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket)] {
                if (!socket)
                    return;
                // One short line; anything longer is not a start of ours.
                if (socket->bytesAvailable() > 64) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() != Request) {
                    socket->abort();
                    return;
                }
                qInfo().noquote() << "A second start of the program brought this window forward";
                if (m_activate)
                    m_activate();
                socket->write(Answer);
                socket->disconnectFromServer();
            });
        }
    });
}
