// The launch state, the routing of a product type to its launcher, and the
// small tests the header and the reader window ask of the shelf.
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchSupport.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/TextForm.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/CompactRecord.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QUrl>

#include <mutex>

namespace {

// Chooses a launcher by product type and keeps the launch state on the shelf: the product ID, its
// type, its title and the in-progress flag. launchProduct stores these before it routes, because
// the launchers read them back instead of taking them as arguments. Syncing, statements and
// external resources are reached through process-wide hooks, which install and setHooks fill. When
// a browser or viewer fails to open, the completion from handOverAnswer takes the launch state
// back. The record helpers that the other launch sources use are defined here too.
constexpr qint64 kLaunchInProgressResetMs = 2000;

// The hooks belong to the process and not to an object, so the short-lived BookshelfLaunch objects
// made in callbacks all use the same ones.
Hook<void()> gReaderDataSync("BookshelfLaunch reader-data sync");
Hook<void(const QString &)> gAttemptStatement("BookshelfLaunch attempt statement");
Hook<void()> gStartTimeSpent("BookshelfLaunch time-spent start");
Hook<void(const QString &, bool)> gExternalResourceLaunch("BookshelfLaunch external resource launch");

// The learning-tool launcher page; the product id and the token (which may
// hold "+", "/" and "=") are sent as query values.
QString learningToolURL(const QString &productID)
{
    const QString token = validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN"))));
    const auto value = [](const QString &text) {
        // Reserved characters are escaped, so "a+b/c=" is sent as "a%2Bb%2Fc%3D". A null text is
        // sent as the word "(null)" in escaped form, not as an empty value.
        return QString::fromLatin1(QUrl::toPercentEncoding(text.isNull() ? QStringLiteral("(null)") : text));
    };
    return WebServices::singletonInstance()->strServerURL() + QStringLiteral("/ltiConsumerLauncher/ltiLauncher.htm?productid=")
           + value(productID) + QStringLiteral("&token=") + value(token);
}

} // namespace

namespace launchsupport {

BookshelfLaunch::Hooks hooks()
{
    // The values fill the struct by position, so their order must follow the order of the members
    // in Hooks.
    return {gReaderDataSync.get(), gAttemptStatement.get(), gStartTimeSpent.get(), gExternalResourceLaunch.get()};
}

void stopLoader()
{
    LoaderOverlay::stop();
}

void showAlert(const QString &messageKey, const QString &prefix)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), prefix + CustomLocalizedString(messageKey),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

bool equalsIgnoringCase(const QString &text, const char *other)
{
    return text.compare(QLatin1String(other), Qt::CaseInsensitive) == 0;
}

QString text(const QVariantMap &record, const char *key)
{
    return TextForm::of(record.value(QLatin1String(key)));
}

// The downloading flag stays "true" in a finished product; with it "false" the product would not
// count as ready. A missing isArchived reads as "(null)" and also makes the product not ready.
bool isReady(const QVariantMap &record)
{
    return text(record, "isProductDownloading") == QLatin1String("true") && text(record, "isProductDownloaded") == QLatin1String("true")
           && equalsIgnoringCase(text(record, "isProductExtracted"), "true")
           && equalsIgnoringCase(text(record, "isArchived"), "false");
}

} // namespace launchsupport

using namespace launchsupport;

// A null shelf falls back to the shared one, so m_shelf is set from the singleton when no shelf is
// given.
BookshelfLaunch::BookshelfLaunch(std::shared_ptr<BookshelfManager> shelf)
    : m_shelf(shelf ? std::move(shelf) : BookshelfManager::singletonInstance())
{
}

// Only the members that are set replace a hook. An empty member keeps what is installed, so a
// caller can set one hook without clearing the others, but cannot remove one this way.
void BookshelfLaunch::setHooks(Hooks hooks)
{
    if (hooks.readerDataSync)
        gReaderDataSync.set(std::move(hooks.readerDataSync));
    if (hooks.attemptStatement)
        gAttemptStatement.set(std::move(hooks.attemptStatement));
    if (hooks.startTimeSpent)
        gStartTimeSpent.set(std::move(hooks.startTimeSpent));
    if (hooks.externalResourceLaunch)
        gExternalResourceLaunch.set(std::move(hooks.externalResourceLaunch));
}

