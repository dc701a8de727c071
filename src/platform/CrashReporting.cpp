#include "platform/CrashReporting.h"

#include "util/PrivateFolder.h"

#include <backward.hpp>

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Stack of the handler: a stack overflow leaves no room on the thread's own
// stack, and resolving symbols needs plenty. Pages are only touched in a crash.
constexpr size_t kAlternateStackSize = 4 * 1024 * 1024;
constexpr size_t kStackDepth = 64;

// Read by the handler, so kept as plain C strings; a replaced string is never
// freed (a crash may be reading it at that moment).
std::atomic<const char *> gFolder{nullptr};
std::atomic<const char *> gUserName{nullptr};
// Set by the terminate handler just before it aborts.
char gTerminateNote[512];
std::atomic<bool> gHasTerminateNote{false};
std::atomic<bool> gStarted{false};
std::atomic<bool> gReporting{false};

const char *copyOf(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    char *copy = static_cast<char *>(std::malloc(size_t(bytes.size()) + 1));
    if (copy)
        std::memcpy(copy, bytes.constData(), size_t(bytes.size()) + 1);
    return copy;
}

void *faultAddress(void *context)
{
#if defined(__x86_64__)
    return reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#else
    (void)context;
    return nullptr;
#endif
}

std::string stackText(siginfo_t *info, void *context)
{
    backward::StackTrace trace;
    if (void *address = faultAddress(context))
        trace.load_from(address, kStackDepth, context, info->si_addr);
    else
        trace.load_here(kStackDepth, context, info->si_addr);
    backward::Printer printer;
    printer.snippet = false;
    printer.address = true;
    printer.color_mode = backward::ColorMode::never;
    std::ostringstream out;
    printer.print(trace, out);
    return out.str();
}

// "<folder>/<UTC time>-<pid>.txt", opened for writing; -1 when it cannot be.
int openReport(const char *folder, std::string &path)
{
    if (!folder)
        return -1;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[64];
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%SZ", &utc);
    path = std::string(folder) + '/' + name + '-' + std::to_string(::getpid()) + ".txt";
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void writeAll(int fd, const std::string &text)
{
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= size_t(written);
    }
}

void writeReport(int signo, siginfo_t *info, void *context)
{
    std::string header = "Tavrix crash report\n";
    header += "Signal: " + std::to_string(signo) + " (" + (sigabbrev_np(signo) ? sigabbrev_np(signo) : "?") + ")\n";
    const char *user = gUserName.load();
    header += std::string("User: ") + (user ? user : "(none)") + '\n';
    if (gHasTerminateNote.load())
        header += std::string(gTerminateNote) + '\n';
    const std::string stack = stackText(info, context);

    std::string path;
    const int fd = openReport(gFolder.load(), path);
    if (fd >= 0) {
        writeAll(fd, header + "\n" + stack);
        ::close(fd);
    }
    writeAll(STDERR_FILENO, header + stack);
    if (fd >= 0)
        writeAll(STDERR_FILENO, "Crash report written to " + path + '\n');
}

void onFatalSignal(int signo, siginfo_t *info, void *context)
{
    // A second crash while reporting (here or on another thread) only ends
    // the process.
    if (!gReporting.exchange(true))
        writeReport(signo, info, context);
    // SA_RESETHAND put the default action back: raising again ends the
    // process with this signal, as if no handler had been there.
    std::signal(signo, SIG_DFL);
    ::raise(signo);
    ::_exit(128 + signo);
}

[[noreturn]] void onTerminate()
{
    std::string note = "std::terminate called without an active exception";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            note = std::string("Uncaught exception: ") + e.what();
        } catch (...) {
            note = "Uncaught exception of unknown type";
        }
    }
    std::snprintf(gTerminateNote, sizeof gTerminateNote, "%s", note.c_str());
    gHasTerminateNote = true;
    std::abort();
}

// With DEBUGINFOD_URLS set, libdw's symbol lookup asks those servers for
// the debug information of every library that has none on this machine,
// from inside the signal handler: a slow or silent server holds the crashed
// program for minutes and the report is never written. The variable goes
// before main runs, while no thread of the program can read the environment,
// and so before any handler exists: libdw reads it when it would first ask,
// and libdebuginfod again at every question, so whichever of them is
// installed, the lookup stays on this machine. The program's own children
// (the web engine's processes) need it no more than it does.
[[gnu::constructor]] void keepSymbolLookupOffTheNetwork()
{
    ::unsetenv("DEBUGINFOD_URLS");
}

bool installHandlers()
{
    bool ok = true;
    // On the main thread's alternate stack; other threads report on their own.
    stack_t stack{};
    stack.ss_sp = std::malloc(kAlternateStackSize);
    stack.ss_size = kAlternateStackSize;
    if (!stack.ss_sp || ::sigaltstack(&stack, nullptr) != 0)
        ok = false;
    for (const int signo : backward::SignalHandling::make_default_signals()) {
        struct sigaction action{};
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
        sigfillset(&action.sa_mask);
        sigdelset(&action.sa_mask, signo);
        action.sa_sigaction = &onFatalSignal;
        if (::sigaction(signo, &action, nullptr) != 0)
            ok = false;
    }
    std::set_terminate(onTerminate);
    return ok;
}

} // namespace

void CrashReporting::start(const QString &reportFolder)
{
    if (!reportFolder.isEmpty()) {
        // Reports name the user: only the user may read them.
        if (!PrivateFolder::makeDataPath(reportFolder)) {
            // Nor are reports written where a link on the way points.
            qWarning().noquote() << "Crash reports: the folder" << reportFolder << "could not be created";
        } else {
            QFile::setPermissions(reportFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            gFolder = copyOf(QDir::cleanPath(reportFolder));
        }
    }
    static std::once_flag once;
    std::call_once(once, [] {
        if (!installHandlers())
            qWarning() << "Crash reports: not every crash handler could be installed";
        gStarted = true;
    });
}

bool CrashReporting::isStarted()
{
    return gStarted;
}

QString CrashReporting::reportFolder()
{
    const char *folder = gFolder.load();
    return folder ? QString::fromUtf8(folder) : QString();
}

void CrashReporting::setUserName(const QString &userName)
{
    gUserName = userName.isEmpty() ? nullptr : copyOf(userName);
}
