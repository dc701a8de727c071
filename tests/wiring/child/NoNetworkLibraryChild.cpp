// A service request, and the alert a sign-in that got no answer ends with,
// while the network is up but the network library cannot be loaded (the test
// puts a broken libcurl.so.4 first on LD_LIBRARY_PATH). Prints the request's
// code and then every alert's message, one a line.
//
// no_network_library_child <address>
#include "CoreStart.h"
#include "FakeAlertPresenter.h"
#include "FakeKeychain.h"
#include "FakeReachability.h"
#include "LinkedLibraries.h"

#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    if (app.arguments().size() != 2)
        return 2;
    fake::Keychain keychain;
    FakeReachability reachability(true);
    startCore();
    ApplicationHooks::install();
    fake::AlertPresenter alerts;

    const ServiceResponseInfo info = ServiceRequest::send(ServiceRequest::makeRequest(QUrl(app.arguments().at(1))));
    const ServiceResponseCode code = checkServiceResponseValidity(info);
    WebServices::singletonInstance()->displayMessageForErrorCode(code);
    if (!IdleRegistry::waitForAll(60000))
        return 4;

    std::printf("code %lld\n", static_cast<long long>(code));
    for (const auto &shown : alerts.shown())
        std::printf("alert %s\n", shown.alert.message.toUtf8().constData());
    return 0;
}
