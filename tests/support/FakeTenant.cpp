/*
 * Plays a tenant's web services for tests: install() binds each path to a member function, and the
 * setters change the state those functions answer from. Most answers are built the same way: copy
 * the state under the mutex, build the normal answer, let a fault take its place, and then check
 * the token or the input. Tokens come from token() by way of issueToken() and are what the other
 * services check. Requests and reports are recorded for the test to read back. The servers must
 * outlive the tenant, whose destructor removes their routes.
 */
#include "FakeTenant.h"

#include <algorithm>

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>

namespace fake {

namespace {

const QString kObject = QStringLiteral("object");

QVariantMap withCode(const QString &wrapper, int code, QVariantMap members = {})
{
    // The code goes in last, so it wins over a "code" among the members. withCode("object", 403)
    // gives {"object": {"code": 403}}.
    members.insert(QStringLiteral("code"), code);
    return {{wrapper, members}};
}

QByteArray jsonText(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

// The 32-byte key and 16-byte initialisation vector of a key text.
bool keyMaterial(const QString &keyText, QByteArray *key, QByteArray *iv)
{
    // The key text serves twice: its 16 Latin-1 bytes are the vector, and the first 32 hexadecimal
    // digits of their SHA-256, taken as text, are the key. Another length is refused, with both
    // outputs left untouched.
    const QByteArray ivText = keyText.toLatin1();
    if (ivText.size() != 16)
        return false;
    *key = QCryptographicHash::hash(ivText, QCryptographicHash::Sha256).toHex().left(32);
    *iv = ivText;
    return true;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs AES-256-CBC in either direction with OpenSSL's default padding. Gives nothing when OpenSSL
// refuses, for example when the text to decrypt is not made of whole 16-byte blocks.
std::optional<QByteArray> aes(bool encrypt, const QByteArray &input, const QByteArray &key, const QByteArray &iv)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                             reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough: 16 bytes of input encrypt to 32.
    QByteArray output(input.size() + 32, '\0');
    int written = 0;
    int last = 0;
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    // Cuts off the unused room. A 5-byte text encrypts to 16 bytes, all of them written by the
    // final call.
    output.resize(written + last);
    return output;
}

// The server library gzips "application/json" answers very slowly (about
// 80 ms for 35 KB); with a charset it sends them as they are, so the
// catalogue's timings are the client's own.
Response uncompressed(Response response)
{
    response.contentType = "application/json; charset=utf-8";
    return response;
}

Response tokenRefused()
{
    return Response::json(withCode(kObject, 403, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid or expired token")}}));
}

} // namespace

QString formValue(const Request &request, const QString &name)
{
    // Works on the encoded text because QUrlQuery leaves "+" as it is, while a form means a space
    // by it. The first pair with the name counts; a name without "=" reads as empty, as an absent
    // one does.
    const QString encoded = request.query.toString(QUrl::FullyEncoded);
    for (const QString &pair : encoded.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString key = equals < 0 ? pair : pair.left(equals);
        if (QUrl::fromPercentEncoding(key.toLatin1()) != name)
            continue;
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1).toLatin1();
        // Must come before the percent decoding, or an encoded plus would turn into a space too:
        // "tk%2B1" reads as "tk+1", but a bare "tk+1" as "tk 1".
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return QString();
}

QMap<QString, QString> decodedForm(const QByteArray &encoded)
{
    QMap<QString, QString> decoded;
    // Splits by the same rules as formValue(), but on raw bytes, so it also takes a form sent as a
    // request body.
    for (const QByteArray &pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        value.replace('+', ' ');
        const QString key = QUrl::fromPercentEncoding(equals < 0 ? pair : pair.left(equals));
        if (!decoded.contains(key)) // the first value of a name counts, as formValue reads it
            decoded.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return decoded;
}

QMap<QString, QString> decodedQuery(const Request &request)
{
    return decodedForm(request.query.toString(QUrl::FullyEncoded).toLatin1());
}

std::optional<QString> Tenant::decrypt(const QString &base64CipherText, const QString &keyText)
{
    // Gives nothing for a key text of the wrong length, for malformed Base64 and for a cipher text
    // that OpenSSL cannot finish. token() treats these alike, as a login that was not decrypted.
    QByteArray key;
    QByteArray iv;
    if (!keyMaterial(keyText, &key, &iv))
        return std::nullopt;
    // Without the abort option Qt skips characters that are not Base64, and a damaged text would
    // be decrypted as if it were whole.
    const auto decoded = QByteArray::fromBase64Encoding(base64CipherText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto plain = aes(false, *decoded, key, iv);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

QString Tenant::encrypt(const QString &plainText, const QString &keyText)
{
    // The counterpart of decrypt(). An empty result means failure, as even an empty text encrypts
    // to one padded block, which is 24 characters in Base64.
    QByteArray key;
    QByteArray iv;
    if (!keyMaterial(keyText, &key, &iv))
        return QString();
    const auto cipher = aes(true, plainText.toUtf8(), key, iv);
    return cipher ? QString::fromLatin1(cipher->toBase64()) : QString();
}

Tenant::Tenant(TenantServer &server)
{
    // One server plays both parts, so both base addresses are the same.
    install(server, server);
}

Tenant::Tenant(TenantServer &tenantServer, TenantServer &configurationEndpoint)
{
    install(tenantServer, configurationEndpoint);
}

Tenant::~Tenant()
{
    // The routes call back into this object, so they have to go before it does. This also takes
    // away routes that others put on the same server. The comparison keeps a shared server from
    // being cleared twice.
    m_tenantServer->removeRoutes();
    if (m_configurationEndpoint != m_tenantServer)
        m_configurationEndpoint->removeRoutes();
}

void Tenant::install(TenantServer &tenantServer, TenantServer &configurationEndpoint)
{
    // Set before the first route exists, because the answers read these pointers to build
    // addresses.
    m_tenantServer = &tenantServer;
    m_configurationEndpoint = &configurationEndpoint;
    auto route = [this](TenantServer &server, const char *method, const char *path, Response (Tenant::*answer)(const Request &)) {
        // The route keeps a plain `this`, so the tenant must stay at its address for as long as it
        // is served.
        server.on(QString::fromLatin1(method), QString::fromLatin1(path), [this, answer](const Request &r) { return (this->*answer)(r); });
    };
    // The configuration lookup, the completion report and the Harwick check belong to the
    // configuration endpoint, the rest to the tenant server. A client that mixes up the two
    // addresses finds no such route when they are separate servers.
    route(configurationEndpoint, "GET", "/services/configuration/getDeviceConfigInfo.json", &Tenant::configuration);
    route(tenantServer, "GET", "/services/configuration/getDeviceConfigAppInfo.json", &Tenant::moduleConfiguration);
    route(tenantServer, "POST", "/services/authenticate/getToken.json", &Tenant::token);
    route(tenantServer, "GET", "/services/secure/authenticate/validateToken.json", &Tenant::validation);
    route(tenantServer, "GET", "/services/common/getFiltersUsingToken.json", &Tenant::filters);
    route(tenantServer, "GET", "/services/secure/configuration/reader.json", &Tenant::readerConfiguration);
    route(tenantServer, "GET", "/services/common/getMacDesktopURLUsingToken.json", &Tenant::externalLinks);
    route(tenantServer, "GET", "/services/catalog/productdetaillist.json", &Tenant::productDetail);
    route(tenantServer, "GET", "/services/catalog/getMyResources.json", &Tenant::myResources);
    // A pattern, because the file name varies; thumbnail() cuts the fixed part off again, and
    // package() does the same for "/content/".
    route(tenantServer, "GET", "^/thumbnails/.+", &Tenant::thumbnail);
    route(tenantServer, "GET", "/services/secure/catalog/getAssignedProducts.json", &Tenant::assignedProducts);
    route(tenantServer, "GET", "^/content/.+", &Tenant::package);
    route(configurationEndpoint, "POST", "/services/catalog/downloadContentStatus.json", &Tenant::downloadCompletion);
    route(tenantServer, "GET", "/services/user/account/forgetpassword.json", &Tenant::passwordReset);
    route(configurationEndpoint, "GET", "/api/harwicksso/security/usercheck.json", &Tenant::harwickUserCheck);
}

QString Tenant::baseUrl() const
{
    return m_tenantServer->baseUrl();
}

QString Tenant::configurationEndpointUrl() const
{
    return m_configurationEndpoint->baseUrl();
}

// ---- state ----

#define LOCKED std::lock_guard lock(m_mutex)

// LOCKED holds the mutex to the end of the enclosing function. Code under it must not call a
// method that takes the mutex itself, such as isTokenValid() or issueToken().
void Tenant::setAppId(const QString &appId) { LOCKED; m_appId = appId; }
QString Tenant::appId() const { LOCKED; return m_appId; }
void Tenant::setCompanyName(const QString &companyName) { LOCKED; m_companyName = companyName; }
void Tenant::setTenantName(const QString &tenantName) { LOCKED; m_tenantName = tenantName; }
QString Tenant::tenantName() const { LOCKED; return m_tenantName; }
void Tenant::setConsumerKey(const QString &consumerKey) { LOCKED; m_consumerKey = consumerKey; }

void Tenant::setPlayerSettings(const QString &bucketData, const QString &domain, const QString &pass, const QString &realm)
{
    LOCKED;
    // These go into the same map as setConfigurationValue() uses, so a single one can be changed
    // or removed there afterwards.
    m_extraConfiguration.insert(QStringLiteral("zenthoBucketData"), bucketData);
    m_extraConfiguration.insert(QStringLiteral("zenthoDomain"), domain);
    m_extraConfiguration.insert(QStringLiteral("zenthoPass"), pass);
    m_extraConfiguration.insert(QStringLiteral("zenthoRealm"), realm);
}

void Tenant::setConfigurationValue(const QString &key, const QVariant &value)
{
    LOCKED;
    // An invalid QVariant takes the key out of the answer, which differs from sending it with an
    // empty value.
    if (value.isValid())
        m_extraConfiguration.insert(key, value);
    else
        m_extraConfiguration.remove(key);
}

QVariantMap Tenant::configurationObject() const
{
    LOCKED;
    // Starts from the extra values and writes the fixed members over them, so setting "code" or
    // "appId" as an extra value has no effect.
    QVariantMap object = m_extraConfiguration;
    object.insert(QStringLiteral("code"), 200);
    object.insert(QStringLiteral("appId"), m_appId);
    // The port its addresses name: one of a proxy in front when there is one.
    object.insert(QStringLiteral("tenantPrimaryDomain"), QStringLiteral("127.0.0.1:%1").arg(QUrl(m_tenantServer->baseUrl()).port()));
    object.insert(QStringLiteral("tenatName"), m_tenantName);
    object.insert(QStringLiteral("consumerKey"), m_consumerKey);
    // The one default that gives way to an extra value.
    if (!object.contains(QStringLiteral("httpsEnabled")))
        object.insert(QStringLiteral("httpsEnabled"), false);
    return object;
}

void Tenant::setFeature(const QString &featureId, bool visible)
{
    LOCKED;
    // Replaces the feature's whole entry. moduleConfiguration() sends the features as the
    // "APP_OBJECT" of its document.
    m_features.insert(featureId, QVariantMap{{QStringLiteral("visibilty"), visible}});
}

void Tenant::addUser(const User &user)
{
    LOCKED;
    // Keyed in lower case, so logins ignore the case of the name and a second user differing just
    // in case replaces the first. The answers still show the name as it was given here.
    m_users.insert(user.userName.toLower(), user);
}

void Tenant::setUserLock(const QString &userName, int lockCode)
{
    LOCKED;
    // A name that was not added is ignored. A code other than 0 is what token() answers once name,
    // password and tenant are right; 0 unlocks.
    auto it = m_users.find(userName.toLower());
    if (it != m_users.end())
        it->lockCode = lockCode;
}

QString Tenant::lastIssuedToken() const
{
    LOCKED;
    // The latest by order of issue, whether or not it has expired since.
    return m_tokens.isEmpty() ? QString() : m_tokens.last();
}

QStringList Tenant::issuedTokens() const
{
    LOCKED;
    return m_tokens;
}

// Expiry is a mark beside the token: it stays in the issued list and keeps its user, but
// isTokenValid() turns it down.
void Tenant::expireToken(const QString &token) { LOCKED; m_expired.insert(token); }

void Tenant::expireAllTokens()
{
    LOCKED;
    // Marks the tokens issued so far; one issued later is valid again.
    for (const QString &token : std::as_const(m_tokens))
        m_expired.insert(token);
}

// Used by validation() alone, and there for unknown tokens as well as expired ones. The body's
// code stays 403.
void Tenant::setExpiredTokenStatus(int httpStatus) { LOCKED; m_expiredStatus = httpStatus; }
QList<Tenant::TokenRequest> Tenant::tokenRequests() const { LOCKED; return m_tokenRequests; }
void Tenant::setFilterCategories(const QVariantList &contentFilter) { LOCKED; m_filterCategories = contentFilter; }

void Tenant::setFilterValue(const QString &key, const QVariant &value)
{
    LOCKED;
    // Sent beside the categories. A "contentFilter" set here is overwritten by them in filters().
    m_filterExtra.insert(key, value);
}

void Tenant::setReaderConfiguration(const QVariantList &elements) { LOCKED; m_readerConfiguration = elements; }
void Tenant::setExternalLinks(const QVariant &menuNameAndUrl) { LOCKED; m_externalLinks = menuNameAndUrl; }
// A service holds one fault at a time, and a new one replaces it together with what was left of
// its count.
void Tenant::setFault(Service service, const Fault &fault) { LOCKED; m_faults.insert(service, fault); }

void Tenant::setCatalogueProduct(const QVariantMap &item)
{
    LOCKED;
    // Keyed by the id's text, so the number 12 and the string "12" are the same product, as the
    // ids in a request are text.
    m_catalogue.insert(item.value(QStringLiteral("productId")).toString(), item);
}

void Tenant::removeCatalogueProduct(const QString &productId) { LOCKED; m_catalogue.remove(productId); }
void Tenant::clearCatalogue()
{
    // Resets the request records along with the products. The pictures, the resource list and the
    // faulty product stay.
    LOCKED;
    m_catalogue.clear();
    m_productDetailBatches.clear();
    m_thumbnailRequests = 0;
}
void Tenant::setMyResources(const QVariantList &products) { LOCKED; m_myResources = products; }
// Limits a product detail fault to requests that name this product; an empty id lets it hit any
// request.
void Tenant::setFaultyProduct(const QString &productId) { LOCKED; m_faultyProduct = productId; }
QList<QStringList> Tenant::productDetailBatches() const { LOCKED; return m_productDetailBatches; }
int Tenant::productDetailRequestCount(const QString &productId) const
{
    LOCKED;
    // Counts requests and not mentions: a batch "5,7,5" counts once for product 5.
    return int(std::count_if(m_productDetailBatches.cbegin(), m_productDetailBatches.cend(),
                             [&productId](const QStringList &ids) { return ids.contains(productId); }));
}
int Tenant::thumbnailRequestCount() const { LOCKED; return m_thumbnailRequests; }

QString Tenant::thumbnailUrl(const QString &name) const
{
    return m_tenantServer->baseUrl() + QStringLiteral("/thumbnails/") + name;
}

void Tenant::setThumbnail(const QString &name, const QByteArray &bytes, int status)
{
    LOCKED;
    // The status goes out with these bytes, so a failing picture can still have a body.
    m_thumbnails.insert(name, {status, bytes});
}
void Tenant::clearFaults() { LOCKED; m_faults.clear(); }
void Tenant::setPackage(const QString &fileName, const QByteArray &bytes) { LOCKED; m_packages.insert(fileName, bytes); }
QVariantList Tenant::downloadCompletionReports() const { LOCKED; return m_downloadCompletionReports; }
void Tenant::clearDownloadCompletionReports() { LOCKED; m_downloadCompletionReports.clear(); }

QString Tenant::packageUrl(const QString &fileName) const
{
    return m_tenantServer->baseUrl() + QStringLiteral("/content/") + fileName;
}

void Tenant::setAssignedProducts(const QString &userName, const QVariant &listProductId)
{
    LOCKED;
    // An invalid QVariant is kept too and means an answer without the list, unlike a user with no
    // entry, who gets an empty list.
    m_assignedProducts.insert(userName.toLower(), listProductId);
}

void Tenant::setPasswordReset(const QString &userName, PasswordReset verdict)
{
    LOCKED;
    // Needs no added user: a verdict set here counts before the user list does, provided the
    // request names the right tenant.
    m_passwordResets.insert(userName.toLower(), verdict);
}

QList<QPair<QString, QString>> Tenant::passwordResetRequests() const { LOCKED; return m_passwordResetRequests; }

#undef LOCKED

QByteArray Tenant::pngImage(quint32 rgb)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    // The alpha byte counts: 0xFFFF0000 is solid red, while 0x00FF0000 is fully transparent.
    image.fill(QColor::fromRgba(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QVariantMap Tenant::addCatalogueProduct(const QString &productId, const QVariantMap &changes)
{
    // An id that reads as a whole number is sent as a JSON number, another one as a string: "12"
    // becomes 12, "abc" stays "abc".
    bool numeric = false;
    const qlonglong number = productId.toLongLong(&numeric);
    QVariantMap item{
        {QStringLiteral("productId"), numeric ? QVariant(number) : QVariant(productId)},
        {QStringLiteral("productType"), QStringLiteral("ebook")},
        {QStringLiteral("title"), QStringLiteral("Book ") + productId},
        {QStringLiteral("author"), QStringLiteral("Author of ") + productId},
        {QStringLiteral("isbn13"), QStringLiteral("978000") + productId},
        {QStringLiteral("renderMetadata"), QStringLiteral("epubReader|2.1")},
        {QStringLiteral("readingLevel"), QStringLiteral("420L")},
        {QStringLiteral("downloadPath"), m_tenantServer->baseUrl() + QStringLiteral("/content/") + productId + QStringLiteral(".zip")},
        {QStringLiteral("thumnailImage"), thumbnailUrl(productId + QStringLiteral("_grid.png"))},
        {QStringLiteral("cartImage"), thumbnailUrl(productId + QStringLiteral("_list.png"))},
        {QStringLiteral("thumbnailVersion"), 1},
        {QStringLiteral("contentVersion"), QStringLiteral("1.0")},
        {QStringLiteral("forceUpdate"), false},
        {QStringLiteral("description"), QStringLiteral("About ") + productId},
        {QStringLiteral("listTagName"), QStringLiteral("(animals), (sea life)")},
        {QStringLiteral("readerThemeId"), QStringLiteral("7")},
        {QStringLiteral("readerThemeVersion"), QStringLiteral("1")},
        {QStringLiteral("isAvlToTeachers"), 0},
        {QStringLiteral("productOrder"), 1},
        {QStringLiteral("totalContent"), 1},
        {QStringLiteral("assignmentModifiedDate"), QStringLiteral("2024-01-01")},
        {QStringLiteral("filterList"), QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("subjects")},
                                                               {QStringLiteral("range"), QStringLiteral("Science,Math")}}}},
    };
    // Lays the changes over the defaults. An invalid value removes the member, so a test can leave
    // out just one.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            item.insert(it.key(), it.value());
        else
            item.remove(it.key());
    }
    // Drawn once and shared by the products, so filling a large catalogue does not encode a PNG
    // for each.
    static const QByteArray picture = pngImage();
    // Stored under the default names, even when `changes` points the item at other pictures.
    setThumbnail(productId + QStringLiteral("_grid.png"), picture);
    setThumbnail(productId + QStringLiteral("_list.png"), picture);
    // Files the item under its id after the changes, so a changed "productId" decides where it is
    // found.
    setCatalogueProduct(item);
    return item;
}

bool Tenant::isTokenValid(const QString &token) const
{
    std::lock_guard lock(m_mutex);
    // A token has to be issued here, or restored by setTokenState(), and not be marked as expired;
    // an empty one fails as unknown.
    return m_tokens.contains(token) && !m_expired.contains(token);
}

std::optional<QString> Tenant::userForToken(const QString &token) const
{
    // Checked before the lock below is taken, because isTokenValid() takes the same mutex.
    if (!isTokenValid(token))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_tokenUsers.value(token);
}

QVariantMap Tenant::tokenState() const
{
    std::lock_guard lock(m_mutex);
    // Lists the tokens in order of issue with user and expiry, in the form setTokenState() reads,
    // so a tenant made later can go on honouring them.
    QVariantList tokens;
    for (const QString &token : m_tokens)
        tokens << QVariantMap{{QStringLiteral("token"), token}, {QStringLiteral("user"), m_tokenUsers.value(token)},
                              {QStringLiteral("expired"), m_expired.contains(token)}};
    return {{QStringLiteral("serial"), m_tokenCounter}, {QStringLiteral("tokens"), tokens}};
}

void Tenant::setTokenState(const QVariantMap &state)
{
    std::lock_guard lock(m_mutex);
    // The given state replaces the tokens held so far; it is not merged with them.
    m_tokens.clear();
    m_tokenUsers.clear();
    m_expired.clear();
    for (const QVariant &entry : state.value(QStringLiteral("tokens")).toList()) {
        const QVariantMap token = entry.toMap();
        const QString text = token.value(QStringLiteral("token")).toString();
        const QString user = token.value(QStringLiteral("user")).toString().toLower();
        // Skips empty and repeated tokens and those of unknown users, so the users must be added
        // before the state is restored.
        if (text.isEmpty() || !m_users.contains(user) || m_tokens.contains(text))
            continue;
        m_tokens << text;
        m_tokenUsers.insert(text, user);
        if (token.value(QStringLiteral("expired")).toBool())
            m_expired.insert(text);
    }
    // The serial never goes back, or issueToken() could hand out a text again: with 5 here and 3
    // in the state it stays 5, and the next token is number 6.
    m_tokenCounter = std::max(m_tokenCounter, state.value(QStringLiteral("serial")).toInt());
}

QString Tenant::issueToken(const QString &userName)
{
    std::lock_guard lock(m_mutex);
    // Every token holds "+", "/" and "=", so a client that does not encode
    // the token in a query sends another one.
    const int serial = ++m_tokenCounter;
    // Made from the serial and the app id alone, so the same setup gives the same tokens in each
    // run, while the serial keeps them apart.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::number(serial) + m_appId.toUtf8(), QCryptographicHash::Sha1);
    // The first token reads "tk+1/", twelve Base64 characters and "=".
    const QString token = QStringLiteral("tk+%1/%2=").arg(serial).arg(QString::fromLatin1(digest.toBase64().left(12)));
    m_tokens << token;
    // Lower case, to match the keys of the users and the assigned products.
    m_tokenUsers.insert(token, userName.toLower());
    return token;
}

// ---- answers ----

std::optional<Tenant::Fault> Tenant::takeFault(Service service, const QString &package) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find(service);
    if (it == m_faults.end())
        return std::nullopt;
    // The target is a whole file name or the part before a dot: "12" fits "12" and "12.zip", but
    // not "123.zip". A request that does not fit leaves the fault as it was.
    if (!it->target.isEmpty() && package != it->target && !package.startsWith(it->target + u'.'))
        return std::nullopt;
    return it->take();
}

std::optional<Response> Tenant::faultAnswer(Service service, const QString &wrapper, const QVariantMap &normal) const
{
    // Taking the fault may use up part of its count, so a request should come through here once.
    // No result means that the caller answers as usual.
    const auto fault = takeFault(service);
    return fault ? faultAnswer(*fault, wrapper, normal) : std::nullopt;
}

std::optional<Response> Tenant::faultAnswer(const Fault &fault, const QString &wrapper, const QVariantMap &normal)
{
    // Turns a fault into the answer that replaces the normal one. `wrapper` names the member
    // holding the code, and `normal` is needed for the kinds that change or delay the real answer.
    switch (fault.kind) {
    case Fault::None:
        return std::nullopt;
    case Fault::ServerCode:
        return Response::json(withCode(wrapper, fault.value, {{QStringLiteral("diagMessage"), QStringLiteral("refused")}}));
    case Fault::HttpStatus:
        // The same number serves as HTTP status and as code in the body, where ServerCode sets
        // just the code.
        return Response::json(withCode(wrapper, fault.value), fault.value);
    case Fault::EmptyBody:
        return Response::empty(200);
    case Fault::NotJson:
        return Response::text("<html><body>Service unavailable</body></html>", 200, "text/html");
    case Fault::NoCode: {
        // Takes away the code alone; the other members stay, so the client sees a complete answer
        // that does not say whether it succeeded.
        QVariantMap members = normal.value(wrapper).toMap();
        members.remove(QStringLiteral("code"));
        QVariantMap answer = normal;
        answer.insert(wrapper, members);
        return Response::json(answer);
    }
    case Fault::Silent:
        return Response::slow(Response::json(normal), fault.value);
    case Fault::Dropped:
        return Response::dropped();
    case Fault::Custom:
        return fault.answer;
    case Fault::CutAfter:
    case Fault::StallAfter:
        return std::nullopt; // they change the normal answer's body
    }
    return std::nullopt;
}

Response Tenant::configuration(const Request &request)
{
    // Built before the fault is looked at, because a late answer or one without its code is made
    // from it. configurationObject() locks by itself, so it is called outside the lock below.
    const QVariantMap normal{{kObject, configurationObject()}};
    if (auto fault = faultAnswer(Service::Configuration, kObject, normal))
        return *fault;
    const QString appId = formValue(request, QStringLiteral("appId"));
    const QString companyName = formValue(request, QStringLiteral("companyName"));
    const QString deviceType = formValue(request, QStringLiteral("deviceType"));
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        // An app id in the query decides alone, even an empty or wrong one. Without it the device
        // type must be "Mac" and the company name must match in any case. A wrong app id beside
        // the right company name is still answered 3503.
        known = request.query.hasQueryItem(QStringLiteral("appId"))
            ? appId == m_appId
            : deviceType == QLatin1String("Mac") && companyName.compare(m_companyName, Qt::CaseInsensitive) == 0;
    }
    if (!known)
        return Response::json(withCode(kObject, 3503, {{QStringLiteral("diagMessage"), QStringLiteral("No such tenant")}}));
    return Response::json(normal);
}

Response Tenant::moduleConfiguration(const Request &request)
{
    QVariantMap features;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        features = m_features;
        known = formValue(request, QStringLiteral("appId")) == m_appId;
    }
    // The document travels as JSON text inside a JSON string, so the client has to parse twice.
    const QVariantMap document{{QStringLiteral("AppSettings"), QVariantMap{{QStringLiteral("APP_OBJECT"), features}}}};
    const QVariantMap normal = withCode(kObject, 200, {{QStringLiteral("configDeviceJson"), QString::fromUtf8(jsonText(document))}});
    if (auto fault = faultAnswer(Service::ModuleConfiguration, kObject, normal))
        return *fault;
    if (!known)
        return Response::json(withCode(kObject, 3503));
    return Response::json(normal);
}

Response Tenant::token(const Request &request)
{
    TokenRequest received;
    received.body = request.body;
    received.contentType = request.header(QStringLiteral("content-type"));
    received.object = request.json().toMap().value(kObject).toMap();
    // The request brings the key its own name and password are encrypted with, so nothing has to
    // be agreed on beforehand.
    received.key = received.object.value(QStringLiteral("key")).toString();
    const auto userName = decrypt(received.object.value(QStringLiteral("userName")).toString(), received.key);
    const auto password = decrypt(received.object.value(QStringLiteral("password")).toString(), received.key);
    // Both have to decrypt. The values are recorded either way, empty where it failed, so a test
    // can see what arrived.
    received.decrypted = userName.has_value() && password.has_value();
    received.userName = userName.value_or(QString());
    received.password = password.value_or(QString());

    // Single sign-on is tried first. The kept result later tells that no password has to match.
    const std::optional<User> singleSignOn = singleSignOnUser(received);
    std::optional<User> user = singleSignOn;
    QString tenantName;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before anything is decided, so refused and faulted logins are listed too.
        m_tokenRequests << received;
        if (!user && m_users.contains(received.userName.toLower()))
            user = m_users.value(received.userName.toLower());
        tenantName = m_tenantName;
    }

