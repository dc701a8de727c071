// The theme sync after a sign-in: the installed themes from the product
// database, compared with what the user's unpacked books need.
#include "themes/ReaderThemeManager.h"

#include "app/TavrixManager.h"
#include "downloads/PendingUnzips.h"
#include "productdb/DatabaseConnect.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/CompactRecord.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"

#include <QSet>

namespace {

// What one book asks for. The version stays a QVariant so that a missing one, or one that is not
// text, can still be told apart when isUpToDate() compares it.
struct ThemeRequest
{
    QString readerThemeID;
    QVariant readerThemeVersion; // invalid when the record has none

    // Both parts count: two books wanting the same theme and version make one request, while "1.0"
    // and "1.1" of one theme make two.
    bool operator==(const ThemeRequest &other) const
    {
        return readerThemeID == other.readerThemeID && readerThemeVersion == other.readerThemeVersion;
    }
};

bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// Installed in the requested version: both versions are texts and equal
// character for character ("1.0" and "1.00" differ).
bool isUpToDate(const QVariantMap &installedThemes, const ThemeRequest &request)
{
    const QVariant entry = installedThemes.value(request.readerThemeID);
    // A theme with no entry yields an invalid variant here and so counts as not installed.
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant installed = entry.toMap().value(QStringLiteral("readerThemeVersion"));
    return isString(installed) && isString(request.readerThemeVersion)
        && installed.toString() == request.readerThemeVersion.toString();
}

// Main thread.
void compareAndStartDownloads(BookshelfManager &shelf)
{
    const QVariantMap records = shelf.bookShelfProductsData();
    QList<ThemeRequest> requests;
    QSet<QString> seen;
    for (const QString &productID : WebServices::singletonInstance()->arrUserProductIDs()) {
        // An id listed twice is handled once, and a product without a shelf record is passed over.
        if (!records.contains(productID) || seen.contains(productID))
            continue;
        seen.insert(productID);
        const QVariant record = records.value(productID);
        if (!TavrixManager::boolValue(CompactRecord::valueOf(record, QStringLiteral("isProductExtracted")))
            || CompactRecord::valueOf(record, QStringLiteral("productType")).toString() != QLatin1String("ebook"))
            continue;
        const ThemeRequest request{CompactRecord::valueOf(record, QStringLiteral("readerThemeId")).toString(),
                                   CompactRecord::valueOf(record, QStringLiteral("readerThemeVersion"))};
        // No installed theme can carry an empty id: there is nothing to fetch.
        if (request.readerThemeID.isEmpty() || requests.contains(request))
            continue;
        requests << request;
    }

    const QVariantMap installedThemes = shelf.readerThemeData();
    for (const ThemeRequest &request : std::as_const(requests)) {
        // The downloading list is read afresh for each request, because starting a download puts
        // the id on it. With (t1, "1.0") and (t1, "1.1") requested and neither installed, the
        // first starts a transfer and the second is skipped.
        if (isUpToDate(installedThemes, request) || shelf.arrReaderThemesDownloading().contains(request.readerThemeID))
            continue;
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(shelf, request.readerThemeID);
    }
}

} // namespace

// The rows are gathered in a local map first, so the shelf's map changes in a single update. The
// merge replaces entries under the same id and leaves the others; an empty result changes nothing.
void ReaderThemeManager::getReaderThemesDataFromDB(BookshelfManager &shelf)
{
    QVariantMap loaded;
    for (const QVariant &row : DatabaseConnect::getAllReaderThemesData()) {
        const QVariantMap entry = row.toMap();
        const QVariant id = entry.value(QStringLiteral("readerThemeId"));
        setValue(loaded, entry, isAbsent(id) ? QStringLiteral("(null)") : id.toString());
    }
    if (loaded.isEmpty())
        return;
    shelf.updateReaderThemeData([loaded](QVariantMap &themes) {
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
            themes.insert(it.key(), it.value());
    });
}

void ReaderThemeManager::startReaderThemeSyncProcess()
{
    // One shelf serves both steps. The shared pointer in the block keeps it alive until the
    // comparison has run, even if the singleton is replaced meanwhile.
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    getReaderThemesDataFromDB(*shelf);
    // Queued after the map's update, so the comparison sees the loaded rows.
    DispatchQueue::main().async([shelf] { compareAndStartDownloads(*shelf); });
}

void ReaderThemeManager::syncAfterSignIn()
{
    PendingUnzips::startUnzippingProcess(BookshelfManager::singletonInstance()->bookShelfProductIDList());
    startReaderThemeSyncProcess();
}
