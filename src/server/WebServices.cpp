/*
 * Builds the tenant's server addresses from a configuration record and serves them as copies to
 * callers on other threads. A record goes through the store, its server and player domains are
 * reduced to origins, and the values and service URLs are then replaced under one lock before the
 * registered dependants run. The same mutex guards the product ids, the catalogue data and the
 * dependant list. It is not recursive, so code that runs while it is held must not call back into
 * a method that locks it.
 */
#include "server/WebServices.h"

#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "net/RequestRules.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The position in this table is the link to the Service enum: entry 0 is ProductURL, entry 1
// GetTokenService, and so on. A new path must go in at the same place in both, or the getters
// after it return their neighbour's URL.
const char *const kServicePaths[] = {
    "/services/catalog/productdetaillist.json?productids=",
    "/services/authenticate/getToken.json?version=1",
    "/services/secure/authenticate/validateToken.json",
    "/services/user/account/forgetpassword.json",
    "/services/secure/notification/getusernotifications.json",
    "/services/secure/notification/getNotificationCountDetails.json",
    "/services/secure/notification/readunreadnotification",
    "/services/social/notification/readAllUnreadNotifications.json",
    "/upload/getprofileimage.htm",
    "/upload/uploadprofileimage.htm",
    "/j_spring_security_check",
    "/product/downloadReaderThemejsonAndAssets.htm",
    "/services/common/getFiltersUsingToken.json",
    "/services/secure/configuration/reader.json",
    "/services/epl/getUserProviderInfo.json",
    "/services/epl/saveUserProviderInfo.json",
    "/services/epl/validateUserProviderInfo.json",
    "/services/common/getMacDesktopURLUsingToken.json",
    "/services/catalog/getMyResources.json",
};

// A null result is turned into an empty string that is not null, so callers can treat a missing
// key like an empty value.
QString text(const QVariantMap &record, const char *key)
{
    const QString value = validStringValue(record.value(QString::fromLatin1(key)));
    return value.isNull() ? QStringLiteral("") : value;
}

struct PlayerSettings
{
    QString bucketData;
    QString domain;
    QString realm;
    QString pass;
};

// The player service's defaults, used while the tenant names no player.
PlayerSettings defaultPlayerSettings()
{
    PlayerSettings defaults;
    defaults.bucketData = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("bucket"), QStringLiteral("player-content.tavrix.example")}})
            .toJson(QJsonDocument::Compact));
    defaults.domain = QStringLiteral("http://player-staging.tavrix.example");
    defaults.realm = QStringLiteral("vorlan");
    defaults.pass = QStringLiteral("QvBzrpa8wd");
    return defaults;
}

// A tenant address on this machine is reached only for a school whose
// configuration endpoint is here too (RequestRules); say so once, as the
// configuration is taken, rather than for every file refused.
void warnIfRefusedHere(const QString &address, const char *field)
{
    const QUrl url(address);
    // Two cases need no warning: a host that is not this machine, and an origin that is already
    // allowed here. This function only logs; the address is applied either way.
    if (!RequestRules::namesThisMachine(url.host()) || CurlAccessManager::isOriginAllowedOnThisMachine(url))
        return;
    const QString endpoint = WebServices::configurationEndpointURL();
    if (RequestRules::tenantMayBeOnThisMachine(QUrl(endpoint)))
        return;
    // User info, path and query are stripped from the tenant address before it is logged, so
    // credentials written into it stay out of the log.
    qWarning().noquote() << QStringLiteral("Tenant configuration: \"%1\" names %2, an address of this machine, but the "
                                           "configuration endpoint %3 (%4) is not on this machine: no request goes there "
                                           "(services, files, uploads, pages)")
                                .arg(QLatin1String(field), url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery),
                                     endpoint.isEmpty() ? QStringLiteral("(none)") : endpoint, WebServices::configurationEndpointSetting());
}

// A server or player domain is a scheme, a host and perhaps a port: the
// services add their own paths to it. Anything more (user info, a path, a
// query, a fragment) would let the configuration choose the path and
// query of every request made there, so only the origin is kept, and the
// log says so once. An address that cannot be read is left to fail.
QString originOf(const QString &address, const char *field)
{
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return address;
    const QString path = url.path();
    if (url.userInfo().isEmpty() && (path.isEmpty() || path == QLatin1String("/")) && !url.hasQuery() && !url.hasFragment())
        return address;
    // A domain with user info, port 8443 and path "/app" keeps its scheme, host and port 8443.
    // FullyEncoded writes an international host name in its ASCII form.
    const QString origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                               .toString(QUrl::FullyEncoded);
    qWarning().noquote() << QStringLiteral("Tenant configuration: \"%1\" holds more than a scheme, a host and a port; only %2 is used")
                                .arg(QLatin1String(field), origin);
    return origin;
}

} // namespace

// This catches a changed number of paths, not a changed order. The loop that fills m_services runs
// to ServiceCount and indexes the table with it, so the enum, the table and this number must
// change together.
static_assert(std::size(kServicePaths) == 19, "one path per service");

