/*
 * Obtains, checks and renews the session token. A sign-in encrypts the credentials, posts them,
 * checks the answer, stores the token and user details, and then runs the follow-up requests.
 * Validation asks the server about the stored token and turns to renewal when that has expired or
 * is missing; renewal sends the stored credentials through the same token request but has its own
 * answer handler. The steps share the application settings and the credential store, and hand
 * their outcome on through completions that run before the call returns, which is why callers may
 * capture locals by reference.
 */
#include "server/TokenServices.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "platform/CredentialStore.h"
#include "app/TXAlert.h"
#include "server/FilterServices.h"
#include "server/GetExternalLinkService.h"
#include "server/ReaderConfigurationServices.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/PasswordEncryption.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace {

// Asked each time a token request body is built, whatever the action, so a renewal carries the
// single-sign-on data too.
Hook<TokenServices::SingleSignOnData()> gSingleSignOnData("TokenServices single-sign-on data");
Hook<void(const QString &)> gLearningStatementRecorder("TokenServices learning-statement recorder");

// Settings are stored under the localised text of an identifier, not under the identifier itself.
// Reads and writes must both go through here, or a saved token would not be found again.
QString settingKey(const char *localisationKey)
{
    return CustomLocalizedString(QString::fromLatin1(localisationKey));
}

QVariant setting(const char *localisationKey)
{
    return TavrixManager::singletonInstance()->appSetting(settingKey(localisationKey));
}

void report(const TokenServices::TokenCompletion &completion, bool isSuccess, bool isValidUser, qint64 code)
{
    // Callers may pass an empty completion; calling an empty std::function would throw.
    if (completion)
        completion(isSuccess, isValidUser, code);
}

// The codes by which the server refuses the user: wrong credentials or an
// account that is locked, inactive, expired or blocked.
bool refusesTheUser(qint64 code)
{
    return code == 3001 || code == 3003 || code == 3004 || code == 3005 || code == 10000;
}

// A password the server called wrong is not kept: sending it again on every
// renewal could lock the account.
void forgetRejectedPassword(qint64 code)
{
    // Only 3001 drops the password. The other codes that refuse the user, such as 3003, leave it
    // stored.
    if (code == 3001) {
        qInfo() << "The stored password was refused; it is no longer kept";
        CredentialStore::removePassword();
    }
}

QString singleSignOnMemberName(int loginType, const QString &tenantID)
{
    // A Clever sign-in goes as an instant login, except at one tenant.
    if (loginType == 1)
        return tenantID.compare(QLatin1String("tallOak"), Qt::CaseInsensitive) == 0 ? QStringLiteral("cleverSo")
                                                                                   : QStringLiteral("cleverinstantlogin");
    // The caller leaves the single-sign-on data out of the request when this name is empty.
    return SSOLoginData::loginTypeInfo(loginType);
}

std::optional<QString> storedPassword()
{
    // The move comes first, so that a password still sitting in the settings file is found by the
    // very first read.
    TokenServices::moveStoredPasswordToKeychain();
    return CredentialStore::password();
}

QVariantMap answerObject(const ServiceResponseInfo &info)
{
    // A missing or wrongly typed layer becomes an empty map, so callers can look up members
    // without testing each level.
    return ServiceRequest::parseJSON(info.data).toMap().value(QStringLiteral("object")).toMap();
}

// The sign-in and sync handlers, which differ in the login type they pass on
// and in whether they keep the password.
void manageSignInAnswer(const ServiceResponseInfo &info, quint64 loginType, const std::optional<QString> &passwordToKeep,
                        const TokenServices::TokenCompletion &completion)
{
    // On failure isResponseValid has already called the completion; reporting here again would
    // break the rule of exactly one call.
    if (!TokenServices::isResponseValid(info, completion))
        return;
    const QVariantMap object = answerObject(info);
    const qint64 code = ServiceCode::read(object.value(QStringLiteral("code")));
    const QVariant token = object.value(QStringLiteral("token"));
    // A success without a token is no success: the old token would be used on.
    if (!isStringValid(token)) {
        qWarning() << "Token answer without a token";
        report(completion, false, false, ServiceCode::NoObjectOrCode);
        return;
    }
    TokenServices::saveTokenToSandbox(token.toString());
    // Without a value, as in a sync, the stored password stays as it was.
    if (passwordToKeep)
        CredentialStore::setPassword(*passwordToKeep);
    if (object.value(QStringLiteral("userdetail")).toMap().isEmpty()) {
        report(completion, false, false, ServiceCode::NoObjectOrCode);
        return;
    }
    // The follow-up step reads the user name and screen type back from the settings, so the user's
    // details are recorded before it runs.
    TavrixManager::singletonInstance()->recordUserInformation(object);
    TokenServices::operationsPostTokenGenerationForLoginType(loginType, code, completion);
}

} // namespace

