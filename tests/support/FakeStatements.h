#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <mutex>

namespace fake {

// The tenant's learning-statement receiver, served on a fake::TenantServer:
// POST "/services/tincanreceiver/insertstatement.json" with one statement's
// JSON text. Statements are stored by their "id": the first arrival of an
// id answers code 200 naming the id, a known id 1305. Every arrival is
// counted per id with what it was answered.
//
// Make it after a fake::Tenant on the same server (a new tenant removes
// every route) and keep it alive while the server serves.
class StatementReceiver
{
public:
    static constexpr const char *Path = "/services/tincanreceiver/insertstatement.json";

    explicit StatementReceiver(TenantServer &server);
    ~StatementReceiver();

    StatementReceiver(const StatementReceiver &) = delete;
    StatementReceiver &operator=(const StatementReceiver &) = delete;

    // Answers in place of the normal one, tried in the order added; a
    // fault's `target` limits it to one statement id, its `count` to that
    // many answers. Tenant::Fault kinds:
    // - ServerCode: code `value`; the statement is refused (not stored);
    // - HttpStatus: HTTP `value` with a body of code `value`; not stored;
    // - EmptyBody, NotJson: an unusable answer; stored;
    // - Silent: the normal answer after `value` ms; stored;
    // - Dropped: the connection closes before the answer; stored;
    // - StallAfter: the answer's headers, then silence until the server
    //   releases its stalled answers; stored;
    // - Custom: `answer` (noObject(), naming()); stored.
    void addFault(const Tenant::Fault &fault);
    void clearFaults();

    // HTTP 200 with a JSON body that has no "object".
    static Response noObject();
    // Code 200 naming `id` (an invalid QVariant: no "id" member).
    static Response naming(const QVariant &id);

    int arrivals(const QString &id) const;
    QMap<QString, int> arrivalCounts() const;
    QStringList arrivalOrder() const;
    // Per arrival of the id: "200" or "1305" for a normal answer, else "fault".
    QStringList answers(const QString &id) const;
    QStringList storedIds() const;
    QByteArray storedStatement(const QString &id) const;
    // Keeps a statement as an arrival would (its id then answers 1305),
    // without counting an arrival.
    void store(const QString &id, const QByteArray &statement);
    void clear();

    // Benchmarks: the server's own request log is emptied at every
    // arrival, so it does not grow with thousands of statements.
    void setForgetServerRequests(bool forget);

private:
    Response answer(const Request &request);

    TenantServer *m_server;
    mutable std::mutex m_mutex;
    QList<Tenant::Fault> m_faults;
    QMap<QString, QByteArray> m_stored;
    QMap<QString, QStringList> m_answers;
    QStringList m_order;
    std::atomic<bool> m_forgetRequests{false};
};

} // namespace fake