    QVariantMap normal = withCode(kObject, 200);
    // Filled in for a known user before the password is checked, since a fault may need the
    // complete answer. It holds no token yet; one is issued at the end or for an answer without
    // its code, so other refused or faulted logins use up no serial.
    if (user) {
        normal = withCode(kObject, 200, {
            {QStringLiteral("userdetail"), QVariantMap{
                {QStringLiteral("userName"), user->userName}, {QStringLiteral("firstName"), user->firstName},
                {QStringLiteral("lastName"), user->lastName}, {QStringLiteral("tenantId"), 42},
                {QStringLiteral("tenantName"), tenantName}, {QStringLiteral("title"), QString()},
                {QStringLiteral("type"), user->type}, {QStringLiteral("userStatus"), QStringLiteral("ACTIVE")},
                {QStringLiteral("guid"), QStringLiteral("guid-") + user->id}, {QStringLiteral("id"), user->id},
                {QStringLiteral("userAttribute"), QVariantMap{{QStringLiteral("deviceViewName"), user->screenType}}}}}});
    }
    // Read before the fault is taken, because faultAnswer() hands back a finished response that no
    // longer tells its kind.
    Fault::Kind faultKind = Fault::None;
    {
        std::lock_guard lock(m_mutex);
        faultKind = m_faults.value(Service::Token).kind;
    }
    if (auto fault = faultAnswer(Service::Token, kObject, normal)) {
        // An answer without its code still carries a token, as a broken
        // server would send it.
        if (faultKind == Fault::NoCode && user) {
            QVariantMap object = normal.value(kObject).toMap();
            object.remove(QStringLiteral("code"));
            object.insert(QStringLiteral("token"), issueToken(user->userName));
            return Response::json(QVariantMap{{kObject, object}});
        }
        return *fault;
    }

