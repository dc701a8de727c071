#pragma once

#include "server/URLSession.h"

#include <QVariant>
#include <QVariantMap>

#include <optional>

// The library's filter categories: the tenant's categories from the filter
// service plus the local "DownloadStatus" and (for teachers) "Resources"
// categories, kept as the store's dicFilterInfo and in "filterData.json" of
// the data folder (an XML property list, whatever its name says). When the
// request fails, a fallback record of the local categories takes the place of
// the server's, in memory and on disk. Class operations only.
class FilterServices
{
public:
    // Fetches, builds, writes and stores the record on the calling thread,
    // and returns when that is done; afterwards dicFilterInfo always holds a
    // record. No alert.
    static void executeSynchronousRequestForFilterData();
    static URLRequest getFilterSynchronousRequest();
    // The parsed answer, whose "userAccSrvRes"/"code" is 200.
    static void onSuccessResponse(const QVariantMap &answer);
    // The parsed answer, or an invalid QVariant when there is none.
    static void onFaliureResponse(const QVariant &answer);
    // Builds the record from the answer (none: the fallback record), writes
    // it to the filter file and returns it.
    static QVariantMap addProductDownloadFilterData(const std::optional<QVariantMap> &answer);
    static void saveFilterDataOnFileSystem(const QVariantMap &record);
    // "<data folder>/filterData.json"; "" while the data folder is unset.
    static QString filterDataPath();

    // The string keys of the local categories' texts, by their ids: the
    // record keeps the texts of the language it was built in, so a screen
    // shows the current language's from these. Null for anything else (a
    // tenant's category or option).
    static QString localCategoryTitleKey(const QString &categoryId);
    static QString localOptionNameKey(const QString &categoryId, const QString &optionId);

    // A new "DownloadStatus" category whose options' ranges are their ids
    // ("Downloaded", "PendingDownload"), in the current language.
    QVariantMap createDownloadStatusFilterInfo() const;
};
