/*
 * Chooses where a new capture object comes from: an installed factory if there is one, otherwise
 * the web library's components.
 */
#include "platform/CameraCapture.h"

#include "platform/WebLibrary.h"

#include <mutex>

namespace {

std::mutex gFactoryMutex;
std::function<std::unique_ptr<CameraCapture>()> gFactory;

} // namespace

std::unique_ptr<CameraCapture> CameraCapture::make()
{
    {
        std::lock_guard lock(gFactoryMutex);
        // The factory runs with the mutex held, so it must not call make() or setFactory().
        if (gFactory)
            return gFactory();
    }
    WebComponents *components = WebLibrary::components();
    return components ? components->makeCameraCapture() : nullptr;
}

void CameraCapture::setFactory(std::function<std::unique_ptr<CameraCapture>()> factory)
{
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}