WebServices *WebServices::singletonInstance()
{
    // The instance is never deleted, so it can still be used while other static objects are
    // destroyed at exit. The language makes the first call safe from several threads.
    static WebServices *instance = new WebServices;
    return instance;
}

QString WebServices::addingScheme(const QString &domain, const QString &scheme)
{
    if (domain.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || domain.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return domain;
    return scheme + domain;
}

QString WebServices::configurationEndpointURL()
{
    // Trimming comes before the empty test, so a variable holding only blanks counts as unset and
    // the path configuration is used.
    QString endpoint = qEnvironmentVariable("TAVRIX_CONFIG_ENDPOINT").trimmed();
    if (endpoint.isEmpty())
        endpoint = text(TavrixManager::singletonInstance()->dicParseXMLElements(), "ConfigEndpoint").trimmed();
    if (endpoint.isEmpty())
        return endpoint;
    while (endpoint.endsWith(u'/'))
        endpoint.chop(1);
    return addingScheme(endpoint, QStringLiteral("https://"));
}

QString WebServices::configurationEndpointSetting()
{
    // This must make the same test as configurationEndpointURL, or the log would name the wrong
    // source. With neither set it still names the path configuration.
    return qEnvironmentVariable("TAVRIX_CONFIG_ENDPOINT").trimmed().isEmpty() ? QStringLiteral("ConfigEndpoint of PathConfig.xml")
                                                                              : QStringLiteral("TAVRIX_CONFIG_ENDPOINT");
}

void WebServices::webServicesConfigurationWithData(const QVariant &dicServicesData)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    QVariantMap record;
    // Any value that is not a map, not just an invalid one, falls back to the stored record. A
    // given map is stored and written even if it is empty or has no "object", and is then read
    // back from the store.
    if (dicServicesData.typeId() == QMetaType::QVariantMap) {
        store->setDicTenantConfigSettings(dicServicesData.toMap());
        store->writeTenantConfigSettings();
        record = store->dicTenantConfigSettings();
    } else {
        record = store->dicTenantConfigSettings();
    }
    if (record.isEmpty())
        return;
    const QVariant objectValue = record.value(QStringLiteral("object"));
    if (objectValue.typeId() != QMetaType::QVariantMap) {
        qWarning() << "Tenant configuration without an \"object\" record; server addresses unchanged";
        return;
    }
    const QVariantMap object = objectValue.toMap();

    const QString scheme = TavrixManager::boolValue(object.value(QStringLiteral("httpsEnabled")))
        ? QStringLiteral("https://")
        : QStringLiteral("http://");
    // The scheme is stored before the dependants run, so a refresh that reads it from the store
    // finds the one that belongs to the new addresses.
    store->setDomainProtocolType(scheme);
    const QString serverURL = originOf(addingScheme(text(object, "tenantPrimaryDomain"), scheme), "tenantPrimaryDomain");

    PlayerSettings player;
    const QVariant bucket = object.value(QStringLiteral("zenthoBucketData"));
    const QVariant domain = object.value(QStringLiteral("zenthoDomain"));
    const QVariant pass = object.value(QStringLiteral("zenthoPass"));
    const QVariant realm = object.value(QStringLiteral("zenthoRealm"));
    // The four player values are taken as a set. If just the realm is missing, the tenant's
    // bucket, domain and pass are dropped too, so tenant values are never mixed with defaults.
    if (isStringValid(bucket) && isStringValid(domain) && isStringValid(pass) && isStringValid(realm)) {
        player.bucketData = bucket.toString();
        player.domain = originOf(addingScheme(domain.toString(), scheme), "zenthoDomain");
        player.realm = realm.toString();
        player.pass = pass.toString();
    } else {
        player = defaultPlayerSettings();
    }

    warnIfRefusedHere(serverURL, "tenantPrimaryDomain");
    warnIfRefusedHere(player.domain, "zenthoDomain");

    std::vector<Dependant> dependants;
    {
        // Parsing, logging and the calls to the store are finished by now, so readers wait only
        // for these assignments.
        std::lock_guard lock(m_mutex);
        m_strZenthoBucketData = player.bucketData;
        m_strZenthoDomain = player.domain;
        m_strZenthoRealm = player.realm;
        m_strZenthoPass = player.pass;
        m_strServerURL = serverURL;
        m_strAppID = text(object, "appId");
        m_strTenantID = text(object, "tenatName").toLower();
        m_strAnalyticConsumerKey = text(object, "consumerKey");
        // Index i picks both the slot and the path: slot 2, ValidateTokenService, gets the server
        // URL followed by "/services/secure/authenticate/validateToken.json".
        for (int i = 0; i < ServiceCount; ++i)
            m_services[i] = serverURL + QString::fromLatin1(kServicePaths[i]);
        // The list is copied here and run after the lock is released. A refresh usually reads
        // strServerURL, which takes the same mutex and would deadlock inside this block. It may
        // also register or remove dependants without disturbing the loop; one removed meanwhile
        // can still run once from the copy.
        dependants = m_dependants;
    }
    for (const Dependant &dependant : dependants) {
        if (dependant.refresh)
            dependant.refresh();
    }
}

