#include "FuzzSupport.h"

#include "IsolatedHome.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <string>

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
    gHome = testsupport::makeIsolatedHome("/tmp/tavrix-fuzz-XXXXXX");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::atexit(removeHome);

    if (!qEnvironmentVariableIsSet("TAVRIX_FUZZ_LOG"))
        qInstallMessageHandler(silent);
    // libFuzzer's own options stay out of Qt's sight.
    static int appArgc = 1;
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
