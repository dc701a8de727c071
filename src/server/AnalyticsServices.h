#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

// Receives the reading-analytics answers of AnalyticsServices on the main
// thread. With success the data is the server's answer (a map); without it,
// a failure code: 103 for a 200 answer that is not a JSON object, else the
// HTTP status (0 when no answer came).
class AnalyticsServicesDelegate
{
public:
    virtual ~AnalyticsServicesDelegate() = default;
    virtual void analyticsBookReadData(const QVariant &data, bool isSuccess) = 0;
    virtual void analyticsAnnotationData(const QVariant &data, bool isSuccess) = 0;
};

// The book-completion and annotation-count requests of one product for the
// signed-in user, sent on the shared JSON session. Main thread.
//
// Only answers for the product asked for last reach the delegate: a slow
// answer for an earlier product never fills the panel of a later one.
class AnalyticsServices : public QObject
{
    Q_OBJECT

public:
    static const QString BookCompletionPath; // "/services/analytic/v1.0/book-completion/user"
    static const QString AnnotationPath;     // "/services/analytic/v1.0/annotation/user"
    static constexpr int NotAnObject = 103;

    explicit AnalyticsServices(QObject *parent = nullptr);

    // Held weakly: the delegate must also be a QObject, and answers after it
    // is gone (or after it is set to none) go nowhere.
    void setDelegate(AnalyticsServicesDelegate *delegate);
    AnalyticsServicesDelegate *delegate() const;

    // Both requests at once; earlier ones keep running.
    void initializeAllAnalyticsOperationsForProduct(const QString &productID);
    void getStudentAnalyticsBookReadData(const QString &productID);
    void getStudentAnalyticsAnnotationData(const QString &productID);

    // The address of a request: the server URL, the service path, the user
    // name as one encoded path segment plus ".json", and the product id and
    // consumer key as query values.
    static QUrl analyticsURL(const QString &serverURL, const QString &servicePath, const QString &userName,
                             const QString &productID, const QString &consumerKey);

    // The last addresses built, as sent.
    QString strAnalyticsBookInfoService() const { return m_bookInfoService; }
    QString strAnalyticsAnnotationInfoService() const { return m_annotationInfoService; }

private:
    enum class Kind { BookRead, Annotation };
    void send(Kind kind, const QString &productID);
    void deliver(Kind kind, const QString &productID, const QVariant &data, bool success);

    QPointer<QObject> m_delegateObject;
    AnalyticsServicesDelegate *m_delegate = nullptr;
    QString m_lastProductID;
    QString m_bookInfoService;
    QString m_annotationInfoService;
};