// ---- token request ----

void TokenServices::getTokenForUsername(const QString &userName, const QString &password, quint64 action,
                                        const TokenCompletion &completion)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        report(completion, false, false, 0);
        return;
    }
    if (action == SyncReLogin) {
        bool valid = false;
        // The completion has run by the time this call returns, so the flag can be a local
        // captured by reference. An expired token that was renewed on the way counts as valid too.
        validateTokenWithBlock([&valid](bool isValidationSuccess, quint64) { valid = isValidationSuccess; });
        if (valid) {
            // No token request is needed here. The code passed on is 0, not 200, so a served user
            // is reported as (true, true, 0).
            operationsPostTokenGenerationForLoginType(SyncReLogin, 0, completion);
            return;
        }
    }
    manageTokenServiceRequestForUsername(userName, password, action, completion);
}

void TokenServices::manageTokenServiceRequestForUsername(const QString &userName, const QString &password,
                                                         quint64 action, const TokenCompletion &completion)
{
    URLRequest request = ServiceRequest::makeRequest(
        ServiceRequest::serviceURL(WebServices::singletonInstance()->strGetTokenService()), "POST");
    request.setValue("application/json", "Content-Type");
    request.body = prepareServiceParamToGetToken(userName, password, action);
    // Neither the body nor the answer is logged: they carry the credentials
    // and the token.
    qInfo() << "Token request sent, action" << action;
    const ServiceResponseInfo info = ServiceRequest::send(request);

    // Single sign-on shares the handler of a password sign-in, so its provider code is kept as the
    // stored password and its follow-up runs with login type 1.
    switch (action) {
    case SignIn:
    case SingleSignOn:
        manageServerResponseForLogin(info, password, completion);
        break;
    case RenewToken:
        manageServerResponseForRenewToken(info, completion);
        break;
    case SyncReLogin:
        manageServerResponseForSync(info, completion);
        break;
    default:
        // An unknown action must still end in the completion, since callers rely on getting an
        // answer.
        report(completion, false, false, 0);
        break;
    }
}

QByteArray TokenServices::prepareServiceParamToGetToken(const QString &userName, const QString &password, quint64)
{
    const QString key = PasswordEncryption::generateIVRandomNumber();
    const QString encryptedUserName = PasswordEncryption::encryptString(userName, key);
    const QString encryptedPassword = PasswordEncryption::encryptString(password, key);
    // The empty body is still posted by the caller, so this failure reaches the completion through
    // the usual answer handlers.
    if (encryptedUserName.isNull() || encryptedPassword.isNull()) {
        qWarning() << "Token request: the credentials could not be encrypted; the request goes without a body";
        return QByteArray();
    }
    const QString tenantID = WebServices::singletonInstance()->strTenantID();
    QJsonObject object{{QStringLiteral("userName"), encryptedUserName},
                       {QStringLiteral("password"), encryptedPassword},
                       {QStringLiteral("tenant"), tenantID},
                       {QStringLiteral("device"), QStringLiteral("Mac")}};

    const SingleSignOnData sso = gSingleSignOnData();
    if (!sso.data.isEmpty()) {
        const QString member = singleSignOnMemberName(sso.loginType, tenantID);
        // A login type without a member name adds nothing, rather than inserting the data under an
        // empty name.
        if (!member.isEmpty())
            object.insert(member, QJsonObject::fromVariantMap(sso.data));
    }
    if (!key.isEmpty())
        object.insert(QStringLiteral("key"), key);
    return QJsonDocument(QJsonObject{{QStringLiteral("object"), object}}).toJson(QJsonDocument::Indented);
}

