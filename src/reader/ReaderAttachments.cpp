/*
 * Takes a file the user picks for a page request from chooser to upload and passes the outcome
 * back to the page. Opening the panel makes this object the chooser's delegate; the picked path
 * then arrives in captureManagerToCollaborationAttach, which checks and copies it and starts the
 * upload. The service's callback leads through two send methods to the reply factory. The page
 * function's name is handed along as an argument at each step, so no member holds a request in
 * progress.
 */
#include "reader/ReaderAttachments.h"

#include "account/BrowseMedia_VC.h"
#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/TextForm.h"
#include "readerdata/AnnotationSyncServices.h"
#include "readerdata/UploadAttachmentServices.h"
#include "shelf/BookshelfManager.h"
#include "util/Device.h"
#include "util/DispatchQueue.h"
#include "util/PrivateFolder.h"
#include "util/SafePath.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>

namespace {

// Start and stop must name the same view. A free function serves here because the upload callback
// may need it after the object is gone.
QWidget *loaderView()
{
    return AppDelegate::sharedDelegate()->mainWindow();
}

} // namespace

ReaderAttachments::ReaderAttachments(PageReplyFactory replies, QObject *parent)
    : QObject(parent)
    , m_replies(std::move(replies))
{
}

QString ReaderAttachments::attachmentFolder()
{
    return SafePath::childPath(TavrixManager::singletonInstance()->userDataPath(), AnnotationSyncServices::storedUserName());
}

void ReaderAttachments::openAttachmentsPanelForZenthoWithData(const QVariantMap &request)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    // Read before queueing, so the block carries just this string and not the whole request.
    const QString function = TextForm::of(request.value(QStringLiteral("responseFunction")));
    // The block runs later from the main queue, when the reader may already be destroyed; the
    // QPointer then reads null.
    QPointer<ReaderAttachments> guarded(this);
    DispatchQueue::main().async([guarded, function] {
        if (!guarded)
            return;
        // A fresh chooser: no earlier delegate or reply function survives.
        BrowseMedia_VC::releaseSharedInstance();
        BrowseMedia_VC *chooser = BrowseMedia_VC::sharedInstance();
        chooser->setDelegate(guarded.data());
        chooser->setResponseFunction(function);
        chooser->openFinderToChooseFile(QStringLiteral("collaboration"));
    });
}

void ReaderAttachments::captureManagerToCollaborationAttach(const QString &path, const QString &responseFunction)
{
    // A missing file has size 0 here, so it passes the size check and is caught by the failing
    // copy below.
    const QFileInfo chosen(path);
    if (chosen.size() > kMaxAttachmentBytes) {
        // The localized text holds a printf-style "%li", which QString::arg would not fill, so it
        // is replaced as plain text with 10. A file of exactly 10485760 bytes is still accepted.
        const QString message = CustomLocalizedString(QStringLiteral("ID_ATTACHMENT_SIZE_LIMIT_MESSAGE"))
                                    .replace(QStringLiteral("%li"), QString::number(kMaxAttachmentMegabytes));
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), message,
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        return;
    }
    const QString product = BookshelfManager::singletonInstance()->LaunchBookID();
    const QString user = AnnotationSyncServices::storedUserName();
    const QString folder = attachmentFolder();
    const QString extension = chosen.suffix();
    // The product id and user name become part of a file name.
    if (folder.isEmpty() || !SafePath::isSafeName(product) || !SafePath::isSafeName(user)) {
        qWarning().noquote() << QStringLiteral("NSFileManager error : %1").arg(QStringLiteral("no attachment folder for this user and product"));
        return;
    }
    // The folder has to exist before the copy, since QFile::copy creates no directories.
    if (!PrivateFolder::makeDataPath(folder)) {
        qWarning().noquote() << QStringLiteral("NSFileManager error : %1").arg(QStringLiteral("the attachment folder cannot be made"));
        return;
    }
    // Both values go into one arg call, so a "%2" inside the product id is not taken for a
    // placeholder. Product B7 and user ann give "COLLAB-B7_ann_".
    const QString prefix = QStringLiteral("COLLAB-%1_%2_").arg(product, user);
    const QString destination = Device::getUniqueFilenameInFolder(folder, prefix, extension);
    QFile source(path);
    // QFile::copy never overwrites: an existing destination makes it return false.
    if (!source.copy(destination)) {
        qWarning().noquote() << QStringLiteral("NSFileManager error : %1").arg(source.errorString());
        return;
    }
    // The upload reads the copy, not the path the user picked.
    const QVariantMap request{{QStringLiteral("attachmentType"), UploadAttachmentServices::kPlayerBucketUpload},
                              {QStringLiteral("attachmentURL"), destination},
                              {QStringLiteral("responseFunction"), responseFunction}};
    // Started after the last early return, so a refused or uncopied file leaves no loader behind.
    Utility::startDZLoaderInView(loaderView(), CustomLocalizedString(QStringLiteral("ID_ZENTHO_ATTACHMENT_UPLOAD_MESSAGE")), QString());
    QPointer<ReaderAttachments> guarded(this);
    auto service = UploadAttachmentServices::create([guarded](bool failed, const QVariant &answer, const QString &function) {
        if (guarded)
            guarded->sendInfoToOrillaAfterCollaborationAttachmentWith(failed, answer, function);
        else
            Utility::stopDZLoaderInView(loaderView()); // the window went; its loader must not stay
    });
    service->manageAttachmentSyncingWithServer({request});
}

void ReaderAttachments::sendInfoToOrillaAfterCollaborationAttachmentWith(bool failed, const QVariant &answer, const QString &responseFunction)
{
    Utility::stopDZLoaderInView(loaderView());
    // A plain string or an empty answer yields the "404" reply even when failed is false; just a
    // map or a list is turned into JSON.
    const bool serialisable = answer.metaType().id() == QMetaType::QVariantMap || answer.metaType().id() == QMetaType::QVariantList;
    const QString text = failed || !serialisable
        ? ReaderReplies::baseReply(QStringLiteral("404"), QStringLiteral("Failure"))
        : QString::fromUtf8(QJsonDocument::fromVariant(answer).toJson(QJsonDocument::Indented));
    sendInfoAfterAttachmentUploadToOrillaWithJSON(text, responseFunction);
}

void ReaderAttachments::sendInfoAfterAttachmentUploadToOrillaWithJSON(const QString &json, const QString &responseFunction)
{
    qInfo().noquote() << QStringLiteral("<<<<< suucessResponse & Function >>>>>%1,%2").arg(responseFunction, json);
    // Calling an empty std::function would throw, hence the test. The factory turns the function
    // name into a callable, which then takes the text.
    if (m_replies)
        m_replies(responseFunction)(json);
}
