// The single-instance guard's socket lives only where the user alone can
// make it (their runtime folder, else the data folder, made 0700); a socket
// left in its place is taken over; a lock or a socket that cannot be used
// is told apart from a program that answers.
#include "TestMain.h"

#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

int folderModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A data folder of the user's alone (0700), without a runtime folder: the
// socket goes into it.
QString privateDataRoot(const QTemporaryDir &dir)
{
    const QString root = dir.filePath("Tavrix");
    if (!QDir().mkpath(root) || ::chmod(QFile::encodeName(root).constData(), 0700) != 0)
        return QString();
    return root;
}

bool listensAt(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(2000);
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QByteArray m_runtime;
    bool m_hadRuntime = false;

private slots:
    void init()
    {
        m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
    }
    void cleanup()
    {
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    void socketOnlyWhereTheUserAloneCanMakeIt_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("the user's runtime folder") << "private" << true;
        QTest::newRow("no runtime folder named") << "unset" << false;
        QTest::newRow("runtime folder missing") << "missing" << false;
        QTest::newRow("runtime folder open to others") << "open" << false;
        QTest::newRow("runtime folder a link") << "link" << false;
    }

    void socketOnlyWhereTheUserAloneCanMakeIt()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        QTemporaryDir dir;
        const QString root = dir.filePath("Tavrix");
        // An older start left the data folder open to others.
        QVERIFY(QDir().mkpath(root));
        QCOMPARE(::chmod(QFile::encodeName(root).constData(), 0755), 0);
        const QString run = dir.filePath("run");
        if (runtime == QLatin1String("unset")) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            if (runtime != QLatin1String("missing")) {
                const QString real = runtime == QLatin1String("link") ? dir.filePath("real-run") : run;
                QVERIFY(QDir().mkpath(real));
                QCOMPARE(::chmod(QFile::encodeName(real).constData(), runtime == QLatin1String("open") ? 0777 : 0700), 0);
                if (runtime == QLatin1String("link"))
                    QVERIFY(QFile::link(real, run));
            }
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        }

        SingleInstance instance(root);
        QCOMPARE(instance.claim(300), SingleInstance::Start::First);
        const QString name = SingleInstance::serverName(root);
        QCOMPARE(QFileInfo(name).path(), inRuntime ? run : root);
        QCOMPARE(folderModeOf(root), 0700);
        QVERIFY(listensAt(name));
    }

    // Whatever stands at the socket's place in the user's own folder was
    // left by an earlier run: the holder of the lock takes the place over.
    void aLeftSocketIsTakenOver()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        const QString root = privateDataRoot(dir);
        QVERIFY(!root.isEmpty());
        const QString name = SingleInstance::serverName(root);
        QVERIFY(!name.isEmpty());
        QFile planted(name);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();

        SingleInstance instance(root);
        QCOMPARE(instance.claim(300), SingleInstance::Start::First);
        QVERIFY(listensAt(name));
    }

    // A socket place that cannot be listened on (a folder with something in
    // it): the lock is held all the same, and the start is told that later
    // ones cannot reach it.
    void aSocketPlaceThatCannotBeUsedIsTold()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        const QString root = privateDataRoot(dir);
        QVERIFY(!root.isEmpty());
        const QString name = SingleInstance::serverName(root);
        QVERIFY(!name.isEmpty());
        QVERIFY(QDir().mkpath(name + QStringLiteral("/kept")));

        SingleInstance instance(root);
        QCOMPARE(instance.claim(300), SingleInstance::Start::Unreachable);
        QVERIFY(!listensAt(name));
        // Still the holder: a later start finds the lock taken.
        SingleInstance later(root);
        QCOMPARE(later.claim(300), SingleInstance::Start::Unanswered);
    }

    // A lock that cannot be read or taken, with nothing answering: not told
    // as another program that came forward (whose start ends in silence).
    void aLockNobodyAnswersForIsTold()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        const QString root = dir.filePath("Tavrix");
        QVERIFY(QDir().mkpath(SingleInstance::lockPath(root)));
        SingleInstance instance(root);
        QCOMPARE(instance.claim(300), SingleInstance::Start::Unanswered);
    }
};

TAVRIX_TEST(SingleInstanceTest)

#include "SingleInstanceTest.moc"