bool TokenServices::isResponseValid(const ServiceResponseInfo &info, const TokenCompletion &completion)
{
    bool failed = false;
    bool isValidUser = false;
    qint64 code = 0;
    const int status = ServiceRequest::httpStatus(info);
    // Anything but HTTP 200 is judged by its status alone; the body is read only in this branch.
    if (info.response && status == 200) {
        const QVariant parsed = ServiceRequest::parseJSON(info.data);
        const QVariant object = parsed.toMap().value(QStringLiteral("object"));
        // The order of these tests decides the code: text that does not parse gives NotJson, while
        // an array or an empty object parses and gives NoObjectOrCode.
        if (!parsed.isValid()) {
            failed = true;
            code = ServiceCode::NotJson;
        } else if (parsed.typeId() != QMetaType::QVariantMap || parsed.toMap().isEmpty()) {
            failed = true;
            code = ServiceCode::NoObjectOrCode;
        } else if (object.typeId() != QMetaType::QVariantMap || !object.toMap().contains(QStringLiteral("code"))) {
            // An answer without a code is no success.
            failed = true;
            code = ServiceCode::NoObjectOrCode;
        } else {
            code = ServiceCode::read(object.toMap().value(QStringLiteral("code")));
            failed = code != ServiceCode::Success;
            // Separates a refused user from other server errors: code 3004 is reported as (false,
            // false, 3004), but a code outside the list, say 5000, as (false, true, 5000).
            isValidUser = !refusesTheUser(code);
        }
    } else {
        failed = true;
        // An HTTP 500 is reported as (false, false, 500), since no object code was read that could
        // vouch for the user.
        code = info.response ? status : ServiceCode::NoResponse;
    }
    if (!failed)
        return true;
    // Must stay on the failure path ahead of the report, so that a completion which looks for a
    // stored password no longer finds the rejected one.
    forgetRejectedPassword(code);
    report(completion, false, isValidUser, code);
    return false;
}

void TokenServices::manageServerResponseForLogin(const ServiceResponseInfo &info, const QString &password,
                                                 const TokenCompletion &completion)
{
    // The password turns into an engaged optional even when it is empty, so a successful sign-in
    // replaces whatever was stored.
    manageSignInAnswer(info, SignIn, password, completion);
}

void TokenServices::manageServerResponseForSync(const ServiceResponseInfo &info, const TokenCompletion &completion)
{
    // The login type SyncReLogin also keeps the follow-up step from recording a login statement.
    manageSignInAnswer(info, SyncReLogin, std::nullopt, completion);
}

void TokenServices::manageServerResponseForRenewToken(const ServiceResponseInfo &info, const TokenCompletion &completion)
{
    // Unlike the sign-in check, each failure in this handler reports the user as valid: a renewal
    // that fails says nothing against the account by itself, and the code carries the reason.
    if (!info.data) {
        report(completion, false, true, ServiceCode::EmptyBody);
        return;
    }
    // The HTTP status counts too: an error page is no renewal, whatever it holds.
    const int status = ServiceRequest::httpStatus(info);
    // A missing response is let through here; the data and error tests decide about it.
    if (info.response && status != 200) {
        report(completion, false, true, status);
        return;
    }
    const QVariant parsed = ServiceRequest::parseJSON(info.data);
    // Text that does not parse, JSON that is no object, an empty object and a transport error all
    // end as (false, true, 0).
    if (parsed.typeId() != QMetaType::QVariantMap || parsed.toMap().isEmpty() || info.error) {
        report(completion, false, true, 0);
        return;
    }
    const QVariantMap object = parsed.toMap().value(QStringLiteral("object")).toMap();
    if (!object.contains(QStringLiteral("code"))) {
        report(completion, false, true, ServiceCode::NoObjectOrCode);
        return;
    }
    const qint64 code = ServiceCode::read(object.value(QStringLiteral("code")));
    if (code != ServiceCode::Success) {
        // Once the password is gone, later renewals stop at NoStoredToken without asking the
        // server, until the user signs in again.
        forgetRejectedPassword(code);
        report(completion, false, true, code);
        return;
    }
    const QVariant token = object.value(QStringLiteral("token"));
    // Tested before saving, so that an answer without a token leaves the old one in place and is
    // not taken for a success.
    if (!isStringValid(token)) {
        qWarning() << "Token renewal answer without a token";
        report(completion, false, true, ServiceCode::NoObjectOrCode);
        return;
    }
    qInfo() << "Token renewed..";
    saveTokenToSandbox(token.toString());
    // A renewal ends here: it records no user details and does not run the follow-up requests,
    // which belong to a sign-in or sync.
    report(completion, true, true, ServiceCode::Success);
}

