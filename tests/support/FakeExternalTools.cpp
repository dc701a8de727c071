/*
 * Answers the credential services and the launch page from a shared State, which the test fills
 * through the setters and the route handlers read. A JSON handler finds the token's user, records
 * the call, and lets a fault replace the normal answer before the token and the tool are checked.
 * One mutex guards the maps for setters and handlers alike. It is not recursive, so a handler must
 * have released it before it calls record(), which locks it again.
 */
#include "FakeExternalTools.h"

#include <QUrl>

#include <mutex>

namespace fake {

namespace {

const QString kAnswer = QStringLiteral("externalToolValueServiceRes");

// Wraps the members in the envelope the JSON services share. The code is inserted last, so it
// replaces a "code" already among the members.
Response answer(int code, QVariantMap members = {})
{
    members.insert(QStringLiteral("code"), code);
    return Response::json(QVariantMap{{kAnswer, members}});
}

} // namespace

// Held by the public object and by the route handlers together, so a request can still be answered
// after the TenantExternalTools object is gone.
struct TenantExternalTools::State
{
    // Not owned: the tenant must outlive every request that looks up a token.
    Tenant *tenant = nullptr;
    mutable std::mutex mutex;
    QMap<QString, QPair<QVariant, QVariant>> tools;            // tool id → type, name
    // The handlers use the name from userForToken() with its case unchanged, so an entry is found
    // only if that name is in lower case too.
    QMap<QPair<QString, QString>, Credentials> credentials;    // (lower-case user, tool id)
    QMap<QString, QPair<int, bool>> validations;               // tool id → code, flag
    QMap<Service, Tenant::Fault> faults;
    QMap<Service, QList<Call>> calls;

    // The call recorded, and the fault it meets (counted), if any.
    std::optional<Tenant::Fault> record(Service service, const Request &request, const std::optional<QString> &user)
    {
        // The values follow the order of Call's fields. The fully encoded query keeps its percent
        // escapes, so a test can compare what was sent with what was decoded.
        Call call{decodedQuery(request), request.query.toString(QUrl::FullyEncoded), request.json(),
                  request.header(QStringLiteral("content-type")), request.header(QStringLiteral("accept")), user};
        std::lock_guard lock(mutex);
        calls[service] << call;
        // take() works on the fault stored in the map, not on a copy, so its count carries over to
        // the next call.
        auto it = faults.find(service);
        return it == faults.end() ? std::nullopt : it->take();
    }

    std::optional<QString> queryUser(const Request &request) const
    {
        return tenant->userForToken(formValue(request, QStringLiteral("token")));
    }

    Response validate(const Request &request)
    {
        const auto user = queryUser(request);
        const QString toolID = formValue(request, QStringLiteral("toolId"));
        QVariantMap normal;
        {
            std::lock_guard lock(mutex);
            const Credentials stored = credentials.value({user.value_or(QString()), toolID});
            const auto fixed = validations.constFind(toolID);
            // A fixed validation decides both values. After setValidation("a", 500, true) a valid
            // token gets code 500 with infoAvailable true, whatever is stored. Without it, a
            // stored user name with an empty password gives 200 and false.
            const int code = fixed == validations.constEnd() ? 200 : fixed->first;
            const bool available = fixed == validations.constEnd() ? !stored.userName.isEmpty() && !stored.password.isEmpty() : fixed->second;
            normal = {{kAnswer, QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("infoAvailable"), available}}}};
        }
        // The fault comes before the token check, so a call with a bad token meets it as well.
        // When faultResponse() gives nothing, the ordinary checks below go on.
        if (const auto fault = record(Service::Validate, request, user)) {
            if (auto response = Tenant::faultResponse(*fault, kAnswer, normal))
                return *response;
        }
        if (!user)
            return answer(403, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid or expired token")}});
        return Response::json(normal);
    }

