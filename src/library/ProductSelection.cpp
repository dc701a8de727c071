/*
 * Decides what happens when a product is picked: an alert, its detail screen, nothing, a question
 * about an update, or opening it. manageSelection reads the product's record from the shelf and
 * lets only downloaded, unpacked products whose reader theme isn't downloading through to
 * launchProductWithId. That function reads the record again, as it can also be called directly,
 * and either opens the product at once or waits for the user's answer. Opening goes through the
 * current ProductLaunch, and prepareContentWindow later hands the shelf's launched path to the
 * content window.
 */
#include "library/ProductSelection.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "launch/LaunchScreens.h"
#include "library/TileState.h"
#include "app/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductLaunch.h"
#include "shelf/ShelfScreens.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"
#include "ui/ViewController.h"
#include "util/RecordHelpers.h"

namespace ProductSelection {

namespace {

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// Opens the installed content: books after the reader-data sync.
void openNow(const QString &productID, const QVariantMap &record)
{
    ProductLaunch &launch = ProductLaunch::current();
    // The id must be stored first: the call for books below passes none, while the other branch
    // names the product itself.
    launch.preserveLaunchProductID(productID);
    const QString type = recordText(record, QStringLiteral("productType"));
    if (type == QLatin1String("ebook") || type == QLatin1String("ePub"))
        launch.syncAndGetReaderDataWithServer();
    else
        launch.launchProduct(productID);
}

} // namespace

void manageSelection(ViewController *screen, const QString &productID)
{
    const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(productID);
    // An empty record means the shelf doesn't know the id. It has to be caught here, because its
    // missing flags would otherwise lead to the detail screen.
    if (record.isEmpty()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), text("ID_CONTENT_DOES_NOT_EXIST"),
                              text("ID_ALERT_BUTTON_TITLE_OK"), QString(), nullptr);
        return;
    }
    const bool downloaded = recordFlag(record, QStringLiteral("isProductDownloaded"));
    // This field is compared as text: "true" and "True" count as unpacked, while "1" or an empty
    // text does not.
    const bool extracted =
        recordText(record, QStringLiteral("isProductExtracted")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (!downloaded || !extracted) {
        // A package whose unpacking stopped (a full disk): picking it asks again.
        if (downloaded && BookshelfDownloads::isUnpackStopped(productID))
            ProductLaunch::current().onClickProductThumbnail(productID, 0);
        // Reached for a stopped unpacking as well, so the detail screen opens in addition to the
        // call above.
        openProductDetail(screen, productID);
        return;
    }
    // The key is tested first, so a record without a theme is never held back here.
    if (record.contains(QStringLiteral("readerThemeId"))
        && BookshelfManager::singletonInstance()->arrReaderThemesDownloading().contains(
            recordText(record, QStringLiteral("readerThemeId"))))
        return; // the tile shows the theme's download
    launchProductWithId(productID);
}

void launchProductWithId(const QString &productID)
{
    const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(productID);
    const QString installed = recordText(record, QStringLiteral("ContentVersion"));
    const QString offered = recordText(record, QStringLiteral("NewContentVersion"));
    // The versions are compared for equality only, not for order, so any difference raises the
    // question, even an offered version that looks older. If either text isn't valid there is
    // nothing to compare, and the product opens.
    if (!isStringValid(installed) || !isStringValid(offered) || installed == offered) {
        openNow(productID, record);
        return;
    }
    const bool forced = recordFlag(record, QStringLiteral("ForceUpdate"));
    // The default button carries the "not now" title and the alternate one the update. After a
    // forced question "not now" opens nothing, while after an optional one it opens the installed
    // version. The handler holds copies of the id and the record, so it doesn't depend on this
    // call's variables when the answer comes.
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                          text(forced ? "ID_FORCE_CONTENT_UPDATE_MSG" : "ID_OPTIONAL_CONTENT_UPDATE_MSG"),
                          text("ID_CONTENT_NOT_NOW_TITLE"), text("ID_CONTENT_UPDATE_TITLE"),
                          [productID, record, forced](int answer) {
                              if (answer == TXAlert::AlternateButton)
                                  ProductLaunch::current().updateContentWithProductID(productID);
                              else if (answer == TXAlert::DefaultButton && !forced)
                                  openNow(productID, record); // the installed version, as it was when asked
                          },
                          // Esc refuses the forced question; the optional one has only its two answers.
                          forced ? TXAlert::DefaultButton : TXAlert::NoCancelButton);
}

void openProductDetail(ViewController *presenter, const QString &productID)
{
    Storyboard *storyboard = AppDelegate::sharedDelegate()->mainStoryboard();
    if (!presenter || !storyboard)
        return;
    ViewController *detail = storyboard->instantiateControllerWithIdentifier(QStringLiteral("ProductDetailViewController"));
    if (!detail)
        return;
    // The id is set before the screen is presented, so it is there when the screen appears. A
    // controller of another type is still presented, only without an id.
    if (auto *screen = dynamic_cast<ProductDetailScreen *>(detail))
        screen->setSelectedProductID(productID);
    presenter->presentViewController(detail, std::make_shared<MyCustomAnimator>());
}

void prepareContentWindow(StoryboardSegue *segue, const QString &identifier)
{
    // A screen can have several segues, and those with another identifier are left alone.
    if (!segue || segue->identifier() != identifier)
        return;
    if (auto *window = dynamic_cast<ContentWindowScreen *>(segue->destinationController()))
        window->setProductPath(BookshelfManager::singletonInstance()->launchedProductPath());
}

} // namespace ProductSelection