void TokenServices::saveTokenToSandbox(const QString &token)
{
    if (!isStringValid(token))
        return;
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString key = settingKey("ID_TOKEN");
    // The token is held twice, in the settings, where validation reads it, and in strToken. Both
    // are set together so that they do not drift apart.
    store->updateAppSettingsAndWrite([&](QVariantMap &settings) { settings.insert(key, token); });
    store->setStrToken(token);
}

// ---- validation and renewal ----

void TokenServices::tokenValidated(bool isSuccess, quint64 errorCode, const ValidationCompletion &completion)
{
    // The completion may be empty: the validation run by the application delegate passes nullptr.
    if (completion)
        completion(isSuccess, errorCode);
}

void TokenServices::validateTokenWithBlock(const ValidationCompletion &completion)
{
    if (!Utility::checkInternetConnectivity()) {
        // No alert is shown here, unlike in getTokenForUsername, so a validation in the background
        // does not disturb the user.
        tokenValidated(false, ServiceCode::NoNetwork, completion);
        return;
    }
    const QString token = validStringValue(setting("ID_TOKEN"));
    if (isStringValid(token)) {
        // A stored token alone is not enough; while nobody is logged in it is not sent to the
        // server at all.
        if (!TavrixManager::singletonInstance()->isUserLoggedIn()) {
            tokenValidated(false, ServiceCode::NoStoredToken, completion);
            return;
        }
        const URLRequest request = ServiceRequest::makeRequest(ServiceRequest::serviceURL(
            WebServices::singletonInstance()->strValidateTokenService(), {{QStringLiteral("token"), token}}));
        requestToServerToValidateToken(request, completion);
        return;
    }
    // With no token at all, renewal is tried only when both a user name and a password are stored.
    if (!isAbsent(setting("ID_USERDETAIL_USER_NAME")) && storedPassword().has_value())
        serviceRequestForRenewTokenWithBlock(completion);
    else
        tokenValidated(false, ServiceCode::NoStoredToken, completion);
}

void TokenServices::requestToServerToValidateToken(const URLRequest &request, const ValidationCompletion &completion)
{
    const ServiceResponseInfo info = ServiceRequest::send(request);
    // The HTTP status counts too: a refused token may come as HTTP 403, and
    // an error page is no validation.
    const int status = ServiceRequest::httpStatus(info);
    // Expiry can arrive as HTTP 403 or as code 403 in the body of an HTTP 200 answer; both lead to
    // the same renewal. The completion is then left to the renewal, hence the return.
    if (info.response && status == 403) {
        qInfo() << "Token expired..";
        serviceRequestForRenewTokenWithBlock(completion);
        return;
    }
    if (info.response && status != 200) {
        qWarning().noquote() << QStringLiteral("COD %1 : HTTP status").arg(status);
        // The HTTP status itself becomes the error code, so a 500 is reported as (false, 500).
        tokenValidated(false, quint64(status), completion);
        return;
    }
    if (!info.data || !isValid(*info.data) || info.error) {
        tokenValidated(false, ServiceCode::EmptyBody, completion);
        return;
    }
    const QVariant parsed = ServiceRequest::parseJSON(info.data);
    if (parsed.typeId() != QMetaType::QVariantMap) {
        tokenValidated(false, ServiceCode::NoObjectOrCode, completion);
        qWarning() << "Token validation service failed.";
        return;
    }
    if (parsed.toMap().isEmpty()) {
        tokenValidated(false, ServiceCode::NotJson, completion);
        qWarning() << "Token validation service failed.";
        return;
    }
    const QVariantMap object = parsed.toMap().value(QStringLiteral("object")).toMap();
    const qint64 code = ServiceCode::read(object.value(QStringLiteral("code")));
    if (code == ServiceCode::Success) {
        tokenValidated(true, ServiceCode::Success, completion);
        qInfo() << "Token validated..";
    } else if (code == 403) {
        qInfo() << "Token expired..";
        serviceRequestForRenewTokenWithBlock(completion);
    } else {
        tokenValidated(false, quint64(code), completion);
        qWarning().noquote() << QStringLiteral("COD %1 : %2").arg(code).arg(object.value(QStringLiteral("diagMessage")).toString());
    }
}

