#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

class JSONSession;
class QObject;
struct ServiceResponseInfo;
using ServiceResponseCode = qint64; // as in server/URLSession.h

// The server configuration: the tenant server's base URL and every service
// URL built from the tenant configuration, the tenant and application ids,
// the player-service settings, the signed-in user's product ids and the
// catalogue answer of the thumbnail download. One instance per process.
//
// Values are guarded by a mutex; getters return copies, so a reader never
// sees a configuration half applied. Before the first configuration every
// value reads as "".
class WebServices
{
public:
    static WebServices *singletonInstance();

    // Applies a tenant configuration record; an invalid QVariant applies the
    // one the store holds. A given record is first kept by the store and
    // written to ".TenantConfig.plist". An empty record, or one without an
    // "object" dictionary, changes no address.
    void webServicesConfigurationWithData(const QVariant &dicServicesData = QVariant());

    // Subsystems that build their own URLs from strServerURL (reader services,
    // learning-statement upload) register here; each runs, in the order of
    // registration, after every applied configuration. The same name replaces.
    void addConfigurationDependant(const QString &name, std::function<void()> refresh);
    void removeConfigurationDependant(const QString &name);

    // The configuration endpoint (scheme and host, no trailing "/"): the
    // environment variable TAVRIX_CONFIG_ENDPOINT, else "ConfigEndpoint" of
    // the path configuration; "https://" is added when it has no scheme. ""
    // when neither is set.
    static QString configurationEndpointURL();
    // Where that address is set, for the log: "TAVRIX_CONFIG_ENDPOINT" or
    // "ConfigEndpoint of PathConfig.xml".
    static QString configurationEndpointSetting();
    // `domain` itself when it begins with "http://" or "https://" (any case),
    // else `scheme` + `domain`.
    static QString addingScheme(const QString &domain, const QString &scheme);

    QString strServerURL() const;
    QString strAppID() const;
    QString strTenantID() const;
    QString strAnalyticConsumerKey() const;
    QString strZenthoPass() const;
    QString strZenthoRealm() const;
    QString strZenthoDomain() const;
    QString strZenthoBucketData() const;

    QString strProductURL() const;
    QString strGetTokenService() const;
    QString strValidateTokenService() const;
    QString strForgotPasswordService() const;
    QString strNotificationService() const;
    QString strHomeworkAssessmentCountService() const;
    QString strMarkReadUnreadNotificationService() const;
    QString strMarkAllAsReadNotificationService() const;
    QString strGetProfileImage() const;
    QString strUploadProfileImage() const;
    QString strAdminURL() const;
    QString strReaderThemeDownloadService() const;
    QString strFilterService() const;
    QString strReaderConfigService() const;
    QString strKRTGetUserInfoService() const;
    QString strKRTSaveUserInfoService() const;
    QString strKRTValidateUserInfoService() const;
    QString strExternalLinkService() const;
    QString strGetMyResourcesService() const;

    QStringList arrUserProductIDs() const;
    void setArrUserProductIDs(const QStringList &ids);
    void updateArrUserProductIDs(const std::function<void(QStringList &)> &change);

    QVariantMap eBookData() const;
    void setEBookData(const QVariantMap &data);
    // Applies `change` to the stored catalogue result under the lock.
    void updateEBookData(const std::function<void(QVariantMap &)> &change);

    // The shared JSON session of the HTTP client (server/URLSessionManager.h).
    JSONSession &URLSessionManager();

    // ---- response check (see checkServiceResponseValidity) ----
    ServiceResponseCode checkServiceResponseValidityWithInformation(const ServiceResponseInfo &info) const;

    // ---- service error alerts ----
    // Each queues its work on the main queue and returns at once; the alert
    // is titled with the application name and has one OK button. For a
    // request that got no answer (code 105) each shows the network-error
    // alert in place of its message.
    //
    // The message for a service code (the code's own text, or "COD <code>: "
    // and the no-information text); the network-error alert instead while
    // the network is down; then the main window's loader stops. Code 110 (a
    // changed tenant configuration that has started a new sign-in) shows
    // nothing. The delegate is not called back. Answers false.
    bool displayMessageForErrorCode(ServiceResponseCode code, QObject *delegate = nullptr);
    // "COD <code>: " and the no-information text.
    void displayServicesMessageWithErrorCode(ServiceResponseCode code);
    // "COD <code>: <message>".
    void displayMessage(const QString &message, ServiceResponseCode code);
    // A product download error naming the product's title (read on the
    // calling thread). Answers true.
    bool displayMessageForErrorCode(ServiceResponseCode code, const QString &productID, QObject *delegate);
    // The fixed service-error text; `code` is the failed request's, when the
    // alert stands for one.
    void displayServicesErrorMessage(ServiceResponseCode code = 0);
    // Where the product download error finds a product's title (the shelf
    // supplies it); without one, or for an unknown product, the id is shown.
    static void setProductTitleLookup(std::function<QString(const QString &productID)> lookup);

    WebServices(const WebServices &) = delete;
    WebServices &operator=(const WebServices &) = delete;

private:
    WebServices() = default;

    enum Service {
        ProductURL, GetTokenService, ValidateTokenService, ForgotPasswordService, NotificationService,
        HomeworkAssessmentCountService, MarkReadUnreadNotificationService, MarkAllAsReadNotificationService,
        GetProfileImage, UploadProfileImage, AdminURL, ReaderThemeDownloadService, FilterService,
        ReaderConfigService, KRTGetUserInfoService, KRTSaveUserInfoService, KRTValidateUserInfoService,
        ExternalLinkService, GetMyResourcesService, ServiceCount
    };
    QString service(Service which) const;

    struct Dependant
    {
        QString name;
        std::function<void()> refresh;
    };

    mutable std::mutex m_mutex;
    QString m_strServerURL;
    QString m_strAppID;
    QString m_strTenantID;
    QString m_strAnalyticConsumerKey;
    QString m_strZenthoPass;
    QString m_strZenthoRealm;
    QString m_strZenthoDomain;
    QString m_strZenthoBucketData;
    QString m_services[ServiceCount];
    QStringList m_arrUserProductIDs;
    QVariantMap m_eBookData;
    std::vector<Dependant> m_dependants;
};
