// Runs the program's start-up routine, then dies the way it is told: the
// crash report tests' stand-in for a program that crashes after starting. It
// uses the data folder of the test that started it (the same HOME).
//
// startup_child segfault|throw
#include "FakeKeychain.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "util/Log.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>

#include <stdexcept>

namespace {

// Opaque to the optimiser (a known null store could become a trap), and a
// frame of our own for the report's stack.
[[gnu::noipa]] void writeThroughNull(volatile int *target)
{
    *target = 1;
}

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    // No desktop keychain in tests.
    fake::Keychain keychain;
    ApplicationHooks::install();
    AppDelegate::sharedDelegate()->applicationWillFinishLaunching();
    // Crash reporting is set up once the routine's last steps have run.
    bool started = false;
    AppDelegate::sharedDelegate()->afterStartupRoutine([&started] { started = true; });
    while (!started)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (args.at(1) == QLatin1String("segfault"))
        writeThroughNull(nullptr);
    else if (args.at(1) == QLatin1String("throw"))
        throw std::runtime_error("thrown after start-up on purpose");
    return 3;
}