void TokenServices::serviceRequestForRenewTokenWithBlock(const ValidationCompletion &completion)
{
    // Without a stored user name and password there is nothing to renew
    // with (after a restart without a keychain, for one): the user signs in
    // again.
    const QString userName = validStringValue(setting("ID_USERDETAIL_USER_NAME"));
    const std::optional<QString> password = storedPassword();
    // Checked here again because an expired token leads straight to this method, without the test
    // made when no token is stored.
    if (userName.isNull() || !password) {
        qInfo() << "Token renewal: no stored user name or password; the user has to sign in again";
        tokenValidated(false, ServiceCode::NoStoredToken, completion);
        return;
    }
    // The renewal handler reports 200 only together with success, so the code alone decides and
    // both flags can be ignored. A refused password arrives as (false, 3001), a connection lost
    // since the check as (false, 0).
    getTokenForUsername(userName, *password, RenewToken, [&completion](bool, bool, qint64 responseCode) {
        if (responseCode == ServiceCode::Success)
            tokenValidated(true, ServiceCode::Success, completion);
        else
            tokenValidated(false, quint64(responseCode), completion);
    });
}

// ---- after a new token ----

void TokenServices::operationsPostTokenGenerationForLoginType(quint64 loginType, qint64 responseCode,
                                                              const TokenCompletion &completion)
{
    FilterServices::executeSynchronousRequestForFilterData();
    GetExternalLinkService::executeAsynchronousRequestForExternalLinkData();
    ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();

    TavrixManager *store = TavrixManager::singletonInstance();
    // Set before the login statement is recorded, because TinCanWebServices::currentOwner takes
    // the statement's owner from this name.
    store->setStrUserName(validStringValue(setting("ID_USERDETAIL_USER_NAME")));

    const QString screenType = validStringValue(setting("ID_USER_SCREEN_TYPE"));
    // The stored screen type is itself localised text, so it is compared with the localised text
    // of the two identifiers, not with the identifiers.
    const bool served = !screenType.isNull()
        && (screenType == settingKey("ID_LEARNER_SCREEN") || screenType == settingKey("ID_TEACHER_SCREEN"));
    if (!served) {
        // The user is still reported as valid: the credentials were accepted, only the screen type
        // is not served.
        report(completion, false, true, ServiceCode::UserTypeNotServed);
        return;
    }
    report(completion, true, true, responseCode);
    // The completion comes first, and the statement is only queued, so recording cannot delay the
    // answer to the caller. A sync is no new sign-in and records nothing.
    if (loginType != SyncReLogin) {
        DispatchQueue::main().async([] {
            gLearningStatementRecorder(QStringLiteral("login"));
        });
    }
}

// ---- hooks ----

void TokenServices::setSingleSignOnDataProvider(std::function<SingleSignOnData()> provider)
{
    gSingleSignOnData.set(std::move(provider));
}

void TokenServices::setLearningStatementRecorder(std::function<void(const QString &)> recorder)
{
    gLearningStatementRecorder.set(std::move(recorder));
}

void TokenServices::installApplicationHooks()
{
    // The result is dropped on purpose; what matters is the side effect that an expired token is
    // renewed and stored.
    AppDelegate::sharedDelegate()->setTokenValidation([] { validateTokenWithBlock(nullptr); });
}

void TokenServices::moveStoredPasswordToKeychain()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QVariant legacy = store->appSetting(CredentialStore::key());
    // After the first move there is nothing left to find, so the call may be repeated before each
    // read of the password.
    if (isAbsent(legacy))
        return;
    // Written to the keychain before the settings entry is removed: a stop between the two steps
    // leaves the password in the settings and the next call repeats the move, whereas the reverse
    // order could lose it.
    CredentialStore::setPassword(legacy.toString());
    store->updateAppSettingsAndWrite([](QVariantMap &settings) { settings.remove(CredentialStore::key()); });
    qInfo() << "The stored password was moved from the settings file to the keychain";
}
