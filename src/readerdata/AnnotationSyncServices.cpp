/*
 * Keeps the reader service addresses in step with the server configuration and uploads stored
 * reader items book by book. An upload joins each book's texts into one JSON array, posts all
 * books at once and shares one run object between the answers, which counts them down. A readable
 * answer yields the items to mark as synchronised, and the last answer starts the download or ends
 * the run with false. The addresses sit behind a mutex, requests in flight are counted through
 * tokens, and the player refresh is a form post whose answer is ignored.
 */
#include "readerdata/AnnotationSyncServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kSyncPath = QStringLiteral("/services/nuvel/annotation/syncannotation");
const QString kAddUpdatePath = QStringLiteral("/services/nuvel/annotation/addupdate");
const QString kGetPath = QStringLiteral("/services/nuvel/annotation/getannotation");
const QString kRefreshPath = QStringLiteral("/api/Domains/refresh");

// The argument is not the settings key itself: the localised string found under it is what
// appSetting looks up.
QString setting(const char *localisationKey)
{
    return validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QString::fromLatin1(localisationKey))));
}

// A URL-encoded form: every key and value percent-encoded on its own, so
// "+", "&" and "=" in a token arrive as sent.
QByteArray formBody(const QVariantMap &fields)
{
    QByteArrayList pairs;
    // QVariantMap iterates in key order, so the pairs come out sorted: b = "x&y" and a = "1+2"
    // give a=1%2B2&b=x%26y.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs << QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    return pairs.join('&');
}

// One book's upload: the request body and which stored text each sent
// transaction id stands for.
struct BookUpload
{
    QByteArray body;
    // A multi-hash, because several stored texts may carry the same transaction id and one
    // acknowledgement has to reach all of them.
    QMultiHash<QString, QString> sent;
};

BookUpload bookUpload(const QString &productID, const QStringList &items)
{
    BookUpload upload;
    // The stored texts go as they are; only one that is no object stays back.
    QStringList objects;
    for (const QString &text : items) {
        QString error;
        const QJsonDocument document = JsonVariant::parse(text.toUtf8(), &error);
        if (!error.isEmpty() || !document.isObject()) {
            qWarning().noquote() << QStringLiteral("Sync Annotations Service: a stored item of product %1 is not a JSON object; it is not sent")
                                        .arg(productID);
            continue;
        }
        objects << text;
        // An item without a usable transaction id is still sent, but no acknowledgement can be
        // matched to it, so it is not marked from the answer.
        const QString transactionId = TextForm::of(document.object().value(QStringLiteral("transactionId")).toVariant());
        if (isStringValid(transactionId))
            upload.sent.insert(transactionId, text);
    }
    // The texts are joined rather than serialised again, so {"a":1} and {"b":2} go out as
    // [{"a":1},{"b":2}] with their stored spelling intact. When no text is left the body stays
    // empty, which tells the caller to skip the book.
    if (!objects.isEmpty())
        upload.body = '[' + objects.join(u',').toUtf8() + ']';
    return upload;
}

// The answers of one upload, counted down to its single tail.
struct UploadRun
{
    std::mutex mutex;
    // Set once before the first request goes out and afterwards changed only under the mutex. The
    // field sent keeps the starting count, so that finish() can tell "nothing was sent" from
    // "nothing was readable".
    int pending = 0;
    int sent = 0;
    bool anyReadable = false;
    AnnotationSyncServices::Tail tail = AnnotationSyncServices::Tail::CompletionOnly;
    AnnotationSyncServices::Completion completion;

    // Called once for each request. With three books pending goes 3, 2, 1, 0, and only the call
    // that reaches 0 goes on to finish(), so the tail runs once whatever the order of the answers.
    void bookEnded(bool readable)
    {
        {
            std::lock_guard lock(mutex);
            anyReadable = anyReadable || readable;
            if (--pending > 0)
                return;
        }
        // Outside the lock, since finish() calls into the download or the caller's completion, and
        // neither should run while the mutex is held.
        finish();
    }

    // Reads the fields without the lock: it runs either after the last answer or when no request
    // was sent, so nothing else changes them any more.
    void finish()
    {
        // A failed upload leaves the server's copy unknown: the book opens
        // with its local items.
        if (tail == AnnotationSyncServices::Tail::Download && (anyReadable || sent == 0))
            AnnotationSyncServices::sharedInstance()->callToReaderGetServiceWithCompletionBlock(completion);
        else if (completion)
            completion(false);
    }
};

} // namespace

