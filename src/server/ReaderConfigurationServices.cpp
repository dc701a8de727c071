/*
 * Fetches the reader configuration and puts the tenant's entry into the store's dictionary and the
 * whole answer into a file. Each request takes a generation number when it starts; its answer goes
 * to handleAnswer, which checks status and service code, then takes the lock and drops answers
 * that are out of date. saveDataFromJson decides whether an answer is usable, and the file is
 * written only after it accepted the same bytes. Called directly, saveDataFromJson takes neither
 * the lock nor a generation.
 */
#include "server/ReaderConfigurationServices.h"

#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"
#include "util/JsonVariant.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <atomic>
#include <mutex>

namespace {

// Answers are applied one at a time, and never after the answer of a later
// request: the dictionary and the file always hold the same, newest answer.
std::mutex gApplyMutex;
quint64 gLastApplied = 0;
std::atomic<quint64> gRequests{0};
std::atomic<int> gInFlight{0};

void registerIdleProbe()
{
    // A local static is initialised once, even when several threads arrive together, so the probe
    // is added a single time however many requests are started.
    static const bool registered = [] {
        IdleRegistry::add(&gInFlight, [] { return gInFlight.load() == 0; });
        return true;
    }();
    Q_UNUSED(registered);
}

void handleAnswer(const ServiceResponseInfo &info, quint64 generation)
{
    if (info.error || ServiceRequest::httpStatus(info) != 200 || !info.data || !isValid(*info.data))
        return;
    const QVariantMap object = ServiceRequest::parseJSON(info.data).toMap().value(QStringLiteral("object")).toMap();
    if (ServiceCode::read(object.value(QStringLiteral("code"))) != ServiceCode::Success)
        return;
    std::lock_guard lock(gApplyMutex);
    // Example: requests 1 and 2 overlap and answer 2 is applied first, which sets gLastApplied to
    // 2. Answer 1 then finds 1 < 2 and is dropped.
    if (generation < gLastApplied)
        return;
    // An answer that is turned down leaves gLastApplied as it was, so a usable answer of an
    // earlier request can still be applied after it.
    if (ReaderConfigurationServices::saveDataFromJson(*info.data)) {
        ReaderConfigurationServices::saveReaderConfigParameterDataOnFileSystem(*info.data);
        gLastApplied = generation;
    }
}

} // namespace

URLRequest ReaderConfigurationServices::getReaderConfigAsynchronousRequest()
{
    return ServiceRequest::makeRequest(ServiceRequest::serviceURL(
        WebServices::singletonInstance()->strReaderConfigService(),
        {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}, {QStringLiteral("devicetype"), QStringLiteral("mac")}}));
}

void ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters()
{
    registerIdleProbe();
    // Numbered before sending, so the numbers follow the order of the requests and not that of the
    // answers. The first is 1, above the initial gLastApplied of 0.
    const quint64 generation = ++gRequests;
    // Raised before the task exists, so the idle probe cannot report idle between the call and the
    // answer.
    ++gInFlight;
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(getReaderConfigAsynchronousRequest(),
                                                                    [generation](ServiceResponseInfo info) {
                                                                        handleAnswer(info, generation);
                                                                        // Lowered only after the answer was handled: idle
                                                                        // also means that dictionary and file are no longer
                                                                        // being changed by it.
                                                                        --gInFlight;
                                                                    });
}

std::optional<QVariantMap> ReaderConfigurationServices::saveDataFromJson(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    // The configuration is JSON inside JSON: "configReaderJson" is a string whose text is itself
    // an array, hence the second parse below.
    const QVariant text = ServiceRequest::parseJSON(data).toMap().value(QStringLiteral("object")).toMap().value(
        QStringLiteral("configReaderJson"));
    if (text.typeId() != QMetaType::QString || text.toString().isEmpty())
        return std::nullopt;
    QString error;
    const QJsonDocument document = JsonVariant::parse(text.toString().toUtf8(), &error);
    if (!error.isEmpty() || !document.isArray())
        return std::nullopt;
    const QVariantList elements = document.toVariant().toList();
    if (elements.size() < 2)
        return std::nullopt;

    const QString tenantKey = WebServices::singletonInstance()->strTenantID();
    std::optional<QVariantMap> tenantEntry;
    std::optional<QVariantMap> defaultEntry;
    // The tenant's and the default entry may come in either order, and elements after the second
    // are ignored. With tenant "abc", [{"default": {…}}, {"ABC": {…}}] gives both entries. An
    // element that has the tenant's key counts as the tenant's even if it also holds "default".
    for (int i = 0; i < 2; ++i) {
        if (elements.at(i).typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap element = elements.at(i).toMap();
        const QVariant forTenant = objectForCaseInsensitiveKey(element, tenantKey);
        if (forTenant.isValid())
            tenantEntry = forTenant.toMap();
        else if (element.contains(QStringLiteral("default")))
            defaultEntry = element.value(QStringLiteral("default")).toMap();
    }
    if (!tenantEntry)
        return std::nullopt;

    QVariantMap result = *tenantEntry;
    if (defaultEntry) {
        // The default entry decides "Smil" alone: its value replaces the tenant's own, and if it
        // has none, the tenant's is removed. Without a default entry the tenant's value stays.
        const QVariant smil = defaultEntry->value(QStringLiteral("Smil"));
        if (smil.isValid())
            result.insert(QStringLiteral("Smil"), smil);
        else
            result.remove(QStringLiteral("Smil"));
    }
    // Reached only when every check has passed, so an unusable answer leaves the previous
    // dictionary in place.
    TavrixManager::singletonInstance()->setDicReaderConfigParamInfo(result);
    return result;
}

QString ReaderConfigurationServices::readerConfigFilePath()
{
    const QString userData = TavrixManager::singletonInstance()->setDirectoryPathForUserDataTavrix();
    return userData.isEmpty() ? QString() : userData + QStringLiteral("/ReaderConfig/ReaderConfig.json");
}

void ReaderConfigurationServices::saveReaderConfigParameterDataOnFileSystem(const QByteArray &data)
{
    const QString path = readerConfigFilePath();
    if (path.isEmpty())
        return;
    // QSaveFile does not create missing folders, so the folder has to exist before the file is
    // opened.
    if (!PrivateFolder::makeDataPath(QFileInfo(path).absolutePath())) {
        qWarning().noquote() << "<<<<file creation failed...>>>>> ReaderConfig.json: its folder cannot be made";
        return;
    }
    // Written whole to a temporary file that then replaces the old one.
    QSaveFile file(path);
    // The chain stops at the first failure: after a short write commit() is not reached, and the
    // previous file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        qWarning().noquote() << "<<<<file creation failed...>>>>> ReaderConfig.json:" << file.errorString();
}
