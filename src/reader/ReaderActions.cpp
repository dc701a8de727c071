// The page's requests that the window serves itself: links, look-ups, the
// book's documents, the token, learning statements, external resources and
// internal links. The action table is built here.
#include "reader/ReaderViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "app/TXAlert.h"
#include "platform/Workspace.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/TextForm.h"
#include "reader/ReaderPaths.h"
#include "server/TinCanWebServices.h"
#include "server/TokenServices.h"
#include "ui/Announcement.h"
#include "ui/OnlineFeatureScreen.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"
#include "webscreens/LaunchExternalContentViewController.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Takes a localisation key, not a finished text.
void showAlert(const char *messageKey)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QString::fromLatin1(messageKey)),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

// A link for the browser or a look-up: http(s) only.
bool isAllowedLink(const QUrl &url, const QString &action)
{
    if (ReaderPaths::isWebAddress(url))
        return true;
    qWarning().noquote() << QStringLiteral("Reader: refused a %1 link with the scheme \"%2\"").arg(action, url.scheme());
    return false;
}

} // namespace

// Call this once, before the page can send actions: the add calls append, so a second run would
// leave double entries behind the first ones and replace the speech, recordings and attachments
// objects. The handlers capture this window and reach its members when they run, so the table must
// not be used after the window is gone.
void ReaderViewController::registerActions()
{
    ReaderActionDispatcher &d = m_dispatcher;
    d.setNullAction(QStringLiteral("closeBrowser"), [this] { requestClose(); });

    // Text actions: the argument is the address or path itself.
    d.addTextAction(QStringLiteral("contentNoteWebLink"), [this](const QString &text) { openWebLink(text); });
    for (const char *lookUp : {"google", "wikipedia", "define"}) {
        // Captured by value, since the handler runs long after this loop has ended. The same name
        // later becomes the title of the look-up screen.
        const QString name = QString::fromLatin1(lookUp);
        d.addTextAction(name, [this, name](const QString &text) { openLookUp(name, text); });
    }
    d.addTextAction(QStringLiteral("contentNoteDoc"), [this](const QString &text) { openNoteDocument(text); });
    d.addTextAction(QStringLiteral("validateToken"), [this](const QString &text) { validateToken(text); });
    // What an action of the page did, for the screen reader (plain text, as
    // the page's own status line shows it).
    d.addTextAction(QStringLiteral("announce"), [this](const QString &text) { Announcement::say(this, text); });

    // Request actions: the argument is a JSON object.
    d.addRequestAction(QStringLiteral("saveDataInProductsInfoTable"), [this](const QVariantMap &r) { saveDataInProductsInfoTable(r); });
    d.addRequestAction(QStringLiteral("updateDataInProductsInfoTable"), [this](const QVariantMap &r) { updateDataInProductsInfoTable(r); });
    d.addRequestAction(QStringLiteral("getDataFromProductsInfoTable"), [this](const QVariantMap &r) { getDataFromProductsInfoTable(r); });
    d.addRequestAction(QStringLiteral("AddAnalyticsData"), [this](const QVariantMap &r) { addAnalyticsData(r); });
    d.addRequestAction(QStringLiteral("launchExternalResource"), [this](const QVariantMap &r) { launchExternalResource(r); });
    d.addRequestAction(QStringLiteral("launchPage"), [this](const QVariantMap &r) { launchPage(r); });
    d.addRequestAction(QStringLiteral("saveReadingPosition"), [this](const QVariantMap &r) { saveReadingPosition(r); });

    // Speech, page recordings and attachments.
    const PageReplyFactory replies = [this](const QVariant &function) { return pageReply(function); };
    // All three helpers get the same factory, which turns the function named in a request into a
    // reply to this page. They must exist before their actions are dispatched, because the
    // handlers below use the pointers without a check.
    m_speech = std::make_unique<ReaderSpeech>(replies);
    m_recordings = std::make_unique<ReaderRecordings>(replies);
    m_attachments = new ReaderAttachments(replies, this);
    // A text that is not a JSON object shows the invalid-selection alert.
    d.addTextAction(QStringLiteral("PlaySpeech"), [this](const QString &text) { m_speech->playTTSWithText(text); });
    // A text that does not parse still stops the speech.
    d.addTextAction(QStringLiteral("StopSpeech"), [this](const QString &text) { m_speech->stopTTSAudioWithText(text); });
    d.addRequestAction(QStringLiteral("startRecording"), [this](const QVariantMap &r) { m_recordings->startAudioRecording(r); });
    d.addRequestAction(QStringLiteral("stopRecording"), [this](const QVariantMap &r) { m_recordings->stopAudioRecording(r); });
    d.addRequestAction(QStringLiteral("deleteResourceFile"), [this](const QVariantMap &r) { m_recordings->deleteRecordedAudio(r); });
    // This action and the next share one method; the second argument selects page recordings or
    // teacher submissions.
    d.addRequestAction(QStringLiteral("GetProductResourcesData"), [this](const QVariantMap &r) {
        m_recordings->getProductResourcesData(r, ReaderRecordings::PageRecordings);
    });
    d.addRequestAction(QStringLiteral("GetResourceTypeData"), [this](const QVariantMap &r) {
        m_recordings->getProductResourcesData(r, ReaderRecordings::TeacherSubmissions);
    });
    d.addRequestAction(QStringLiteral("UpdateResourceSubmitStatus"), [this](const QVariantMap &r) {
        m_recordings->updateTeacherAudioRecordingResourceSubmitStatus(r);
    });
    d.addRequestAction(QStringLiteral("zenthoAttachment"), [this](const QVariantMap &r) { m_attachments->openAttachmentsPanelForZenthoWithData(r); });
}

