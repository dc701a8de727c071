// libcurl and the two dozen libraries it pulls in (TLS, SSH, LDAP, Kerberos,
// IDN, RTMP) are loaded on the transport's first call, on the network
// thread, not by the dynamic loader before the first window shows: the
// executable does not link libcurl, and the curl functions the program calls
// are defined here, each calling its namesake in the library.
// A curl function the transport starts to use needs its line here, in the
// list and as a definition (the link fails without it).
//
// A library that cannot be loaded, or lacks one of the functions, is said
// once in the log and to the handler the program set; the functions here
// then call nothing and fail as libcurl fails without memory (no handle, an
// error code), and the transport refuses every request.
//
// The definitions are hidden from the executable's dynamic symbol table. It
// exports its symbols for the web library, and exported curl names would
// take the calls of every other library that uses libcurl (the crash
// reporter's symbol lookup among them) into this loader.

// The type-checking macros of curl.h would take these definitions for calls.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "net/CurlLibrary.h"

#include <QDebug>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include <dlfcn.h>

#define TAVRIX_CURL_FUNCTIONS(X)                                                                                       \
    X(curl_global_init)                                                                                                \
    X(curl_global_cleanup)                                                                                             \
    X(curl_version)                                                                                                    \
    X(curl_version_info)                                                                                               \
    X(curl_free)                                                                                                       \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_reset)                                                                                                 \
    X(curl_easy_duphandle)                                                                                             \
    X(curl_easy_perform)                                                                                               \
    X(curl_easy_pause)                                                                                                 \
    X(curl_easy_strerror)                                                                                              \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)                                                                                             \
    X(curl_multi_init)                                                                                                 \
    X(curl_multi_cleanup)                                                                                              \
    X(curl_multi_add_handle)                                                                                           \
    X(curl_multi_remove_handle)                                                                                        \
    X(curl_multi_setopt)                                                                                               \
    X(curl_multi_perform)                                                                                              \
    X(curl_multi_socket_action)                                                                                        \
    X(curl_multi_assign)                                                                                               \
    X(curl_multi_timeout)                                                                                              \
    X(curl_multi_wait)                                                                                                 \
    X(curl_multi_poll)                                                                                                 \
    X(curl_multi_wakeup)                                                                                               \
    X(curl_multi_info_read)                                                                                            \
    X(curl_multi_strerror)

namespace {

constexpr char kFileName[] = "libcurl.so.4";
constexpr char kNotLoaded[] = "The network library could not be loaded";

struct Functions
{
#define TAVRIX_CURL_POINTER(name) decltype(&::name) name = nullptr;
    TAVRIX_CURL_FUNCTIONS(TAVRIX_CURL_POINTER)
#undef TAVRIX_CURL_POINTER
};

struct Library
{
    Functions functions;
    bool loaded = false;
    QString problem;
};

Library load()
{
    Library library;
    ::dlerror();
    void *const handle = ::dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        library.problem = why ? QString::fromLocal8Bit(why) : QStringLiteral("%1 was not found").arg(QLatin1String(kFileName));
        return library;
    }
    // Every function at once: a library without one is found out here, not
    // at the first call that needs it.
#define TAVRIX_CURL_RESOLVE(name)                                                                                      \
    library.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                              \
    if (!library.functions.name) {                                                                                     \
        library.problem = QStringLiteral("%1 has no function %2").arg(QLatin1String(kFileName), QLatin1String(#name)); \
        return library;                                                                                                \
    }
    TAVRIX_CURL_FUNCTIONS(TAVRIX_CURL_RESOLVE)
#undef TAVRIX_CURL_RESOLVE
    library.loaded = true;
    return library;
}

// 0: not tried, 1: loaded, 2: cannot be used.
std::atomic<int> gState{0};
std::mutex gHandlerMutex;
std::function<void(const QString &)> gHandler;
bool gTold = false;

const Library &library()
{
    static const Library loaded = [] {
        Library library = load();
        if (!library.loaded)
            qCritical().noquote() << kNotLoaded << "(requests fail until the program is started again):" << library.problem;
        gState = library.loaded ? 1 : 2;
        return library;
    }();
    return loaded;
}

void tellOnce(const QString &problem)
{
    std::function<void(const QString &)> handler;
    {
        std::lock_guard lock(gHandlerMutex);
        if (gTold || !gHandler)
            return;
        gTold = true;
        handler = gHandler;
    }
    handler(problem);
}

// The library's functions, or nullptr when it cannot be used.
const Functions *functions()
{
    const Library &loaded = library();
    if (loaded.loaded)
        return &loaded.functions;
    // Told outside the loader's one-time initialisation: the handler may
    // call anything.
    tellOnce(loaded.problem);
    return nullptr;
}

// A variadic option setter's one argument, read by the option's type (the
// option number's range says it) and passed on as that type.
template <typename Handle, typename Option, typename Result>
Result passOption(Result (*real)(Handle *, Option, ...), Handle *handle, Option option, va_list arguments)
{
    const long number = long(option);
    if (number < CURLOPTTYPE_OBJECTPOINT)
        return real(handle, option, va_arg(arguments, long));
    if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB)
        return real(handle, option, va_arg(arguments, curl_off_t));
    // Data, strings, lists, blobs and callbacks: one pointer.
    return real(handle, option, va_arg(arguments, void *));
}

} // namespace

