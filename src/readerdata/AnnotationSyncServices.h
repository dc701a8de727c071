#pragma once

#include "productdb/DataObjectReaderVO.h"

#include <QMultiHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The reader services of the tenant server: the annotation upload and
// download that run around a book launch, their addresses (rebuilt after
// every applied server configuration), and the refresh of the
// interactive-content player's domain data on the player service.
//
// Every request goes through the network thread with the service time-out
// (30 seconds without data), so each one ends, and its completion is called
// exactly once.
class AnnotationSyncServices
{
public:
    using Completion = std::function<void(bool)>;

    // What an upload does once every book's answer is in.
    enum class Tail {
        Download,       // the launched book's download, whose outcome the completion gets
        CompletionOnly, // the completion with false (an upload-only sync)
    };

    // Created on first use; from then on it follows the server
    // configuration (WebServices::addConfigurationDependant). Never destroyed.
    static AnnotationSyncServices *sharedInstance();

    // ---- addresses ("" until a configuration with a server URL) ----
    QString strReaderSyncService() const;
    QString strReaderAddUpdateService() const;
    QString strReaderGetService() const;
    // Replace one address until the next applied configuration.
    void setStrReaderSyncService(const QString &value);
    void setStrReaderAddUpdateService(const QString &value);
    void setStrReaderGetService(const QString &value);
    // The server URL followed by each service's path.
    void getServerConfig();

    // The stored user name (ID_USERDETAIL_USER_NAME) as validStringValue
    // gives it: null when there is none, "" when it is not usable.
    static QString storedUserName();

    // ---- player refresh ----
    // "productId" (while a product is launched), "username", "breadcrumb",
    // "realm", "domain", "tenant" (when stored), "token", "deviceType".
    QVariantMap getZenthoRefreshObject() const;
    // Posts the refresh form to the player domain's "/api/Domains/refresh"
    // and returns at once. The answer is not read; nothing is logged (the
    // form holds the token and the player password).
    void refreshZenthoDatabase();

    // ---- upload ----
    // One POST per book of `unsynced` (product id -> the JSON texts of its
    // unsynchronised items), all at once; each acknowledged item is marked
    // as synchronised on the reader-database queue. Once every answer is in
    // the tail runs: the download only when an answer could be read (or
    // nothing could be sent). Without a usable user name nothing is sent and
    // the completion gets false at once.
    void callToReaderSyncServiceForUnsyncedAnnotationData(const QVariantMap &unsynced, Tail tail, Completion completion);
    // The records to mark for one answer: an acknowledgement with code
    // "200" of an item that was sent (transaction id -> the text sent)
    // marks every row sent with that id. Other acknowledgements are logged.
    static ReaderItemList acknowledgedItems(const QVariant &answer, const QMultiHash<QString, QString> &sent);

    // ---- download ----
    // Fetches the server's items of LaunchBookID (read now) for the stored
    // user and replaces the book's synchronised rows with them on the
    // reader-database queue; the completion gets true once they are stored.
    void callToReaderGetServiceWithCompletionBlock(Completion completion);
    // Handles a parsed answer for `productID`: the accepted items replace the
    // synchronised rows of `userName`'s book in one transaction (none
    // accepted: nothing changes), then the completion gets true there.
    // A refused answer calls the completion with false at once.
    static void responseToReaderGetService(const QVariant &answer, const QString &userName, const QString &productID,
                                           Completion completion);
    // The items of an answer that may be stored, in answer order, with
    // their defaults filled in; `ok` false (and logged) when the answer is
    // refused as a whole.
    static ReaderItemList acceptedAnnotations(const QVariant &answer, bool *ok);

    AnnotationSyncServices(const AnnotationSyncServices &) = delete;
    AnnotationSyncServices &operator=(const AnnotationSyncServices &) = delete;

private:
    AnnotationSyncServices();
    struct Addresses
    {
        QString sync = QStringLiteral("");
        QString addUpdate = QStringLiteral("");
        QString get = QStringLiteral("");
    };
    Addresses addresses() const;
    // Counts a request as in flight (the process is not idle) until the
    // last copy of the token goes.
    std::shared_ptr<void> trackRequest();

    mutable std::mutex m_mutex;
    Addresses m_addresses;
    std::atomic<int> m_inFlight{0};
};
