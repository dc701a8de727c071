/*
 * Keeps two process-wide launch pointers and resolves them on each lookup, so a replacement shows
 * at the next current() call while references already handed out still point at the earlier
 * object.
 */
#include "ProductLaunch.h"

#include <QDebug>

#include <atomic>

namespace {

std::atomic<ProductLaunch *> gInstalled{nullptr};
// Separate from gInstalled, so clearing it uncovers the installed launch without anyone having
// saved it.
std::atomic<ProductLaunch *> gCurrent{nullptr};

// Before the launch is installed (small tools, early start-up) a click
// leaves a trace instead of doing nothing silently.
class UninstalledLaunch final : public ProductLaunch
{
public:
    void onClickProductThumbnail(const QString &productID, int) override { note("click", productID); }
    void preserveLaunchProductID(const QString &productID) override { note("preserve", productID); }
    void launchProduct(const QString &productID) override { note("launch", productID); }
    void setupKRTDialogWorkflowForProduct(const QString &productID) override { note("external tool", productID); }
    void syncAndGetReaderDataWithServer() override { note("reader sync", QString()); }
    void updateContentWithProductID(const QString &productID) override { note("content update", productID); }

private:
    static void note(const char *what, const QString &productID)
    {
        qInfo().noquote() << "No product launch installed:" << what << productID;
    }
};

} // namespace

ProductLaunch &ProductLaunch::current()
{
    if (ProductLaunch *launch = gCurrent.load())
        return *launch;
    if (ProductLaunch *launch = gInstalled.load())
        return *launch;
    // Built on first use, so a reference can be returned even when both pointers are null.
    static UninstalledLaunch none;
    return none;
}

void ProductLaunch::install(ProductLaunch *launch)
{
    // Only the pointer is stored: the object must outlive its registration, or current() returns a
    // dangling reference.
    gInstalled.store(launch);
}

void ProductLaunch::setCurrent(ProductLaunch *launch)
{
    gCurrent.store(launch);
}
