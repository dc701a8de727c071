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
// The report being written and the signal it is about, for the watchdog.
std::atomic<int> gReportFd{-1};
std::atomic<int> gCrashSignal{0};
// Where the stack goes in the report: until it is read, a note there says
// why it is missing, which the stack or the watchdog's note replaces.
std::atomic<off_t> gStackAt{-1};
// Reading the stack allocates: a crash that came while its thread held the
// allocator's lock would wait for ever there. The watchdog ends the process
// after this long, with the report's head already written.
constexpr unsigned kStackReadSeconds = 15;

// The address checker's build calls its runtime before every call that does
// not return, and the runtime reads the thread's stack bounds through stdio,
// which allocates: on the way out of a crash that came inside the allocator
// that call would wait for ever. The functions that end the process go
// without that instrumentation.
#define TAVRIX_ENDS_THE_PROCESS __attribute__((no_sanitize_address))

// Text put together in the handler without allocating, for the same reason.
class FixedText
{
public:
    void add(const char *text)
    {
        while (text && *text && m_size < sizeof m_text - 1)
            m_text[m_size++] = *text++;
        m_text[m_size] = '\0';
    }

    void addNumber(unsigned long long value, int digits = 1)
    {
        char reversed[24];
        int count = 0;
        do {
            reversed[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < int(sizeof reversed));
        for (; count < digits && count < int(sizeof reversed); ++count)
            reversed[count] = '0';
        while (count > 0 && m_size < sizeof m_text - 1)
            m_text[m_size++] = reversed[--count];
        m_text[m_size] = '\0';
    }

    // "YYYYMMDD-HHMMSSZ" of a time, in UTC.
    void addUtcTime(std::time_t time)
    {
        const long long seconds = static_cast<long long>(time);
        long long days = seconds / 86400;
        long long rest = seconds % 86400;
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        // Days to a civil date (proleptic Gregorian calendar).
        days += 719468;
        const long long era = (days >= 0 ? days : days - 146096) / 146097;
        const long long dayOfEra = days - era * 146097;
        const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
        const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
        const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
        const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        addNumber(static_cast<unsigned long long>(year), 4);
        addNumber(static_cast<unsigned long long>(month), 2);
        addNumber(static_cast<unsigned long long>(day), 2);
        add("-");
        addNumber(static_cast<unsigned long long>(rest / 3600), 2);
        addNumber(static_cast<unsigned long long>(rest / 60 % 60), 2);
        addNumber(static_cast<unsigned long long>(rest % 60), 2);
        add("Z");
    }

    const char *text() const { return m_text; }
    size_t size() const { return m_size; }

private:
    char m_text[4096] = {};
    size_t m_size = 0;
};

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
int openReport(const char *folder, FixedText &path)
{
    if (!folder)
        return -1;
    path.add(folder);
    path.add("/");
    path.addUtcTime(std::time(nullptr));
    path.add("-");
    path.addNumber(static_cast<unsigned long long>(::getpid()));
    path.add(".txt");
    return ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void writeAll(int fd, const char *data, size_t left)
{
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

void writeAll(int fd, const FixedText &text)
{
    writeAll(fd, text.text(), text.size());
}

// Ends the process with the signal, as if no handler had been there.
[[noreturn]] TAVRIX_ENDS_THE_PROCESS void endWith(int signo)
{
    std::signal(signo, SIG_DFL);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &pending, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

// Writes `text` where the stack goes, in place of what stands there.
void writeAtStack(int fd, const char *text, size_t size)
{
    const off_t at = gStackAt.load();
    if (at >= 0 && ::lseek(fd, at, SEEK_SET) == at)
        (void)::ftruncate(fd, at);
    writeAll(fd, text, size);
}

TAVRIX_ENDS_THE_PROCESS void onStackReadTimeout(int)
{
    static const char note[] = "The stack could not be read in time.\n";
    const int fd = gReportFd.load();
    if (fd >= 0)
        writeAtStack(fd, note, sizeof note - 1);
    writeAll(STDERR_FILENO, note, sizeof note - 1);
    endWith(gCrashSignal.load());
}

void writeReport(int signo, siginfo_t *info, void *context)
{
    // The watchdog first: everything after it may wait on a lock.
    gCrashSignal = signo;
    sigset_t watchdog;
    sigemptyset(&watchdog);
    sigaddset(&watchdog, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &watchdog, nullptr);
    ::alarm(kStackReadSeconds);

    FixedText head;
    head.add("Tavrix crash report\nSignal: ");
    head.addNumber(static_cast<unsigned long long>(signo));
    head.add(" (");
    head.add(sigabbrev_np(signo) ? sigabbrev_np(signo) : "?");
    head.add(")\nUser: ");
    const char *user = gUserName.load();
    head.add(user ? user : "(none)");
    head.add("\n");
    if (gHasTerminateNote.load()) {
        head.add(gTerminateNote);
        head.add("\n");
    }
    FixedText path;
    const int fd = openReport(gFolder.load(), path);
    gReportFd = fd;
    if (fd >= 0) {
        writeAll(fd, head);
        writeAll(fd, "\n", 1);
        // Reading the stack allocates. On a heap too broken for that the
        // allocator ends the process (an abort or a second fault, which
        // reach no handler from inside this one), and this note stays.
        static const char heapNote[] = "The stack could not be read: the process ended while reading it, "
                                       "the heap too broken to allocate in.\n";
        gStackAt = ::lseek(fd, 0, SEEK_CUR);
        writeAll(fd, heapNote, sizeof heapNote - 1);
    }
    writeAll(STDERR_FILENO, head);

    const std::string stack = stackText(info, context);
    ::alarm(0);
    if (fd >= 0) {
        writeAtStack(fd, stack.data(), stack.size());
        gReportFd = -1;
        ::close(fd);
    }
    writeAll(STDERR_FILENO, stack.data(), stack.size());
    if (fd >= 0) {
        FixedText written;
        written.add("Crash report written to ");
        written.add(path.text());
        written.add("\n");
        writeAll(STDERR_FILENO, written);
    }
}

TAVRIX_ENDS_THE_PROCESS void onFatalSignal(int signo, siginfo_t *info, void *context)
{
    // A second crash while reporting (here or on another thread) only ends
    // the process.
    if (!gReporting.exchange(true))
        writeReport(signo, info, context);
    endWith(signo);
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
    struct sigaction timeout{};
    sigfillset(&timeout.sa_mask);
    timeout.sa_handler = &onStackReadTimeout;
    if (::sigaction(SIGALRM, &timeout, nullptr) != 0)
        ok = false;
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
