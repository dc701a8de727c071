// Audio, video, web-type and document products: their file in the product
// folder, the content window or the document viewer, and the failure path
// of a media file that is missing.
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchSupport.h"

#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "platform/Workspace.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "ui/ScreenStack.h"
#include "util/DispatchQueue.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

using namespace launchsupport;

namespace {

// A file name: a base and an extension.
struct FileName
{
    QString base;
    QString extension;
};

// The plain files of a product folder, listed once. A name is found with its
// extension in any letter case (the exact spelling first): packages made
// elsewhere write "1.MP4" or "1.PDF".
class ProductFiles
{
public:
    explicit ProductFiles(const QString &folder)
        : m_folder(folder)
        , m_names(QDir(folder).entryList(QDir::Files | QDir::Hidden))
    {
    }

    QString find(const FileName &name) const
    {
        const QString exact = name.base + u'.' + name.extension;
        if (m_names.contains(exact))
            return m_folder + u'/' + exact;
        for (const QString &candidate : m_names) {
            if (candidate.size() == exact.size() && candidate.startsWith(name.base + u'.')
                && candidate.endsWith(name.extension, Qt::CaseInsensitive))
                return m_folder + u'/' + candidate;
        }
        return QString();
    }

private:
    QString m_folder;
    QStringList m_names;
};

// Copies that cannot be links run here, away from the screens.
DispatchQueue &copyQueue()
{
    static DispatchQueue *queue = new DispatchQueue(QStringLiteral("com.Kestovine.LaunchedProductCopyQueue"));
    return *queue;
}

// The first and the alternative file of a web-type or document product.
QList<FileName> miscellaneousFileNames(const QString &type, bool document, const QString &productID)
{
    if (type == QLatin1String("simulation") || equalsIgnoringCase(type, "course"))
        return {{QStringLiteral("index"), QStringLiteral("htm")}, {QStringLiteral("index"), QStringLiteral("html")}};
    if (type == QLatin1String("game"))
        return {{QStringLiteral("index"), QStringLiteral("html")}, {QStringLiteral("index"), QStringLiteral("htm")}};
    if (document && equalsIgnoringCase(type, "word"))
        return {{productID, QStringLiteral("doc")}, {productID, QStringLiteral("docx")}};
    if (document && equalsIgnoringCase(type, "excel"))
        return {{productID, QStringLiteral("xls")}, {productID, QStringLiteral("xlsx")}};
    if (document && equalsIgnoringCase(type, "ppt"))
        return {{productID, QStringLiteral("ppt")}, {productID, QStringLiteral("pptx")}};
    return {{productID, type}};
}

} // namespace

void BookshelfLaunch::launchAudioVideo(const QString &productID)
{
    const QString hiddenFolder = Utility::createTempHiddenDir();
    if (hiddenFolder.isNull()) {
        launchedContentErrorHandling(productID);
        return;
    }
    const QString folder = BookshelfDownloads::productFolderPath(productID);
    if (folder.isEmpty()) {
        stopLoader();
        formatNotSupported();
        return;
    }
    const QString type = m_shelf->launchedProductType();
    QStringList extensions;
    if (type == QLatin1String("video"))
        extensions = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi")};
    else if (type == QLatin1String("audio"))
        extensions = {QStringLiteral("mp3")};
    else
        return;

    const ProductFiles files(folder);
    QString source;
    QString extension;
    for (const QString &candidate : extensions) {
        source = files.find({productID, candidate});
        if (!source.isNull()) {
            extension = candidate;
            break;
        }
    }
    if (source.isNull()) {
        launchedContentErrorHandling(productID);
        return;
    }

    // The window plays a link of the file in the hidden folder, so an archive
    // of the product meanwhile does not pull the file from under it. Where no
    // link can be made (another file system) the file is copied off the main
    // thread.
    const QString copy = hiddenFolder + u'/' + productID + u'.' + extension;
    std::error_code ec;
    std::filesystem::create_hard_link(QFile::encodeName(source).toStdString(), QFile::encodeName(copy).toStdString(), ec);
    if (!ec) {
        openMediaFile(productID, copy);
        return;
    }
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    LoaderOverlay::start();
    copyQueue().async([shelf, productID, source, copy] {
        QFile file(source);
        const bool copied = file.copy(copy);
        const QString error = copied ? QString() : file.errorString();
        DispatchQueue::main().async([shelf, productID, source, copy, copied, error] {
            stopLoader();
            // Another launch since the click wins.
            if (shelf->LaunchBookID() != productID)
                return;
            if (!copied)
                qWarning().noquote() << QStringLiteral("error>>>%1").arg(error);
            BookshelfLaunch(shelf).openMediaFile(productID, copied ? copy : source);
        });
    });
}

