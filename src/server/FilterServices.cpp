/*
 * Builds the record of library filters from the server's categories and the local ones, then keeps
 * it on disk and in the store. The request runs on the calling thread and ends in
 * onSuccessResponse() or onFaliureResponse(); both go through addProductDownloadFilterData(),
 * which writes the file, and then set the store's copy. A failure therefore replaces an earlier
 * record with the fallback one instead of leaving it. The text table at the top serves both the
 * building of categories and the later lookup of their string keys.
 */
#include "server/FilterServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/PropertyList.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QVariantList>

namespace {

const QString kUserAccSrvRes = QStringLiteral("userAccSrvRes");
const QString kContentFilter = QStringLiteral("contentFilter");

// One row of the text table. The ids here must equal those passed to option() and category(), or
// the lookup finds no key for the text.
struct LocalText
{
    const char *categoryId;
    const char *optionId; // nullptr: the category's title
    const char *key;
};

// Every text of the local categories, in the order the record lists them.
constexpr LocalText kLocalTexts[] = {
    {"DownloadStatus", nullptr, "ID_DOWNLOAD_FILTER_TITLE_TEXT"},
    {"DownloadStatus", "Downloaded", "ID_DOWNLOAD_FILTER_DOWNLOADED_TEXT"},
    {"DownloadStatus", "PendingDownload", "ID_DOWNLOAD_FILTER_PENDING_DOWNLOAD_TEXT"},
    {"Resources", nullptr, "ID_RESOURCES_FILTER_TEXT"},
    {"Resources", "Class Resources", "ID_CLASS_RESOURCES_FILTER_TEXT"},
    {"Resources", "Teacher Resources", "ID_TECHER_RESOURCES_FILTER_TEXT"},
    {"Resources", "My Resources", "ID_MY_RESOURCES_FILTER_TEXT"},
};

// Scans the table for the row of this category whose option matches; a null optionId asks for the
// title. ("Resources", nullptr) gives "ID_RESOURCES_FILTER_TEXT", ("Resources", "My Resources")
// gives "ID_MY_RESOURCES_FILTER_TEXT", and an unknown pair gives a null string.
QString localKey(const QString &categoryId, const char *optionId)
{
    for (const LocalText &text : kLocalTexts) {
        if (categoryId != QLatin1String(text.categoryId))
            continue;
        // Either both are null (a title) or both are set and equal; qstrcmp is reached only with
        // two real strings.
        if ((!optionId && !text.optionId) || (optionId && text.optionId && qstrcmp(optionId, text.optionId) == 0))
            return QString::fromLatin1(text.key);
    }
    return QString();
}

// The name is translated now and stored as text, so a later change of language does not alter a
// record already built.
QVariantMap option(const QString &categoryId, const QString &id, const QString &range)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), CustomLocalizedString(FilterServices::localOptionNameKey(categoryId, id))},
            {QStringLiteral("range"), range}};
}

QVariantMap category(const QString &id, const QVariantList &options)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), CustomLocalizedString(FilterServices::localCategoryTitleKey(id))},
            {QStringLiteral("filterList"), options}};
}

// The record's form of this category: its ranges are the texts "true" and "false", unlike those of
// createDownloadStatusFilterInfo(), which repeat the ids. The two are not interchangeable.
QVariantMap downloadStatusCategory()
{
    const QString id = QStringLiteral("DownloadStatus");
    return category(id, {option(id, QStringLiteral("Downloaded"), QStringLiteral("true")),
                         option(id, QStringLiteral("PendingDownload"), QStringLiteral("false"))});
}

// Puts the "Resources" category first when the user is a teacher and the
// tenant offers at least two kinds of resources.
void insertResourcesCategory(QVariantList &categories)
{
    const QString id = QStringLiteral("Resources");
    QVariantList options;
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("ClassResourcesVisibility")))
        options << option(id, QStringLiteral("Class Resources"), QStringLiteral("true"));
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("TeacherResourcesVisibility")))
        options << option(id, QStringLiteral("Teacher Resources"), QStringLiteral("true"));
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility")))
        options << option(id, QStringLiteral("My Resources"), QStringLiteral("true"));
    // A single kind would leave nothing to choose between. With only class resources on, the list
    // has one option and no category is added; with class and own resources on, a teacher gets a
    // category of two.
    if (options.size() > 1 && Utility::isUserTypeTeacher())
        categories.prepend(category(id, options));
}

} // namespace

QVariantMap FilterServices::createDownloadStatusFilterInfo() const
{
    const QString id = QStringLiteral("DownloadStatus");
    return category(id, {option(id, QStringLiteral("Downloaded"), QStringLiteral("Downloaded")),
                         option(id, QStringLiteral("PendingDownload"), QStringLiteral("PendingDownload"))});
}

QString FilterServices::localCategoryTitleKey(const QString &categoryId)
{
    return localKey(categoryId, nullptr);
}

QString FilterServices::localOptionNameKey(const QString &categoryId, const QString &optionId)
{
    // An option id is passed on as a non-null pointer, so it can never match a title's row, for
    // which localKey() expects nullptr.
    const QByteArray option = optionId.toLatin1();
    return optionId.isEmpty() ? QString() : localKey(categoryId, option.constData());
}

QString FilterServices::filterDataPath()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/filterData.json");
}

