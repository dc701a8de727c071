#include "TestMain.h"

#include "IsolatedHome.h"

#include "ui/ScreenSeams.h"
#include "util/DispatchQueue.h"
#ifdef TAVRIX_LIBRARIES_LINKED
#include "LinkedLibraries.h"
#endif
#include "util/Log.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>


namespace testsupport {

namespace {

std::map<std::string, std::function<QObject *()>> &tests()
{
    static std::map<std::string, std::function<QObject *()>> list;
    return list;
}

std::string gHome;

// Every test process gets its own HOME and XDG folders, so nothing touches
// the developer's files and parallel tests never share a data folder.
// A test that continues in a second process of its own (a restart) hands
// that process its folder in TAVRIX_TEST_HOME; the process that made the
// folder removes it.
bool gOwnsHome = true;

void isolateEnvironment()
{
    if (const char *given = getenv("TAVRIX_TEST_HOME"); given && *given) {
        gHome = given;
        gOwnsHome = false;
        const std::string home = gHome;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    } else {
        gHome = makeIsolatedHome("/tmp/tavrix-test-XXXXXX");
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false", 0);
}

// Qt Test's logger names the running test function in every line, a name
// the main thread frees when it moves to the next function: a line logged
// from a queue thread at that moment read freed memory and crashed the test
// process. Lines from other threads therefore go straight to stderr; only
// the main thread's reach Qt Test (and its ignoreMessage).
QtMessageHandler gQtTestHandler = nullptr;
QThread *gMainThread = nullptr;

void testMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QThread::currentThread() == gMainThread) {
        gQtTestHandler(type, context, message);
        return;
    }
    static std::mutex mutex;
    static const char *const names[] = {"QDEBUG", "QWARN ", "QCRITICAL", "QFATAL", "QINFO "};
    const QByteArray text = message.toLocal8Bit();
    QByteArray thread = QThread::currentThread()->objectName().toLocal8Bit();
    if (thread.isEmpty())
        thread = "unnamed";
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s : (thread %s) %s\n", names[qBound(0, int(type), 4)], thread.constData(), text.constData());
    std::fflush(stderr);
}

// QTest::qExec, with the handler above put in front of Qt Test's once Qt
// Test has installed its own.
int runTest(QObject *test, const QStringList &args)
{
    std::vector<QByteArray> bytes;
    std::vector<char *> argv;
    for (const QString &arg : args)
        bytes.push_back(arg.toLocal8Bit());
    for (QByteArray &arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    QTest::qInit(test, int(bytes.size()), argv.data());
    gMainThread = QThread::currentThread();
    gQtTestHandler = qInstallMessageHandler(testMessageHandler);
    const int result = QTest::qRun();
    QTest::qCleanup();
    return result;
}

} // namespace

bool registerTest(const char *name, std::function<QObject *()> factory)
{
    tests()[name] = std::move(factory);
    return true;
}

QString isolatedHome()
{
    return QString::fromStdString(gHome);
}

} // namespace testsupport

int main(int argc, char *argv[])
{
    testsupport::isolateEnvironment();
    Log::install();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
#ifdef TAVRIX_LIBRARIES_LINKED
    useLinkedLibraries();
#endif

    QStringList args = app.arguments();
    QStringList selected;
    if (args.size() > 1 && testsupport::tests().count(args.at(1).toStdString())) {
        selected << args.at(1);
        args.removeAt(1);
    } else {
        for (const auto &[name, factory] : testsupport::tests())
            selected << QString::fromStdString(name);
    }

    // Qt Test's crash handler forks a debugger from the signal handler, which
    // can deadlock on the allocator's lock after heap corruption: a crash
    // must end the process, not hang it until the time-out.
    if (!args.contains(QStringLiteral("-nocrashhandler")))
        args.insert(1, QStringLiteral("-nocrashhandler"));

    int failures = 0;
    for (const QString &name : selected) {
        QObject *test = testsupport::tests()[name.toStdString()]();
        failures += testsupport::runTest(test, args);
        delete test;
        DispatchQueue::waitUntilAllIdle(10000);
    }

    if (testsupport::gOwnsHome && !qEnvironmentVariableIsSet("TAVRIX_KEEP_TEST_HOME"))
        QDir(testsupport::isolatedHome()).removeRecursively();
    return failures == 0 ? 0 : 1;
}