bool CurlLibrary::isLoaded()
{
    return functions() != nullptr;
}

QString CurlLibrary::problem()
{
    return gState.load() == 2 ? library().problem : QString();
}

void CurlLibrary::setUnavailableHandler(std::function<void(const QString &problem)> handler)
{
    {
        std::lock_guard lock(gHandlerMutex);
        gHandler = std::move(handler);
    }
    if (gState.load() == 2)
        tellOnce(library().problem);
}

// Hidden from the dynamic symbol table (see the top of the file).
#define TAVRIX_CURL_OWN __attribute__((visibility("hidden")))

// The library's function `name`, or `failed` from the calling function.
#define TAVRIX_CURL_REAL(name, failed)                                                                                 \
    const Functions *const loaded = functions();                                                                       \
    if (!loaded)                                                                                                       \
        return failed;                                                                                                 \
    const auto real = loaded->name

extern "C" {

TAVRIX_CURL_OWN CURLcode curl_global_init(long flags)
{
    TAVRIX_CURL_REAL(curl_global_init, CURLE_FAILED_INIT);
    return real(flags);
}

TAVRIX_CURL_OWN void curl_global_cleanup(void)
{
    TAVRIX_CURL_REAL(curl_global_cleanup, );
    real();
}

TAVRIX_CURL_OWN char *curl_version(void)
{
    TAVRIX_CURL_REAL(curl_version, const_cast<char *>(kNotLoaded));
    return real();
}

TAVRIX_CURL_OWN curl_version_info_data *curl_version_info(CURLversion version)
{
    TAVRIX_CURL_REAL(curl_version_info, nullptr);
    return real(version);
}

TAVRIX_CURL_OWN void curl_free(void *pointer)
{
    TAVRIX_CURL_REAL(curl_free, );
    real(pointer);
}

TAVRIX_CURL_OWN CURL *curl_easy_init(void)
{
    TAVRIX_CURL_REAL(curl_easy_init, nullptr);
    return real();
}

TAVRIX_CURL_OWN void curl_easy_cleanup(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_cleanup, );
    real(handle);
}

TAVRIX_CURL_OWN void curl_easy_reset(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_reset, );
    real(handle);
}

TAVRIX_CURL_OWN CURL *curl_easy_duphandle(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_duphandle, nullptr);
    return real(handle);
}

TAVRIX_CURL_OWN CURLcode curl_easy_perform(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_perform, CURLE_FAILED_INIT);
    return real(handle);
}

TAVRIX_CURL_OWN CURLcode curl_easy_pause(CURL *handle, int bitmask)
{
    TAVRIX_CURL_REAL(curl_easy_pause, CURLE_FAILED_INIT);
    return real(handle, bitmask);
}

