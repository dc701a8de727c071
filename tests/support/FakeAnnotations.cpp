/*
 * Keeps annotation items in memory, written by the sync route and read by the get route. Both
 * handlers first call record, which logs the request and takes the service's fault, then use the
 * store, and last answer with the fault's response or with the list that shaped builds. One mutex
 * guards the maps and is released between these steps. The test-side methods set up and read the
 * same State under that mutex.
 */
#include "FakeAnnotations.h"

#include <QJsonDocument>
#include <QSet>

#include <mutex>
#include <optional>

namespace fake {

namespace {

// Gives the text an item is stored under and rejected ids are compared with. 42.0 and "42" both
// become "42"; 42.5 is no whole number and stays "42.5".
QString textOf(const QVariant &value)
{
    // Whole numbers as the client writes them ("42", not "42.0").
    if (value.typeId() == QMetaType::Double && value.toDouble() == double(value.toLongLong()))
        return QString::number(value.toLongLong());
    return value.toString();
}

} // namespace

struct TenantAnnotations::State
{
    TenantServer *server = nullptr;
    mutable std::mutex mutex;
    QMap<QString, QMap<QString, QVariant>> items; // "<user>\n<book>" → transaction id → item
    QSet<QString> rejected;
    QMap<Service, Tenant::Fault> faults;
    QMap<Service, Shape> shapes;
    QMap<Service, QList<Call>> calls;
    bool forgetRequests = false;

    // "Reader" and "b1" give "reader\nb1". allItems splits at the first line break, so a user name
    // must not contain one, while a book id may.
    static QString key(const QString &userName, const QString &contentId) { return userName.toLower() + u'\n' + contentId; }

    // The call recorded, and the fault it meets (counted), if any.
    std::optional<Tenant::Fault> record(Service service, const Request &request)
    {
        std::lock_guard lock(mutex);
        // Only the server's log is dropped; the call is still added to the list below.
        if (forgetRequests)
            server->clearRequests();
        calls[service] << Call{decodedQuery(request), request.body, request.header(QStringLiteral("content-type"))};
        auto it = faults.find(service);
        return it == faults.end() ? std::nullopt : it->take();
    }

    // Takes the mutex itself, and std::mutex is not recursive, so callers must have released it.
    // TopLevelArray drops the wrapper and the members, including the code.
    Response shaped(Service service, const QString &wrapper, QVariantMap members, const QVariantList &list) const
    {
        Shape shape = Shape::List;
        {
            std::lock_guard lock(mutex);
            shape = shapes.value(service, Shape::List);
        }
        if (shape == Shape::TopLevelArray)
            return Response::json(list);
        // An empty list has no first entry, so SingleObject then answers with the empty list.
        if (shape == Shape::SingleObject && !list.isEmpty())
            members.insert(QStringLiteral("object"), list.first());
        else
            members.insert(QStringLiteral("object"), list);
        // Sync passes no wrapper and gets {"object": [...]}; get has its members placed inside
        // "annotations".
        return Response::json(wrapper.isEmpty() ? members : QVariantMap{{wrapper, members}});
    }

    Response sync(const Request &request)
    {
        // Comes before the loop, because the fault's kind decides whether items are kept. Other
        // kinds than the two below still store the items, even though the client may receive a
        // faulty answer.
        const auto fault = record(Service::Sync, request);
        const QString userName = formValue(request, QStringLiteral("userName"));
        const QString contentId = formValue(request, QStringLiteral("content_id"));
        // A refusal of the whole request keeps nothing.
        const bool refusedAll = fault && (fault->kind == Tenant::Fault::ServerCode || fault->kind == Tenant::Fault::HttpStatus);
        QVariantList acknowledgements;
        {
            std::lock_guard lock(mutex);
            // A body that is not a JSON array yields an empty list: nothing is stored and nothing
            // acknowledged.
            for (const QVariant &entry : QJsonDocument::fromJson(request.body).toVariant().toList()) {
                const QVariantMap item = entry.toMap();
                const QString id = textOf(item.value(QStringLiteral("transactionId")));
                const bool refused = rejected.contains(id);
                // An item sent again with the same id replaces the stored one, so repeating a sync
                // makes no duplicates.
                if (!refused && !refusedAll)
                    items[key(userName, contentId)].insert(id, item);
                // The id goes back as the value received, not as the key text, so a number stays a
                // number.
                acknowledgements << QVariantMap{{QStringLiteral("code"), refused ? 500 : 200},
                                                {QStringLiteral("transactionId"), item.value(QStringLiteral("transactionId"))},
                                                {QStringLiteral("content_id"), contentId},
                                                {QStringLiteral("dirty"), 0}};
            }
        }
        if (fault) {
            // Always the plain list form, whatever Shape is set. Shapes apply only when there is
            // no fault or faultResponse gives nothing.
            const QVariantMap normal{{QStringLiteral("object"), acknowledgements}};
            if (auto response = Tenant::faultResponse(*fault, QStringLiteral("object"), normal))
                return *response;
        }
        return shaped(Service::Sync, QString(), {}, acknowledgements);
    }

