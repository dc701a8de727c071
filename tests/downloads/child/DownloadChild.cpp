// Starts one product download and runs until it is killed: the download
// tests' stand-in for a program stopped in the middle of a download. It uses
// the data folder of the test that started it (the same HOME).
//
// download_child <product id> <download path of the shelf record> <folder>
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/ProductDownloadServices.h"
#include "net/CurlAccessManager.h"
#include "shelf/BookshelfManager.h"
#include "util/Log.h"

#include "ui/ScreenSeams.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    ScreenSeams::install();
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString productID = args.at(1);
    const QString downloadPath = args.at(2);
    // The test's server stands for the tenant, which is elsewhere.
    CurlAccessManager::setOriginsAllowedOnThisMachine({QUrl(downloadPath)});

    TavrixManager *store = TavrixManager::singletonInstance();
    store->parsePathConfig();
    store->setDirectoryPathForDownloadedData();
    store->createSettingsPlistFile();
    Language::initializeLocalization();
    store->setDirectoryPathForDownloadProducts();

    const QVariantMap record{{QStringLiteral("productId"), productID},
                             {QStringLiteral("title"), QStringLiteral("Child download")},
                             {QStringLiteral("folder"), args.at(3)},
                             {QStringLiteral("downloadPath"), downloadPath},
                             {QStringLiteral("productProgess"), QStringLiteral("0")},
                             {QStringLiteral("totalSize"), QStringLiteral("null")}};
    BookshelfManager::singletonInstance()->setBookShelfProductsData({{productID, record}});
    ProductDownloadServices::sharedInstance()->requestForProductDownloading(downloadPath, productID);
    return app.exec();
}
