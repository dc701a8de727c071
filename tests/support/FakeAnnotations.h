#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace fake {

// The annotation services of a fake tenant, on the tenant's server:
// - POST /services/nuvel/annotation/syncannotation?content_id=&userName=
//   &tenant= with a JSON array of items: each item is stored under the
//   user (lower case) and book by its "transactionId" and acknowledged with
//   {"code": 200, "transactionId", "content_id", "dirty": 0} in the
//   answer's "object" list; rejected ids get code 500 and are not stored;
// - GET /services/nuvel/annotation/getannotation?content_id=&userName=
//   &tenant= → {"annotations": {"code": 200, "object": [stored items]}}.
// Every call is recorded with its query decoded as a servlet container
// decodes it ("+" is a blank) and its raw body.
//
// The routes go when the tenant goes (it removes every route of its server);
// install a new one beside a new tenant.
class TenantAnnotations
{
public:
    enum class Service { Sync, Get };

    // How a normal answer is shaped.
    enum class Shape {
        List,          // "object" holds a list
        SingleObject,  // "object" holds the first entry alone
        TopLevelArray, // the answer is the list itself
    };

    struct Call
    {
        QMap<QString, QString> query; // decoded
        QByteArray body;
        QString contentType;
    };

    explicit TenantAnnotations(TenantServer &server);

    static QString path(Service service);

    // Tenant::Fault kinds answer as for the other services ("object" holds
    // the sync answer's code, "annotations" the get answer's); a sync refused
    // with ServerCode or HttpStatus stores nothing.
    void setFault(Service service, const Tenant::Fault &fault);
    void setShape(Service service, Shape shape);
    // Items with these transaction ids are acknowledged with code 500.
    void setRejectedIds(const QStringList &transactionIds);
    void clearFaults();

    // The items stored for a user's book, in transaction-id order.
    QVariantList items(const QString &userName, const QString &contentId) const;
    void setItems(const QString &userName, const QString &contentId, const QVariantList &items);
    // Every stored book's items: (user in lower case, book) → its items.
    QMap<QPair<QString, QString>, QVariantList> allItems() const;

    QList<Call> calls(Service service) const;
    // Benchmarks: forget the server's own request log at every call.
    void setForgetServerRequests(bool forget);
    void clear();

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace fake
