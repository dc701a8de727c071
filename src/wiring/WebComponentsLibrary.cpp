/*
 * Hands out the web screens and the web engine's services through one static object, reached by a
 * direct call or through the exported C function. Screens are built by name from a table, while
 * the other methods pass straight on to the storage, statement and camera code. The first access
 * configures the engine before the object is returned, so no screen can be made on this path ahead
 * of that.
 */
#include "wiring/WebComponentsLibrary.h"

#include "platform/CameraCaptureQt.h"
#include "platform/WebEngineAccessibility.h"
#include "platform/WebEngineStorage.h"
#include "platform/WebFileAccess.h"
#include "platform/WebLibrary.h"
#include "reader/ReaderViewController.h"
#include "signin/LoginWebVC.h"
#include "statements/TincanOperations.h"
#include "webscreens/AboutUsViewController.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/KRTViewController.h"
#include "webscreens/LaunchExternalContentViewController.h"
#include "webscreens/MiscProductLaunchViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"

#include <QHash>

#include <functional>

namespace {

class Components final : public WebComponents
{
public:
    ViewController *makeController(const QString &identifier) override
    {
        // Filled on the first call and then kept. The values are functions, so each request builds
        // a new controller and the table owns none.
        static const QHash<QString, std::function<ViewController *()>> scenes = {
            {QStringLiteral("LoginWebVC"), [] { return new LoginWebVC; }},
            {QStringLiteral("KRTViewController"), [] { return new KRTViewController; }},
            {QStringLiteral("LaunchExternalContentViewController"), [] { return new LaunchExternalContentViewController; }},
            {QStringLiteral("InlineWebViewController"), [] { return new InlineWebViewController; }},
            {QStringLiteral("AboutUsViewController"), [] { return new AboutUsViewController; }},
            {QStringLiteral("ReaderViewController"), [] { return new ReaderViewController; }},
            {QStringLiteral("OnlineFeaturesViewController"), [] { return new OnlineFeaturesViewController; }},
            {QStringLiteral("MiscProductLaunchViewController"), [] { return new MiscProductLaunchViewController; }},
        };
        const auto scene = scenes.constFind(identifier);
        // An identifier outside the table gives null and builds nothing. Names must match exactly,
        // including case.
        return scene == scenes.constEnd() ? nullptr : (*scene)();
    }

    // This is the shared instance, not a new object as makeCameraCapture() returns.
    LearningStatementComposer *statementComposer() override { return TincanOperations::sharedInstance(); }

    void clearHttpCaches() override { WebEngineStorage::clearHttpCaches(); }
    void deleteAllCookies() override { WebEngineStorage::deleteAllCookies(); }
    void useMinimalCaching() override { WebEngineStorage::useMinimalCaching(); }
    std::unique_ptr<CameraCapture> makeCameraCapture() override { return makeQtCameraCapture(); }
};

} // namespace

WebComponents *webComponents()
{
    // Every web view is reached through here (the program's loaded library
    // and the programs that link the web code alike), so the engine's
    // confinement and its accessibility are set before it starts.
    static Components components = [] {
        // Runs once, on the first call; a second thread calling meanwhile waits until the static
        // is initialised.
        WebFileAccess::confineEngine();
        WebEngineAccessibility::exposePages();
        return Components();
    }();
    // The object lives until the process ends, so callers may keep the pointer but must not delete
    // it.
    return &components;
}

// The entry point WebLibrary resolves.
extern "C" Q_DECL_EXPORT WebComponents *tavrixWebComponents()
{
    // C linkage keeps the symbol's name unmangled, so it can be looked up by its plain text.
    return webComponents();
}