AnnotationSyncServices *AnnotationSyncServices::sharedInstance()
{
    // Never destroyed: an answer may still arrive at exit.
    static AnnotationSyncServices *instance = new AnnotationSyncServices;
    return instance;
}

AnnotationSyncServices::AnnotationSyncServices()
{
    // A configuration applied before the first use is picked up here; the registration below
    // covers those that follow.
    if (!WebServices::singletonInstance()->strServerURL().isEmpty())
        getServerConfig();
    WebServices::singletonInstance()->addConfigurationDependant(QStringLiteral("reader annotations"), [this] { getServerConfig(); });
    IdleRegistry::add(this, [this] { return m_inFlight == 0; });
}

std::shared_ptr<void> AnnotationSyncServices::trackRequest()
{
    // The pointer is null, yet shared_ptr still runs its deleter when the last copy goes. Held in
    // a request's callback, the count therefore drops when that callback is destroyed, whether or
    // not it was ever called.
    ++m_inFlight;
    return std::shared_ptr<void>(nullptr, [this](void *) { --m_inFlight; });
}

// ---- addresses ----

AnnotationSyncServices::Addresses AnnotationSyncServices::addresses() const
{
    // Hands out a copy, so callers work on their strings without the lock while getServerConfig()
    // may be replacing them.
    std::lock_guard lock(m_mutex);
    return m_addresses;
}

QString AnnotationSyncServices::strReaderSyncService() const { return addresses().sync; }
QString AnnotationSyncServices::strReaderAddUpdateService() const { return addresses().addUpdate; }
QString AnnotationSyncServices::strReaderGetService() const { return addresses().get; }

void AnnotationSyncServices::setStrReaderSyncService(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_addresses.sync = value;
}

void AnnotationSyncServices::setStrReaderAddUpdateService(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_addresses.addUpdate = value;
}

void AnnotationSyncServices::setStrReaderGetService(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_addresses.get = value;
}

void AnnotationSyncServices::getServerConfig()
{
    // Read before locking, so that WebServices is not called while m_mutex is held.
    const QString server = WebServices::singletonInstance()->strServerURL();
    std::lock_guard lock(m_mutex);
    // All three are replaced together, which also drops an address that was set by hand.
    m_addresses = {server + kSyncPath, server + kAddUpdatePath, server + kGetPath};
}

QString AnnotationSyncServices::storedUserName()
{
    return setting("ID_USERDETAIL_USER_NAME");
}

// ---- player refresh ----

QVariantMap AnnotationSyncServices::getZenthoRefreshObject() const
{
    WebServices *web = WebServices::singletonInstance();
    TavrixManager *store = TavrixManager::singletonInstance();
    QVariantMap fields;
    // Leaves a key out of the form when its value is empty. The keys inserted directly below,
    // "username", "token" and "deviceType", are present even without a value, with null turned
    // into "".
    const auto putPresent = [&fields](const char *key, const QString &value) {
        if (!value.isEmpty())
            fields.insert(QString::fromLatin1(key), value);
    };
    putPresent("productId", BookshelfManager::singletonInstance()->LaunchBookID());
    fields.insert(QStringLiteral("username"), storedUserName().isNull() ? QStringLiteral("") : storedUserName());
    putPresent("breadcrumb", web->strZenthoPass());
    putPresent("realm", web->strZenthoRealm());
    putPresent("domain", removeOccuranceOfStrings(web->strServerURL(), {QStringLiteral("http://"), QStringLiteral("https://")}));
    const QVariant tenant = store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TENANT_NAME")));
    if (!isAbsent(tenant))
        fields.insert(QStringLiteral("tenant"), tenant.toString());
    const QString token = setting("ID_TOKEN");
    fields.insert(QStringLiteral("token"), token.isNull() ? QStringLiteral("") : token);
    const QString deviceType = store->strDeviceType();
    fields.insert(QStringLiteral("deviceType"), deviceType.isNull() ? QStringLiteral("") : deviceType);
    return fields;
}

