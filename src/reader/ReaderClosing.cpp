// Leaving the book: the page's close, the internal link into another
// product, and handing a ZIP resource of the book to the user.
#include "reader/ReaderViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/ReaderConfigurationHelper.h"
#include "app/TavrixManager.h"
#include "launch/BookshelfLaunch.h"
#include "reader/ReaderBridge.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderPaths.h"
#include "recordings/RecordingsSync.h"
#include "shelf/BookshelfManager.h"
#include "statements/TincanOperations.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "app/TXAlert.h"
#include "app/Utility.h"
#include "platform/Workspace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <limits>

void ReaderViewController::requestClose()
{
    // One close: a second request, or one after an accepted link, does nothing.
    if (m_closed || std::exchange(m_closeRequested, true))
        return;
    if (ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("PageLevelAudioRecording")) ||
        ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("AudioRecording"))) {
        Utility::startDZLoaderInView(this, CustomLocalizedString(QStringLiteral("ID_AUDIO_SYNC_MESSAGE")), QString());
        RecordingsSync::current().startSyncForBookActivity(2, BookshelfManager::singletonInstance()->LaunchBookID(), this);
        return;
    }
    uploadThenClose();
}

void ReaderViewController::uploadThenClose()
{
    QPointer<ReaderViewController> guarded(this);
    auto once = std::make_shared<std::atomic_bool>(false);
    TavrixManager::singletonInstance()->syncReaderDataWithServerWithCompletion([guarded, once](bool) {
        if (once->exchange(true))
            return;
        DispatchQueue::main().async([guarded] {
            Utility::stopDZLoaderInView(AppDelegate::sharedDelegate()->mainWindow());
            if (guarded)
                guarded->closeBrowser();
        });
    });
}

void ReaderViewController::closeBrowser()
{
    if (std::exchange(m_closed, true))
        return;
    // Speech stops and a running recording ends with a whole file.
    m_speech->closeSpeech();
    m_recordings->endRecording();
    // No composer while no user name is stored: then no statement is made.
    if (TincanOperations *composer = TincanOperations::sharedInstance())
        composer->setTinCanForTimeSpentOnProduct();
    // Detached first, so the blank page below closes nothing.
    m_bridge->detach();
    disconnect(m_page, nullptr, this, nullptr);
    m_page->setHtml(QString());
    Utility::stopDZLoaderInView(this);
    Utility::dismissViewController(this);
    if (m_isInternalLinkingActivated) {
        Utility::dismissToViewControllerOfClassType(QStringLiteral("LibraryViewController"));
        const QString productID =
            BookshelfManager::singletonInstance()->dicInternalLinkingInfo().value(QStringLiteral("productID")).toString();
        BookshelfLaunch().onClickProductThumbnail(productID, std::numeric_limits<int>::max());
    }
}

void ReaderViewController::openProductInternalLinkWithProductID(const QString &productID, const QString &pageNo)
{
    // One link: the window is on its way out once a link was accepted.
    if (m_closed || m_closeRequested || m_isInternalLinkingActivated)
        return;
    if (!BookshelfLaunch::validateInternallyLinkedEpubLaunchStatusWithProductID(productID))
        return;
    std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    QVariantMap info = shelf->dicInternalLinkingInfo();
    info.insert(QStringLiteral("productID"), productID);
    if (isStringValid(pageNo))
        info.insert(QStringLiteral("pageNo"), pageNo);
    shelf->setDicInternalLinkingInfo(info);
    if (!isStringValid(productID) && !(productID == shelf->LaunchBookID() && isStringValid(pageNo))) {
        shelf->setDicInternalLinkingInfo({});
        return;
    }
    m_isInternalLinkingActivated = true;
    // The window is closing now: a close request of the page adds nothing.
    m_closeRequested = true;
    uploadThenClose();
}

void ReaderViewController::handleZipFileWithlaunchExternalResourceWithPath(const QString &path)
{
    const QDir home(QDir::homePath());
    const QString folder = QFileInfo(home.filePath(QStringLiteral("Downloads"))).isDir() ? home.filePath(QStringLiteral("Downloads"))
                                                                                       : home.filePath(QStringLiteral("Documents"));
    QFile source(path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qWarning().noquote() << QStringLiteral("Unable to copy File Error = %1").arg(QStringLiteral("No such file"));
        return;
    }
    // What the page calls a ZIP must be one by its data: nothing else of the
    // book reaches the user's folders or the desktop.
    if (!Workspace::isZipArchive(path)) {
        qWarning() << "Reader: refused an external resource that is not a ZIP archive by its content";
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_FILE_FORMAT_NOT_SUPPORTED_MSG")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        return;
    }
    const QString target = ReaderPaths::freeCopyPath(folder, QFileInfo(path).fileName());
    if (!QFileInfo(folder).isDir() || !source.copy(target)) {
        qWarning().noquote() << QStringLiteral("Unable to copy File Error = %1")
                                    .arg(QFileInfo(folder).isDir() ? source.errorString() : QStringLiteral("No folder to copy into"));
        return;
    }
    // The copy is the user's: readable, never executable (a copy keeps the
    // source's bits).
    if (!QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        qWarning().noquote() << QStringLiteral("Unable to copy File Error = %1").arg(QStringLiteral("the copy's permissions cannot be set"));
        QFile::remove(target);
        return;
    }
    Workspace::current().openArchive(target, &Utility::showOpenFailure);
}
