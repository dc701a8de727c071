/*
 * Plays the learning-statement receiver: a POST reaches answer(), which notes the arrival, picks
 * at most one fault, stores the statement unless it is refused, and then builds the response. The
 * fault list, the stored statements and the arrival records share one mutex with the test's own
 * calls. The route points at the object, so the destructor covers it with a 404 answer.
 */
#include "FakeStatements.h"

#include <QJsonDocument>

#include <optional>

namespace fake {

namespace {

Response withCode(int code, const QVariant &id = QVariant())
{
    // An invalid `id` leaves the member out, while a valid one of any type is passed on as it is.
    QVariantMap object{{QStringLiteral("code"), code}};
    if (id.isValid())
        object.insert(QStringLiteral("id"), id);
    return Response::json(QVariantMap{{QStringLiteral("object"), object}});
}

} // namespace

StatementReceiver::StatementReceiver(TenantServer &server)
    : m_server(&server)
{
    m_server->on(QStringLiteral("POST"), QString::fromLatin1(Path), [this](const Request &request) { return answer(request); });
}

StatementReceiver::~StatementReceiver()
{
    // Later routes win: requests after this point never reach the object.
    m_server->on(QStringLiteral("POST"), QString::fromLatin1(Path), Response::json(QVariantMap{}, 404));
}

void StatementReceiver::addFault(const Tenant::Fault &fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.append(fault);
}

void StatementReceiver::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

Response StatementReceiver::noObject()
{
    return Response::json(QVariantMap{{QStringLiteral("status"), QStringLiteral("ok")}});
}

Response StatementReceiver::naming(const QVariant &id)
{
    return withCode(200, id);
}

Response StatementReceiver::answer(const Request &request)
{
    if (m_forgetRequests)
        m_server->clearRequests();
    // A body that is not a JSON object becomes an empty map and so has no id: it is answered 400,
    // counts as no arrival and uses up no fault.
    const QVariantMap statement = QJsonDocument::fromJson(request.body).toVariant().toMap();
    const QString id = statement.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return withCode(400);

    std::lock_guard lock(m_mutex);
    m_order << id;
    std::optional<Tenant::Fault> fault;
    for (Tenant::Fault &f : m_faults) {
        // A count of 0 is spent and a negative one never runs out. Spent faults stay in the list
        // and are skipped, so the next one added gets its turn.
        if (f.count == 0 || (!f.target.isEmpty() && f.target != id))
            continue;
        if (f.count > 0)
            --f.count;
        fault = f;
        break;
    }
    const auto kind = fault ? fault->kind : Tenant::Fault::None;
    // Other faults spoil the answer but keep the statement, so a repeated send meets a known id.
    const bool refused = kind == Tenant::Fault::ServerCode || kind == Tenant::Fault::HttpStatus;
    // Looked up before the insert, or a first arrival would be answered 1305. The first body is
    // kept; repeats do not replace it.
    const bool known = m_stored.contains(id);
    if (!refused && !known)
        m_stored.insert(id, request.body);
    const int code = known ? 1305 : 200;
    const bool normal = kind == Tenant::Fault::None || kind == Tenant::Fault::Silent;
    // A first arrival that is dropped and then sent again leaves "fault", "1305". A late answer
    // counts as normal, since its content is.
    m_answers[id] << (normal ? QString::number(code) : QStringLiteral("fault"));

    switch (kind) {
    case Tenant::Fault::ServerCode:
        return withCode(fault->value);
    case Tenant::Fault::HttpStatus: {
        Response response = withCode(fault->value);
        response.status = fault->value;
        return response;
    }
    case Tenant::Fault::EmptyBody:
        return Response::empty(200);
    case Tenant::Fault::NotJson:
        return Response::text("<html><body>Service unavailable</body></html>", 200, "text/html");
    case Tenant::Fault::Silent:
        return Response::slow(withCode(code, id), fault->value);
    case Tenant::Fault::Dropped:
        return Response::dropped();
    case Tenant::Fault::StallAfter: {
        Response response = withCode(code, id);
        response.stallAfterBytes = fault->value;
        return response;
    }
    case Tenant::Fault::Custom:
        return fault->answer;
    default:
        return withCode(code, id);
    }
}

int StatementReceiver::arrivals(const QString &id) const
{
    std::lock_guard lock(m_mutex);
    return int(m_order.count(id));
}

QMap<QString, int> StatementReceiver::arrivalCounts() const
{
    std::lock_guard lock(m_mutex);
    QMap<QString, int> counts;
    for (const QString &id : m_order)
        ++counts[id];
    return counts;
}

QStringList StatementReceiver::arrivalOrder() const
{
    std::lock_guard lock(m_mutex);
    return m_order;
}

QStringList StatementReceiver::answers(const QString &id) const
{
    std::lock_guard lock(m_mutex);
    return m_answers.value(id);
}

QStringList StatementReceiver::storedIds() const
{
    std::lock_guard lock(m_mutex);
    return m_stored.keys();
}

QByteArray StatementReceiver::storedStatement(const QString &id) const
{
    std::lock_guard lock(m_mutex);
    return m_stored.value(id);
}

void StatementReceiver::store(const QString &id, const QByteArray &statement)
{
    std::lock_guard lock(m_mutex);
    // Replaces what is stored under the id, where a repeated arrival would leave it.
    m_stored.insert(id, statement);
}

void StatementReceiver::clear()
{
    std::lock_guard lock(m_mutex);
    // The switch for forgetting the server's requests is left as it was.
    m_faults.clear();
    m_stored.clear();
    m_answers.clear();
    m_order.clear();
}

void StatementReceiver::setForgetServerRequests(bool forget)
{
    m_forgetRequests = forget;
}

} // namespace fake
