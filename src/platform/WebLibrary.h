#pragma once

#include "util/Hook.h"

#include <QString>

#include <memory>

class CameraCapture;
class ViewController;

// What the web screens need from the rest of the program. They live here,
// not in the web library, so that they are registered (and set by the
// wiring) before the library is loaded.
namespace WebScreenHooks {

// The credentials dialog opens a product that needs no entry (main thread).
extern Hook<void(const QString &productID)> productLauncher;
// The credentials dialog saves at the server: true when accepted (operations queue).
extern Hook<bool(const QString &userName, const QString &password, const QString &toolID)> credentialSaver;
// The content window ends the product's time-spent count.
extern Hook<void()> timeSpentReporter;
// The web feature screen refreshes the homework and assessment counts.
extern Hook<void()> countRefresher;

} // namespace WebScreenHooks

// The learning-statement composer as the rest of the program calls it.
class LearningStatementComposer
{
public:
    virtual void setTinCanForUserLoginAndLogout(const QString &actionType) = 0;
    virtual void setTinCanForUserLogout() = 0;
    virtual void setTinCanForAttemptingProduct(const QString &productID) = 0;
    virtual void initializeTinCanForTimeSpentOnProduct() = 0;
    virtual void setTinCanForTimeSpentOnProduct() = 0;

protected:
    ~LearningStatementComposer() = default;
};

// Everything that uses the web engine or Qt Multimedia: the web screens, the
// reader, the web login, the statement composer's hidden page, the web
// engine's storage and the camera.
class WebComponents
{
public:
    virtual ~WebComponents() = default;
    // A new screen of the scene `identifier`; none for a scene it does not have.
    virtual ViewController *makeController(const QString &identifier) = 0;
    // The composer, or nullptr while no user name is stored.
    virtual LearningStatementComposer *statementComposer() = 0;
    // The web engine's side of WebStorage (main thread).
    virtual void clearHttpCaches() = 0;
    virtual void deleteAllCookies() = 0;
    virtual void useMinimalCaching() = 0;
    // The system's camera (main thread).
    virtual std::unique_ptr<CameraCapture> makeCameraCapture() = 0;
};

// The web components live in a library of their own (libtavrix_web.so
// beside the executable), loaded on first use: the web engine and what it
// pulls in are not loaded before the first window shows. Programs that link
// the web code in register it instead. Any thread.
namespace WebLibrary {

// The components, loading the library on the first call; nullptr (and a
// logged error, once) when it cannot be loaded.
WebComponents *components();
// The components if they are loaded already, without loading them.
WebComponents *loadedComponents();

// The web code linked into this program: no library is loaded.
void setLinkedComponents(WebComponents *components);
// Where the library is; by default beside the executable.
void setLibraryPath(const QString &path);
QString libraryPath();

} // namespace WebLibrary
