#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace fake {

// The external-tool credential services of a fake tenant, and its product
// launch page, on the tenant's server:
// - GET  /services/epl/validateUserProviderInfo.json?toolId=&token= →
//   {"externalToolValueServiceRes": {"code": 200, "infoAvailable": …}}:
//   true when the token's user has a user name and a password stored for
//   the tool (setValidation overrides code and flag);
// - GET  /services/epl/getUserProviderInfo.json?toolId=&token= →
//   {"externalToolValueServiceRes": {"code": 200, "thirdPartyUserInfoVO":
//   {"providerUserName", "providerUserPassword", "toolType", "toolName"}}};
//   a tool the tenant does not know answers code 404;
// - POST /services/epl/saveUserProviderInfo.json with {"data":
//   {"providerUserName", "providerUserPassword", "toolId", "token"}} →
//   code 200, and the values become the user's credentials for the tool;
// - GET  /product/launchProduct.htm?token=&productid= → a small page.
// Credentials are kept per user and tool id. A token the tenant did not
// issue (or has expired) gets code 403. Query values are decoded as a
// servlet container decodes them ("+" is a blank), so a value the client
// failed to encode arrives changed. Every call is recorded.
//
// The routes go when the tenant goes; install a new one beside a new tenant.
class TenantExternalTools
{
public:
    enum class Service { Validate, Get, Save, LaunchPage };

    struct Call
    {
        QMap<QString, QString> query; // decoded
        QString rawQuery;             // as sent
        QVariant json;                // the body parsed
        QString contentType;
        QString accept;
        std::optional<QString> user;  // whom the token names, none when refused
    };

    struct Credentials
    {
        QString userName;
        QString password;
    };

    TenantExternalTools(Tenant &tenant, TenantServer &server);

    static QString path(Service service);

    // A tool the services know: its type ("KRT", "KRTX" or anything) and name.
    void setTool(const QString &toolID, const QVariant &toolType, const QVariant &toolName = QStringLiteral("Tool"));
    void setCredentials(const QString &userName, const QString &toolID, const Credentials &credentials);
    std::optional<Credentials> credentials(const QString &userName, const QString &toolID) const;
    // The validation's code and flag for every user of the tool.
    void setValidation(const QString &toolID, int code, bool infoAvailable);

    void setFault(Service service, const Tenant::Fault &fault);
    void clearFaults();

    QList<Call> calls(Service service) const;
    int callCount() const; // of the three credential services
    void clearCalls();

    void reset(); // tools, credentials, validations, faults and calls

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace fake
