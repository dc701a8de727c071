#pragma once

#include <QString>

// How the screens of the shelf (library grid, folder browser, product detail)
// open products, without including the launch subsystem above them. The
// launch installs its implementation at start-up; tests install a recording
// fake with setCurrent(). Main thread only.
class ProductLaunch
{
public:
    virtual ~ProductLaunch() = default;

    // The click on a product: download, cancel, update or open.
    virtual void onClickProductThumbnail(const QString &productID, int rowIndex) = 0;
    // Names the product the next launch opens.
    virtual void preserveLaunchProductID(const QString &productID) = 0;
    // Opens the product in its window, by type.
    virtual void launchProduct(const QString &productID) = 0;
    // The set-up button of an external-tool product: its credentials.
    virtual void setupKRTDialogWorkflowForProduct(const QString &productID) = 0;
    // Before a book opens: the reader-data sync, which then launches the
    // product named by preserveLaunchProductID().
    virtual void syncAndGetReaderDataWithServer() = 0;
    // Replaces the installed content by the server's newer version.
    virtual void updateContentWithProductID(const QString &productID) = 0;

    // The instance in use: a test's, else the installed one, else one that
    // only logs.
    static ProductLaunch &current();
    // The launch's own implementation (wiring). The caller keeps ownership.
    static void install(ProductLaunch *launch);
    // nullptr restores the installed one. The caller keeps ownership.
    static void setCurrent(ProductLaunch *launch);
};
