// Runs one recordings sync for the signed-in user of the settings file and
// ends when the reader window would be told: the recordings tests' stand-in
// for a program stopped in the middle of a sync. It uses the data folder of
// the test that started it (the same HOME).
//
// recordings_sync_child <tenant server address> <book activity> <product id>
#include "CoreStart.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "recordings/AnnotationDataServices.h"
#include "server/WebServices.h"
#include "util/Log.h"
#include "util/RecordHelpers.h"

#include <QCoreApplication>

namespace {

class ChildReaderWindow : public QObject, public AnnotationDataServicesDelegate
{
public:
    void audioRecordingsSyncingCompletedForBookActivity(quint64) override { QCoreApplication::exit(0); }
};

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    startCore();
    // As the start-up does: the session's token is the stored one.
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setStrToken(validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")))));
    // As in the test that started it, the server stands for a tenant
    // elsewhere: no configuration endpoint is set.
    CurlAccessManager::setOriginsAllowedOnThisMachine({QUrl(args.at(1))});
    WebServices::singletonInstance()->webServicesConfigurationWithData(
        QVariantMap{{QStringLiteral("object"), QVariantMap{{QStringLiteral("tenantPrimaryDomain"), args.at(1)}}}});

    ChildReaderWindow window;
    AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(args.at(2).toULongLong(), args.at(3), &window);
    return app.exec();
}
