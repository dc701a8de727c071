#pragma once

#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace fake {

// A tenant served by fake::TenantServer: the configuration endpoint, the
// module configuration, the token service (which decrypts the credentials the
// way the tenant server does), token validation, filters, reader
// configuration, external links, the catalogue with its thumbnails and each
// user's assigned products. Its state and scenario switches may be
// changed while the server runs; every answer reads them afresh.
//
// Query values are decoded the way servlet containers decode them ("+" is a
// blank), so a value the client failed to encode arrives changed.
//
// Keep the tenant alive while its server serves; its destructor removes every
// route of the server.
class Tenant
{
public:
    enum class Service {
        Configuration,       // the configuration endpoint
        ModuleConfiguration,
        Token,
        Validation,
        Filters,
        ReaderConfiguration,
        ExternalLinks,
        ProductDetail, // the catalogue's product-detail batches
        MyResources,
        Thumbnails,
        AssignedProducts,
        ProductPackage,     // the product packages under "/content/"
        DownloadCompletion, // the download-completion report, on the configuration endpoint
        PasswordReset,
        HarwickUserCheck, // on the configuration endpoint
    };

    // What a service answers in place of its normal answer.
    struct Fault
    {
        enum Kind {
            None,
            ServerCode, // HTTP 200 with the service's code set to `value`
            HttpStatus, // HTTP `value` with a JSON body whose code is `value` too
            EmptyBody,  // HTTP 200, no body
            NotJson,    // HTTP 200, an HTML page
            NoCode,     // HTTP 200, the normal answer without its code
            Silent,     // the normal answer after `value` milliseconds
            Dropped,    // the connection closes before the body
            Custom,     // `answer`
            CutAfter,   // a package: its connection closes after `value` body bytes
            StallAfter, // a package: `value` body bytes, then silence until released
        };
        Kind kind = None;
        int value = 0;
        Response answer;
        int count = -1; // how many answers it hits; -1: every one
        QString target; // packages only: the one it hits ("104" hits "104" and "104.zip"); empty: all

        // This fault for one answer, counted; none once used up (or None).
        std::optional<Fault> take()
        {
            if (kind == None || count == 0)
                return std::nullopt;
            const Fault taken = *this;
            if (count > 0)
                --count;
            return taken;
        }
        // The same fault for the next `answers` answers only.
        Fault forNext(int answers) const
        {
            Fault f = *this;
            f.count = answers;
            return f;
        }
        // The same fault for one package only, so a late request for another
        // package never uses it up.
        Fault onlyFor(const QString &package) const
        {
            Fault f = *this;
            f.target = package;
            return f;
        }

        static Fault make(Kind kind, int value, const Response &answer = {})
        {
            Fault f;
            f.kind = kind;
            f.value = value;
            f.answer = answer;
            return f;
        }
        static Fault serverCode(int code) { return make(ServerCode, code); }
        static Fault httpStatus(int status) { return make(HttpStatus, status); }
        static Fault emptyBody() { return make(EmptyBody, 0); }
        static Fault notJson() { return make(NotJson, 0); }
        static Fault noCode() { return make(NoCode, 0); }
        static Fault silent(int delayMs = 60000) { return make(Silent, delayMs); }
        static Fault dropped() { return make(Dropped, 0); }
        static Fault custom(const Response &answer) { return make(Custom, 0, answer); }
        static Fault cutAfter(int bytes) { return make(CutAfter, bytes); }
        static Fault stallAfter(int bytes) { return make(StallAfter, bytes); }
    };

    struct User
    {
        QString userName;
        QString password;
        QString type = QStringLiteral("LEARNER");            // "type" of the user details
        QString screenType = QStringLiteral("LearnerScreen"); // "deviceViewName"
        QString firstName = QStringLiteral("Ann");
        QString lastName = QStringLiteral("Smith");
        QString id = QStringLiteral("1001");
        int lockCode = 0; // 3003, 3004, 3005 or 10000: the account is locked
    };

    // One request to the token service, as the tenant server read it.
    struct TokenRequest
    {
        QByteArray body;
        QVariantMap object;  // the "object" member as sent
        QString key;         // the initialisation text
        QString userName;    // decrypted
        QString password;    // decrypted
        bool decrypted = false;
        QString contentType;
    };

    // Serves the configuration endpoint and the tenant services on one server.
    explicit Tenant(TenantServer &server);
    // Serves the tenant services on `tenantServer` and the configuration
    // endpoint on `configurationEndpoint`.
    Tenant(TenantServer &tenantServer, TenantServer &configurationEndpoint);
    ~Tenant();

    Tenant(const Tenant &) = delete;
    Tenant &operator=(const Tenant &) = delete;

    // Addresses: the tenant server (what "tenantPrimaryDomain" names) and
    // the configuration endpoint (what TAVRIX_CONFIG_ENDPOINT should hold).
    QString baseUrl() const;
    QString configurationEndpointUrl() const;

