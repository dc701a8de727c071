#include "platform/WebLibrary.h"

#include "util/LoadedLibrary.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

LoadedCode<WebComponents> &code()
{
    // The file name as CMake names the module.
    static LoadedCode<WebComponents> code("libtavrix_web.so", "tavrixWebComponents", "web components");
    return code;
}

// The screen hooks, and the components they were last handed to.
struct Hooks
{
    QMutex mutex;
    WebScreenHooks hooks;
    WebComponents *handedTo = nullptr;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
}

// `components`, given the hooks unless they have them already.
WebComponents *withHooks(WebComponents *components)
{
    if (!components)
        return nullptr;
    Hooks &h = hooks();
    QMutexLocker lock(&h.mutex);
    if (h.handedTo != components) {
        components->setScreenHooks(h.hooks);
        h.handedTo = components;
    }
    return components;
}

} // namespace

namespace WebLibrary {

WebComponents *components()
{
    return withHooks(code().get());
}

WebComponents *loadedComponents()
{
    return withHooks(code().loaded());
}

void setLinkedComponents(WebComponents *components)
{
    code().setLinked(components);
    withHooks(components);
}

void setLibraryPath(const QString &path)
{
    code().setPath(path);
}

QString libraryPath()
{
    return code().path();
}

void setScreenHooks(const WebScreenHooks &screenHooks)
{
    Hooks &h = hooks();
    QMutexLocker lock(&h.mutex);
    h.hooks = screenHooks;
    if (WebComponents *components = code().loaded()) {
        components->setScreenHooks(screenHooks);
        h.handedTo = components;
    }
}

} // namespace WebLibrary