    // Looks up the tool and the credentials first, because a fault may need the normal answer. The
    // token is checked before the tool, so a bad token with an unknown tool gets 403 and not 404.
    Response get(const Request &request)
    {
        const auto user = queryUser(request);
        const QString toolID = formValue(request, QStringLiteral("toolId"));
        QVariantMap normal;
        bool known = false;
        {
            std::lock_guard lock(mutex);
            known = tools.contains(toolID);
            const Credentials stored = credentials.value({user.value_or(QString()), toolID});
            QVariantMap details{{QStringLiteral("toolType"), tools.value(toolID).first},
                                {QStringLiteral("toolName"), tools.value(toolID).second}};
            // Null and empty differ here: a null value leaves its member out, an empty one is sent
            // as "". A save without providerUserPassword stores a null password, so the next get
            // answers without that member.
            if (!stored.userName.isNull())
                details.insert(QStringLiteral("providerUserName"), stored.userName);
            if (!stored.password.isNull())
                details.insert(QStringLiteral("providerUserPassword"), stored.password);
            normal = {{kAnswer, QVariantMap{{QStringLiteral("code"), 200}, {QStringLiteral("thirdPartyUserInfoVO"), details}}}};
        }
        if (const auto fault = record(Service::Get, request, user)) {
            if (auto response = Tenant::faultResponse(*fault, kAnswer, normal))
                return *response;
        }
        if (!user)
            return answer(403, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid or expired token")}});
        if (!known)
            return answer(404, {{QStringLiteral("diagMessage"), QStringLiteral("No such tool")}});
        return Response::json(normal);
    }

    // Takes the token and the values from the "data" object of the body, not from the query. A
    // body that is not such an object yields empty values and so ends at the token check, unless a
    // fault answers first.
    Response save(const Request &request)
    {
        const QVariantMap data = request.json().toMap().value(QStringLiteral("data")).toMap();
        const auto user = tenant->userForToken(data.value(QStringLiteral("token")).toString());
        // A fault response returns before anything is stored, so the earlier credentials stay as
        // they were.
        if (const auto fault = record(Service::Save, request, user)) {
            if (auto response = Tenant::faultResponse(*fault, kAnswer, {{kAnswer, QVariantMap{{QStringLiteral("code"), 200}}}}))
                return *response;
        }
        if (!user)
            return answer(403, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid or expired token")}});
        const QString toolID = data.value(QStringLiteral("toolId")).toString();
        // Locked only now, since record() above locks for itself. The tool check and the insert
        // share one lock, so reset() cannot come between them.
        std::lock_guard lock(mutex);
        if (!tools.contains(toolID))
            return answer(404, {{QStringLiteral("diagMessage"), QStringLiteral("No such tool")}});
        // Both values are replaced together: a member absent from the data becomes a null string
        // and does not keep its former value.
        credentials.insert({*user, toolID}, Credentials{data.value(QStringLiteral("providerUserName")).toString(),
                                                        data.value(QStringLiteral("providerUserPassword")).toString()});
        return answer(200);
    }

    // Answers with HTML, so a refusal passes 403 to the response itself, while the JSON services
    // put theirs in the body's code.
    Response launchPage(const Request &request)
    {
        const auto user = queryUser(request);
        record(Service::LaunchPage, request, user);
        if (!user)
            return Response::text("<html><body>Please sign in</body></html>", 403, "text/html");
        return Response::text("<html><body>Launching</body></html>", 200, "text/html");
    }
};

// The tenant is set before the routes are installed, so no handler can meet a null pointer. Each
// handler captures the shared state and not this object.
TenantExternalTools::TenantExternalTools(Tenant &tenant, TenantServer &server)
    : d(std::make_shared<State>())
{
    d->tenant = &tenant;
    const std::shared_ptr<State> state = d;
    server.on(QStringLiteral("GET"), path(Service::Validate), [state](const Request &r) { return state->validate(r); });
    server.on(QStringLiteral("GET"), path(Service::Get), [state](const Request &r) { return state->get(r); });
    server.on(QStringLiteral("POST"), path(Service::Save), [state](const Request &r) { return state->save(r); });
    server.on(QStringLiteral("GET"), path(Service::LaunchPage), [state](const Request &r) { return state->launchPage(r); });
}

QString TenantExternalTools::path(Service service)
{
    switch (service) {
    case Service::Validate:
        return QStringLiteral("/services/epl/validateUserProviderInfo.json");
    case Service::Get:
        return QStringLiteral("/services/epl/getUserProviderInfo.json");
    case Service::Save:
        return QStringLiteral("/services/epl/saveUserProviderInfo.json");
    case Service::LaunchPage:
        return QStringLiteral("/product/launchProduct.htm");
    }
    // Reached only with a value outside the enum.
    return QString();
}

void TenantExternalTools::setTool(const QString &toolID, const QVariant &toolType, const QVariant &toolName)
{
    std::lock_guard lock(d->mutex);
    d->tools.insert(toolID, {toolType, toolName});
}

// Lower-cases the name, so "Ann" and "ann" share one entry per tool. The tool id keeps its case.
void TenantExternalTools::setCredentials(const QString &userName, const QString &toolID, const Credentials &credentials)
{
    std::lock_guard lock(d->mutex);
    d->credentials.insert({userName.toLower(), toolID}, credentials);
}

// No value means nothing was stored, which a test can tell from stored but empty strings.
std::optional<TenantExternalTools::Credentials> TenantExternalTools::credentials(const QString &userName, const QString &toolID) const
{
    std::lock_guard lock(d->mutex);
    const auto it = d->credentials.constFind({userName.toLower(), toolID});
    if (it == d->credentials.constEnd())
        return std::nullopt;
    return *it;
}

void TenantExternalTools::setValidation(const QString &toolID, int code, bool infoAvailable)
{
    std::lock_guard lock(d->mutex);
    d->validations.insert(toolID, {code, infoAvailable});
}

// A service holds one fault at a time; a later one replaces it together with its count.
void TenantExternalTools::setFault(Service service, const Tenant::Fault &fault)
{
    std::lock_guard lock(d->mutex);
    d->faults.insert(service, fault);
}

void TenantExternalTools::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

// Returns a copy taken under the lock, so calls that arrive later do not change it.
QList<TenantExternalTools::Call> TenantExternalTools::calls(Service service) const
{
    std::lock_guard lock(d->mutex);
    return d->calls.value(service);
}

int TenantExternalTools::callCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->calls.value(Service::Validate).size() + d->calls.value(Service::Get).size()
               + d->calls.value(Service::Save).size());
}

void TenantExternalTools::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
}

// The routes and the tenant stay, so the services go on answering, now with no tool known.
void TenantExternalTools::reset()
{
    std::lock_guard lock(d->mutex);
    d->tools.clear();
    d->credentials.clear();
    d->validations.clear();
    d->faults.clear();
    d->calls.clear();
}

} // namespace fake
