#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

namespace fake {

// The reading-analytics services of a fake tenant, on the tenant's server:
// - GET /services/analytic/v1.0/book-completion/user/<name>.json
// - GET /services/analytic/v1.0/annotation/user/<name>.json
// each with the query "productId" and "consumerKey". The answer is
// {"status": {"code": 200}, "data": <the product's data>} ("data" [] for a
// product without any); a consumer key other than the tenant's gets
// {"status": {"code": 401}}. A fault replaces the answer (a server code lies
// in "status"); a product's delay holds its answers back.
//
// Every call is recorded with the name decoded from its own path segment
// (so an escaped "/" stays inside the name) and the query decoded as a
// servlet container decodes it. The routes go when the tenant goes.
class TenantAnalytics
{
public:
    enum class Service { BookCompletion, Annotation };

    struct Call
    {
        QString userName; // the path segment, decoded
        QString target;   // as sent
        QMap<QString, QString> query;
    };

    TenantAnalytics(Tenant &tenant, TenantServer &server);

    // The path before "/<name>.json".
    static QString path(Service service);

    void setData(Service service, const QString &productId, const QVariant &data);
    void setFault(Service service, const Tenant::Fault &fault);
    void clearFaults();
    void setDelay(const QString &productId, int delayMs);

    QList<Call> calls(Service service) const;
    void clearCalls();

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace fake