void AnnotationSyncServices::refreshZenthoDatabase()
{
    const QUrl url = ServiceRequest::serviceURL(WebServices::singletonInstance()->strZenthoDomain() + kRefreshPath);
    if (!url.isValid() || url.host().isEmpty())
        return;
    URLRequest request = ServiceRequest::makeRequest(url, "POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.body = formBody(getZenthoRefreshObject());
    // The player service's answer means nothing to the reader data.
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(request, [token = trackRequest()](const ServiceResponseInfo &) {});
}

// ---- upload ----

void AnnotationSyncServices::callToReaderSyncServiceForUnsyncedAnnotationData(const QVariantMap &unsynced, Tail tail,
                                                                              Completion completion)
{
    const QString userName = storedUserName();
    if (!isStringValid(userName)) {
        if (completion)
            completion(false);
        return;
    }
    // Tenant and address are read once, so all books of this run go to the same service even if a
    // new configuration is applied meanwhile.
    const QString tenantID = WebServices::singletonInstance()->strTenantID();
    const QString address = strReaderSyncService();

    auto run = std::make_shared<UploadRun>();
    run->tail = tail;
    run->completion = std::move(completion);
    QList<std::pair<URLRequest, QMultiHash<QString, QString>>> requests;
    for (auto it = unsynced.cbegin(); it != unsynced.cend(); ++it) {
        const QString &productID = it.key();
        BookUpload upload = bookUpload(productID, it.value().toStringList());
        const QUrl url = ServiceRequest::serviceURL(address, {{QStringLiteral("content_id"), productID},
                                                             {QStringLiteral("userName"), userName},
                                                             {QStringLiteral("tenant"), tenantID}});
        // A skipped book is not counted: of three books, one with no sendable item leaves two
        // requests and two expected answers.
        if (upload.body.isEmpty() || !url.isValid() || url.host().isEmpty())
            continue;
        URLRequest request = ServiceRequest::makeRequest(url, "POST");
        request.setValue("application/json", "content-type");
        request.body = upload.body;
        requests.append({request, upload.sent});
    }
    // The count must be complete before the first request goes out. If it grew while sending, an
    // early answer could bring it to 0 and run the tail with books still waiting.
    run->pending = run->sent = int(requests.size());
    // No answer will arrive to trigger the tail, so it is run here. As sent is 0, a Download tail
    // still fetches the server's items.
    if (requests.isEmpty()) {
        run->finish();
        return;
    }
    for (const auto &[request, sent] : requests) {
        URLSession::defaultSessionConfigurationWithDelegate()->dataTask(
            request, [run, items = sent, token = trackRequest()](const ServiceResponseInfo &info) {
                const QVariant answer = info.error ? QVariant() : ServiceRequest::parseJSON(info.data);
                if (answer.isValid()) {
                    const ReaderItemList marks = acknowledgedItems(answer, items);
                    // Queued before the tail, so the download's writes come after it.
                    if (!marks.isEmpty()) {
                        TavrixManager::singletonInstance()->readerDatabaseQueue().async(
                            [marks] { DatabaseReaderConnect::updateDataToProductInformationTable(marks); });
                    }
                }
                // Failed answers are counted too, or the tail would never run. Any answer that
                // parses counts as readable, even when it acknowledges nothing, and one such
                // answer among all books is enough for the download.
                run->bookEnded(answer.isValid());
            });
    }
}

ReaderItemList AnnotationSyncServices::acknowledgedItems(const QVariant &answer, const QMultiHash<QString, QString> &sent)
{
    ReaderItemList marks;
    if (answer.typeId() != QMetaType::QVariantMap)
        return marks;
    // As in the download, a single object is taken as a list of one, and another type gives no
    // acknowledgements.
    const QVariant object = answer.toMap().value(QStringLiteral("object"));
    QVariantList acknowledgements;
    if (object.typeId() == QMetaType::QVariantList)
        acknowledgements = object.toList();
    else if (object.typeId() == QMetaType::QVariantMap)
        acknowledgements << object;
    for (const QVariant &entry : std::as_const(acknowledgements)) {
        const QVariantMap acknowledgement = entry.toMap();
        // The type is tested as well as the code, so an entry that is no object is logged as an
        // error and does not stop the others.
        const bool accepted = entry.typeId() == QMetaType::QVariantMap
            && TextForm::of(acknowledgement.value(QStringLiteral("code"))) == QLatin1String("200");
        if (!accepted) {
            qWarning().noquote() << "Sync Annotations Service gets an error.";
            continue;
        }
        const QString transactionId = TextForm::of(acknowledgement.value(QStringLiteral("transactionId")));
        if (!sent.contains(transactionId)) {
            qWarning().noquote() << QStringLiteral("Sync Annotations Service acknowledged an item it was not sent: %1").arg(transactionId);
            continue;
        }
        // One record for each text sent under this id: if "7" was sent with two texts, a single
        // acknowledgement of "7" gives two records. Only the id and the exact text sent are filled
        // in, so the update has just these to find the row by.
        for (const QString &text : sent.values(transactionId)) {
            DataObjectReaderVO record;
            record.transactionId = transactionId;
            record.strJSON = text;
            marks << record;
        }
    }
    return marks;
}
