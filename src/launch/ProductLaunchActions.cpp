// The launch's side of the ProductLaunch seam the shelf screens call.
#include "launch/BookshelfLaunch.h"

#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "shelf/ProductLaunch.h"

#include <QDebug>

namespace {

class ShelfProductLaunch final : public ProductLaunch
{
public:
    void onClickProductThumbnail(const QString &productID, int rowIndex) override
    {
        BookshelfLaunch().onClickProductThumbnail(productID, rowIndex);
    }
    void preserveLaunchProductID(const QString &productID) override { BookshelfLaunch().preserveLaunchProductID(productID); }
    void launchProduct(const QString &productID) override { BookshelfLaunch().launchProduct(productID); }
    void setupKRTDialogWorkflowForProduct(const QString &productID) override
    {
        qInfo().noquote() << QStringLiteral("External-tool set-up is not available for the product %1").arg(productID);
    }
    void syncAndGetReaderDataWithServer() override { TavrixManager::singletonInstance()->syncAndGetReaderDataWithServer(); }
    void updateContentWithProductID(const QString &productID) override { BookshelfDownloads().updateContentWithProductID(productID); }
};

} // namespace

namespace launchsupport {

void installProductLaunch()
{
    static ShelfProductLaunch launch;
    ProductLaunch::install(&launch);
}

} // namespace launchsupport