void ReaderViewController::openWebLink(const QString &text)
{
    // Connectivity is tested before the link is looked at, so without a network even a link that
    // would be refused shows the network message.
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    const QUrl url(ReaderPaths::cleanedLink(text));
    // The check runs on the cleaned URL, the very one that is opened below, not on the text the
    // page sent.
    if (!isAllowedLink(url, QStringLiteral("web")))
        return;
    // The callback captures nothing of this window, so it does not depend on the window still
    // being there when the outcome arrives. showOpenFailure is called for success as well and has
    // to tell the two apart itself.
    Workspace::current().openURL(url, [](Workspace::Outcome outcome) {
        qInfo().noquote() << QString::number(outcome ? 1 : 0);
        Utility::showOpenFailure(outcome);
    });
}

void ReaderViewController::openLookUp(const QString &action, const QString &text)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    const QString cleaned = ReaderPaths::cleanedLink(text);
    if (!isAllowedLink(QUrl(cleaned), action))
        return;
    Storyboard *storyboard = AppDelegate::sharedDelegate()->mainStoryboard();
    ViewController *controller =
        storyboard ? storyboard->instantiateControllerWithIdentifier(QStringLiteral("OnlineFeaturesViewController")) : nullptr;
    // Null in two cases: no controller could be made, or the storyboard gave one of another class.
    // The delete below covers both, as deleting a null pointer does nothing.
    auto *screen = dynamic_cast<OnlineFeatureScreen *>(controller);
    if (!screen) {
        qWarning() << "Reader: no look-up screen";
        delete controller;
        return;
    }
    // `screen` and `controller` are the same object seen through two types; path, title and
    // feature type are set before it is presented.
    screen->setLaunchPath(cleaned);
    screen->setHeaderTitle(action.toUpper());
    screen->setFeatureType(OnlineFeatureScreen::FeatureTypeLaunchPath);
    presentViewController(controller, std::make_shared<MyCustomAnimator>());
}

// Sorts the text into three cases: a web address goes to the browser, a text with another scheme
// is refused, and the rest is taken as a path within the book. Only the first case needs a
// network.
void ReaderViewController::openNoteDocument(const QString &text)
{
    const bool web = Utility::hasPrefix(QStringLiteral("http://"), text) || Utility::hasPrefix(QStringLiteral("https://"), text);
    if (web) {
        if (!Utility::checkInternetConnectivity()) {
            TXAlert::showNetworkErrorMessage();
            return;
        }
        const QString cleaned = ReaderPaths::cleanedLink(text);
        if (!isAllowedLink(QUrl(cleaned), QStringLiteral("document")))
            return;
        // If the first attempt fails, the address is percent-decoded and tried once more, which
        // helps one that was encoded twice: "%2520" becomes "%20". `cleaned` is captured by value
        // because the callback may outlive this call.
        Workspace::current().openURL(QUrl(cleaned), [cleaned](Workspace::Outcome outcome) {
            if (outcome)
                return;
            const QUrl again(QUrl::fromPercentEncoding(cleaned.toUtf8()));
            // Decoding can change the address, so it has to pass the web check again. If it does
            // not, the user is told of the first failure.
            if (ReaderPaths::isWebAddress(again))
                Workspace::current().openURL(again, &Utility::showOpenFailure);
            else
                Utility::showOpenFailure(outcome);
        });
        return;
    }
    if (text.contains(QLatin1String("://"))) {
        // Called for its log entry alone; the result is not used, since nothing is opened here in
        // either case.
        isAllowedLink(QUrl(ReaderPaths::trimmed(text)), QStringLiteral("document"));
        return;
    }
    // A document of the book: decoded, then confined to the book's folder.
    const QString relative = QUrl::fromPercentEncoding(ReaderPaths::trimmed(text).toUtf8());
    // The path must already be decoded at this point, so that "%2e%2e/" is judged as "../".
    // Trimming came before decoding, so a blank written as "%20" at the end of a name stays part
    // of it.
    const QString path = ReaderPaths::fileInside(bookFolderPath(), relative);
    if (path.isEmpty()) {
        showAlert("ID_CONTENT_NOTE_ALERT_MSG");
        return;
    }
    // Only a document goes to the desktop: a script or a program of the
    // book is refused as a document the book does not hold.
    if (!Workspace::isDocument(path)) {
        qWarning() << "Reader: refused a note document that is not a document by its content";
        showAlert("ID_CONTENT_NOTE_ALERT_MSG");
        return;
    }
    // The extension only chooses the application, in either letter case: "Notes.TXT" opens in
    // TextEdit, a PDF in Preview. Whether the file may be opened at all was decided above from its
    // content.
    const QString extension = QFileInfo(path).suffix().toLower();
    const bool text_ = extension == QLatin1String("txt") || extension == QLatin1String("rtf");
    Workspace::current().openFile(path, text_ ? QStringLiteral("TextEdit") : QStringLiteral("Preview"), &Utility::showOpenFailure);
}

