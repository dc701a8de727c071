// A ready book opens in the reader window on the engine page (or the book's
// own page), with its launch parameters in the page's fragment.
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchScreens.h"
#include "launch/LaunchSupport.h"
#include "launch/ReaderLaunchURL.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/ProductFolder.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/TextForm.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "ui/ScreenStack.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QFileInfo>

using namespace launchsupport;

namespace {

const QString kThemeStyleSheet = QStringLiteral("orilla-0.3.9.css");
const QString kEnginePage = QStringLiteral("/orilla/web/build/index.html");

bool isEngineBook(const QVariantMap &record)
{
    const QString render = text(record, "renderMetadata");
    return equalsIgnoringCase(render, "orilla") || equalsIgnoringCase(render, "nuvel");
}

// "<user data>/ReaderConfig/ReaderConfig.json" when it exists, else "".
QString readerConfigPath()
{
    const QString folder = TavrixManager::singletonInstance()->setDirectoryPathForUserDataTavrix();
    const QString path = folder + QStringLiteral("/ReaderConfig/ReaderConfig.json");
    return !folder.isEmpty() && QFileInfo(path).isFile() ? path : QStringLiteral("");
}

// Makes the reader window, hands it the URL and presents it on the top
// screen; false (and a log line) when a part of that is missing.
bool presentReader(const QUrl &url)
{
    const bool presented = ScreenStack::presentOnTopmost<ReaderLaunchScreen>(
        QStringLiteral("ReaderViewController"), [&url](ReaderLaunchScreen &reader) { reader.setOrillaLaunchURL(url); });
    if (!presented)
        qWarning() << "Book launch: no reader window or no screen to present it on";
    return presented;
}

} // namespace

void BookshelfLaunch::launchBook(const QString &productID)
{
    const QVariantMap record = m_shelf->productRecord(productID);
    if (!isReady(record)) {
        stopLoader();
        showAlert(QStringLiteral("ID_PRODUCT_NOT_DOWNLOAD_MSG"), u'"' + text(record, "title") + u'"');
        return;
    }
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString themePath = SafePath::childPath(SafePath::childPath(store->readerThemesDownloadPath(), text(record, "readerThemeId")),
                                                  kThemeStyleSheet);
    if (themePath.isEmpty() || !QFileInfo(themePath).isFile()) {
        stopLoader();
        showAlert(QStringLiteral("ID_THEME_NOT_FOUND_MSG"));
        return;
    }
    const QString type = text(record, "productType");
    m_shelf->setLaunchBookTitle(text(record, "title"));
    m_shelf->setLaunchedProductType(equalsIgnoringCase(type, "ebook") ? QStringLiteral("ebook") : type);
    stopLoader();

    const QString bookFolder = BookshelfDownloads::productFolderPath(productID);
    if (bookFolder.isEmpty()) {
        formatNotSupported();
        return;
    }
    const bool engineBook = isEngineBook(record);
    const QString pagePath = engineBook ? store->dataDownloadPath() + kEnginePage : bookFolder + QStringLiteral("/index.html");
    qInfo().noquote() << QStringLiteral("<<<<Path to open book>>>> \n path = %1").arg(pagePath);

    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    // Only the book's own content missing sends it back to not downloaded;
    // a missing engine is not the book's fault.
    const bool bookPresent = engineBook ? ProductFolder::hasContent(bookFolder) : QFileInfo(pagePath).isFile();
    if (!bookPresent) {
        BookshelfDownloads(m_shelf).displayDownloadCorruptedErrorMessageForProduct(productID);
    } else if (!QFileInfo(pagePath).isFile()) {
        showAlert(QStringLiteral("ID_READER_NOT_INSTALLED_MSG"));
    } else {
        // The page the user left the book at, from the reader database.
        store->readerDatabaseQueue().async([shelf, productID, record, pagePath, themePath, user = store->strUserName()] {
            const QString lastPage = DatabaseReaderConnect::readingPosition(user, productID);
            DispatchQueue::main().async([shelf, productID, record, pagePath, themePath, lastPage] {
                BookshelfLaunch(shelf).presentBook(productID, record, pagePath, themePath, lastPage);
            });
        });
    }
    store->databaseQueue().async([shelf, productID] {
        DatabaseConnect::updateModifiedDateForProduct(productID);
        shelf->reloadCollectionView();
    });
}

void BookshelfLaunch::presentBook(const QString &productID, const QVariantMap &record, const QString &pagePath,
                                  const QString &themePath, const QString &lastPage)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString userName = store->strUserName();
    if (userName.isNull()) {
        qWarning() << "Book launch: no signed-in user";
        return;
    }
    WebServices *services = WebServices::singletonInstance();
    ReaderLaunchParameters parameters;
    parameters.pagePath = pagePath;
    parameters.productID = productID;
    parameters.userName = userName;
    parameters.tenantID = services->strTenantID();
    parameters.token = validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN"))));
    parameters.serverURL = services->strServerURL();
    parameters.protocolPrefix = store->domainProtocolType();
    parameters.productType = m_shelf->launchedProductType();
    // A page of an internal link is used once, and only by the launch of the
    // book the link named; a link into another product (a document, say)
    // leaves no page behind for the next book. Without one the book opens
    // where the user left it.
    const QVariantMap link = m_shelf->dicInternalLinkingInfo();
    if (TextForm::of(link.value(QStringLiteral("productID"))) == productID)
        parameters.pageNo = TextForm::of(link.value(QStringLiteral("pageNo")));
    m_shelf->setDicInternalLinkingInfo({});
    if (!isStringValid(parameters.pageNo))
        parameters.pageNo = lastPage;
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("ZenthoVisibility"))) {
        const QString zentho = store->zenthoDownloadPath();
        parameters.zenthoFolder = zentho.isNull() ? QStringLiteral("") : zentho;
    }
    parameters.language = validStringValue(store->appSetting(QStringLiteral("AppleLanguage")));
    parameters.productFolderRoot = store->dataDownloadPath() + QStringLiteral("/content/en/");
    parameters.userType = validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"))));
    parameters.objectId = text(record, "EntityObjectID");
    parameters.externalLinkMenu =
        store->dicExternalLinkInfo().value(QStringLiteral("userTypeUrlLinkSrvRes")).toMap().value(QStringLiteral("menuNameAndUrl"));
    parameters.themePath = themePath;
    parameters.readerConfigPath = readerConfigPath();

    if (presentReader(readerLaunchURL(parameters)))
        recordStatements(productID, true);
}
