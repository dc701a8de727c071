// The product detail screen's buttons, its download step and clean-up.
#include "detail/ProductDetailViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "detail/DetailViews.h"
#include "downloads/BookshelfDownloads.h"
#include "launch/LaunchScreens.h"
#include "app/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductLaunch.h"
#include "ui/Announcement.h"
#include "ui/StoryboardSegue.h"
#include "app/Utility.h"

#include <QLabel>
#include <QPushButton>

using namespace ProductDetail;

namespace {

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

QString appName()
{
    return TavrixManager::singletonInstance()->strAppName();
}

} // namespace

// Chooses the action from the role property that the last binding put on the button, not from its
// title. A null sender gives an empty role, which matches no branch, so nothing happens.
void ProductDetailViewController::buttonProductLaunchClicked(QPushButton *sender)
{
    const QVariantMap rec = record();
    // Tested before the role: a package that is downloaded but whose unpacking stopped has one
    // useful action, whatever role the button still carries.
    if (flag(rec, QStringLiteral("isProductDownloaded")) && !flag(rec, QStringLiteral("isProductExtracted"))
        && BookshelfDownloads::isUnpackStopped(m_selectedProductID)) {
        retryUnpacking();
        return;
    }
    const QString role = sender ? sender->property(RoleProperty).toString() : QString();
    if (role == RoleDownload || role == RolePauseDownload)
        updateProductDetailView();
    else if (role == RoleForceUpdate)
        showUpdateAlert(true);
    else if (role == RoleOptionalUpdate)
        showUpdateAlert(false);
    else if (role == RoleLaunch)
        launchStep();
}

// Passes the main button as sender, so the update button follows the main button's role and
// reaches the same update alert.
void ProductDetailViewController::buttonProductUpdateClicked()
{
    buttonProductLaunchClicked(buttonProductLaunch);
}

// In both alerts AlternateButton starts the update. They differ in the default answer, "not now":
// it does nothing for a forced update, but opens the product for an optional one.
void ProductDetailViewController::showUpdateAlert(bool forced)
{
    const QPointer<ProductDetailViewController> self(this);
    if (forced) {
        // Copied by value so that the answer needs no screen: the forced update can still start
        // after this controller is gone.
        const QString productID = m_selectedProductID;
        TXAlert::displayAlert(appName(), text("ID_FORCE_CONTENT_UPDATE_MSG"), text("ID_CONTENT_NOT_NOW_TITLE"),
                              text("ID_CONTENT_UPDATE_TITLE"), [productID](int response) {
                                  if (response == TXAlert::AlternateButton)
                                      ProductLaunch::current().updateContentWithProductID(productID);
                              }, TXAlert::DefaultButton);
        return;
    }
    // The screen may be closed (a sign-out) while the alert waits.
    TXAlert::displayAlert(appName(), text("ID_OPTIONAL_CONTENT_UPDATE_MSG"), text("ID_CONTENT_NOT_NOW_TITLE"),
                          text("ID_CONTENT_UPDATE_TITLE"), [self](int response) {
                              if (!self)
                                  return;
                              if (response == TXAlert::DefaultButton)
                                  self->launchStep();
                              else if (response == TXAlert::AlternateButton)
                                  ProductLaunch::current().updateContentWithProductID(self->m_selectedProductID);
                          },
                          // Only its two answers: "Not now" opens the product, so it is no cancel for Esc.
                          TXAlert::NoCancelButton);
}

void ProductDetailViewController::retryUnpacking()
{
    // The click decision unpacks it again, as a click on its tile does; it
    // starts behind the unpacking queue, so the screen shows it running now.
    ProductLaunch::current().onClickProductThumbnail(m_selectedProductID, 0);
    // The record is read again after the click decision. The final false says that unpacking is
    // not stopped, so a record still downloaded but not extracted gets a disabled button and a
    // running spinner.
    applyBinding(bindingFor(record(), {BookshelfManager::singletonInstance()->arrReaderThemesDownloading(), launchRole(), false}));
}

// The product id is stored before the branch because the book path passes no id of its own, while
// the other path hands it over directly.
void ProductDetailViewController::launchStep()
{
    ProductLaunch &launch = ProductLaunch::current();
    launch.preserveLaunchProductID(m_selectedProductID);
    if (isBook(record()))
        launch.syncAndGetReaderDataWithServer();
    else
        launch.launchProduct(m_selectedProductID);
}

