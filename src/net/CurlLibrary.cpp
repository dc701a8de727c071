// libcurl and the two dozen libraries it pulls in (TLS, SSH, LDAP, Kerberos,
// IDN, RTMP) are loaded on the transport's first call, on the network
// thread, not by the dynamic loader before the first window shows: the
// executable does not link libcurl, and the curl functions the program calls
// are defined here, each resolving its namesake in the library once.
// A curl function the transport starts to use needs its line here (the link
// fails without it).

// The type-checking macros of curl.h would take these definitions for calls.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <QtGlobal>

#include <cstdarg>

#include <dlfcn.h>

namespace {

void *curlLibrary()
{
    static void *const handle = [] {
        void *loaded = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!loaded)
            qFatal("The transport's library could not be loaded: %s", ::dlerror());
        return loaded;
    }();
    return handle;
}

template <typename Function>
Function resolved(const char *name)
{
    void *symbol = ::dlsym(curlLibrary(), name);
    if (!symbol)
        qFatal("The transport's library has no %s", name);
    return reinterpret_cast<Function>(symbol);
}

#define TAVRIX_CURL_REAL(name) static const auto real = resolved<decltype(&::name)>(#name)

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

extern "C" {

CURLcode curl_global_init(long flags)
{
    TAVRIX_CURL_REAL(curl_global_init);
    return real(flags);
}

void curl_global_cleanup(void)
{
    TAVRIX_CURL_REAL(curl_global_cleanup);
    real();
}

char *curl_version(void)
{
    TAVRIX_CURL_REAL(curl_version);
    return real();
}

curl_version_info_data *curl_version_info(CURLversion version)
{
    TAVRIX_CURL_REAL(curl_version_info);
    return real(version);
}

void curl_free(void *pointer)
{
    TAVRIX_CURL_REAL(curl_free);
    real(pointer);
}

CURL *curl_easy_init(void)
{
    TAVRIX_CURL_REAL(curl_easy_init);
    return real();
}

void curl_easy_cleanup(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_cleanup);
    real(handle);
}

void curl_easy_reset(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_reset);
    real(handle);
}

CURL *curl_easy_duphandle(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_duphandle);
    return real(handle);
}

CURLcode curl_easy_perform(CURL *handle)
{
    TAVRIX_CURL_REAL(curl_easy_perform);
    return real(handle);
}

CURLcode curl_easy_pause(CURL *handle, int bitmask)
{
    TAVRIX_CURL_REAL(curl_easy_pause);
    return real(handle, bitmask);
}

const char *curl_easy_strerror(CURLcode code)
{
    TAVRIX_CURL_REAL(curl_easy_strerror);
    return real(code);
}

CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    TAVRIX_CURL_REAL(curl_easy_setopt);
    va_list arguments;
    va_start(arguments, option);
    const CURLcode result = passOption(real, handle, option, arguments);
    va_end(arguments);
    return result;
}

CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
    TAVRIX_CURL_REAL(curl_easy_getinfo);
    va_list arguments;
    va_start(arguments, info);
    // Every kind of information is written through one pointer.
    void *const out = va_arg(arguments, void *);
    va_end(arguments);
    return real(handle, info, out);
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text)
{
    TAVRIX_CURL_REAL(curl_slist_append);
    return real(list, text);
}

void curl_slist_free_all(struct curl_slist *list)
{
    TAVRIX_CURL_REAL(curl_slist_free_all);
    real(list);
}

CURLM *curl_multi_init(void)
{
    TAVRIX_CURL_REAL(curl_multi_init);
    return real();
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    TAVRIX_CURL_REAL(curl_multi_cleanup);
    return real(multi);
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle)
{
    TAVRIX_CURL_REAL(curl_multi_add_handle);
    return real(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle)
{
    TAVRIX_CURL_REAL(curl_multi_remove_handle);
    return real(multi, handle);
}

CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...)
{
    TAVRIX_CURL_REAL(curl_multi_setopt);
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = passOption(real, multi, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    TAVRIX_CURL_REAL(curl_multi_perform);
    return real(multi, running);
}

CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int events, int *running)
{
    TAVRIX_CURL_REAL(curl_multi_socket_action);
    return real(multi, socket, events, running);
}

CURLMcode curl_multi_assign(CURLM *multi, curl_socket_t socket, void *data)
{
    TAVRIX_CURL_REAL(curl_multi_assign);
    return real(multi, socket, data);
}

CURLMcode curl_multi_timeout(CURLM *multi, long *milliseconds)
{
    TAVRIX_CURL_REAL(curl_multi_timeout);
    return real(multi, milliseconds);
}

CURLMcode curl_multi_wait(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int *ready)
{
    TAVRIX_CURL_REAL(curl_multi_wait);
    return real(multi, extra, count, timeoutMs, ready);
}

CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int *ready)
{
    TAVRIX_CURL_REAL(curl_multi_poll);
    return real(multi, extra, count, timeoutMs, ready);
}

CURLMcode curl_multi_wakeup(CURLM *multi)
{
    TAVRIX_CURL_REAL(curl_multi_wakeup);
    return real(multi);
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *queued)
{
    TAVRIX_CURL_REAL(curl_multi_info_read);
    return real(multi, queued);
}

const char *curl_multi_strerror(CURLMcode code)
{
    TAVRIX_CURL_REAL(curl_multi_strerror);
    return real(code);
}

} // extern "C"
