/*
 * Fetches the tenant's external links with one blocking request and replaces the store's copy with
 * the outcome. A successful answer is written to the file first and then stored; any other outcome
 * stores whatever object came, or an empty one, and leaves the file alone. After a failure the
 * file can therefore hold links that the store no longer has.
 */
#include "server/GetExternalLinkService.h"

#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/PropertyList.h"
#include "util/RecordHelpers.h"

#include <QDebug>

QString GetExternalLinkService::externalLinksDataPath()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/ExternalLinksData.json");
}

URLRequest GetExternalLinkService::getExternalLinkAsynchronousRequest()
{
    return ServiceRequest::makeRequest(ServiceRequest::serviceURL(WebServices::singletonInstance()->strExternalLinkService(),
                                                                  {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}}));
}

void GetExternalLinkService::executeAsynchronousRequestForExternalLinkData()
{
    const ServiceResponseInfo info = ServiceRequest::send(getExternalLinkAsynchronousRequest());
    if (!info.data || !isValid(*info.data) || info.error) {
        qWarning().noquote() << "requestToGetExternalLinkData Error::::" << ServiceRequest::errorForLog(info);
        onFaliureResponse(QVariant());
        return;
    }
    // The HTTP status is not looked at: the answer's own code decides. An
    // answer that is not a JSON object counts as no answer.
    const QVariant parsed = ServiceRequest::parseJSON(info.data);
    // A JSON list, a number or broken text ends here, and the stored links become empty.
    if (parsed.typeId() != QMetaType::QVariantMap) {
        onFaliureResponse(QVariant());
        return;
    }
    const QVariantMap answer = parsed.toMap();
    const qint64 code = ServiceCode::read(
        answer.value(QStringLiteral("userTypeUrlLinkSrvRes")).toMap().value(QStringLiteral("code")));
    // An answer with another code is passed on whole, so it is logged and stored with its code.
    if (!answer.isEmpty() && code == ServiceCode::Success)
        onSuccessResponse(answer);
    else
        onFaliureResponse(answer);
}

void GetExternalLinkService::onSuccessResponse(const QVariantMap &answer)
{
    const QString path = externalLinksDataPath();
    QString error;
    if (path.isEmpty())
        qWarning() << "<<<<file creation failed...>>>>> ExternalLinksData.json: no data folder";
    else if (!PropertyList::writeAtomically(path, answer, &error))
        qWarning().noquote() << "<<<<file creation failed...>>>>> ExternalLinksData.json:" << error;
    // Reached also when there is no folder or the write failed: the links then work for this run
    // only.
    TavrixManager::singletonInstance()->setDicExternalLinkInfo(answer);
}

void GetExternalLinkService::onFaliureResponse(const QVariant &answer)
{
    qWarning().noquote() << "requestToGetExternalLinkData Error :" << ServiceRequest::recordForLog(answer, {});
    // toMap() of an invalid QVariant is an empty map, so having no answer clears the links.
    TavrixManager::singletonInstance()->setDicExternalLinkInfo(answer.toMap());
}