    Response get(const Request &request)
    {
        const auto fault = record(Service::Get, request);
        QVariantList stored;
        {
            std::lock_guard lock(mutex);
            // value() returns an empty list for an unknown book and adds no entry to the store.
            stored = items.value(key(formValue(request, QStringLiteral("userName")), formValue(request, QStringLiteral("content_id")))).values();
        }
        if (fault) {
            const QVariantMap normal{{QStringLiteral("annotations"), QVariantMap{{QStringLiteral("code"), 200}, {QStringLiteral("object"), stored}}}};
            if (auto response = Tenant::faultResponse(*fault, QStringLiteral("annotations"), normal))
                return *response;
        }
        return shaped(Service::Get, QStringLiteral("annotations"), {{QStringLiteral("code"), 200}}, stored);
    }
};

TenantAnnotations::TenantAnnotations(TenantServer &server)
    : d(std::make_shared<State>())
{
    d->server = &server;
    // The handlers share ownership, so the State lives as long as the routes do. It points back to
    // the server with a plain pointer, which avoids an ownership cycle.
    std::shared_ptr<State> state = d;
    server.on(QStringLiteral("POST"), path(Service::Sync), [state](const Request &request) { return state->sync(request); });
    server.on(QStringLiteral("GET"), path(Service::Get), [state](const Request &request) { return state->get(request); });
}

QString TenantAnnotations::path(Service service)
{
    return service == Service::Sync ? QStringLiteral("/services/nuvel/annotation/syncannotation")
                                    : QStringLiteral("/services/nuvel/annotation/getannotation");
}

void TenantAnnotations::setFault(Service service, const Tenant::Fault &fault)
{
    std::lock_guard lock(d->mutex);
    d->faults.insert(service, fault);
}

void TenantAnnotations::setShape(Service service, Shape shape)
{
    std::lock_guard lock(d->mutex);
    d->shapes.insert(service, shape);
}

void TenantAnnotations::setRejectedIds(const QStringList &transactionIds)
{
    std::lock_guard lock(d->mutex);
    // Replaces the earlier set; ids from a previous call are accepted again.
    d->rejected = QSet<QString>(transactionIds.cbegin(), transactionIds.cend());
}

void TenantAnnotations::clearFaults()
{
    // Also resets shapes and rejected ids; stored items and recorded calls stay.
    std::lock_guard lock(d->mutex);
    d->faults.clear();
    d->shapes.clear();
    d->rejected.clear();
}

QVariantList TenantAnnotations::items(const QString &userName, const QString &contentId) const
{
    std::lock_guard lock(d->mutex);
    // Sorted as text, so id "10" comes before "9".
    return d->items.value(State::key(userName, contentId)).values();
}

void TenantAnnotations::setItems(const QString &userName, const QString &contentId, const QVariantList &items)
{
    std::lock_guard lock(d->mutex);
    QMap<QString, QVariant> &book = d->items[State::key(userName, contentId)];
    // The given items replace the whole book. Where two share an id, the last one stays.
    book.clear();
    for (const QVariant &item : items)
        book.insert(textOf(item.toMap().value(QStringLiteral("transactionId"))), item);
}

QMap<QPair<QString, QString>, QVariantList> TenantAnnotations::allItems() const
{
    std::lock_guard lock(d->mutex);
    QMap<QPair<QString, QString>, QVariantList> all;
    for (auto it = d->items.cbegin(); it != d->items.cend(); ++it) {
        // setItems with an empty list leaves a book without items in the map; it is skipped here.
        if (!it->isEmpty())
            all.insert({it.key().section(u'\n', 0, 0), it.key().section(u'\n', 1)}, it->values());
    }
    return all;
}

QList<TenantAnnotations::Call> TenantAnnotations::calls(Service service) const
{
    std::lock_guard lock(d->mutex);
    return d->calls.value(service);
}

void TenantAnnotations::setForgetServerRequests(bool forget)
{
    std::lock_guard lock(d->mutex);
    d->forgetRequests = forget;
}

void TenantAnnotations::clear()
{
    // Empties everything recorded or set up except forgetRequests, which keeps its setting.
    std::lock_guard lock(d->mutex);
    d->items.clear();
    d->rejected.clear();
    d->faults.clear();
    d->shapes.clear();
    d->calls.clear();
}

} // namespace fake