void BookshelfLaunch::install()
{
    static std::once_flag once;
    // Later calls do nothing, so a hook replaced after the first install is not put back to its
    // default.
    std::call_once(once, [] {
        // The two empty members leave the attempt and time-spent hooks as they are; they have no
        // default here.
        setHooks({[] { TavrixManager::singletonInstance()->syncAndGetReaderDataWithServer(); }, {}, {},
                  [](const QString &productID, bool validate) { BookshelfLaunch().launchKRTExternalResource(productID, validate); }});
        launchsupport::installProductLaunch();
        TavrixManager::singletonInstance()->addSignOutStep(TavrixManager::SignOutStage::ClearLaunchState, QStringLiteral("launch state"),
                                                           [] { BookshelfManager::singletonInstance()->cleanLaunchProductID(); });
    });
}

// ---- launch state ----

void BookshelfLaunch::preserveLaunchProductID(const QString &productID)
{
    m_shelf->setLaunchBookID(productID);
}

void BookshelfLaunch::cleanLaunchProductID()
{
    m_shelf->cleanLaunchProductID();
}

// Tests the type stored by the last launch, not that of a given product, so setLaunchedProductType
// must have run for the product in question.
bool BookshelfLaunch::isDocumentType() const
{
    return BookshelfManager::isDocumentType(m_shelf->launchedProductType());
}

// ---- routing ----

void BookshelfLaunch::launchProduct(const QString &productID)
{
    const QVariantMap record = m_shelf->productRecord(productID);
    // This exit skips the delayed reset at the end, so it clears the in-progress flag and the
    // loader itself. The stored launch ID is left as it was.
    if (record.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Launch: no shelf record for the product %1").arg(productID);
        m_shelf->setIsProductLaunchInProgress(false);
        stopLoader();
        return;
    }
    // ID, type and title go in before the routing: isDocumentType in the conditions below reads
    // the stored type, and so do the media launchers.
    preserveLaunchProductID(productID);
    const QString type = text(record, "productType");
    m_shelf->setLaunchedProductType(type);
    m_shelf->setLaunchBookTitle(text(record, "title"));

    // Some types must match exactly and others in any letter case. "Course" is launched like
    // "course", but "Video" matches no launcher and ends as an unsupported format.
    if (type == QLatin1String("ebook") || type == QLatin1String("ePub")) {
        launchBook(productID);
    } else if (type == QLatin1String("audio") || type == QLatin1String("video")) {
        launchAudioVideo(productID);
    } else if (type == QLatin1String("simulation") || equalsIgnoringCase(type, "course") || type == QLatin1String("game")
               || equalsIgnoringCase(type, "pdf") || isDocumentType()) {
        launchMiscellaneousProduct(productID);
    } else if (equalsIgnoringCase(type, "EXT_RESOURCE") || equalsIgnoringCase(type, "External Resources")) {
        // True asks for the credentials check before the page opens. The launcher looks after the
        // loader from here on, so it is stopped only when no hook is set.
        const auto launch = hooks().externalResourceLaunch;
        if (launch) {
            launch(productID, true);
        } else {
            qWarning().noquote() << QStringLiteral("Launch: no external-resource launch for the product %1").arg(productID);
            stopLoader();
        }
    } else if (equalsIgnoringCase(type, "link")) {
        // For a link the address is held in downloadPath; nothing is downloaded. Without a usable
        // address the user gets the unsupported-format alert.
        const QString address = validStringValue(record.value(QStringLiteral("downloadPath")));
        if (isStringValid(address))
            Utility::openSafariControllerWithURL(address, handOverAnswer(productID));
        else
            formatNotSupported();
        stopLoader();
    } else if (equalsIgnoringCase(type, "LTI_TOOL")) {
        Utility::openSafariControllerWithURL(learningToolURL(productID), handOverAnswer(productID));
        stopLoader();
    } else {
        // A type no launcher takes (also one that differs only in letter
        // case) says so; the downloaded content stays.
        stopLoader();
        formatNotSupported();
    }

    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    // Runs for each product that has a record, even when its type found no launcher.
    TavrixManager::singletonInstance()->databaseQueue().async([shelf, productID] {
        DatabaseConnect::updateModifiedDateForProduct(productID);
        // The timer starts only after the date is written, so the in-progress flag lasts at least
        // two seconds after that write, however long the database queue takes.
        Scheduler::shared().after(kLaunchInProgressResetMs, [shelf] { shelf->setIsProductLaunchInProgress(false); });
    });
}