    // The client has to send the tenant name in lower case: for "Springfield" just "springfield"
    // matches.
    const bool tenantMatches = received.object.value(QStringLiteral("tenant")).toString() == tenantName.toLower();
    // The order decides which code is seen: credentials first (3001), then the tenant (3002), then
    // the lock. A wrong password on a locked account is therefore answered 3001.
    if (!received.decrypted || !user || (!singleSignOn && user->password != received.password))
        return Response::json(withCode(kObject, 3001, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid credentials")}}));
    if (!tenantMatches)
        return Response::json(withCode(kObject, 3002, {{QStringLiteral("diagMessage"), QStringLiteral("Unknown tenant")}}));
    if (user->lockCode != 0)
        return Response::json(withCode(kObject, user->lockCode, {{QStringLiteral("diagMessage"), QStringLiteral("Account locked")}}));

    QVariantMap object = normal.value(kObject).toMap();
    object.insert(QStringLiteral("token"), issueToken(user->userName));
    return Response::json(QVariantMap{{kObject, object}});
}

Response Tenant::validation(const Request &request)
{
    const QString token = formValue(request, QStringLiteral("token"));
    const QVariantMap normal = withCode(kObject, 200, {{QStringLiteral("diagMessage"), QStringLiteral("Token is valid")}});
    // The fault goes before the token check, so it shows with a valid token and with a refused
    // one.
    if (auto fault = faultAnswer(Service::Validation, kObject, normal))
        return *fault;
    if (isTokenValid(token))
        return Response::json(normal);
    // The status can be set apart from the code, so a test can have an expired token refused by
    // HTTP status as well as in the body.
    int status = 200;
    {
        std::lock_guard lock(m_mutex);
        status = m_expiredStatus;
    }
    Response refused = tokenRefused();
    refused.status = status;
    return refused;
}

Response Tenant::filters(const Request &request)
{
    const QString wrapper = QStringLiteral("userAccSrvRes");
    QVariantMap members;
    {
        std::lock_guard lock(m_mutex);
        // The categories are inserted after the extra values and win over them.
        members = m_filterExtra;
        members.insert(QStringLiteral("contentFilter"), m_filterCategories);
    }
    const QVariantMap normal = withCode(wrapper, 200, members);
    if (auto fault = faultAnswer(Service::Filters, wrapper, normal))
        return *fault;
    if (!isTokenValid(formValue(request, QStringLiteral("token"))))
        return Response::json(withCode(wrapper, 403));
    return Response::json(normal);
}

Response Tenant::readerConfiguration(const Request &request)
{
    QVariantList elements;
    {
        std::lock_guard lock(m_mutex);
        elements = m_readerConfiguration;
    }
    // The elements are sent as JSON text inside a string, like the module configuration.
    const QVariantMap normal = withCode(kObject, 200, {{QStringLiteral("configReaderJson"), QString::fromUtf8(jsonText(elements))},
                                                       {QStringLiteral("readerOnly"), QStringLiteral("kept for the reader page")}});
    if (auto fault = faultAnswer(Service::ReaderConfiguration, kObject, normal))
        return *fault;
    // The device type must be exactly "mac"; another one is refused just as a bad token is.
    if (!isTokenValid(formValue(request, QStringLiteral("token"))) || formValue(request, QStringLiteral("devicetype")) != QLatin1String("mac"))
        return tokenRefused();
    return Response::json(normal);
}

Response Tenant::productDetail(const Request &request)
{
    // Empty parts are dropped, so "5,,7" asks for two products.
    const QStringList ids = formValue(request, QStringLiteral("productids")).split(u',', Qt::SkipEmptyParts);
    QVariantList items;
    bool faulty = false;
    {
        std::lock_guard lock(m_mutex);
        // Kept before a fault can answer, so requests that fail are counted and a test can see
        // them repeated.
        m_productDetailBatches << ids;
        for (const QString &id : ids) {
            // Unknown ids are left out without an error; the rest keep the order of the request.
            if (m_catalogue.contains(id))
                items << m_catalogue.value(id);
        }
        faulty = m_faultyProduct.isEmpty() || ids.contains(m_faultyProduct);
    }
    // The list sits directly under its name, with no code beside it, unlike the answers made by
    // withCode().
    const QVariantMap normal{{QStringLiteral("productdetail"), items}};
    // Asked first, so a batch without the faulty product does not use up the fault's count.
    if (faulty) {
        if (auto fault = faultAnswer(Service::ProductDetail, QStringLiteral("productdetail"), normal))
            return *fault;
    }
    return uncompressed(Response::json(normal));
}

Response Tenant::myResources(const Request &request)
{
    const QString wrapper = QStringLiteral("productLibraryServResponse");
    QVariantList products;
    {
        std::lock_guard lock(m_mutex);
        products = m_myResources;
    }
    const QVariantMap normal = withCode(wrapper, 200, {{QStringLiteral("products"), products}});
    if (auto fault = faultAnswer(Service::MyResources, wrapper, normal))
        return *fault;
    // Refused under this service's own wrapper, since tokenRefused() would put the code under
    // "object".
    if (!isTokenValid(formValue(request, QStringLiteral("token"))))
        return Response::json(withCode(wrapper, 403));
    return uncompressed(Response::json(normal));
}

Response Tenant::thumbnail(const Request &request)
{
    // "/thumbnails/5_grid.png" gives "5_grid.png", the name setThumbnail() stores it under.
    const QString name = request.path.mid(QStringLiteral("/thumbnails/").size());
    QPair<int, QByteArray> stored;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        // Counts each request, also for unknown pictures and those answered with a fault.
        ++m_thumbnailRequests;
        known = m_thumbnails.contains(name);
        stored = m_thumbnails.value(name);
    }
    Response answer = known ? Response::file(stored.second, "image/png") : Response::text("Not found", 404);
    if (known)
        answer.status = stored.first;
    // Silence is handled here because faultAnswer() would delay a JSON answer, and the picture has
    // to be what comes late.
    Fault::Kind faultKind = Fault::None;
    int delayMs = 0;
    {
        std::lock_guard lock(m_mutex);
        faultKind = m_faults.value(Service::Thumbnails).kind;
        delayMs = m_faults.value(Service::Thumbnails).value;
    }
    // A silent picture service sends the picture late.
    if (faultKind == Fault::Silent)
        return Response::slow(answer, delayMs);
    if (auto fault = faultAnswer(Service::Thumbnails, QStringLiteral("object"), {}))
        return *fault;
    return answer;
}

Response Tenant::assignedProducts(const Request &request)
{
    const QString token = formValue(request, QStringLiteral("token"));
    // Three cases follow: a user with no entry gets an empty list, a valid entry is sent as it is,
    // and an invalid one leaves "productsIds" out.
    QVariant list = QVariantList();
    {
        std::lock_guard lock(m_mutex);
        // An expired token still finds its user here; it is refused further down, after the fault
        // has had its turn.
        const QString userName = m_tokenUsers.value(token);
        if (m_assignedProducts.contains(userName))
            list = m_assignedProducts.value(userName);
    }
    QVariantMap members;
    if (list.isValid())
        members.insert(QStringLiteral("productsIds"), QVariantMap{{QStringLiteral("listProductId"), list}});
    const QVariantMap normal = withCode(kObject, 200, members);
    if (auto fault = faultAnswer(Service::AssignedProducts, kObject, normal))
        return *fault;
    if (!isTokenValid(token))
        return tokenRefused();
    return Response::json(normal);
}

Response Tenant::package(const Request &request)
{
    const QString name = request.path.mid(QStringLiteral("/content/").size());
    std::optional<QByteArray> bytes;
    {
        std::lock_guard lock(m_mutex);
        if (m_packages.contains(name))
            bytes = m_packages.value(name);
    }
    // Taken by file name, so a fault can be limited to one package. It is used up even when the
    // token is then refused or the package is unknown.
    const auto fault = takeFault(Service::ProductPackage, name);
    // Cut, stalled and late answers carry the package itself.
    const bool bodyFault = fault && (fault->kind == Fault::CutAfter || fault->kind == Fault::StallAfter || fault->kind == Fault::Silent);
    // These replace the answer whatever the token is. The body faults wait until token and package
    // have been checked, as they need real bytes to work on.
    if (fault && !bodyFault) {
        if (auto answer = faultAnswer(*fault, kObject, withCode(kObject, 200)))
            return *answer;
    }
    if (!isTokenValid(formValue(request, QStringLiteral("token"))))
        return tokenRefused();
    if (!bytes)
        return Response::text("Not found", 404);
    // Left at 200, the server answers a range request with 206 (or 416).
    // A shared file goes as what its name says it is; a package as a ZIP.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // ".zip" and endings without a known type go out as a ZIP, others by their ending: "notes.pdf"
    // as "application/pdf". The bytes themselves are not looked at.
    Response answer = Response::file(*bytes, name.endsWith(QLatin1String(".zip")) || type.isDefault() ? QByteArrayLiteral("application/zip")
                                                                                                      : type.name().toLatin1());
    if (fault && fault->kind == Fault::CutAfter)
        answer.cutAfterBytes = fault->value;
    if (fault && fault->kind == Fault::StallAfter)
        answer.stallAfterBytes = fault->value;
    if (fault && fault->kind == Fault::Silent)
        answer.delayMs = fault->value;
    return answer;
}

Response Tenant::downloadCompletion(const Request &request)
{
    {
        std::lock_guard lock(m_mutex);
        // Kept before a fault may answer, so a report the client sends again after a failure
        // appears twice.
        m_downloadCompletionReports << request.json().toMap().value(kObject);
    }
    const QString wrapper = QStringLiteral("productServiceResponse");
    const QVariantMap normal = withCode(wrapper, 200);
    if (auto fault = faultAnswer(Service::DownloadCompletion, wrapper, normal))
        return *fault;
    return Response::json(normal);
}

Response Tenant::passwordReset(const Request &request)
{
    const QString wrapper = QStringLiteral("userAccSrvRes");
    const QString userName = formValue(request, QStringLiteral("username"));
    const QString tenant = formValue(request, QStringLiteral("tenant"));
    PasswordReset verdict = PasswordReset::UnknownUser;
    {
        std::lock_guard lock(m_mutex);
        m_passwordResetRequests << qMakePair(userName, tenant);
        const QString key = userName.toLower();
        // A wrong tenant hides the user, even one with a verdict set. After that a set verdict
        // counts, and then whether the user was added.
        if (tenant.compare(m_tenantName, Qt::CaseInsensitive) != 0)
            verdict = PasswordReset::UnknownUser;
        else if (m_passwordResets.contains(key))
            verdict = m_passwordResets.value(key);
        else if (m_users.contains(key))
            verdict = PasswordReset::EmailSent;
    }
    QVariantMap normal;
    switch (verdict) {
    case PasswordReset::EmailSent:
        normal = withCode(wrapper, 200, {{QStringLiteral("diagMessage"), QStringLiteral("Mail sent")}});
        break;
    case PasswordReset::AskTeacher:
        // Has the same code 200 as a sent mail; the session id in place of the message is what
        // tells the two apart.
        normal = withCode(wrapper, 200, {{QStringLiteral("userSessionData"),
                                          QVariantMap{{QStringLiteral("sessionId"), passwordResetSession()}}}});
        break;
    case PasswordReset::UnknownUser:
        normal = withCode(wrapper, 705, {{QStringLiteral("diagMessage"), QStringLiteral("Unknown user")}});
        break;
    case PasswordReset::UnknownUserAsText:
        // The code is a string here, for clients that expect a number.
        normal = {{wrapper, QVariantMap{{QStringLiteral("code"), QStringLiteral("2020")}}}};
        break;
    }
    if (auto fault = faultAnswer(Service::PasswordReset, wrapper, normal))
        return *fault;
    return Response::json(normal);
}

Response Tenant::externalLinks(const Request &request)
{
    const QString wrapper = QStringLiteral("userTypeUrlLinkSrvRes");
    QVariant links;
    {
        std::lock_guard lock(m_mutex);
        links = m_externalLinks;
    }
    QVariantMap members;
    // Without links the member is left out and the code stays 200, so a test can tell this from an
    // empty value.
    if (links.isValid())
        members.insert(QStringLiteral("menuNameAndUrl"), links);
    const QVariantMap normal = withCode(wrapper, 200, members);
    if (auto fault = faultAnswer(Service::ExternalLinks, wrapper, normal))
        return *fault;
    if (!isTokenValid(formValue(request, QStringLiteral("token"))))
        return Response::json(withCode(wrapper, 403));
    return Response::json(normal);
}

} // namespace fake
