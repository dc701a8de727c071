#pragma once

#include "platform/WebLibrary.h"
#include "productdb/DatabaseReaderConnect.h"
#include "util/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

// Makes the learning statements (sign-in, sign-out, product and resource
// attempts, time spent) of the signed-in user. A statement page among the
// resources ("TinCan/index.html") composes them in a hidden page; the page
// hands each back as a navigation to a capture address, which this class
// stores in the reader database (StatementCapture) and never lets load.
//
// Page loads and script calls run one at a time, in the order asked: a step
// ends once the page has handed back every statement it made for it (or
// after a grace period), so no load or clearing of the page drops a
// statement on its way. Each statement is stored for the user and tenant of
// the request that made it, even when the user signs out meanwhile.
//
// Requests may come from any thread: their values are read at once, the page
// work runs on the main thread.
class TincanOperations : public QObject, public LearningStatementComposer
{
    Q_OBJECT

public:
    // The composer, or nullptr while no user name is stored. Made on the
    // first call with a user name, kept for the rest of the process.
    static TincanOperations *sharedInstance();

    // The hidden page, made on first use (and again after the product
    // counter's end dropped it). Main thread.
    QWebEnginePage *tincanWebView();

    // Loads the page with the sign-in or sign-out values ("login"/"logout").
    void setTinCanForUserLoginAndLogout(const QString &actionType) override;
    // The sign-out statement of the stored user: asked of the page that is
    // being loaded when a load is on its way, else by a "logout" load.
    void setTinCanForUserLogout() override;
    // Loads the page with the product-attempt values of the launched product.
    void setTinCanForAttemptingProduct(const QString &productID) override;
    // Asks the page for a resource-attempt statement.
    void setTinCanForAttemptingResource(const QString &resourceName, const QString &resourceType, const QString &productID);

    // ---- time spent, counted in ticks of one second on the Scheduler ----
    void initializeTinCanForTimeSpentOnProduct() override;
    void startProductLaunchCountDown();
    // A statement from 5 seconds on; then the page is cleared and dropped.
    void setTinCanForTimeSpentOnProduct() override;

    void initializeTinCanForTimeSpentOnProductResource();
    void startProductResourceLaunchCountDown();
    // "resourceType" and "resourceName"; a statement from 1 second on.
    void setTinCanForTimeSpentOnProductResource(const QVariantMap &resourceInformation);

    void initializeTinCanForTimeSpentOnBookPage();
    void startBookPageCountDown();
    // "pageID" and "pageLabel"; a statement from 5 seconds on.
    void setTinCanForTimeSpentOnBookPage(const QVariantMap &pageInformation);
    bool isTimeSpentOnBookPageInProgress() const { return m_timerForTimeSpentOnBookPage != 0; }

    quint64 timeSpentOnProduct() const { return m_timeSpentOnProduct; }
    qint64 timeSpentOnProductResource() const { return m_timeSpentOnProductResource; }
    qint64 timeSpentOnBookPage() const { return m_timeSpentOnBookPage; }
    Scheduler::TimerId timerForTimeSpentOnProduct() const { return m_timerForTimeSpentOnProduct; }

    // No load or script call queued or running.
    bool isIdle() const { return m_idle; }

    // How long a step waits for the statements the page said it sent, and
    // at most for a load or a script's answer.
    static constexpr qint64 CaptureWaitMs = 2000;
    static constexpr qint64 StepLimitMs = 15000;

    // The statement page's file.
    static QString pagePath();
    // The product type the attempt query sends for a launched type.
    static QString attemptProductType(const QString &launchedType);

    // The navigation decision of the hidden page: false for every capture
    // address (its statement stored), for addresses other than the statement
    // page and empty pages, and true for the rest.
    bool decidePolicyForNavigation(const QUrl &url);

signals:
    // A statement was captured and handed to the reader-database queue.
    void statementCaptured(const QString &transactionID);

private:
    TincanOperations();
    ~TincanOperations() override;

    struct Step
    {
        enum class Kind { Load, Script } kind = Kind::Load;
        QUrl url;
        QString script;
        LearningStatementOwner owner;
        bool clearPageAfter = false;
    };

    // Values read at the time of the request.
    struct RequestValues
    {
        QString userName; // null when absent, "" when not valid
        QString userType;
        LearningStatementOwner owner;
        bool hasValidUser() const { return !userName.isEmpty(); }
    };
    static RequestValues requestValues();
    static TincanOperations *existingInstance();
    // A call of a page function with its arguments as JSON texts (never
    // pasted between quotes; a missing one reads "(null)"), answering how
    // many statements the page has handed back since it loaded.
    static QString scriptCall(const char *function, const QStringList &arguments);

    QUrl loginLogoutURL(const QString &actionType, const RequestValues &values) const;
    void enqueue(Step step);
    bool loadOnItsWay() const;
    void runNextStep();
    void armStepLimit(qint64 ms);
    void pageReportedSent(quint64 generation, const QVariant &sent);
    void checkStepDone();
    void finishStep();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void storeCaptured(const QString &transactionID, const QString &statement);
    void endTimeSpent(Scheduler::TimerId &timer);

    QWebEngineProfile *m_profile = nullptr;
    QPointer<QWebEnginePage> m_page;
    bool m_pageLoading = false;

    std::deque<Step> m_steps;
    std::optional<Step> m_current;
    bool m_waitingForLoad = false;
    int m_expectedStatements = -1; // -1 until the page said how many
    int m_capturedSinceLoad = 0;
    quint64 m_generation = 0;
    Scheduler::TimerId m_stepTimer = 0;
    std::optional<LearningStatementOwner> m_captureOwner;
    std::atomic<bool> m_idle{true};

    Scheduler::TimerId m_timerForTimeSpentOnProduct = 0;
    Scheduler::TimerId m_timerForTimeSpentOnProductResource = 0;
    Scheduler::TimerId m_timerForTimeSpentOnBookPage = 0;
    quint64 m_timeSpentOnProduct = 0;
    qint64 m_timeSpentOnProductResource = 0;
    qint64 m_timeSpentOnBookPage = 0;
};
