// The launch's side of the ProductLaunch seam the shelf screens call.
#include "launch/BookshelfLaunch.h"

#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "shelf/ProductLaunch.h"

namespace {

// The object has no fields: each call is passed straight on with its arguments unchanged, so no
// launch state can be kept here between calls.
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
        BookshelfLaunch().setupKRTDialogWorkflowForProduct(productID);
    }
    void syncAndGetReaderDataWithServer() override { TavrixManager::singletonInstance()->syncAndGetReaderDataWithServer(); }
    void updateContentWithProductID(const QString &productID) override { BookshelfDownloads().updateContentWithProductID(productID); }
};

} // namespace

namespace launchsupport {

void installProductLaunch()
{
    // Built on the first call and alive until the program exits, so the pointer given to install()
    // stays good after this function returns. A second call passes the same object again.
    static ShelfProductLaunch launch;
    ProductLaunch::install(&launch);
}

} // namespace launchsupport
