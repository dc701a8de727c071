/*
 * Requests a user's reading analytics for a product and hands each answer to one delegate. Both
 * request kinds go through send(), which records the product, builds the address and starts the
 * request; the callback sorts the answer into data or a failure code, and deliver() drops it if
 * the product or delegate no longer fits. A process-wide counter of open requests feeds the idle
 * registry.
 */
#include "server/AnalyticsServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"
#include "util/RecordHelpers.h"

#include <atomic>

namespace {

// Requests whose answer has not been handled: the process is not idle
// while one runs, so tests can wait for late answers.
std::atomic<int> gInFlight{0};

// The static local runs its initializer once, so calling this before each request still adds a
// single probe.
void registerIdleProbe()
{
    static const bool registered = [] {
        IdleRegistry::add(&gInFlight, [] { return gInFlight.load() == 0; });
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace


const QString AnalyticsServices::BookCompletionPath = QStringLiteral("/services/analytic/v1.0/book-completion/user");
const QString AnalyticsServices::AnnotationPath = QStringLiteral("/services/analytic/v1.0/annotation/user");

AnalyticsServices::AnalyticsServices(QObject *parent)
    : QObject(parent)
{
}

void AnalyticsServices::setDelegate(AnalyticsServicesDelegate *delegate)
{
    m_delegate = delegate;
    // The interface is not a QObject, so the cast finds the object behind it for the QPointer to
    // watch. A delegate that is no QObject yields null here, and delegate() then returns nullptr.
    m_delegateObject = dynamic_cast<QObject *>(delegate);
}

AnalyticsServicesDelegate *AnalyticsServices::delegate() const
{
    return m_delegateObject ? m_delegate : nullptr;
}

void AnalyticsServices::initializeAllAnalyticsOperationsForProduct(const QString &productID)
{
    getStudentAnalyticsBookReadData(productID);
    getStudentAnalyticsAnnotationData(productID);
}

void AnalyticsServices::getStudentAnalyticsBookReadData(const QString &productID)
{
    send(Kind::BookRead, productID);
}

void AnalyticsServices::getStudentAnalyticsAnnotationData(const QString &productID)
{
    send(Kind::Annotation, productID);
}

QUrl AnalyticsServices::analyticsURL(const QString &serverURL, const QString &servicePath, const QString &userName,
                                     const QString &productID, const QString &consumerKey)
{
    // The name is one path segment and the id and key are query values: a
    // "/", "?", "&", "=" or "#" in them is escaped, so none can add a
    // segment, end the path or add a query field. An "@" may stand in both
    // and goes as it is (an e-mail user name).
    QByteArray encoded = QUrl(serverURL).toEncoded() + QUrl::toPercentEncoding(servicePath, "/");
    // A user name "a/b" becomes the segment "a%2Fb.json", and a product id "x&y" becomes
    // "productId=x%26y".
    encoded += '/' + QUrl::toPercentEncoding(userName, "@") + ".json";
    encoded += "?productId=" + QUrl::toPercentEncoding(productID, "@");
    encoded += "&consumerKey=" + QUrl::toPercentEncoding(consumerKey, "@");
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void AnalyticsServices::send(Kind kind, const QString &productID)
{
    m_lastProductID = productID;
    const QString userName =
        validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
    WebServices *services = WebServices::singletonInstance();
    const QUrl url = analyticsURL(services->strServerURL(), kind == Kind::BookRead ? BookCompletionPath : AnnotationPath,
                                  userName, productID, services->strAnalyticConsumerKey());
    (kind == Kind::BookRead ? m_bookInfoService : m_annotationInfoService) = url.toString(QUrl::FullyEncoded);

    registerIdleProbe();
    // Counted before the request starts, so the process never looks idle between sending and the
    // answer.
    ++gInFlight;
    QPointer<AnalyticsServices> self(this);
    services->URLSessionManager().dataTask(ServiceRequest::makeRequest(url), [self, kind, productID](const SessionTaskResult &result) {
        // The destructor lowers the count on each way out, after any delegate call and also when
        // the service is already gone.
        const struct Done { ~Done() { --gInFlight; } } done;
        if (!self)
            return;
        // The status is tested before the body: a 404 with a JSON object still fails with 404,
        // while a 200 holding a JSON array fails with 103.
        const int status = result.statusCode();
        if (status != 200)
            self->deliver(kind, productID, status, false);
        else if (result.responseObject.typeId() == QMetaType::QVariantMap)
            self->deliver(kind, productID, result.responseObject, true);
        else
            self->deliver(kind, productID, NotAnObject, false);
    });
}

void AnalyticsServices::deliver(Kind kind, const QString &productID, const QVariant &data, bool success)
{
    // Looked up when the answer arrives, so a delegate set after sending gets it. After requests
    // for A, B and A again, both A answers pass and B's is dropped.
    AnalyticsServicesDelegate *target = delegate();
    if (!target || productID != m_lastProductID)
        return;
    if (kind == Kind::BookRead)
        target->analyticsBookReadData(data, success);
    else
        target->analyticsAnnotationData(data, success);
}
