/*
 * Uploads the current tenant's stored learning statements and removes the rows the server
 * acknowledges. syncStoredStatements fixes the tenant and hands one pass to the upload queue; the
 * pass reads a page, posts its statements one after another and moves on by row id. Table work
 * runs on the reader-database queue: the pass waits for its reads but not for its deletes. An
 * atomic flag keeps passes from overlapping, and a mutex guards the upload address, which a
 * configuration change may rewrite during a pass.
 */
#include "server/TinCanWebServices.h"

#include "app/TavrixManager.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>

namespace {

const QString kServicePath = QStringLiteral("/services/tincanreceiver/insertstatement.json");

DispatchQueue &readerQueue()
{
    return TavrixManager::singletonInstance()->readerDatabaseQueue();
}

// Runs a table operation on the reader-database queue and waits for it.
template <typename Operation>
auto onReaderQueue(Operation operation) -> decltype(operation())
{
    // Waiting here from the reader queue itself could block for ever, as the operation would be
    // queued behind its own waiter.
    Q_ASSERT(!readerQueue().isCurrent());
    // Shared ownership keeps the promise alive until the block has run, and lets the block be
    // copied, which a captured std::promise would not.
    auto promise = std::make_shared<std::promise<decltype(operation())>>();
    auto result = promise->get_future();
    readerQueue().async([promise, operation] { promise->set_value(operation()); });
    return result.get();
}

QString bodyForLog(const ServiceResponseInfo &result)
{
    return result.data ? QString::fromUtf8(*result.data) : QStringLiteral("(none)");
}

} // namespace

TinCanWebServices *TinCanWebServices::sharedInstance()
{
    // Never destroyed: a pass may still wait for an answer at exit.
    static TinCanWebServices *instance = new TinCanWebServices;
    return instance;
}

TinCanWebServices::TinCanWebServices()
{
    // Takes the address from the configuration already present; the dependant then repeats this
    // for later changes. Capturing this is sound because the instance is never destroyed.
    getServerConfig();
    WebServices::singletonInstance()->addConfigurationDependant(QStringLiteral("tincan"), [this] { getServerConfig(); });
}

QString TinCanWebServices::strTinCanSyncService() const
{
    std::lock_guard lock(m_mutex);
    return m_strTinCanSyncService.isNull() ? QStringLiteral("") : m_strTinCanSyncService;
}

void TinCanWebServices::setStrTinCanSyncService(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_strTinCanSyncService = value;
}

void TinCanWebServices::getServerConfig()
{
    setStrTinCanSyncService(WebServices::singletonInstance()->strServerURL() + kServicePath);
}

LearningStatementOwner TinCanWebServices::currentOwner()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString userName = store->strUserName();
    if (!store->isUserLoggedIn() || !isStringValid(userName))
        return {};
    return {userName.toLower(), WebServices::singletonInstance()->strTenantID().toLower()};
}

QString TinCanWebServices::currentTenant()
{
    // callToTinCanSyncService compares tenants with a plain !=, so lower case on both sides keeps
    // a mere change of letter case from ending a pass.
    return WebServices::singletonInstance()->strTenantID().toLower();
}

bool TinCanWebServices::syncStoredStatements()
{
    const QString tenant = currentTenant();
    if (tenant.isEmpty())
        return false;
    // A second pass beside a running one would send its statements again.
    if (m_uploading.exchange(true)) {
        qInfo().noquote() << "TinCan SyncService: an upload is still running";
        return false;
    }
    // The tenant is captured by value, so the pass keeps to the one it started with even if the
    // configuration changes meanwhile.
    m_queue.async([this, tenant] {
        uploadStatementsOf(tenant);
        m_uploading = false;
    });
    return true;
}

void TinCanWebServices::uploadStatementsOf(const QString &tenantID)
{
    qint64 afterRowId = 0;
    for (;;) {
        const QList<StoredLearningStatement> page = onReaderQueue([tenantID, afterRowId] {
            return DatabaseReaderConnect::getStatementsFromProductTinCanInformationTable(tenantID, afterRowId, PageSize);
        });
        // A short page is the last one: 450 rows give pages of 200, 200 and 50 with no further
        // read, while 400 rows need a third, empty read to end.
        if (page.isEmpty() || !callToTinCanSyncService(page, tenantID) || page.size() < PageSize)
            return;
        // Refused rows stay behind this row and wait for the next pass.
        afterRowId = page.last().rowId;
    }
}

bool TinCanWebServices::callToTinCanSyncService(const QList<StoredLearningStatement> &statements, const QString &tenantID)
{
    // Read once for each page, so a new address takes effect from the next page on.
    const QUrl url = ServiceRequest::serviceURL(strTinCanSyncService());
    if (!url.isValid() || url.host().isEmpty()) {
        qWarning().noquote() << "TinCan SyncService: no upload address; the statements wait";
        return false;
    }
    QList<qint64> acknowledged;
    bool finished = true;
    for (const StoredLearningStatement &statement : statements) {
        // Another tenant's server must not get this tenant's statements.
        if (!Utility::checkInternetConnectivity() || currentTenant() != tenantID) {
            // Leaves the loop rather than the method, so that rows acknowledged before the
            // interruption are still deleted below.
            finished = false;
            break;
        }
        URLRequest request = ServiceRequest::makeRequest(url, "POST");
        request.setValue("application/json", "Content-Type");
        request.body = statement.json.toUtf8();
        if (manageServerResponseForAssignment(ServiceRequest::send(request)))
            acknowledged << statement.rowId;
    }
    // The next page starts after the last row id whether or not this delete has run, so the pass
    // need not wait for it.
    if (!acknowledged.isEmpty())
        readerQueue().async([acknowledged] { DatabaseReaderConnect::deleteStatementsFromProductTinCanInformationTable(acknowledged); });
    return finished;
}

bool TinCanWebServices::manageServerResponseForAssignment(const ServiceResponseInfo &result)
{
    // The status and the body only: the headers may carry cookies.
    qInfo().noquote() << QStringLiteral("requestFinished:::::status %1, body %2").arg(ServiceRequest::httpStatus(result)).arg(bodyForLog(result));
    if (!result.data || !isValid(*result.data)) {
        qWarning().noquote() << QStringLiteral("TinCan SyncService gets an error : %1").arg(ServiceCode::EmptyBody);
        return false;
    }
    QString parseError;
    const QJsonDocument document = JsonVariant::parse(*result.data, &parseError);
    if (!parseError.isEmpty()) {
        qWarning().noquote() << QStringLiteral("NSJSONSerialization error : %1").arg(parseError);
        return false;
    }
    // JSON that is not an object, such as an array, yields an undefined value here and so counts
    // as no acknowledgement.
    const QJsonValue object = document.object().value(QStringLiteral("object"));
    if (!object.isObject())
        return false;
    const QString code = TextForm::of(object.toObject().value(QStringLiteral("code")).toVariant());
    if (code == QLatin1String("200") || code == QLatin1String("1305"))
        return true;
    qWarning().noquote() << QStringLiteral("%1 : TinCan SyncService gets an error.").arg(code);
    return false;
}
