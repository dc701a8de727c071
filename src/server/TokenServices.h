#pragma once

#include "server/URLSession.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>

// The session token: the token request with encrypted credentials, its
// validation and renewal, and the services that follow a new token. Class
// operations only; the state lives in the store (the settings' token, user
// name and screen type, strToken) and the stored password in the keychain
// (CredentialStore). Everything runs synchronously on the caller's thread,
// and every completion is called exactly once, on that thread, before the
// operation returns.
class TokenServices
{
public:
    // userLoginActionType.
    enum Action : quint64 {
        SignIn = 1,      // user name and password
        RenewToken = 2,  // the stored user name and password
        SyncReLogin = 3, // validate the stored token first, sign in only when it is not valid
        SingleSignOn = 4 // the provider's code or token stands as user name and password
    };

    using TokenCompletion = std::function<void(bool isSuccess, bool isValidUser, qint64 responseCode)>;
    using ValidationCompletion = std::function<void(bool isValidationSuccess, quint64 errorCode)>;

    // ---- token request ----
    // Offline: the network-error alert and (false, false, 0), nothing sent.
    static void getTokenForUsername(const QString &userName, const QString &password, quint64 action,
                                    const TokenCompletion &completion);
    static void manageTokenServiceRequestForUsername(const QString &userName, const QString &password, quint64 action,
                                                     const TokenCompletion &completion);
    // The JSON body, credentials encrypted under a new initialisation text;
    // empty when it cannot be made.
    static QByteArray prepareServiceParamToGetToken(const QString &userName, const QString &password, quint64 action);
    // True for a success answer (HTTP 200, object.code 200); otherwise calls
    // the completion with the failure and answers false.
    static bool isResponseValid(const ServiceResponseInfo &info, const TokenCompletion &completion);
    // Actions 1 and 4: `password` is kept as the stored password once the
    // server has accepted it.
    static void manageServerResponseForLogin(const ServiceResponseInfo &info, const QString &password,
                                             const TokenCompletion &completion);
    static void manageServerResponseForRenewToken(const ServiceResponseInfo &info, const TokenCompletion &completion);
    static void manageServerResponseForSync(const ServiceResponseInfo &info, const TokenCompletion &completion);
    // Stores a valid token in the settings (and their file) and in strToken;
    // anything else changes nothing.
    static void saveTokenToSandbox(const QString &token);

    // ---- validation and renewal ----
    // (true, 200) for a valid or renewed token; (false, 111) offline; (false,
    // 115) when there is nothing to validate or renew with; otherwise
    // (false, code).
    static void validateTokenWithBlock(const ValidationCompletion &completion);
    static void requestToServerToValidateToken(const URLRequest &request, const ValidationCompletion &completion);
    static void serviceRequestForRenewTokenWithBlock(const ValidationCompletion &completion);
    static void tokenValidated(bool isSuccess, quint64 errorCode, const ValidationCompletion &completion);

    // ---- after a new token ----
    // Filters, external links, the reader configuration (not waited for),
    // the user name; then (true, true, code) for a learner or teacher screen
    // type, else (false, true, 117). After a sign-in (login type 1) the
    // sign-in learning statement is recorded on the main queue.
    static void operationsPostTokenGenerationForLoginType(quint64 loginType, qint64 responseCode,
                                                          const TokenCompletion &completion);

    // ---- what other subsystems supply ----
    struct SingleSignOnData
    {
        QVariantMap data;  // the provider's cached values; empty: none
        int loginType = 0; // 1 Clever, 2 and 3 the society login, 4 Clever instant login, 5 Harwick
    };
    // The cached single-sign-on data the token request sends along.
    static void setSingleSignOnDataProvider(std::function<SingleSignOnData()> provider);
    // Records the sign-in learning statement ("login"); called on the main queue.
    static void setLearningStatementRecorder(std::function<void(const QString &action)> recorder);

    // Gives the application delegate the validation it runs whenever the
    // application becomes active (called once by the start-up wiring).
    static void installApplicationHooks();
    // Moves a password that an older version kept in the settings file
    // ("credentials") into the keychain. Start-up calls it once the settings
    // are loaded; the validation and renewal call it before they read the
    // stored password.
    static void moveStoredPasswordToKeychain();
};