TAVRIX_CURL_OWN const char *curl_easy_strerror(CURLcode code)
{
    TAVRIX_CURL_REAL(curl_easy_strerror, kNotLoaded);
    return real(code);
}

TAVRIX_CURL_OWN CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    TAVRIX_CURL_REAL(curl_easy_setopt, CURLE_FAILED_INIT);
    va_list arguments;
    va_start(arguments, option);
    const CURLcode result = passOption(real, handle, option, arguments);
    va_end(arguments);
    return result;
}

TAVRIX_CURL_OWN CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
    TAVRIX_CURL_REAL(curl_easy_getinfo, CURLE_FAILED_INIT);
    va_list arguments;
    va_start(arguments, info);
    // Every kind of information is written through one pointer.
    void *const out = va_arg(arguments, void *);
    va_end(arguments);
    return real(handle, info, out);
}

TAVRIX_CURL_OWN struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text)
{
    TAVRIX_CURL_REAL(curl_slist_append, nullptr);
    return real(list, text);
}

TAVRIX_CURL_OWN void curl_slist_free_all(struct curl_slist *list)
{
    TAVRIX_CURL_REAL(curl_slist_free_all, );
    real(list);
}

TAVRIX_CURL_OWN CURLM *curl_multi_init(void)
{
    TAVRIX_CURL_REAL(curl_multi_init, nullptr);
    return real();
}

TAVRIX_CURL_OWN CURLMcode curl_multi_cleanup(CURLM *multi)
{
    TAVRIX_CURL_REAL(curl_multi_cleanup, CURLM_INTERNAL_ERROR);
    return real(multi);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle)
{
    TAVRIX_CURL_REAL(curl_multi_add_handle, CURLM_INTERNAL_ERROR);
    return real(multi, handle);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle)
{
    TAVRIX_CURL_REAL(curl_multi_remove_handle, CURLM_INTERNAL_ERROR);
    return real(multi, handle);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...)
{
    TAVRIX_CURL_REAL(curl_multi_setopt, CURLM_INTERNAL_ERROR);
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = passOption(real, multi, option, arguments);
    va_end(arguments);
    return result;
}

TAVRIX_CURL_OWN CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    TAVRIX_CURL_REAL(curl_multi_perform, CURLM_INTERNAL_ERROR);
    return real(multi, running);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int events, int *running)
{
    TAVRIX_CURL_REAL(curl_multi_socket_action, CURLM_INTERNAL_ERROR);
    return real(multi, socket, events, running);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_assign(CURLM *multi, curl_socket_t socket, void *data)
{
    TAVRIX_CURL_REAL(curl_multi_assign, CURLM_INTERNAL_ERROR);
    return real(multi, socket, data);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_timeout(CURLM *multi, long *milliseconds)
{
    TAVRIX_CURL_REAL(curl_multi_timeout, CURLM_INTERNAL_ERROR);
    return real(multi, milliseconds);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_wait(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int *ready)
{
    TAVRIX_CURL_REAL(curl_multi_wait, CURLM_INTERNAL_ERROR);
    return real(multi, extra, count, timeoutMs, ready);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int *ready)
{
    TAVRIX_CURL_REAL(curl_multi_poll, CURLM_INTERNAL_ERROR);
    return real(multi, extra, count, timeoutMs, ready);
}

TAVRIX_CURL_OWN CURLMcode curl_multi_wakeup(CURLM *multi)
{
    TAVRIX_CURL_REAL(curl_multi_wakeup, CURLM_INTERNAL_ERROR);
    return real(multi);
}

TAVRIX_CURL_OWN CURLMsg *curl_multi_info_read(CURLM *multi, int *queued)
{
    TAVRIX_CURL_REAL(curl_multi_info_read, nullptr);
    return real(multi, queued);
}

TAVRIX_CURL_OWN const char *curl_multi_strerror(CURLMcode code)
{
    TAVRIX_CURL_REAL(curl_multi_strerror, kNotLoaded);
    return real(code);
}

} // extern "C"
