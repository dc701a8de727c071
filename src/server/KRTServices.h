#pragma once

#include "server/URLSession.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The tenant's store of a user's credentials for an external tool (tool
// types "KRT" and "KRTX"), under "/services/epl/": validate, get and save.
// Class operations only; nothing is kept. Every request blocks its thread
// for up to 30 seconds, so callers run them off the main thread; alerts are
// queued to the main queue.
//
// A credentials record (KRTUserInfo) always holds the four texts
// "username", "password", "toolType" and "toolName"; a value the server
// left out reads "(null)". "None" is an empty map.
class KRTServices
{
public:
    // True when the server confirms the save with code 200; otherwise the
    // save alert ("COD <code>: …") and false.
    static bool saveKRTUsername(const QString &userName, const QString &password, const QString &toolID);
    // {"data": {"providerUserName", "providerUserPassword", "toolId",
    // "token"}} as compact JSON; an absent value leaves its member out.
    static QByteArray preparePOSTDataForSaveKRTUsername(const QString &userName, const QString &password,
                                                        const QString &toolID);
    // The stored credentials, or none. An empty answer gives none without
    // any alert; any other failure shows the service-error alert when asked.
    static QVariantMap getKRTUserInfo(const QString &toolID, bool showError);
    // The record from a parsed answer ("externalToolValueServiceRes" →
    // "thirdPartyUserInfoVO").
    static QVariantMap extractRelevantDetailsFromKRTSettings(const QVariantMap &answer);
    // The answer's "externalToolValueServiceRes" for codes 200 and 702 (702
    // also shows the service-error alert), none otherwise.
    static QVariantMap validateKRTUserInfo(const QString &toolID);
    // The answer's code: the server's "externalToolValueServiceRes"."code"
    // of an HTTP 200 JSON object, the HTTP status, or a local code (103,
    // 104, 105, 107). Not 200 and `showError`: the service-error alert.
    static ServiceResponseCode isResponseValid(const ServiceResponseInfo &info, bool showError);
};
