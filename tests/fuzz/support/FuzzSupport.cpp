/*
 * Gives a fuzz target its own surroundings. The start function makes a new temporary folder, keeps
 * its path in gHome and points HOME and the XDG variables into it before it creates the Qt
 * application object. The home and freshFolder functions build on that path, so they are of use
 * only after start has run.
 */
#include "FuzzSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

namespace {

std::string gHome;

void removeHome()
{
    if (!gHome.empty())
        QDir(QString::fromStdString(gHome)).removeRecursively();
}

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

void start(int *argc, char ***argv, App app)
{
    char pattern[] = "/tmp/tavrix-fuzz-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (!dir)
        std::abort();
    gHome = dir;
    const std::string runtime = gHome + "/runtime";
    // The XDG rules want a runtime folder that only its owner can enter, hence 0700.
    mkdir(runtime.c_str(), 0700);
    setenv("HOME", gHome.c_str(), 1);
    setenv("XDG_DATA_HOME", (gHome + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gHome + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (gHome + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::atexit(removeHome);

    if (!qEnvironmentVariableIsSet("TAVRIX_FUZZ_LOG"))
        qInstallMessageHandler(silent);
    // libFuzzer's own options stay out of Qt's sight.
    static int appArgc = 1;
    // Qt keeps using argc and argv for as long as the application object lives, so both are
    // static.
    static char *appArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    if (app == App::Widgets)
        new QApplication(appArgc, appArgv);
    else
        new QCoreApplication(appArgc, appArgv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavrix"));
}

QString home()
{
    return QString::fromStdString(gHome);
}

QString freshFolder(const QString &name)
{
    const QString path = home() + u'/' + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

} // namespace fuzz