// Runs the download step in a fixed order: open a product that is already unpacked, require a
// connection, then cancel a running download, start one, or refuse it at the limit. The opening
// case comes before the connection check, so a ready product also opens offline.
void ProductDetailViewController::updateProductDetailView()
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    QVariantMap rec = record();
    if (flag(rec, QStringLiteral("isProductDownloaded")) && flag(rec, QStringLiteral("isProductExtracted"))) {
        ProductLaunch::current().onClickProductThumbnail(m_selectedProductID, 0);
        return;
    }
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    const QString id = m_selectedProductID;
    // Edits a copy of the record and inserts it back, since a map held in a QVariant can't be
    // changed in place through value(). The contains() test keeps a removed product from being
    // recreated with nothing but a progress value.
    const auto storeProgress = [&shelf, &id](const QString &value) {
        shelf->updateBookShelfProductsData([&id, &value](QVariantMap &records) {
            if (!records.contains(id))
                return;
            QVariantMap changed = records.value(id).toMap();
            changed.insert(QStringLiteral("productProgess"), value);
            records.insert(id, changed);
        });
    };
    float p = progressFraction(rec);
    // -1 marks a download with no progress to show. It is turned into 0 before the click decision
    // runs, so the display starts from 0 %. Exact comparison works because -1 has an exact float
    // form.
    if (p == -1.0f) {
        p = 0;
        storeProgress(QStringLiteral("0"));
    }
    // Worked out before the download starts, so a stored 0.4 makes the display begin at 40 instead
    // of dropping to 0.
    const qint64 percent = percentOf(p);
    // Counted before the click decision below, which may itself start a download.
    const int running = int(shelf->dicProductDownloadCounter().size());

    // rec is a local copy, so it is fetched again after the store above may have changed the
    // shelf.
    rec = record();
    if (flag(rec, QStringLiteral("isProductDownloading"))) {
        // The click decision cancels it; the reset comes back as a report.
        buttonProductUpdate->hide();
        otlMaskView->hide();
        ProductLaunch::current().onClickProductThumbnail(m_selectedProductID, 0);
        return;
    }
    if (running < MaximumDownloads) {
        buttonProductUpdate->hide();
        otlMaskView->hide();
        ProductLaunch::current().onClickProductThumbnail(m_selectedProductID, 0);
        displayProgressForValue(percent);
        setLaunchTitle(QStringLiteral("ID_DOWNLOAD_CANCEL"));
        // The button the user pressed became another: say what it started.
        // Its description holds the progress while the download runs.
        buttonProductLaunch->setAccessibleDescription(QString::number(percent) + text("ID_PERCENT_DOWNLOAD"));
        Announcement::say(buttonProductLaunch, text("ID_A11Y_DOWNLOAD_STARTED"));
    } else {
        // Puts the marker back when nothing has been loaded yet, so that the next binding shows no
        // percentage for a download that was refused. A partial value such as 0.4 is left alone
        // and keeps its 40 %.
        if (p == 0.0f)
            storeProgress(QStringLiteral("-1"));
        setLaunchTitle(QStringLiteral("ID_DOWNLOAD"));
        setLaunchFill(EnabledGrey);
        TXAlert::displayAlert(appName(), text("ID_MAX_DOWNLOAD_LIMIT_MSG"), text("ID_ALERT_BUTTON_TITLE_OK"), QString(), nullptr);
    }
    colourLaunchTitle();
}

// The alert's answer arrives later, so the screen is held by a guarded pointer and the handler
// gives up if it has gone. Only the OK answer, AlternateButton, archives.
void ProductDetailViewController::buttonProductArchiveClicked()
{
    const QPointer<ProductDetailViewController> self(this);
    TXAlert::displayAlert(text("ID_ARCHIVE"), text("ID_ARCHIVE_CONTENT"), text("ID_ALERT_BUTTON_TITLE_CANCEL"),
                          text("ID_ALERT_BUTTON_TITLE_OK"), [self](int response) {
                              if (!self || response != TXAlert::AlternateButton)
                                  return;
                              self->labelProductProgress->setText(QString());
                              const QString id = self->m_selectedProductID;
                              // The id must be in the shelf's archive list before the next call,
                              // because archiveProducts() is given no id.
                              BookshelfManager::singletonInstance()->updateArrArchiveEBooks([&id](QStringList &ids) { ids << id; });
                              BookshelfDownloads().archiveProducts();
                          }, TXAlert::DefaultButton);
}

void ProductDetailViewController::buttonBackLogoClicked()
{
    Utility::dismissViewController(this);
}

QWidget *ProductDetailViewController::initialFocusWidget() const
{
    // The keyboard starts on the main button: download, open or update.
    if (buttonProductLaunch && buttonProductLaunch->isVisible() && buttonProductLaunch->isEnabled())
        return buttonProductLaunch;
    // Off while the product unpacks: the keyboard starts on the first control
    // and moves to the main button once it can be pressed, unless the user
    // has moved it meanwhile.
    QWidget *first = ViewController::initialFocusWidget();
    // The button is visible here only if it is disabled, since the enabled case returned above.
    // Both widgets are remembered so that a later step can tell whether the focus still sits where
    // it started; with a hidden button nothing is recorded.
    if (buttonProductLaunch && buttonProductLaunch->isVisible()) {
        m_focusWhileDisabled = buttonProductLaunch;
        m_focusStartedOn = first;
    }
    return first;
}

// Goes through the back button's click, so Esc and the button share one closing path. The key
// counts as handled in either case.
bool ProductDetailViewController::escapeKeyPressed()
{
    btnBackLogoTavrix->click();
    return true;
}

void ProductDetailViewController::viewDidDisappear()
{
    if (m_analyticsServices) {
        // The delegate is cleared before the delete, so the service has no screen to report to
        // while it is being destroyed.
        m_analyticsServices->setDelegate(nullptr);
        delete m_analyticsServices.data();
    }
    // The grid or folder browser below refreshes itself.
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    // If this screen is still on top of the stack it was only covered, and nothing below needs a
    // refresh. The empty test comes first because last() must not be called on an empty list.
    if (!stack.isEmpty() && stack.last() != this)
        stack.last()->viewWillAppear();
}

void ProductDetailViewController::prepareForSegue(StoryboardSegue *segue, QObject *)
{
    if (segue->identifier() != QLatin1String("ProductDetailToMiscProductLaunchIdentifier"))
        return;
    // The cast gives null for a destination of another class, which is then left without a path.
    if (auto *window = dynamic_cast<ContentWindowScreen *>(segue->destinationController()))
        window->setProductPath(BookshelfManager::singletonInstance()->launchedProductPath());
}
