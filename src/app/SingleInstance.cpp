/*
 * Keeps a data folder to one running program with a lock file, and uses a local socket to pass a
 * later start on to the holder. claim makes the folder private and tries the lock, then either
 * listens as the holder or asks the present holder to come forward. Both sides work out the
 * socket's path from the data folder through serverName, so they must agree on it. The holder
 * answers from Qt signals and needs a running event loop, while the asking side blocks with
 * timeouts.
 */
#include "app/SingleInstance.h"

#include "util/PrivateFolder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock name must stay the same between builds that may share a data folder, or each would take
// a lock of its own.
const QString kLockName = QStringLiteral("program.lock");
const QString kSocketName = QStringLiteral("program.sock");

// A folder of the user's alone: theirs, itself (not a link), closed to others.
bool isPrivateFolder(const QString &path)
{
    // lstat looks at a link itself, so a link to a private folder is refused. Mode 0700 passes,
    // 0750 does not.
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A local socket's path must fit its address (108 bytes with the end).
bool fitsSocketAddress(const QString &path)
{
    // Counts encoded bytes, not characters; 99 is the longest accepted.
    return QFile::encodeName(path).size() < 100;
}

// The data folder as the program leaves it: 0700, whatever the umask made it.
bool makePrivate(const QString &folder)
{
    if (!PrivateFolder::makePath(folder))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    struct stat st;
    // Only a real folder of this user's is changed. Another kind is left as it is and still gives
    // true; serverName checks again before it chooses a folder for the socket.
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) != S_IRWXU)
        ::chmod(name.constData(), S_IRWXU);
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataRoot, QObject *parent)
    : QObject(parent)
    , m_dataRoot(dataRoot)
{
}

SingleInstance::~SingleInstance()
{
    // Runs before m_lock is destroyed, so the socket is closed while the folder is still held and
    // before a next holder can make its own.
    if (m_server)
        m_server->close();
}

QString SingleInstance::serverName(const QString &dataRoot)
{
    // The runtime folder may be shared by several data folders: the name
    // holds the folder, hashed.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) {
        // Two spellings of one folder, such as one through a link, must give one name. The
        // canonical path is empty for a folder that does not exist, and then the given text is
        // hashed.
        const QString canonical = QFileInfo(dataRoot).canonicalFilePath();
        const QByteArray key = (canonical.isEmpty() ? dataRoot : canonical).toUtf8();
        // Under /run/user/1000 this makes 14 + 8 + 20 + 5 = 47 bytes.
        const QString path = runtime + QStringLiteral("/tavrix-")
            + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(20))
            + QStringLiteral(".sock");
        if (fitsSocketAddress(path))
            return path;
    }
    const QString inData = dataRoot + u'/' + kSocketName;
    if (isPrivateFolder(dataRoot) && fitsSocketAddress(inData))
        return inData;
    return QString();
}

QString SingleInstance::lockPath(const QString &dataRoot)
{
    return dataRoot + u'/' + kLockName;
}

SingleInstance::Start SingleInstance::claim(int answerMs)
{
    if (m_dataRoot.isEmpty() || !makePrivate(m_dataRoot)) {
        qWarning().noquote() << "No data folder to guard against a second start of the program";
        return Start::Unguarded;
    }
    auto lock = std::make_unique<QLockFile>(lockPath(m_dataRoot));
    if (lock->tryLock(0)) {
        // Kept for the object's life, also when listening then fails.
        m_lock = std::move(lock);
        return listen() ? Start::First : Start::Unreachable;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        qWarning().noquote() << "The data folder's lock could not be taken; a second start of the program is not caught";
        return Start::Unguarded;
    }
    if (askHolderToComeForward(answerMs)) {
        qInfo().noquote() << "The program already runs for this user and data folder: its window was brought forward";
        return Start::Another;
    }
    // A lock left by another account, or a holder that cannot be reached:
    // the user decides, told why.
    qWarning().noquote() << "The program already runs for this user and data folder, but did not answer";
    return Start::Unanswered;
}

bool SingleInstance::askHolderToComeForward(int answerMs) const
{
    // The holder may have just taken the lock and not listen yet.
    const QString name = serverName(m_dataRoot);
    if (name.isEmpty())
        return false;
    QDeadlineTimer deadline(answerMs);
    // Tries at least once, even with answerMs at 0. After a connection there is no second try: a
    // failed write or a wrong answer ends it.
    do {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            socket.write(Request);
            if (!socket.waitForBytesWritten(2000))
                return false;
            QByteArray answer;
            // The answer may come in pieces and is gathered up to its line end. With 9000 ms left
            // one wait lasts at most 5000 ms; past the deadline it is 1 ms.
            while (!answer.contains('\n') && socket.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 5000))))
                answer += socket.readAll();
            return answer == Answer;
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

bool SingleInstance::listen()
{
    const QString name = serverName(m_dataRoot);
    if (name.isEmpty()) {
        qWarning().noquote() << "A second start of the program cannot reach this one: no private folder for its socket";
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that crashed: the lock says it is gone.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qWarning().noquote() << "A second start of the program cannot reach this one:" << m_server->errorString();
        return false;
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
                // Part of a line stays buffered until the next readyRead.
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() != Request) {
                    socket->abort();
                    return;
                }
                qInfo().noquote() << "A second start of the program brought this window forward";
                if (m_activate)
                    m_activate();
                // Sent after the handler has returned, so the asker learns of success only once it
                // has run.
                socket->write(Answer);
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
