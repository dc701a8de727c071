// The product detail screen's answers to the download, unpacking and theme
// reports, and its preprocessing strip.
#include "detail/ProductDetailViewController.h"

#include "app/Language.h"
#include "detail/DetailViews.h"
#include "shelf/BookshelfManager.h"
#include "ui/Announcement.h"
#include "ui/LoaderImageView.h"
#include "ui/ProgressSpinner.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>

using namespace ProductDetail;

namespace {

// A product without an entry comes back as an empty map, the same as an entry that is empty, so
// found is what tells the two apart. The pointer is written on each call and must not be null.
QVariantMap messageEntry(const QString &productID, bool *found)
{
    const QVariantMap messages = BookshelfManager::singletonInstance()->dicPreprocessingMessage();
    *found = messages.contains(productID);
    return messages.value(productID).toMap();
}

// True once the record names a folder with some text in it. The download report uses this to tell
// a product already unpacked from one that still has to wait.
bool inFolder(const QVariantMap &record)
{
    const QVariant folder = record.value(QStringLiteral("folder"));
    return !isAbsent(folder) && !valueText(folder).isEmpty();
}

} // namespace

// The text is also stored as the button's accessible description, which doubles as a mark that a
// download was under way. The two end states test that mark to decide whether there is anything to
// announce.
void ProductDetailViewController::updateProgressBar(float progress, const QString &)
{
    const qint64 percent = percentOf(progress);
    setLaunchRole(RoleDownload);
    labelProductProgress->setText(QString::number(percent) + CustomLocalizedString(QStringLiteral("ID_PERCENT_DOWNLOAD")));
    // The progress, for a screen reader's "where am I" on the button.
    buttonProductLaunch->setAccessibleDescription(labelProductProgress->text());
    // A report that arrives after the record has dropped the flag still changes the text, but does
    // not bring the bar back.
    if (flag(record(), QStringLiteral("isProductDownloading")))
        displayProgressForValue(percent);
}

// With SI units and one decimal, 1500000 bytes read as 1.5 MB in English.
void ProductDetailViewController::updateDownloadedBytes(qint64 bytes, float progress, const QString &)
{
    // No size was declared: the amount that has arrived, in the language shown.
    const QString amount = QLocale(Language::selectedLanguage()).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
    setLaunchRole(RoleDownload);
    labelProductProgress->setText(CustomLocalizedString(QStringLiteral("ID_BYTES_DOWNLOADED")).replace(QStringLiteral("%@"), amount));
    buttonProductLaunch->setAccessibleDescription(labelProductProgress->text());
    if (flag(record(), QStringLiteral("isProductDownloading")))
        displayProgressForValue(percentOf(progress));
}

void ProductDetailViewController::hideBookDownloadingProgressAndArchive(const QString &)
{
    // Enabled before the focus is given back: giveFocusBack refuses a disabled button and forgets
    // it in the same call, so the reverse order would lose the focus for good.
    buttonProductLaunch->setEnabled(true);
    giveFocusBack();
    setLaunchFill(EnabledGrey);
    boxFilledProgress->hide();
    boxEmptyProgress->hide();
    setLaunchTitle(QStringLiteral("ID_DOWNLOAD"));
    setLaunchRole(RoleDownload);
    colourLaunchTitle();
    // Said when a download was under way (its progress is the description).
    if (!buttonProductLaunch->accessibleDescription().isEmpty()) {
        // Cleared before speaking, so a second call finds no description and stays silent.
        buttonProductLaunch->setAccessibleDescription(QString());
        Announcement::say(buttonProductLaunch, CustomLocalizedString(QStringLiteral("ID_A11Y_DOWNLOAD_STOPPED")));
    }
}