void BookshelfLaunch::openMediaFile(const QString &productID, const QString &filePath)
{
    if (!QFileInfo(filePath).isFile()) {
        launchedContentErrorHandling(productID);
        return;
    }
    if (presentContentWindow(filePath))
        recordStatements(productID, true);
}

void BookshelfLaunch::launchMiscellaneousProduct(const QString &productID)
{
    const QString folder = BookshelfDownloads::productFolderPath(productID);
    stopLoader();
    if (folder.isEmpty()) {
        formatNotSupported();
        return;
    }
    const bool document = isDocumentType();
    const ProductFiles files(folder);
    QString filePath;
    for (const FileName &name : miscellaneousFileNames(m_shelf->launchedProductType(), document, productID)) {
        filePath = files.find(name);
        if (!filePath.isNull())
            break;
    }
    if (filePath.isNull()) {
        BookshelfDownloads(m_shelf).displayDownloadCorruptedErrorMessageForProduct(productID);
        return;
    }
    if (document) {
        // The attempt counts once the viewer took the file: a failure
        // records no statement.
        const std::shared_ptr<BookshelfManager> shelf = m_shelf;
        Workspace::current().openFile(filePath, QStringLiteral("Preview"),
                                      [shelf, productID, failed = handOverAnswer(productID)](Workspace::Outcome outcome) {
                                          if (outcome)
                                              BookshelfLaunch(shelf).recordStatements(productID, false);
                                          else
                                              failed(outcome);
                                      });
    } else if (presentContentWindow(filePath)) {
        recordStatements(productID, true);
    }
}

void BookshelfLaunch::launchedContentErrorHandling(const QString &productID)
{
    stopLoader();
    const QString folder = BookshelfDownloads::productFolderPath(productID);
    if (folder.isEmpty()) {
        formatNotSupported();
        return;
    }
    const QDir dir(folder);
    if (!dir.exists())
        qWarning().noquote() << QStringLiteral("Filemanager error : %1 does not exist").arg(folder);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (name.contains(productID)) {
            // The product's file is there in a format this launch cannot play.
            formatNotSupported();
            return;
        }
    }
    BookshelfDownloads(m_shelf).displayDownloadCorruptedErrorMessageForProduct(productID);
}

bool BookshelfLaunch::presentContentWindow(const QString &filePath)
{
    QString segue;
    if (ShelfScreens::libraryOnTop())
        segue = QStringLiteral("LibraryToMiscProductLaunchIdentifier");
    else if (ShelfScreens::folderBrowserOnTop())
        segue = QStringLiteral("BrowseProductsToMiscProductLaunchIdentifier");
    else if (ShelfScreens::productDetailOnTop())
        segue = QStringLiteral("ProductDetailToMiscProductLaunchIdentifier");
    if (segue.isNull()) {
        qWarning() << "Launch: no library, folder browser or product detail on top to open the content window";
        return false;
    }
    m_shelf->setLaunchedProductPath(filePath);
    return ScreenStack::performSegueOnTopmost(segue);
}
