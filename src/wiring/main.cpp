#include "app/SettingsReadAhead.h"
#include "app/SingleInstance.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "util/Log.h"
#include "wiring/CrashReportingSetup.h"
#include "wiring/MainWindowStart.h"
#include "wiring/StartChecks.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Log::install();
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    // The report folder is known once the name is: a crash from here on
    // leaves a report.
    CrashReportingSetup::armAtStart();
    // Web views share their OpenGL contexts; this must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A used data folder's settings take milliseconds to parse: read while
    // the application object is made (the start-up routine takes them).
    TavrixManager::readSettingsFilesAhead();
    QApplication app(argc, argv);

    // One program per user and data folder: a second start brings the
    // first one's window forward and ends before it touches any file.
    const QString dataRoot = TavrixManager::applicationDataRoot();
    SingleInstance instance(dataRoot);
    const SingleInstance::Start claim = instance.claim();
    if (claim == SingleInstance::Start::Another) {
        SettingsReadAhead::finish();
        return 0;
    }
    instance.setActivationHandler(bringMainWindowForward);

    connectApplicationEvents();
    // A lock, socket or data folder that cannot be used is said in an alert; a
    // holder that does not answer lets the user choose to quit.
    StartChecks::run(claim, dataRoot, [] { startMainWindow(); }, [] { QCoreApplication::exit(0); });
    const int status = app.exec();
    SettingsReadAhead::finish();
    // The product database is left whole in its file, without a write-ahead
    // log (a connection still busy on a queue closes when its work ends).
    DatabaseConnect::releaseKeptConnections();
    return status;
}