URLRequest FilterServices::getFilterSynchronousRequest()
{
    return ServiceRequest::makeRequest(ServiceRequest::serviceURL(
        WebServices::singletonInstance()->strFilterService(), {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}}));
}

// Each path ends in exactly one of the two handlers, and each handler sets the store, so a caller
// can read the record as soon as this returns.
void FilterServices::executeSynchronousRequestForFilterData()
{
    const ServiceResponseInfo info = ServiceRequest::send(getFilterSynchronousRequest());
    // Data that came with an error beside it counts as a failure too. The handler gets an invalid
    // QVariant, since there is no parsed answer to log.
    if (!info.data || !isValid(*info.data) || info.error) {
        qWarning().noquote() << "requestToGetFilteData Error::::" << ServiceRequest::errorForLog(info);
        onFaliureResponse(QVariant());
        return;
    }
    // The HTTP status is not looked at: the answer's own code decides.
    const QVariant parsed = ServiceRequest::parseJSON(info.data);
    // Text that does not parse and an empty object both stop here. A JSON list gets past, but its
    // toMap() is empty, so the lookup below finds no code in it.
    if (!parsed.isValid() || (parsed.typeId() == QMetaType::QVariantMap && parsed.toMap().isEmpty())) {
        onFaliureResponse(parsed);
        return;
    }
    // toMap() of a missing or wrongly typed member is an empty map, so the chain needs no check at
    // each level.
    const qint64 code = ServiceCode::read(parsed.toMap().value(kUserAccSrvRes).toMap().value(QStringLiteral("code")));
    if (code == ServiceCode::Success)
        onSuccessResponse(parsed.toMap());
    else
        onFaliureResponse(parsed);
}

void FilterServices::onSuccessResponse(const QVariantMap &answer)
{
    // An answer without the "contentFilter" member is dropped whole, its other members too, and
    // the fallback record is built. A member that is there but empty keeps the answer and adds the
    // local categories to it.
    const bool hasCategories = answer.value(kUserAccSrvRes).toMap().contains(kContentFilter);
    const QVariantMap record = addProductDownloadFilterData(hasCategories ? std::optional<QVariantMap>(answer) : std::nullopt);
    TavrixManager::singletonInstance()->setDicFilterInfo(record);
}

void FilterServices::onFaliureResponse(const QVariant &answer)
{
    qWarning().noquote() << "requestToGetFilterData Error :" << ServiceRequest::recordForLog(answer, {});
    TavrixManager::singletonInstance()->setDicFilterInfo(addProductDownloadFilterData(std::nullopt));
}

// Shapes the record as "userAccSrvRes" holding the plain members and the "contentFilter" list. It
// also writes the file, so calling it just to get a record replaces what is on disk.
QVariantMap FilterServices::addProductDownloadFilterData(const std::optional<QVariantMap> &answer)
{
    QVariantMap result;
    QVariantList categories;
    if (answer) {
        const QVariantMap server = answer->value(kUserAccSrvRes).toMap();
        // The server's other members are carried over unchanged; the category list is left out
        // here because it is rebuilt and inserted below.
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            if (it.key() != kContentFilter)
                result.insert(it.key(), it.value());
        }
        const QVariant list = server.value(kContentFilter);
        if (list.typeId() != QMetaType::QVariantList && !isAbsent(list))
            qWarning() << "Filter answer: \"contentFilter\" is not a list; only the local categories are shown";
        for (const QVariant &entry : list.toList()) {
            // Only records can be shown as categories.
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            // The server's own "teacherResources" category is left out for every user; the local
            // "Resources" category is added further down on its own conditions.
            if (entry.toMap().value(QStringLiteral("id")).toString() == QLatin1String("teacherResources"))
                continue;
            categories << entry;
        }
    } else {
        result = {{QStringLiteral("code"), QStringLiteral("200")},
                  {QStringLiteral("coppaEnabled"), QStringLiteral("SUCCESS")},
                  {QStringLiteral("diagMessage"), QStringLiteral("0")},
                  {QStringLiteral("footerUrlEnabled"), QStringLiteral("0")},
                  {QStringLiteral("notificationcount"), QStringLiteral("0")},
                  {QStringLiteral("showAccountProfile"), QStringLiteral("0")}};
    }
    // The download category goes last and the resources one is put in front: server categories A
    // and B become Resources, A, B, DownloadStatus for a teacher with enough kinds, else A, B,
    // DownloadStatus.
    categories << downloadStatusCategory();
    insertResourcesCategory(categories);
    result.insert(kContentFilter, categories);

    const QVariantMap record{{kUserAccSrvRes, result}};
    // A failed write is only logged; the caller still gets the record and puts it in the store, so
    // memory can be newer than the file.
    saveFilterDataOnFileSystem(record);
    return record;
}

void FilterServices::saveFilterDataOnFileSystem(const QVariantMap &record)
{
    const QString path = filterDataPath();
    // Without a data folder nothing is written, and the record lives only in memory.
    if (path.isEmpty()) {
        qWarning() << "<<<<file creation failed...>>>>> filterData.json: no data folder";
        return;
    }
    // Replaced atomically: a failed write leaves the previous file whole.
    QString error;
    if (!PropertyList::writeAtomically(path, record, &error))
        qWarning().noquote() << "<<<<file creation failed...>>>>> filterData.json:" << error;
}
