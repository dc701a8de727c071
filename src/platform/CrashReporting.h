#pragma once

#include <QString>

// Crash reports: when the program dies of a fatal signal (a bad memory
// access, an abort, an uncaught exception, ...) a report with the signal, the
// signed-in user's name and the stack is written to
// "<report folder>/<UTC time>-<process id>.txt" (and the stack to standard
// error); then the signal is raised again, so the process ends exactly as it
// would have without the handler (a segmentation fault still exits with
// status 139). An uncaught exception ends the process through std::terminate,
// which notes the exception's message in the report and aborts.
//
// Reports hold no token or password: only what is set here.
class CrashReporting
{
public:
    // Installs the handlers (once per process; later calls only change the
    // folder) and creates the folder. Main thread.
    static void start(const QString &reportFolder);
    static bool isStarted();
    static QString reportFolder();

    // The user name the reports carry; empty: none. Any thread.
    static void setUserName(const QString &userName);
};