void ProductDetailViewController::updateBookShelfOnDownloadOfProduct()
{
    // Runs after the rest of the report (unpacking has started by then); a
    // sign-out may close the screen meanwhile.
    const QPointer<ProductDetailViewController> self(this);
    DispatchQueue::main().async([self] {
        if (!self)
            return;
        // Checked when the task runs, not when it is posted, because the folder may have been
        // recorded in between. In that case the waiting state below is skipped and the finished
        // state is queued instead.
        if (inFolder(self->record())) {
            self->updateViewAfterUnzippingOfProduct();
            return;
        }
        self->labelProductProgress->hide();
        self->boxProductArchive->show();
        self->activityIndicatorProduct->startAnimation();
        self->activityIndicatorProduct->show();
        self->setLaunchTitle(QStringLiteral("ID_START_READING"));
        self->setDisabledStateForActions();
    });
}

// Ends the waiting state and turns the main button from downloading to launching. It can run
// repeatedly for one product: the steps set fixed states, and the announcement depends on the
// description it clears.
void ProductDetailViewController::updateViewAfterUnzippingOfProduct()
{
    const QPointer<ProductDetailViewController> self(this);
    DispatchQueue::main().async([self] {
        if (!self)
            return;
        // Read inside the task, so the choice between book and other product rests on the record
        // as it is now.
        const QVariantMap rec = self->record();
        self->boxFilledProgress->hide();
        self->boxEmptyProgress->hide();
        self->setLaunchRole(RoleLaunch);
        self->labelProductProgress->hide();
        self->boxProductArchive->show();
        self->activityIndicatorProduct->stopAnimation();
        self->activityIndicatorProduct->hide();
        self->setLaunchTitle(QStringLiteral("ID_START_READING"));
        // Said once, as the download ends (the view is refreshed again later).
        if (!self->buttonProductLaunch->accessibleDescription().isEmpty()) {
            self->buttonProductLaunch->setAccessibleDescription(QString());
            Announcement::say(self->buttonProductLaunch, CustomLocalizedString(QStringLiteral("ID_A11Y_DOWNLOAD_DONE")));
        }
        // A book's buttons are left to populateBookReadInfoView, which gets the reading
        // information held so far. Other products have none to wait for and are enabled at once.
        if (isBook(rec))
            self->populateBookReadInfoView(self->m_bookReadInfo);
        else
            self->setEnabledStateForActions();
    });
}

// The strip is for downloaded books. The product's own message comes first, then the theme
// download text; with neither, the strip goes and the launch button's spinner is left as it was.
void ProductDetailViewController::managePreprocessingMessages()
{
    const QVariantMap rec = record();
    if (!flag(rec, QStringLiteral("isProductDownloaded")) || !isBook(rec)) {
        hideMessage();
        return;
    }
    bool found = false;
    const QVariantMap entry = messageEntry(m_selectedProductID, &found);
    const QVariant message = entry.value(QStringLiteral("message"));
    if (found && isStringValid(message)) {
        showMessage(valueText(message), false);
    } else if (productThemeDownloading()) {
        showMessage(CustomLocalizedString(QStringLiteral("ID_PREPROCESSING_MESSAGE_STAGE6")), true);
    } else {
        hideMessage();
        return;
    }
    // Reached only when the strip shows a message, which then takes the spinner's place.
    activityIndicatorProduct->stopAnimation();
    activityIndicatorProduct->hide();
}

void ProductDetailViewController::showMessage(const QString &message, bool animate)
{
    otlPreprocessingMsgView->show();
    otlPreprocessingMsgLabel->setText(message);
    bool found = false;
    // The entry can ask for the animation itself, so a message passed with animate false may still
    // move. A missing entry is an empty map here, so found needs no test.
    const bool entryAnimates = flag(messageEntry(m_selectedProductID, &found), QStringLiteral("shouldAnimate"));
    if (animate || entryAnimates) {
        otlPreprocessingIndicator->show();
        otlPreprocessingIndicator->startAnimating();
    } else {
        otlPreprocessingIndicator->hide();
    }
}

// Hides the strip only when the product has no valid message. A product not yet marked as
// downloaded therefore keeps a strip that is already showing while its entry still has text.
void ProductDetailViewController::hideMessage()
{
    bool found = false;
    const QVariantMap entry = messageEntry(m_selectedProductID, &found);
    if (!found || !isStringValid(entry.value(QStringLiteral("message"))))
        otlPreprocessingMsgView->hide();
}
