/*
 * Answers the two analytics routes from one shared State. A request is recorded first; under the
 * same lock its fault, data and delay are read, and the response is put together after the lock is
 * released. The setters take that lock too, so a test can change the answers while the server is
 * running. The route handlers hold the State only weakly and answer 404 once it is gone.
 */
#include "FakeAnalytics.h"

#include <QRegularExpression>
#include <QUrl>

#include <mutex>

namespace fake {

namespace {

const QString kStatus = QStringLiteral("status");

} // namespace

struct TenantAnalytics::State
{
    // Borrowed, not owned: answer() reads the consumer key through it, so the tenant must outlive
    // the State.
    Tenant *tenant = nullptr;
    mutable std::mutex mutex;
    QMap<Service, QMap<QString, QVariant>> data;
    QMap<Service, Tenant::Fault> faults;
    QMap<QString, int> delays;
    QMap<Service, QList<Call>> calls;

    Response answer(Service service, const Request &request)
    {
        // Matched on the target as sent and decoded afterwards: "/user/a%2Fb.json" captures
        // "a%2Fb" and gives "a/b". With a raw slash in the name nothing matches, and userName is
        // empty.
        static const QRegularExpression segment(QStringLiteral("/user/([^/?]*)\\.json(\\?|$)"));
        Call call;
        call.target = request.target;
        call.userName = QUrl::fromPercentEncoding(segment.match(request.target).captured(1).toUtf8());
        call.query = decodedQuery(request);
        const QString productId = call.query.value(QStringLiteral("productId"));
        const QString key = call.query.value(QStringLiteral("consumerKey"));

        std::optional<Tenant::Fault> fault;
        QVariantMap normal;
        int delayMs = 0;
        {
            std::lock_guard lock(mutex);
            calls[service] << call;
            auto it = faults.find(service);
            if (it != faults.end())
                fault = it->take();
            normal = {{kStatus, QVariantMap{{QStringLiteral("code"), 200}}},
                      {QStringLiteral("data"), data.value(service).value(productId, QVariantList())}};
            delayMs = delays.value(productId);
        }
        Response response = Response::json(normal);
        // A fault goes before the key check. When faultResponse gives nothing, the normal answer
        // stands, even for a wrong consumer key.
        if (fault) {
            if (auto faulted = Tenant::faultResponse(*fault, kStatus, normal))
                response = *faulted;
        } else if (key != tenant->configurationObject().value(QStringLiteral("consumerKey")).toString()) {
            response = Response::json(QVariantMap{{kStatus, QVariantMap{{QStringLiteral("code"), 401}}}});
        }
        // Wraps whichever answer was chosen, so faults and the 401 are delayed as well.
        if (delayMs > 0)
            response = Response::slow(response, delayMs);
        return response;
    }
};

TenantAnalytics::TenantAnalytics(Tenant &tenant, TenantServer &server)
    : d(std::make_shared<State>())
{
    d->tenant = &tenant;
    const std::weak_ptr<State> weak = d;
    for (Service service : {Service::BookCompletion, Service::Annotation}) {
        // Escaping makes the dot in "v1.0" match only a dot.
        const QString pattern = u'^' + QRegularExpression::escape(path(service)) + QStringLiteral("/.*\\.json$");
        server.on(QStringLiteral("GET"), pattern, [weak, service](const Request &request) {
            if (auto state = weak.lock())
                return state->answer(service, request);
            return Response::empty(404);
        });
    }
}

QString TenantAnalytics::path(Service service)
{
    return service == Service::BookCompletion ? QStringLiteral("/services/analytic/v1.0/book-completion/user")
                                              : QStringLiteral("/services/analytic/v1.0/annotation/user");
}

void TenantAnalytics::setData(Service service, const QString &productId, const QVariant &data)
{
    std::lock_guard lock(d->mutex);
    d->data[service].insert(productId, data);
}

void TenantAnalytics::setFault(Service service, const Tenant::Fault &fault)
{
    std::lock_guard lock(d->mutex);
    // Replaces the service's earlier fault; the other service keeps its own.
    d->faults.insert(service, fault);
}

void TenantAnalytics::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

void TenantAnalytics::setDelay(const QString &productId, int delayMs)
{
    std::lock_guard lock(d->mutex);
    d->delays.insert(productId, delayMs);
}

QList<TenantAnalytics::Call> TenantAnalytics::calls(Service service) const
{
    std::lock_guard lock(d->mutex);
    return d->calls.value(service);
}

void TenantAnalytics::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
}

} // namespace fake