void WebServices::addConfigurationDependant(const QString &name, std::function<void()> refresh)
{
    std::lock_guard lock(m_mutex);
    // Erasing and then appending moves a name registered again to the end of the running order.
    // The refresh is not called here, so a late registrant must read the current values itself.
    std::erase_if(m_dependants, [&](const Dependant &d) { return d.name == name; });
    m_dependants.push_back(Dependant{name, std::move(refresh)});
}

void WebServices::removeConfigurationDependant(const QString &name)
{
    std::lock_guard lock(m_mutex);
    // An unknown name leaves the list as it is.
    std::erase_if(m_dependants, [&](const Dependant &d) { return d.name == name; });
}

// The returned copy is made before the lock is released. Each getter locks for itself, so two
// calls in a row can return values from different configurations if one is applied in between.
#define GUARDED(getter, member)             \
    QString WebServices::getter() const     \
    {                                       \
        std::lock_guard lock(m_mutex);      \
        return member.isNull() ? QStringLiteral("") : member; \
    }
GUARDED(strServerURL, m_strServerURL)
GUARDED(strAppID, m_strAppID)
GUARDED(strTenantID, m_strTenantID)
GUARDED(strAnalyticConsumerKey, m_strAnalyticConsumerKey)
GUARDED(strZenthoPass, m_strZenthoPass)
GUARDED(strZenthoRealm, m_strZenthoRealm)
GUARDED(strZenthoDomain, m_strZenthoDomain)
GUARDED(strZenthoBucketData, m_strZenthoBucketData)
#undef GUARDED

QString WebServices::service(Service which) const
{
    // The reference into m_services is used only under the lock, and the caller gets a copy.
    // ServiceCount is the array's size, not a valid argument.
    std::lock_guard lock(m_mutex);
    const QString &url = m_services[which];
    return url.isNull() ? QStringLiteral("") : url;
}

// The Service enum is private, so these getters are the way in from outside. This URL ends in
// "productids=" and still needs the ids appended.
QString WebServices::strProductURL() const { return service(ProductURL); }
QString WebServices::strGetTokenService() const { return service(GetTokenService); }
QString WebServices::strValidateTokenService() const { return service(ValidateTokenService); }
QString WebServices::strForgotPasswordService() const { return service(ForgotPasswordService); }
QString WebServices::strNotificationService() const { return service(NotificationService); }
// Despite the name, this slot holds the path of the notification count details.
QString WebServices::strHomeworkAssessmentCountService() const { return service(HomeworkAssessmentCountService); }
QString WebServices::strMarkReadUnreadNotificationService() const { return service(MarkReadUnreadNotificationService); }
QString WebServices::strMarkAllAsReadNotificationService() const { return service(MarkAllAsReadNotificationService); }
QString WebServices::strGetProfileImage() const { return service(GetProfileImage); }
QString WebServices::strUploadProfileImage() const { return service(UploadProfileImage); }
// This slot holds the server's sign-in check, "/j_spring_security_check".
QString WebServices::strAdminURL() const { return service(AdminURL); }
QString WebServices::strReaderThemeDownloadService() const { return service(ReaderThemeDownloadService); }
QString WebServices::strFilterService() const { return service(FilterService); }
QString WebServices::strReaderConfigService() const { return service(ReaderConfigService); }
QString WebServices::strKRTGetUserInfoService() const { return service(KRTGetUserInfoService); }
QString WebServices::strKRTSaveUserInfoService() const { return service(KRTSaveUserInfoService); }
QString WebServices::strKRTValidateUserInfoService() const { return service(KRTValidateUserInfoService); }
QString WebServices::strExternalLinkService() const { return service(ExternalLinkService); }
QString WebServices::strGetMyResourcesService() const { return service(GetMyResourcesService); }

// Changing the returned list does not change the stored one.
QStringList WebServices::arrUserProductIDs() const
{
    std::lock_guard lock(m_mutex);
    return m_arrUserProductIDs;
}

// Replaces the whole list. Reading it, editing the copy and setting it back can lose an id that
// another thread added in between; updateArrUserProductIDs does those steps under one lock.
void WebServices::setArrUserProductIDs(const QStringList &ids)
{
    std::lock_guard lock(m_mutex);
    m_arrUserProductIDs = ids;
}

// The callback edits the stored list in place with the mutex held. It should be short, must not
// call this object's getters or setters, and must not be empty, since calling an empty
// std::function throws.
void WebServices::updateArrUserProductIDs(const std::function<void(QStringList &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_arrUserProductIDs);
}

QVariantMap WebServices::eBookData() const
{
    std::lock_guard lock(m_mutex);
    return m_eBookData;
}

void WebServices::setEBookData(const QVariantMap &data)
{
    std::lock_guard lock(m_mutex);
    m_eBookData = data;
}

// As with the product ids, the callback runs with the mutex held and must not call back into this
// object. Two threads that each add a key this way both keep their entry.
void WebServices::updateEBookData(const std::function<void(QVariantMap &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_eBookData);
}
