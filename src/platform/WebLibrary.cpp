#include "platform/WebLibrary.h"

#include "util/LoadedLibrary.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct State
{
    QMutex mutex;
    WebComponents *components = nullptr;
    bool loadFailed = false;
    QString path;
    WebScreenHooks hooks;
};

State &state()
{
    static State s;
    return s;
}

// The library's file name, as CMake names the module.
constexpr char kLibraryFile[] = "libtavrix_web.so";
constexpr char kEntryPoint[] = "tavrixWebComponents";

// Called with the mutex held.
QString pathOf(const State &s)
{
    return s.path.isEmpty() ? LoadedLibrary::besideExecutable(kLibraryFile) : s.path;
}

// Called with the mutex held.
WebComponents *load(State &s)
{
    const auto entry = reinterpret_cast<TavrixWebComponentsEntry>(LoadedLibrary::entryPoint(pathOf(s), kEntryPoint, "web components"));
    return entry ? entry() : nullptr;
}

} // namespace

namespace WebLibrary {

WebComponents *components()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.components || s.loadFailed)
        return s.components;
    s.components = load(s);
    s.loadFailed = !s.components;
    if (s.components)
        s.components->setScreenHooks(s.hooks);
    return s.components;
}

WebComponents *loadedComponents()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return s.components;
}

void setLinkedComponents(WebComponents *components)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.components = components;
    s.loadFailed = false;
    if (components)
        components->setScreenHooks(s.hooks);
}

void setLibraryPath(const QString &path)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.path = path;
    // A new place may hold the library.
    s.loadFailed = false;
}

QString libraryPath()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return pathOf(s);
}

void setScreenHooks(const WebScreenHooks &hooks)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.hooks = hooks;
    if (s.components)
        s.components->setScreenHooks(hooks);
}

} // namespace WebLibrary