// Registered as a text action although its argument is JSON, so a text that does not parse still
// gets here instead of being dropped by the dispatcher. Without the feature the page gets no reply
// at all.
void ReaderViewController::validateToken(const QString &text)
{
    if (!TenantSettingsManager::isFeatureAvailable(QStringLiteral("AssessmentVisibilty")))
        return;
    // A text that is not an object gives an empty map and therefore an invalid responseFunction;
    // the validation is still started.
    const QVariantMap request = JsonVariant::parse(text.toUtf8(), "Token validation request").object().toVariantMap();
    auto reply = pageReply(request.value(QStringLiteral("responseFunction")));
    // Both results of the validation are ignored. The token is read from the settings only now, so
    // the page gets the one stored after the validation, or an invalid value when there is no
    // valid text.
    TokenServices::validateTokenWithBlock([reply](bool, quint64) {
        const QVariant token = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")));
        reply(isStringValid(token) ? QVariant(token.toString()) : QVariant());
    });
}

void ReaderViewController::addAnalyticsData(const QVariantMap &request)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    // Without a signed-in user name the statement is dropped silently, as it would have no owner.
    if (!store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).isValid())
        return;
    // The list is read by position: transaction id, data, then an empty third entry. `data` sent
    // as an object becomes compact JSON, and a missing id becomes "(null)".
    const QVariantList statement = {TextForm::of(request.value(QStringLiteral("transactionID"))),
                                    TextForm::of(request.value(QStringLiteral("data"))), QStringLiteral("")};
    // Taken here and not inside the queued job, so the statement keeps the owner it had when the
    // page sent it, even if another user signs in before the job runs. The job holds copies and
    // does not touch this window.
    const LearningStatementOwner owner = TinCanWebServices::currentOwner();
    store->readerDatabaseQueue().async([statement, owner] {
        DatabaseReaderConnect::insertDataToProductTinCanInformationTable(statement, owner);
    });
}

// Builds the window first and then decides by the path: a web address or a file of the book is
// shown in it, while a zip file of the book is handed to its own handler and the window is thrown
// away. The type "zip" has no such effect on a web address.
void ReaderViewController::launchExternalResource(const QVariantMap &request)
{
    const QString type = TextForm::of(request.value(QStringLiteral("type")));
    const QString path = TextForm::of(request.value(QStringLiteral("path")));
    Storyboard *storyboard = AppDelegate::sharedDelegate()->mainStoryboard();
    ViewController *controller =
        storyboard ? storyboard->instantiateControllerWithIdentifier(QStringLiteral("LaunchExternalContentViewController")) : nullptr;
    auto *window = qobject_cast<LaunchExternalContentViewController *>(controller);
    // Also true when the storyboard is missing or gave another class; the controller has not been
    // presented, so it is deleted here.
    if (!window) {
        qWarning() << "Reader: no external-resource window";
        delete controller;
        return;
    }
    window->launchResourceType = 2;
    window->bookFolderPath = bookFolderPath();
    if (Utility::hasPrefix(QStringLiteral("http://"), path) || Utility::hasPrefix(QStringLiteral("https://"), path)) {
        window->resourcePath = path;
        window->isFileURL = false;
    } else {
        // Decoded once and confined to the book; outside it counts as missing.
        const QString full = ReaderPaths::fileInside(bookFolderPath(), QUrl::fromPercentEncoding(path.toUtf8()));
        window->resourcePath = full;
        window->isFileURL = true;
        if (type.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) {
            // The window was never presented, so it has to be deleted here. The return that
            // follows is essential, because the lines after the branch still write to the window.
            delete window;
            handleZipFileWithlaunchExternalResourceWithPath(full);
            return;
        }
    }
    window->resourceType = type;
    window->setGeometry(rect());
    presentViewControllerAsModalWindow(window);
}

void ReaderViewController::launchPage(const QVariantMap &request)
{
    qInfo().noquote() << QStringLiteral("Str json = %1, method name = %2")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact)),
                                  QStringLiteral("launchPage"));
    const QVariant target = request.value(QStringLiteral("internalProductPageNo"));
    // This test must come before TextForm::of, which would turn a null target into the text
    // "<null>" and have it opened as a product.
    if (!target.isValid() || target.isNull())
        return;
    // "123/45" gives "123" and "45", and stray slashes as in "/123/45/" change nothing. A target
    // of slashes alone leaves no part and is ignored.
    const QStringList parts = TextForm::of(target).split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    // With a single part, first and last are the same, so "45" is passed as both arguments. Of
    // three or more parts the middle ones are dropped.
    openProductInternalLinkWithProductID(parts.first(), parts.last());
}