    // ---- tenant configuration ----
    void setAppId(const QString &appId);
    QString appId() const;
    void setCompanyName(const QString &companyName); // matched without regard to case
    void setTenantName(const QString &tenantName);   // "tenatName"
    QString tenantName() const;
    void setConsumerKey(const QString &consumerKey);
    void setPlayerSettings(const QString &bucketData, const QString &domain, const QString &pass, const QString &realm);
    // A further member (or, with an invalid value, none) of the configuration's "object".
    void setConfigurationValue(const QString &key, const QVariant &value);
    QVariantMap configurationObject() const;

    // ---- module configuration ----
    void setFeature(const QString &featureId, bool visible);

    // ---- users and tokens ----
    void addUser(const User &user);
    void setUserLock(const QString &userName, int lockCode);
    QString lastIssuedToken() const;
    QStringList issuedTokens() const;
    // An expired token is refused by validation and every service; the
    // token service issues a new one on the next sign-in or renewal.
    void expireToken(const QString &token);
    void expireAllTokens();
    // How validation refuses an expired token: 200 (the default) answers
    // HTTP 200 with object.code 403; 403 answers HTTP 403.
    void setExpiredTokenStatus(int httpStatus);
    QList<TokenRequest> tokenRequests() const;
    // The issued tokens with their users, the expired ones and the serial
    // of the last, as a record kept between runs; and taken back from one
    // (a later token never repeats a kept one).
    QVariantMap tokenState() const;
    void setTokenState(const QVariantMap &state);

    // ---- post-token services ----
    void setFilterCategories(const QVariantList &contentFilter);
    void setFilterValue(const QString &key, const QVariant &value); // a further member of "userAccSrvRes"
    // The configuration array; it travels as the JSON text "configReaderJson".
    void setReaderConfiguration(const QVariantList &elements);
    // "menuNameAndUrl" of the external links.
    void setExternalLinks(const QVariant &menuNameAndUrl);

    // ---- catalogue ----
    // Products the product-detail service knows, by the text of their
    // "productId"; a later item with the same id replaces the earlier one.
    void setCatalogueProduct(const QVariantMap &item);
    void removeCatalogueProduct(const QString &productId);
    // Also forgets the recorded batches and the thumbnail request count.
    void clearCatalogue();
    // A complete item with thumbnails on this server (both images are
    // registered); `changes` override its members, an invalid value removes one.
    QVariantMap addCatalogueProduct(const QString &productId, const QVariantMap &changes = {});
    // The my-resources service's "products".
    void setMyResources(const QVariantList &products);
    // Pictures under "/thumbnails/<name>", answered with `status`.
    QString thumbnailUrl(const QString &name) const;
    void setThumbnail(const QString &name, const QByteArray &bytes, int status = 200);
    // A small PNG picture of the given colour.
    static QByteArray pngImage(quint32 rgb = 0xff3366cc);
    // The ProductDetail fault hits only batches that hold this id (every
    // batch while none is set).
    void setFaultyProduct(const QString &productId);
    // The product ids of each product-detail request, in arrival order.
    QList<QStringList> productDetailBatches() const;
    // How many product-detail requests named the product.
    int productDetailRequestCount(const QString &productId) const;
    int thumbnailRequestCount() const;

    // ---- assigned products ----
    // "productsIds"/"listProductId" of the user's answer: an array of ids, a
    // text of comma-separated ids, or anything else a server might send; an
    // invalid value leaves "productsIds" out. A user never given any has an
    // empty array. The answer goes to the user whose token the query holds.
    void setAssignedProducts(const QString &userName, const QVariant &listProductId);

    // ---- product packages ----
    // Files under "/content/<name>", where the catalogue's download paths
    // point ("<id>.zip"); answered with byte ranges, and only to a request
    // whose token the tenant issued.
    QString packageUrl(const QString &fileName) const;
    void setPackage(const QString &fileName, const QByteArray &bytes);

    // ---- download-completion reports ----
    // The "object" of every report received, in arrival order.
    QVariantList downloadCompletionReports() const;
    void clearDownloadCompletionReports();

    // ---- password reset ----
    // The reset service's verdict for a user name (matched without regard to
    // case). Without one a known user gets EmailSent and anyone else, or a
    // request for another tenant, UnknownUser.
    enum class PasswordReset {
        EmailSent,         // code 200
        AskTeacher,        // code 200 with "userSessionData" (which holds a session)
        UnknownUser,       // code 705
        UnknownUserAsText, // code "2020", a text
    };
    void setPasswordReset(const QString &userName, PasswordReset verdict);
    // The session "userSessionData" holds.
    static QString passwordResetSession() { return QStringLiteral("reset-session-7f3a"); }
    // The "username" and "tenant" of each reset request, in arrival order.
    QList<QPair<QString, QString>> passwordResetRequests() const;

