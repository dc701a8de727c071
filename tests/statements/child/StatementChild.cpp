// Runs one learning-statement upload pass and waits to be killed: the
// statement tests' stand-in for a program stopped in the middle of an
// upload. It uses the data folder of the test that started it (the same
// HOME) and the configuration endpoint in TAVRIX_CONFIG_ENDPOINT.
//
// statement_child <application id> <user name>
#include "CoreStart.h"

#include "app/TavrixManager.h"
#include "platform/Reachability.h"
#include "server/TenantConfigurationServices.h"
#include "server/TinCanWebServices.h"
#include "util/Log.h"

#include <QCoreApplication>

namespace {

// Only 127.0.0.1 is spoken to: the machine's own routes do not matter.
class Loopback : public Reachability
{
public:
    bool isInternetReachable() override { return true; }
};

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    Loopback loopback;
    Reachability::setCurrent(&loopback);
    startCore();
    TinCanWebServices::sharedInstance();
    bool configured = false;
    TenantConfigurationServices::getTenantConfigurationDataForAppID(args.at(1), [&](bool ok, ServiceResponseCode) { configured = ok; });
    if (!configured)
        return 3;
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setStrUserName(args.at(2));
    store->setIsUserLoggedIn(true);
    if (!TinCanWebServices::sharedInstance()->syncStoredStatements())
        return 4;
    return app.exec();
}
