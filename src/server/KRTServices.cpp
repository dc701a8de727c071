/*
 * Saves, fetches and checks a user's credentials for an external tool, each with one blocking
 * request. isResponseValid() reduces every outcome, from no connection to the code inside the
 * answer, to a single number. The public calls decide by it what to return: a bool for saving, a
 * map for the others, where an empty map means failure. Failures judged by that number are logged
 * with the secret members hidden.
 */
#include "server/KRTServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The member that wraps every answer of these services, its code included.
const QString kAnswer = QStringLiteral("externalToolValueServiceRes");
constexpr ServiceResponseCode kNoUsableCredentials = 702;

// Answers are logged with these members hidden.
const QStringList kSecretKeys{QStringLiteral("providerUserPassword"), QStringLiteral("password"), QStringLiteral("token")};

// The stored token; "" when there is none.
QString token()
{
    // A null string becomes an empty one, so the token is always sent: the POST data leaves out
    // null values but keeps empty ones.
    const QString stored =
        validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN"))));
    return stored.isNull() ? QStringLiteral("") : stored;
}

// The tool id and the token go in as query values each encoded on its own:
// a token's "+", "/" and "=" and a tool id's "&" reach the server unchanged.
URLRequest queryRequest(const QString &service, const QString &toolID)
{
    // A null tool id is sent as the text "(null)", an empty one as an empty value.
    return ServiceRequest::makeRequest(ServiceRequest::serviceURL(
        service, {{QStringLiteral("toolId"), toolID.isNull() ? QStringLiteral("(null)") : toolID}, {QStringLiteral("token"), token()}}));
}

bool hasBody(const ServiceResponseInfo &info)
{
    return info.data && isValid(*info.data);
}

// Anything missing or of another type on the way gives an empty map.
QVariantMap answerObject(const ServiceResponseInfo &info)
{
    return ServiceRequest::parseJSON(info.data).toMap().value(kAnswer).toMap();
}

void logFailure(const char *request, ServiceResponseCode code, const ServiceResponseInfo &info)
{
    // Once a response came, its body tells more than the transport error; without one, only that
    // error is left to log.
    qWarning().noquote() << QStringLiteral("External-tool %1 failed: COD %2, %3")
                                .arg(QLatin1String(request))
                                .arg(code)
                                .arg(info.response ? ServiceRequest::recordForLog(ServiceRequest::parseJSON(info.data), kSecretKeys)
                                                   : ServiceRequest::errorForLog(info));
}

} // namespace

// Tests from the outside in, and the first failure decides. No response gives NoResponse; a 404
// gives 404 whatever its body says; a 200 without a body gives EmptyBody; broken text gives
// NotJson; "{}" gives NoObjectOrCode. Only a filled object has its own code read.
ServiceResponseCode KRTServices::isResponseValid(const ServiceResponseInfo &info, bool showError)
{
    ServiceResponseCode result = 0;
    if (!info.response) {
        result = ServiceCode::NoResponse;
    } else if (info.response->statusCode != 200) {
        result = info.response->statusCode;
    } else if (!hasBody(info) || info.error) {
        result = ServiceCode::EmptyBody;
    } else {
        QString error;
        const QJsonDocument document = JsonVariant::parse(*info.data, &error);
        if (!error.isEmpty())
            result = ServiceCode::NotJson;
        else if (!document.isObject() || document.object().isEmpty())
            result = ServiceCode::NoObjectOrCode;
        else
            result = ServiceCode::read(document.object().value(kAnswer).toObject().value(QStringLiteral("code")).toVariant());
    }
    // The message is shown for every result but success, so callers with a message of their own
    // pass false.
    if (showError && result != ServiceCode::Success)
        WebServices::singletonInstance()->displayServicesErrorMessage(result);
    return result;
}

// Null values are left out and empty ones kept. User "ann", a null password, tool "7" and no
// stored token give {"data":{"providerUserName":"ann","token":"","toolId":"7"}}.
QByteArray KRTServices::preparePOSTDataForSaveKRTUsername(const QString &userName, const QString &password, const QString &toolID)
{
    QVariantMap data;
    const auto put = [&data](const char *key, const QString &value) {
        if (!value.isNull())
            data.insert(QLatin1String(key), value);
    };
    put("providerUserName", userName);
    put("providerUserPassword", password);
    put("toolId", toolID);
    put("token", token());
    return QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
}

bool KRTServices::saveKRTUsername(const QString &userName, const QString &password, const QString &toolID)
{
    URLRequest request = ServiceRequest::makeRequest(
        ServiceRequest::serviceURL(WebServices::singletonInstance()->strKRTSaveUserInfoService()), "POST");
    request.setValue("application/json", "Accept");
    request.setValue("application/json", "Content-Type");
    request.body = preparePOSTDataForSaveKRTUsername(userName, password, toolID);
    const ServiceResponseInfo info = ServiceRequest::send(request);
    // No message from the check, because the save shows its own text with the code below.
    const ServiceResponseCode code = isResponseValid(info, false);
    if (code == ServiceCode::Success)
        return true;
    logFailure("credentials save", code, info);
    WebServices::singletonInstance()->displayMessage(CustomLocalizedString(QStringLiteral("ID_ERROR_CODE_KRT_SAVE")), code);
    return false;
}

QVariantMap KRTServices::getKRTUserInfo(const QString &toolID, bool showError)
{
    const ServiceResponseInfo info = ServiceRequest::send(queryRequest(WebServices::singletonInstance()->strKRTGetUserInfoService(), toolID));
    // An answer without a body returns before the check, so nothing is shown or logged for it even
    // when showError is true.
    if (!hasBody(info))
        return {};
    const ServiceResponseCode code = isResponseValid(info, showError);
    if (code != ServiceCode::Success) {
        logFailure("credentials request", code, info);
        return {};
    }
    // Parsed a second time, since the check hands back only a code.
    return extractRelevantDetailsFromKRTSettings(ServiceRequest::parseJSON(info.data).toMap());
}

// Renames the server's members to the keys used in the program. All four keys are in the result
// even when the details are missing, so a successful fetch is never an empty map.
QVariantMap KRTServices::extractRelevantDetailsFromKRTSettings(const QVariantMap &answer)
{
    // A member that is not an object counts as missing.
    const QVariantMap details = answer.value(kAnswer).toMap().value(QStringLiteral("thirdPartyUserInfoVO")).toMap();
    const auto textOf = [&details](const char *member) { return TextForm::of(details.value(QLatin1String(member))); };
    return {{QStringLiteral("username"), textOf("providerUserName")},
            {QStringLiteral("password"), textOf("providerUserPassword")},
            {QStringLiteral("toolType"), textOf("toolType")},
            {QStringLiteral("toolName"), textOf("toolName")}};
}

QVariantMap KRTServices::validateKRTUserInfo(const QString &toolID)
{
    const ServiceResponseInfo info =
        ServiceRequest::send(queryRequest(WebServices::singletonInstance()->strKRTValidateUserInfoService(), toolID));
    if (!hasBody(info))
        return {};
    // Messages are on, so kNoUsableCredentials also shows one, although its answer is still
    // returned below.
    const ServiceResponseCode code = isResponseValid(info, true);
    if (code != ServiceCode::Success && code != kNoUsableCredentials) {
        logFailure("credentials validation", code, info);
        return {};
    }
    // The object still holds its code, by which the caller can tell success from
    // kNoUsableCredentials.
    return answerObject(info);
}
