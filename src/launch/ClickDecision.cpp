// A click on a shelf product: download, cancel, update or open.
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchSupport.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/PendingUnzips.h"
#include "downloads/ProductDownloadServices.h"
#include "app/TXAlert.h"
#include "productdb/TextForm.h"
#include "server/URLSession.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductCatalogueServices.h"
#include "util/RecordHelpers.h"

#include <QDebug>

using namespace launchsupport;

// Turns a click on a shelf product into one action, chosen by comparing the text of the record's
// status flags. With neither flag set the download starts, with only the downloading flag set it
// is cancelled, and a ready product either raises the update question or opens. A downloaded
// package whose unpacking stopped is unpacked again. The update question and openProduct both
// store the product as the shelf's launch ID, which the later launch steps read back. A product
// without a record is ignored.
void BookshelfLaunch::onClickProductThumbnail(const QString &productID, int rowIndex)
{
    Q_UNUSED(rowIndex);
    const QVariantMap record = m_shelf->productRecord(productID);
    if (record.isEmpty())
        return;
    const QString downloading = text(record, "isProductDownloading");
    const QString downloaded = text(record, "isProductDownloaded");
    const QLatin1String yes("true");
    const QLatin1String no("false");

    // The flags are compared as exact text and a missing value reads as "(null)". With
    // isProductDownloading "false" and isProductDownloaded missing, no branch matches and the
    // click does nothing.
    if (downloading == no && downloaded == no) {
        // The record is taken again inside the callback, so the change builds on the current entry
        // and not on the copy read above. Once the flag is "true", the next click lands in the
        // cancel branch instead of starting a second download.
        m_shelf->updateBookShelfProductsData([productID](QVariantMap &records) {
            QVariantMap current = records.value(productID).toMap();
            setValue(current, QStringLiteral("true"), QStringLiteral("isProductDownloading"));
            setValidObject(records, current, productID);
        });
        m_shelf->updateProductDownloadCounter(productID);
        // A folder entry already carries its download path, so the package is requested at once
        // and the ID is added to the downloading list here. Other products go through their
        // metadata first.
        if (BookshelfDownloads::hasFolderEntry(record)) {
            ProductDownloadServices::sharedInstance()->requestForProductDownloading(text(record, "downloadPath"), productID);
            m_shelf->updateArrBooksDownloading([productID](QStringList &ids) { ids << productID; });
        } else {
            BookshelfDownloads(m_shelf).downloadProductMetaData(productID);
        }
    } else if (isReady(record)) {
        // Other unpacking or a theme download must finish first.
        if (!m_shelf->arrProductsBeingPreprocessed().isEmpty()
            || PendingUnzips::isUnzippingRequiredForProducts(m_shelf->bookShelfProductIDList())
            || !m_shelf->arrReaderThemesDownloading().isEmpty()) {
            showAlert(QStringLiteral("ID_UNZIPPING_IN_PROGRESS"));
            return;
        }
        const QString installed = text(record, "ContentVersion");
        const QString offered = text(record, "NewContentVersion");
        // Versions are tested for inequality only, not for order: installed "2" and offered "1"
        // raises the question just as "1" and "2" does.
        if (isStringValid(installed) && isStringValid(offered) && installed != offered) {
            preserveLaunchProductID(productID);
            showUpdateAlert(productID, TextForm::readsAsTrue(record.value(QStringLiteral("ForceUpdate"))));
            return;
        }
        openProduct(productID);
    } else if (downloading == yes && downloaded == no) {
        cancelDownload(productID);
    } else if (downloaded == yes && PendingUnzips::isPending(record) && BookshelfDownloads::isUnpackStopped(productID)) {
        // Its package waits since its unpacking stopped: the click tries again.
        PendingUnzips::startUnzippingProcess({productID});
    }
    // Anything else (downloaded, being unpacked) waits.
}

// The ID is stored first because the sync hook takes no argument: whatever follows the sync can
// find the book only through the shelf. With a hook installed, a book is not launched from here;
// without one it is launched directly. The type test is case-sensitive, so "EPUB" goes straight to
// launchProduct.
void BookshelfLaunch::openProduct(const QString &productID)
{
    preserveLaunchProductID(productID);
    const QString type = text(m_shelf->productRecord(productID), "productType");
    if (type == QLatin1String("ebook") || type == QLatin1String("ePub")) {
        if (const auto sync = hooks().readerDataSync)
            sync();
        else
            launchProduct(m_shelf->LaunchBookID());
    } else {
        launchProduct(productID);
    }
}

void BookshelfLaunch::showUpdateAlert(const QString &productID, bool forced)
{
    // The answer may arrive after this object is gone, so the callback holds the shelf itself and
    // builds a new BookshelfLaunch from it.
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    const QString message = CustomLocalizedString(forced ? QStringLiteral("ID_FORCE_CONTENT_UPDATE_MSG")
                                                         : QStringLiteral("ID_OPTIONAL_CONTENT_UPDATE_MSG"));
    const QString first = CustomLocalizedString(forced ? QStringLiteral("ID_ALERT_BUTTON_TITLE_CANCEL")
                                                       : QStringLiteral("ID_CONTENT_NOT_NOW_TITLE"));
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), message, first,
                          CustomLocalizedString(QStringLiteral("ID_CONTENT_UPDATE_TITLE")), [shelf, productID, forced](int response) {
                              // The second button updates in both forms. The first opens the
                              // installed version when the update is optional and does nothing
                              // when it is forced.
                              if (response == TXAlert::AlternateButton)
                                  BookshelfDownloads(shelf).updateContentWithProductID(productID);
                              else if (response == TXAlert::DefaultButton && !forced)
                                  BookshelfLaunch(shelf).openProduct(productID);
                          },
                          // Esc refuses the forced question; the optional one has only its two answers.
                          forced ? TXAlert::DefaultButton : TXAlert::NoCancelButton);
}

// A download can be in its metadata stage or its package stage, so both are cancelled without
// asking which one is running.
void BookshelfLaunch::cancelDownload(const QString &productID)
{
    // Tasks carry no product ID to compare here, so the one-product request is built again and its
    // encoded URL serves as the key. The loop cancels each task with that URL, not just the first.
    const QString metadataURL =
        ProductCatalogueServices::productCatalogueServiceRequestForProducts({productID}).url().toString(QUrl::FullyEncoded);
    for (const auto &task : m_shelf->httpSessionManager()->dataTasks()) {
        if (task->urlText() == metadataURL) {
            qInfo().noquote() << "<<<operation canceled>>>>";
            task->cancel();
        }
    }
    m_shelf->updateArrBooksDownloading([productID](QStringList &ids) { ids.removeAll(productID); });
    BookshelfDownloads(m_shelf).cancelDownloadZipFile(productID, BookshelfDownloads::CancelTypeManual);
}
