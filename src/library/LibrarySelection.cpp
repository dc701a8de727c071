// What a pick of a product or folder in the library opens.
#include "library/LibraryViewController.h"

#include "app/TenantSettingsManager.h"
#include "library/LibraryGridView.h"
#include "library/LibraryTileDelegate.h"
#include "library/ProductSelection.h"
#include "shelf/BookshelfManager.h"
#include "ui/ViewCustom.h"

#include <QLineEdit>

void LibraryViewController::manageProductLaunchThroughNotificationForProductId(const QString &productID)
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    // The flag is text: only a "folder" field that reads exactly "true" counts, and the feature
    // must be available too. In every other case the ID goes down the product path below.
    if (recordText(shelf->productRecord(productID), QStringLiteral("folder")) == QLatin1String("true")
        && TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"))) {
        // The segue is given only an identifier, so the folder is handed over through the shared
        // shelf, set before the segue starts.
        shelf->setCurrentFolderParentId(productID);
        performSegueWithIdentifier(QStringLiteral("LibraryToBrowseFolderIdentifier"));
        return;
    }
    // A notification has no grid position to give; the method ignores this argument and works from
    // the ID alone.
    manageSelectionOfCellWithProductId(productID, NotFound);
}

void LibraryViewController::manageSelectionOfCellWithProductId(const QString &productID, qint64)
{
    ProductSelection::manageSelection(this, productID);
}

void LibraryViewController::launchProductWithId(const QString &productID)
{
    ProductSelection::launchProductWithId(productID);
}

void LibraryViewController::prepareForSegue(StoryboardSegue *segue, QObject *)
{
    ProductSelection::prepareContentWindow(segue, QStringLiteral("LibraryToMiscProductLaunchIdentifier"));
}

void LibraryViewController::endSearchEdit()
{
    if (searchFieldLibraryProducts)
        Custom::customizedResignFirstResponder(searchFieldLibraryProducts);
}
