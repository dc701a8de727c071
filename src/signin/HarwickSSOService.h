#pragma once

#include "server/URLSession.h"

#include <QString>
#include <QVariantMap>

#include <functional>

// The Harwick user check: does the user sign in through Harwick? A GET of
// "/api/harwicksso/security/usercheck.json?username=<name>&isDevice=true" on
// the configuration endpoint (its own scheme, https unless its setting says
// http), the name encoded as a query value.
//
// The block gets the reply object when "Code" is 1 (then with the login page
// "redirectUrl" and the redirect prefix "redirectUri", both http(s)
// addresses with a host) or 2; for anything else the one entry "Code" with
// the code as decimal text: the reply's other "Code", 103 (no object, an
// empty one, no "Code", or "Code" 1 with addresses that cannot be used), 104
// (no body, or a transport error with a 200), 105 (no answer), 107 (not
// JSON) or the HTTP status.
class HarwickSSOService
{
public:
    using Block = std::function<void(const QVariantMap &reply)>;

    static QString servicePath() { return QStringLiteral("/api/harwicksso/security/usercheck.json"); }

    // Sends the check and waits for the answer (up to the service time-out,
    // 30 seconds); the block is called once, before this returns. Blocks the
    // calling thread.
    static void isUserExistsInSystem(const QString &userName, const Block &block);
    static void manageResponseData(const ServiceResponseInfo &info, const Block &block);
};