// Builds the callback for the browser or the document viewer. It holds the shelf and the ID by
// value, because the answer can come after this object is gone.
Workspace::Completion BookshelfLaunch::handOverAnswer(const QString &productID) const
{
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    return [shelf, productID](Workspace::Outcome outcome) {
        if (outcome)
            return;
        // Nothing opened: the user hears so, and the product is no longer
        // the one being opened; its download stays.
        stopLoader();
        // The user may have launched another product before the failure arrived. The ID is cleared
        // only if it still belongs to this one, otherwise the newer launch would lose it.
        if (shelf->LaunchBookID() == productID)
            shelf->cleanLaunchProductID();
        shelf->setIsProductLaunchInProgress(false);
        Utility::showOpenFailure(outcome);
    };
}

void BookshelfLaunch::formatNotSupported()
{
    showAlert(QStringLiteral("ID_FILE_FORMAT_NOT_SUPPORTED_MSG"));
}

void BookshelfLaunch::recordStatements(const QString &productID, bool timeSpent) const
{
    const QVariant userName = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")));
    // Without a stored user name there is nobody to record for, so neither hook is called.
    if (validStringValue(userName).isNull())
        return;
    // One copy serves for both the test and the call, so a hook replaced in between cannot turn up
    // empty. The attempt is reported before the time starts.
    const Hooks current = hooks();
    if (current.attemptStatement)
        current.attemptStatement(productID);
    // Documents pass false for timeSpent, since they open in an outside viewer; content shown in
    // the content window passes true.
    if (timeSpent && current.startTimeSpent)
        current.startTimeSpent();
}

// ---- small tests ----

bool BookshelfLaunch::shouldShowAssesmentIconToTeacherTypeUser() const
{
    // Other user types leave before the shelf is searched. For this one the first assessment in
    // any letter case is enough, and an empty shelf gives false.
    if (Utility::UserType() != Utility::IND_USER)
        return false;
    const QVariantMap records = m_shelf->bookShelfProductsData();
    for (const QVariant &record : records) {
        // These records come straight from the shelf's data, so the type is read through
        // CompactRecord and not by a plain map lookup.
        if (equalsIgnoringCase(TextForm::of(CompactRecord::valueOf(record, QStringLiteral("productType"))), "assessment"))
            return true;
    }
    return false;
}

// Works on the shared shelf, not on m_shelf. It shows the alert for each refusal itself, so a
// caller only has to stop on false.
bool BookshelfLaunch::validateInternallyLinkedEpubLaunchStatusWithProductID(const QString &productID)
{
    const auto shelf = BookshelfManager::singletonInstance();
    // A product that is not on the shelf gets a different message from one that is there but not
    // yet downloaded or unpacked.
    if (!shelf->bookShelfProductIDList().contains(productID)) {
        showAlert(QStringLiteral("ID_NON_ACCESSIBLE_CONTENT"));
        return false;
    }
    const QVariantMap record = shelf->productRecord(productID);
    // A looser test than isReady: the downloading and archived flags are not looked at, and the
    // values are read by readsAsTrue instead of being compared as exact text.
    if (TextForm::readsAsTrue(record.value(QStringLiteral("isProductExtracted")))
        && TextForm::readsAsTrue(record.value(QStringLiteral("isProductDownloaded"))))
        return true;
    showAlert(QStringLiteral("ID_CONTENT_NOT_DOWNLOADED"));
    return false;
}
