// The learning-statement composer: what each request asks of the statement
// page, and the queue of page loads and script calls that carries it out.
#include "statements/TincanOperations.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/TinCanWebServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "statements/StatementCapture.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/RecordHelpers.h"
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QWebEngineProfile>

#include <mutex>
#include <utility>

namespace {

// The key is first turned into its localised text, and that text is the name the setting is looked
// up by.
QString setting(const char *localisationKey)
{
    return validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QLatin1String(localisationKey))));
}

using QueryValues = QList<std::pair<const char *, QString>>;

// Each value encoded on its own, so "&", "=", "#" or "+" inside a value stay
// part of it.
QString encodedQuery(const QueryValues &values)
{
    // The fixed first pair lets each further one be joined with "&" without a special case. A
    // value "A&B" under "tenant" becomes "&tenant=A%26B".
    QString query = QStringLiteral("isNative=true");
    for (const auto &[name, value] : values)
        query += u'&' + QLatin1String(name) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return query;
}

QUrl pageURL(const QString &query)
{
    QUrl url = QUrl::fromLocalFile(TincanOperations::pagePath());
    // A null query leaves the address without any "?". The queries passed in are percent-encoded
    // already, so strict parsing takes them without repairing anything.
    if (!query.isNull())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

// Asked after a load. The typeof test makes a page without AnalyticsManager, such as one that
// failed to load, answer 0 instead of throwing, so the step can end.
const QString kSentScript = QStringLiteral("(typeof AnalyticsManager === 'object') ? AnalyticsManager.sent() : 0");

} // namespace

TincanOperations::TincanOperations()
{
    IdleRegistry::add(this, [this] { return isIdle(); });
}

TincanOperations::~TincanOperations()
{
    IdleRegistry::remove(this);
}

namespace {

std::mutex gInstanceMutex;
TincanOperations *gInstance = nullptr;

} // namespace

// Finds the composer without asking for a stored user name, unlike sharedInstance(), so shutdown
// can still reach it after a sign-out. It never creates one.
TincanOperations *TincanOperations::existingInstance()
{
    std::lock_guard lock(gInstanceMutex);
    return gInstance;
}

