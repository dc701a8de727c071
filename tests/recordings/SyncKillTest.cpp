// A recordings sync whose program is killed in the middle of an upload:
// the next program's sync leaves the server with one whole copy and the row
// in step with it.
#include "SyncFixture.h"
#include "TestMain.h"

#include <QProcess>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace synctest;

namespace {

// A loopback relay in front of the server that passes the first `limit`
// bytes a client sends, then stops reading from it; answers pass freely.
// One connection at a time.
class StallingRelay
{
public:
    // Any failed step returns early with m_port still 0 and no thread started, so a caller has to
    // check port() before using the relay.
    StallingRelay(quint16 target, qint64 limit)
        : m_target(target)
        , m_limit(limit)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the system pick a free port; getsockname() then reads back which one it was.
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~StallingRelay()
    {
        // Both loops poll for at most 50 ms at a time and then look at this flag. The listener is
        // closed only after the join, so the thread never polls a closed descriptor.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    qint64 passed() const { return m_passed; }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; otherwise SIGPIPE would end the test program.
    static bool sendAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    void run()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(m_target);
            // A failed accept() gives -1 and skips the relaying; closing -1 merely returns an
            // error.
            if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
                relay(client, server);
            ::close(client);
            ::close(server);
        }
    }

    // Returns when either side closes or fails, or on stop. m_passed is not reset here, so the
    // limit covers all connections together: once it is used up, a later client's bytes are not
    // read either.
    void relay(int client, int server)
    {
        char buffer[64 * 1024];
        while (!m_stop) {
            const bool mayRead = m_passed < m_limit;
            pollfd fds[2] = {{client, short(mayRead ? POLLIN : 0), 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) < 0)
                return;
            // poll() reports these two even for a descriptor with no requested events, so a
            // stalled client's hang-up can still end the loop.
            if (fds[0].revents & (POLLHUP | POLLERR) || fds[1].revents & (POLLHUP | POLLERR))
                return;
            if (mayRead && (fds[0].revents & POLLIN)) {
                // Reading no more than what is left makes m_passed stop exactly at the limit,
                // which the test compares for equality. With 8608 bytes left, the 65536-byte
                // buffer takes at most 8608.
                const ssize_t n = ::recv(client, buffer, size_t(std::min<qint64>(sizeof buffer, m_limit - m_passed)), 0);
                if (n <= 0 || !sendAll(server, buffer, n))
                    return;
                m_passed += n;
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(client, buffer, n))
                    return;
            }
        }
    }

    quint16 m_target = 0;
    qint64 m_limit = 0;
    int m_listener = -1;
    quint16 m_port = 0;
    // Written by the relay's thread while the test's thread polls it through passed().
    std::atomic<qint64> m_passed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The same seed gives the same bytes. Only whole 32-bit words are filled, so size must be a
// multiple of 4, as kSize is.
QByteArray noise(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class SyncKillTest : public QObject
{
    Q_OBJECT

    static constexpr qint64 kSize = 50 * 1024 * 1024;

    SyncFixture f;
    QByteArray m_file;

    // A pending page recording of 50 MB; the child reads the settings file.
    void pendingLargeRecording()
    {
        m_file = noise(kSize, 7);
        // page() writes a short tone of its own, so the large file has to replace it afterwards.
        // The row keeps checksum "c0", which doesn't match the file.
        VO r = f.page("o1", "false", ACTION_TYPE_INSERT);
        makeFile(r.fileLocalPath, m_file);
        store()->writeAppSettings();
        drain();
    }

    void startChild(QProcess &child, const QString &serverAddress)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::testProgram("TAVRIX_SYNC_CHILD"), {serverAddress, "1", kProduct});
        QVERIFY(child.waitForStarted());
    }

    // SIGKILL cannot be caught, so the child gets no chance to tidy up or update its row.
    void kill(QProcess &child)
    {
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        // A child that had already ended by itself would report NormalExit, and the test would
        // have missed its moment.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    // This program syncs after the killed one: one whole copy on the server,
    // the row in step with it.
    void syncHereAndCheck(int uploadsSeen)
    {
        // The killed child must have left the row as pending as it was.
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 false insert c0"});
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(window.told.size(), 1);

        const auto recordings = f.service->recordings();
        QCOMPARE(recordings.size(), 1);
        QCOMPARE(recordings.first().checksum(), sha256(m_file));
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 true update =file"});
        QCOMPARE(f.files(), QStringList{"o1.wav"});
        // The log also holds what the child got through, so the expected count differs by test;
        // every logged upload must be the whole file.
        int uploads = 0;
        for (const Service::Logged &entry : f.service->log()) {
            if (entry.call == Call::Upload) {
                ++uploads;
                QCOMPARE(entry.bytes, kSize);
                QCOMPARE(entry.sha256, sha256(m_file));
            }
        }
        QCOMPARE(uploads, uploadsSeen);
    }

private slots:
    void initTestCase() { f.start(); }
    void init() { f.reset(); }

    void killedInTheMiddleOfTheUpload()
    {
        pendingLargeRecording();
        // 8 MiB of the 50 MiB file: the limit falls well inside the upload's body. Only the child
        // goes through the relay; the later sync here talks to the server directly.
        StallingRelay relay(f.server.port(), 8 * 1024 * 1024);
        QVERIFY(relay.port() != 0);
        QProcess child;
        startChild(child, QStringLiteral("http://127.0.0.1:%1").arg(relay.port()));
        QTRY_COMPARE_WITH_TIMEOUT(relay.passed(), qint64(8 * 1024 * 1024), 30000);
        kill(child);
        QCOMPARE(f.service->recordings().size(), 0);
        syncHereAndCheck(1);
    }

    void killedWhileTheStoredUploadsAnswerIsWithheld()
    {
        pendingLargeRecording();
        f.service->withholdUploadAnswers(1);
        QProcess child;
        startChild(child, f.server.baseUrl());
        // The recording's arrival shows that the upload is stored while the child still waits for
        // its answer.
        QTRY_COMPARE_WITH_TIMEOUT(f.service->recordings().size(), 1, 30000);
        kill(child);
        // Released only after the kill, so the child can't learn that its upload succeeded. The
        // next sync therefore uploads again, giving two uploads but still one recording.
        f.server.releaseStalledAnswers();
        syncHereAndCheck(2);
    }
};

TAVRIX_TEST(SyncKillTest)
#include "SyncKillTest.moc"