    // ---- single sign-on ----
    // The Harwick user check's answer for a user name (matched exactly):
    // "Code" as given (a number or a text; invalid: no "Code") with further
    // members. A name without one gets "Code" 3.
    void setHarwickUserCheck(const QString &userName, const QVariant &code, const QVariantMap &members = {});
    // The decoded "username" and "isDevice" of each user check, in arrival order.
    QList<QPair<QString, QString>> harwickUserChecks() const;
    // A provider's code or token that the token service takes, as user name
    // and password both, for `userName`, but only when the request carries
    // the provider data as an object under `member`.
    void addSingleSignOnCode(const QString &code, const QString &userName, const QString &member);

    // ---- scenario switches ----
    void setFault(Service service, const Fault &fault);
    void clearFaults();

    // AES-256-CBC as the token service expects it, with OpenSSL alone: the
    // key is the first 32 hexadecimal digits of SHA-256(key text), the
    // initialisation vector the key text's 16 bytes. Used by the token route;
    // public for tests that check the client's encryption directly.
    static std::optional<QString> decrypt(const QString &base64CipherText, const QString &keyText);
    static QString encrypt(const QString &plainText, const QString &keyText);

    // For services served from other files: the user (in lower case) a
    // token was issued to, none for an unknown or expired token; and the
    // answer a fault gives in place of `normal`, whose code lies in `wrapper`.
    std::optional<QString> userForToken(const QString &token) const;
    static std::optional<Response> faultResponse(const Fault &fault, const QString &wrapper, const QVariantMap &normal)
    {
        return faultAnswer(fault, wrapper, normal);
    }

private:
    void install(TenantServer &tenantServer, TenantServer &configurationEndpoint);
    Response configuration(const Request &request);
    Response moduleConfiguration(const Request &request);
    Response token(const Request &request);
    Response validation(const Request &request);
    Response filters(const Request &request);
    Response readerConfiguration(const Request &request);
    Response externalLinks(const Request &request);
    Response productDetail(const Request &request);
    Response myResources(const Request &request);
    Response thumbnail(const Request &request);
    Response assignedProducts(const Request &request);
    Response package(const Request &request);
    Response downloadCompletion(const Request &request);
    Response passwordReset(const Request &request);
    Response harwickUserCheck(const Request &request);
    // The user a single-sign-on token request signs in, when it names a
    // registered code and carries its provider's member.
    std::optional<User> singleSignOnUser(const TokenRequest &request) const;
    // The service's fault for this answer, counted; none when it has none left.
    std::optional<Fault> takeFault(Service service, const QString &package = QString()) const;
    // The fault's answer for a service whose code lies in `wrapper`, or none.
    std::optional<Response> faultAnswer(Service service, const QString &wrapper, const QVariantMap &normal) const;
    static std::optional<Response> faultAnswer(const Fault &fault, const QString &wrapper, const QVariantMap &normal);
    bool isTokenValid(const QString &token) const;
    QString issueToken(const QString &userName);

    TenantServer *m_tenantServer = nullptr;
    TenantServer *m_configurationEndpoint = nullptr;

    mutable std::mutex m_mutex;
    QString m_appId = QStringLiteral("tavrix-demo-app");
    QString m_companyName = QStringLiteral("Demo School");
    QString m_tenantName = QStringLiteral("DemoTenant");
    QString m_consumerKey = QStringLiteral("consumer-key-0001");
    QVariantMap m_extraConfiguration;
    QVariantMap m_features;
    QMap<QString, User> m_users; // by lower-case user name
    QStringList m_tokens;
    QMap<QString, QString> m_tokenUsers; // token → lower-case user name
    QMap<QString, QVariant> m_assignedProducts; // by lower-case user name
    QSet<QString> m_expired;
    int m_expiredStatus = 200;
    int m_tokenCounter = 0;
    QList<TokenRequest> m_tokenRequests;
    QVariantList m_filterCategories;
    QVariantMap m_filterExtra;
    QVariantList m_readerConfiguration;
    QVariant m_externalLinks;
    mutable QMap<Service, Fault> m_faults; // counted faults wear out as they answer
    QMap<QString, QVariantMap> m_catalogue;
    QVariantList m_myResources;
    QMap<QString, QPair<int, QByteArray>> m_thumbnails;
    QString m_faultyProduct;
    QList<QStringList> m_productDetailBatches;
    int m_thumbnailRequests = 0;
    QMap<QString, QByteArray> m_packages;
    QVariantList m_downloadCompletionReports;
    QMap<QString, PasswordReset> m_passwordResets; // by lower-case user name
    QList<QPair<QString, QString>> m_passwordResetRequests;
    QMap<QString, QVariantMap> m_harwickAnswers; // by user name
    QList<QPair<QString, QString>> m_harwickUserChecks;
    QMap<QString, QPair<QString, QString>> m_singleSignOnCodes; // code → (lower-case user name, member)
};

// A query value decoded as a servlet container decodes it ("+" is a blank).
QString formValue(const Request &request, const QString &name);
// Every field of a URL-encoded form, or of the request's query, decoded the
// same way.
QMap<QString, QString> decodedForm(const QByteArray &encoded);
QMap<QString, QString> decodedQuery(const Request &request);

} // namespace fake

Q_DECLARE_METATYPE(fake::Tenant::Fault)