TincanOperations *TincanOperations::sharedInstance()
{
    // Checked on each call, so an existing composer is also withheld while no user name is stored.
    if (TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).isNull())
        return nullptr;
    std::lock_guard lock(gInstanceMutex);
    TincanOperations *&instance = gInstance;
    if (!instance) {
        instance = new TincanOperations;
        // The page lives on the main thread, whoever asked first.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

QString TincanOperations::pagePath()
{
    return Resources::path(QStringLiteral("TinCan/index.html"));
}

QString TincanOperations::scriptCall(const char *function, const QStringList &arguments)
{
    QJsonArray texts;
    for (const QString &argument : arguments)
        texts.append(argument.isNull() ? QStringLiteral("(null)") : argument); // a missing value
    // The array's own brackets are cut off, leaving an argument list: ["12","p. 3","7"] becomes
    // "12","p. 3","7". JSON escaping keeps quotes and backslashes inside their text.
    QByteArray list = QJsonDocument(texts).toJson(QJsonDocument::Compact);
    list = list.mid(1, list.size() - 2);
    // Both places are filled by one arg() call, so a "%1" or "%2" inside an argument is left
    // alone. Chained calls would replace it.
    return QStringLiteral("(function () { AnalyticsManager.%1(%2); return AnalyticsManager.sent(); })()")
        .arg(QLatin1String(function), QString::fromUtf8(list));
}

TincanOperations::RequestValues TincanOperations::requestValues()
{
    RequestValues values;
    values.userName = setting("ID_USERDETAIL_USER_NAME");
    values.userType = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"))).toString();
    // Lower-cased, so the same user and tenant in another letter case give the same owner. The
    // values sent to the page keep the user name as it was stored.
    values.owner = {values.userName.toLower(), WebServices::singletonInstance()->strTenantID().toLower()};
    return values;
}

QString TincanOperations::attemptProductType(const QString &launchedType)
{
    static const QList<std::pair<QString, QString>> kSentAs{
        {QStringLiteral("ebook"), QStringLiteral("ePub")},      {QStringLiteral("audio"), QStringLiteral("audio")},
        {QStringLiteral("simulation"), QStringLiteral("simulation")}, {QStringLiteral("course"), QStringLiteral("simulation")},
        {QStringLiteral("video"), QStringLiteral("video")},     {QStringLiteral("pdf"), QStringLiteral("pdf")},
    };
    // The comparison minds letter case: "ebook" is sent as "ePub" and "course" as "simulation",
    // but "Ebook" matches nothing and comes back unchanged.
    for (const auto &[launched, sent] : kSentAs) {
        if (launchedType == launched)
            return sent;
    }
    if (BookshelfManager::isDocumentType(launchedType))
        return launchedType;
    if (launchedType == QLatin1String("SCORM"))
        return QStringLiteral("scorm");
    if (launchedType == QLatin1String("External Resources"))
        return QStringLiteral("external resource");
    return launchedType; // "ePub", "game" and the rest as they are
}

QUrl TincanOperations::loginLogoutURL(const QString &actionType, const RequestValues &values) const
{
    // Without a user the page is still loaded, but with no query at all.
    if (!values.hasValidUser())
        return pageURL(QString());
    TavrixManager *store = TavrixManager::singletonInstance();
    return pageURL(encodedQuery({
        {"userName", values.userName},
        {"url", TinCanWebServices::sharedInstance()->strTinCanSyncService()},
        {"userType", values.userType.toLower()},
        {"actionType", actionType},
        {"ipAddress", store->getIPAddress()},
        {"appName", store->strAppName()},
        {"deviceType", store->strDeviceType()},
        {"deviceID", store->deviceUniqueID()},
        {"tenant", WebServices::singletonInstance()->strTenantID()},
    }));
}

void TincanOperations::setTinCanForUserLoginAndLogout(const QString &actionType)
{
    const RequestValues values = requestValues();
    enqueue({Step::Kind::Load, loginLogoutURL(actionType, values), {}, values.owner});
}

void TincanOperations::setTinCanForUserLogout()
{
    // Read before anything is posted to the main thread, so a sign-out that clears the settings
    // meanwhile does not change the statement.
    const RequestValues values = requestValues();
    if (!values.hasValidUser())
        return;
    TavrixManager *store = TavrixManager::singletonInstance();
    Step step{Step::Kind::Script, {}, {}, values.owner};
    step.script = scriptCall("setUserLogoutData", {values.userType, store->getIPAddress(), store->deviceUniqueID(),
                                                   store->strAppName(), store->strDeviceType()});
    const QUrl logoutLoad = loginLogoutURL(QStringLiteral("logout"), values);
    // Decided on the main thread, where the queue lives: a page on its way
    // is asked once it has loaded, else the page is loaded for the sign-out.
    auto decide = [this, step, logoutLoad]() mutable {
        // The queue keeps its order, so a script step queued behind a pending load runs on the
        // loaded page. When the step becomes a load instead, its script stays in it unused, since
        // runNextStep() returns before the script part.
        if (!loadOnItsWay()) {
            step.kind = Step::Kind::Load;
            step.url = logoutLoad;
        }
        enqueue(std::move(step));
    };
    if (DispatchQueue::isMainThread())
        decide();
    else
        DispatchQueue::main().async(std::move(decide));
}

void TincanOperations::setTinCanForAttemptingProduct(const QString &productID)
{
    const RequestValues values = requestValues();
    if (!values.hasValidUser()) {
        // With no valid user the page is still loaded, with its product values present but empty.
        enqueue({Step::Kind::Load, pageURL(QStringLiteral("isNative=true&userName=&url=&productID=&productType=&productTitle=&tenant=")),
                 {}, values.owner});
        return;
    }
    TavrixManager *store = TavrixManager::singletonInstance();
    const auto shelf = BookshelfManager::singletonInstance();
    enqueue({Step::Kind::Load,
             pageURL(encodedQuery({
                 {"userName", values.userName},
                 {"url", TinCanWebServices::sharedInstance()->strTinCanSyncService()},
                 {"productID", productID},
                 {"productType", attemptProductType(shelf->launchedProductType())},
                 {"productTitle", shelf->LaunchBookTitle()},
                 {"tenant", WebServices::singletonInstance()->strTenantID()},
                 {"userType", values.userType.toLower()},
                 {"ipAddress", store->getIPAddress()},
                 {"appName", store->strAppName()},
                 {"deviceType", store->strDeviceType()},
                 {"deviceID", store->deviceUniqueID()},
             })),
             {},
             values.owner});
}

void TincanOperations::setTinCanForAttemptingResource(const QString &resourceName, const QString &resourceType,
                                                      const QString &productID)
{
    // The page function takes product, type and name, the reverse of this method's own parameters.
    // Swapping them would compile, as all three are strings.
    enqueue({Step::Kind::Script, {}, scriptCall("setProductResourceAttemptData", {productID, resourceType, resourceName}),
             requestValues().owner});
}

// ---- the page and its queue ----

QWebEnginePage *TincanOperations::tincanWebView()
{
    if (!m_profile) {
        // Off the record: nothing of the page reaches the disk.
        m_profile = new QWebEngineProfile(this);
        // The page must go before its profile, before the engine shuts down.
        qAddPostRoutine([] {
            if (TincanOperations *composer = existingInstance()) {
                delete composer->m_page.data();
                delete composer->m_profile;
                composer->m_profile = nullptr;
            }
        });
    }
    if (!m_page) {
        // Reached on first use and again after finishStep() dropped the page. The profile is kept,
        // so only the page and its connections are made anew.
        m_page = new StatementPage(m_profile, [this](const QUrl &url) { return decidePolicyForNavigation(url); }, this);
        connect(m_page, &QWebEnginePage::loadStarted, this, &TincanOperations::onLoadStarted);
        connect(m_page, &QWebEnginePage::loadFinished, this, &TincanOperations::onLoadFinished);
        m_pageLoading = false;
    }
    return m_page;
}

bool TincanOperations::decidePolicyForNavigation(const QUrl &url)
{
    bool proceed = false;
    // Tested before the other kinds, so a capture address never loads, not even when no statement
    // can be read from it; it is then refused and nothing is stored.
    if (StatementCapture::isCaptureURL(url)) {
        if (const auto statement = StatementCapture::statementFromURL(url))
            storeCaptured(statement->transactionID, statement->json);
    } else if (url.scheme() == QLatin1String("about") || url.scheme() == QLatin1String("data")) {
        proceed = true; // an empty page
    } else {
        // Only the statement page itself, whatever its query.
        proceed = url.isLocalFile()
            && QFileInfo(url.toLocalFile()).absoluteFilePath() == QFileInfo(pagePath()).absoluteFilePath();
    }
    if (m_profile)
        m_profile->clearHttpCache();
    return proceed;
}

void TincanOperations::storeCaptured(const QString &transactionID, const QString &statement)
{
    // The request's user; a statement that comes late belongs to the last
    // request, and one before any request to the user stored now.
    const LearningStatementOwner owner = m_captureOwner.value_or(requestValues().owner);
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([transactionID, statement, owner] {
        DatabaseReaderConnect::insertDataToProductTinCanInformationTable(QVariantList{transactionID, statement, QString("")}, owner);
    });
    // Raised only after the statement is on the database queue, because checkStepDone() may end
    // the step here and start the next one.
    ++m_capturedSinceLoad;
    emit statementCaptured(transactionID);
    checkStepDone();
}

bool TincanOperations::loadOnItsWay() const
{
    // A load counts from being queued until the page reports it finished: waiting in m_steps,
    // running as m_current, or still loading after its step ran out of time.
    if (m_pageLoading || (m_current && m_current->kind == Step::Kind::Load))
        return true;
    for (const Step &step : m_steps) {
        if (step.kind == Step::Kind::Load)
            return true;
    }
    return false;
}

void TincanOperations::enqueue(Step step)
{
    if (!DispatchQueue::isMainThread()) {
        // Cleared before posting, so isIdle() does not answer true in the gap before the main
        // thread takes up the step.
        m_idle = false;
        DispatchQueue::main().async([this, step = std::move(step)]() mutable { enqueue(std::move(step)); });
        return;
    }
    m_idle = false;
    m_steps.push_back(std::move(step));
    // While a step is running the new one just waits; finishStep() picks it up. Starting it here
    // would overwrite m_current.
    if (!m_current)
        runNextStep();
}

void TincanOperations::runNextStep()
{
    if (m_steps.empty()) {
        m_idle = true;
        return;
    }
    m_current = std::move(m_steps.front());
    m_steps.pop_front();
    // Each step gets a new generation, and finishStep() raises it again, so an answer or time
    // limit belonging to an earlier step no longer matches. It must change before armStepLimit(),
    // which captures it.
    ++m_generation;
    m_expectedStatements = -1;
    m_captureOwner = m_current->owner;
    QWebEnginePage *page = tincanWebView();
    armStepLimit(StepLimitMs);
    if (m_current->kind == Step::Kind::Load) {
        if (!QFileInfo::exists(pagePath())) {
            qWarning().noquote() << "Learning statements: the statement page is missing:" << pagePath();
            finishStep();
            return;
        }
        m_waitingForLoad = true;
        // Only a load resets this, because the page's sent() also counts since the load. If the
        // load made 1 statement and a script makes 1 more, sent() answers 2 and the captures go
        // from 1 to 2; a reset before the script would leave the step waiting until its limit.
        m_capturedSinceLoad = 0;
        page->load(m_current->url);
        return;
    }
    m_waitingForLoad = false;
    if (m_current->script.isEmpty()) {
        finishStep();
        return;
    }
    const quint64 generation = m_generation;
    page->runJavaScript(m_current->script, [this, generation](const QVariant &sent) { pageReportedSent(generation, sent); });
}

void TincanOperations::armStepLimit(qint64 ms)
{
    // One timer serves both limits: the long one set at the start of a step is replaced by the
    // shorter wait for captures once the page has answered.
    if (m_stepTimer)
        Scheduler::shared().cancel(m_stepTimer);
    const quint64 generation = m_generation;
    m_stepTimer = Scheduler::shared().after(ms, [this, generation] {
        if (generation != m_generation || !m_current)
            return;
        // The timer has fired, so its id is forgotten and finishStep() does not cancel it.
        m_stepTimer = 0;
        finishStep();
    });
}

void TincanOperations::onLoadStarted()
{
    m_pageLoading = true;
}

void TincanOperations::onLoadFinished(bool)
{
    m_pageLoading = false;
    // Loads that no step waits for, such as the clearing of a page, only update m_pageLoading. The
    // load's success is not looked at, as the script below answers either way.
    if (!m_current || !m_waitingForLoad)
        return;
    m_waitingForLoad = false;
    const quint64 generation = m_generation;
    m_page->runJavaScript(kSentScript, [this, generation](const QVariant &sent) { pageReportedSent(generation, sent); });
}

void TincanOperations::pageReportedSent(quint64 generation, const QVariant &sent)
{
    if (generation != m_generation || !m_current)
        return;
    bool ok = false;
    const int count = sent.toInt(&ok);
    // A script that threw gives no number, which counts as 0 expected statements and ends the step
    // right away.
    m_expectedStatements = ok ? count : 0;
    // With 3 sent and 2 captured, one is still on its way and gets CaptureWaitMs to arrive. If all
    // are in, checkStepDone() ends the step now.
    if (m_capturedSinceLoad < m_expectedStatements)
        armStepLimit(CaptureWaitMs);
    checkStepDone();
}

void TincanOperations::checkStepDone()
{
    // Statements can arrive before the page has said how many it sent. Without the test for -1,
    // the first of them would end the step, since any count is at least -1.
    if (m_current && m_expectedStatements >= 0 && m_capturedSinceLoad >= m_expectedStatements)
        finishStep();
}

void TincanOperations::finishStep()
{
    if (m_stepTimer) {
        Scheduler::shared().cancel(m_stepTimer);
        m_stepTimer = 0;
    }
    // Read before m_current is reset, as the flag goes with it.
    const bool clearPage = m_current && m_current->clearPageAfter;
    m_current.reset();
    ++m_generation;
    if (clearPage && m_page) {
        // The next use makes a fresh page.
        m_page->setHtml(QString());
        // Deleted later rather than now, because this can run inside the page's own navigation
        // callback, by way of storeCaptured(). Clearing m_page at once makes tincanWebView() build
        // a new page for the next step.
        m_page->deleteLater();
        m_page = nullptr;
        m_pageLoading = false;
    }
    // Goes on with the queue, or marks the composer idle when it is empty. A step that ends at
    // once comes straight back here, so such steps nest one call deeper each.
    runNextStep();
}
