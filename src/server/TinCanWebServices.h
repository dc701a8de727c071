#pragma once

#include "productdb/DatabaseReaderConnect.h"
#include "server/URLSession.h"
#include "util/DispatchQueue.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

// Delivers the learning statements that wait in the reader database to the
// tenant server, one POST of the statement's JSON text each, and deletes
// every statement the server acknowledges.
//
// Each statement should reach the server once: one upload pass runs at a
// time, an acknowledgement deletes the row that was sent (by its row id,
// whatever id the answer names), and a statement sent again after the
// program stopped before its delete is answered "1305" (known), which
// deletes it too. Every statement of the current tenant goes out (and rows
// whose tenant is unknown), whoever made it and whoever is signed in: the
// request carries no user's token, the statement names its actor. Another
// tenant's statements wait for their tenant's server. Failures only reach
// the log; the row stays for a later pass.
class TinCanWebServices
{
public:
    // Statements are read and sent in pages of this many rows.
    static constexpr int PageSize = 200;

    // Created on first use; from then on it follows the server
    // configuration (WebServices::addConfigurationDependant).
    static TinCanWebServices *sharedInstance();

    // The upload address, "" until a configuration has been applied.
    QString strTinCanSyncService() const;
    void setStrTinCanSyncService(const QString &value);
    // strServerURL of WebServices + "/services/tincanreceiver/insertstatement.json".
    void getServerConfig();

    // Whose statements are made now: the signed-in user's login (lower
    // case) and the tenant; both empty while nobody is signed in.
    static LearningStatementOwner currentOwner();

    // The tenant whose statements go out now (lower case); empty while no
    // tenant is configured.
    static QString currentTenant();

    // Starts one upload pass of the current tenant's statements on the
    // upload queue and returns at once. Does nothing while no tenant is
    // configured or while a pass runs; true when a pass was started.
    bool syncStoredStatements();
    bool isUploading() const { return m_uploading; }

    // One pass, blocking its thread: the tenant's statements page by page,
    // until none is left or the network went away or the tenant changed.
    // Runs on the upload queue; the table is read and written on the
    // reader-database queue.
    void uploadStatementsOf(const QString &tenantID);

    // Posts each statement of a page in turn, then queues the delete of the
    // acknowledged rows on the reader-database queue. A refused or failed
    // statement does not stop the later ones; false when the page was left
    // unfinished because the network is down, the tenant is no longer the
    // current one, or there is no upload address.
    bool callToTinCanSyncService(const QList<StoredLearningStatement> &statements, const QString &tenantID);

    // The answer to one upload: true when it acknowledges the statement
    // sent (code "200" or "1305", as a number or a text).
    static bool manageServerResponseForAssignment(const ServiceResponseInfo &result);

    // The serial queue of the passes (not the operations queue, so the
    // settings writes never wait behind a long pass).
    DispatchQueue &uploadQueue() { return m_queue; }

    TinCanWebServices(const TinCanWebServices &) = delete;
    TinCanWebServices &operator=(const TinCanWebServices &) = delete;

private:
    TinCanWebServices();

    mutable std::mutex m_mutex;
    QString m_strTinCanSyncService;
    std::atomic<bool> m_uploading{false};
    DispatchQueue m_queue{QStringLiteral("com.Kestovine.TinCanUploadQueue")};
};
