/*
 * Forwards the WebLibrary calls to one process-wide holder, so a path or linked components set
 * through one function are seen by the others, and defines the hooks that the web screens call.
 */
#include "platform/WebLibrary.h"

#include "util/LoadedLibrary.h"

namespace {

// Built on the first call, so it is ready even for code that runs during static initialisation.
LoadedCode<WebComponents> &code()
{
    // The file name as CMake names the module.
    static LoadedCode<WebComponents> code("libtavrix_web.so", "tavrixWebComponents", "web components");
    return code;
}

} // namespace

namespace WebScreenHooks {

Hook<void(const QString &)> productLauncher("Web screens product launcher");
Hook<bool(const QString &, const QString &, const QString &)> credentialSaver("Web screens credential saver");
Hook<void()> timeSpentReporter("Web screens time-spent report");
Hook<void()> countRefresher("Web screens count refresh");

} // namespace WebScreenHooks

namespace WebLibrary {

WebComponents *components()
{
    return code().get();
}

WebComponents *loadedComponents()
{
    return code().loaded();
}

void setLinkedComponents(WebComponents *components)
{
    code().setLinked(components);
}

void setLibraryPath(const QString &path)
{
    code().setPath(path);
}

QString libraryPath()
{
    return code().path();
}

} // namespace WebLibrary
