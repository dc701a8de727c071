/*
 * Answers questions about connectivity, versions and the signed-in user's role, opens links, and
 * empties folders and web caches. The role tests compare the user type in the settings with
 * localised texts, so they depend on sign-in having stored it. A link takes one of two routes: a
 * web address is parsed and checked, and anything else must resolve to an existing item inside the
 * data folder. Once online, the result goes to one completion, which is an alert when the caller
 * gave none. The launch folder and the link check both start from the manager's data folder and
 * yield a null string while it is not set.
 */
#include "app/Utility.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/Reachability.h"
#include "app/TXAlert.h"
#include "platform/WebStorage.h"
#include "platform/Workspace.h"
#include "server/ServiceRequest.h"
#include "util/DispatchQueue.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace {

std::filesystem::path fsPath(const QString &path)
{
    // QFile::encodeName gives the file-name bytes Qt itself uses, so both libraries address the
    // same item even when the name is not plain ASCII.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QVariant storedUserType()
{
    return TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")));
}

// The stored type is compared with the localised text of each key, not with the key itself. An
// absent type matches neither.
bool storedUserTypeIsOneOf(const char *firstKey, const char *secondKey)
{
    const QVariant stored = storedUserType();
    if (isAbsent(stored))
        return false;
    const QString type = stored.toString();
    return type == CustomLocalizedString(QString::fromLatin1(firstKey))
        || type == CustomLocalizedString(QString::fromLatin1(secondKey));
}

QString hiddenLaunchFolder()
{
    const QString data = TavrixManager::singletonInstance()->dataDownloadPath();
    if (!isStringValid(data))
        return QString();
    return data + QStringLiteral("/content/.launchedProduct");
}

// The canonical path when `path` names an existing item strictly inside the
// data folder (links and ".." resolved first), else a null string.
QString localPathInsideDataFolder(const QString &path)
{
    const QString data = TavrixManager::singletonInstance()->dataDownloadPath();
    if (!isStringValid(data) || path.isEmpty())
        return QString();
    const QString root = QFileInfo(data).canonicalFilePath();
    const QString target = QFileInfo(path).canonicalFilePath();
    // The slash after the root keeps out neighbours that merely share its beginning: with the root
    // /data, /data/a.pdf passes while /database/a.pdf and /data itself do not. canonicalFilePath
    // gives an empty string for an item that does not exist, so a missing file is refused here
    // too.
    if (root.isEmpty() || target.isEmpty() || !target.startsWith(root + u'/'))
        return QString();
    return target;
}

} // namespace

Utility *Utility::singletonInstance()
{
    static Utility instance; // thread-safe first initialisation
    return &instance;
}

// ---- connectivity, links and user types ----

bool Utility::checkInternetConnectivity()
{
    return Reachability::current().isInternetReachable();
}

bool Utility::containSubString(const QString &subString, const QString &stringToSearch)
{
    // Qt finds an empty string in every string, so without this test an empty search text would
    // count as a match. hasPrefix has the same test for the same reason.
    if (stringToSearch.isEmpty() || subString.isEmpty())
        return false;
    return stringToSearch.contains(subString, Qt::CaseInsensitive);
}

bool Utility::hasPrefix(const QString &prefix, const QString &stringToSearch)
{
    if (stringToSearch.isEmpty() || prefix.isEmpty())
        return false;
    return stringToSearch.startsWith(prefix, Qt::CaseInsensitive);
}

void Utility::showOpenFailure(Workspace::Outcome outcome)
{
    // Every outcome but Opened sets a key before the alert is built. A new kind of outcome needs
    // its own case here, or the key would still be null below.
    const char *key = nullptr;
    switch (outcome.kind) {
    case Workspace::Outcome::Opened:
        return;
    case Workspace::Outcome::Refused:
        key = "ID_FILE_FORMAT_NOT_SUPPORTED_MSG";
        break;
    case Workspace::Outcome::NoBrowser:
        key = "ID_NO_BROWSER_MSG";
        break;
    case Workspace::Outcome::NoApplication:
        key = "ID_NO_APPLICATION_FOR_FILE_MSG";
        break;
    case Workspace::Outcome::NoMailProgram:
        key = "ID_NO_MAIL_PROGRAM_MSG";
        break;
    }
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QString::fromLatin1(key)),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

void Utility::openSafariControllerWithURL(const QString &urlOrPath, Workspace::Completion done)
{
    if (!checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    if (!done)
        done = &Utility::showOpenFailure;
    // The queued task holds its own copy of the completion, because the parameter is gone by the
    // time the main queue runs it. Queuing also means the caller never hears of a refusal before
    // this method has returned.
    const auto refuse = [&done] {
        DispatchQueue::main().async([done] { done({Workspace::Outcome::Refused}); });
    };

    if (hasPrefix(QStringLiteral("http://"), urlOrPath) || hasPrefix(QStringLiteral("https://"), urlOrPath)) {
        // Tolerant parsing encodes blanks and stray characters but keeps
        // escapes that are already there, and "#" still starts the fragment.
        const QUrl url(urlOrPath, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
            qWarning() << "Refused to open a web address that cannot be read";
            refuse();
            return;
        }
        // The browser would carry the address (and the token in its query)
        // to a service of this machine.
        if (ServiceRequest::refusesOnThisMachine(url)) {
            refuse();
            return;
        }
        Workspace::current().openURL(url, std::move(done));
        return;
    }

    const QString path = localPathInsideDataFolder(urlOrPath);
    if (path.isNull()) {
        // A link with a scheme is logged by its scheme only, so the rest of its text stays out of
        // the log. "mailto:someone" leaves just "mailto" there.
        const QString scheme = QUrl(urlOrPath).scheme();
        if (!scheme.isEmpty() && !urlOrPath.startsWith(u'/'))
            qWarning().noquote() << QStringLiteral("Refused to open a link with the scheme \"%1\": only http and https go to the browser").arg(scheme);
        else
            qWarning().noquote() << QStringLiteral("Refused to open \"%1\": not a file inside the data folder").arg(urlOrPath);
        refuse();
        return;
    }
    Workspace::current().openURL(QUrl::fromLocalFile(path), std::move(done));
}

// The dots are dropped and the digits read as one number: "2.5.1" gives 251. Results below 100 are
// multiplied by ten once, so "2.5" gives 25 and then 250, which sorts just before 251. "3" becomes
// 30, and an empty text gives 0. Parts are not padded, so "10.0.1" gives 1001.
qint64 Utility::versionNumberFromString(const QString &version)
{
    // Read like a C integer scan: blanks, an optional sign, then digits;
    // values beyond 64 bits saturate.
    const QString digits = QString(version).remove(u'.');
    qsizetype i = 0;
    while (i < digits.size() && digits.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits.at(i) == u'+' || digits.at(i) == u'-'))
        negative = digits.at(i++) == u'-';
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < digits.size() && digits.at(i) >= u'0' && digits.at(i) <= u'9'; ++i) {
        const int d = digits.at(i).unicode() - u'0';
        // The limit is tested before the multiplication, since signed overflow is undefined in
        // C++. Negative numbers are built downwards because the smallest 64-bit value has no
        // positive counterpart. Once a limit is reached, further digits leave the value there.
        if (negative)
            value = value < (kMin + d) / 10 ? kMin : value * 10 - d;
        else
            value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
    }
    // Every negative number is below 100 too, so a very large one needs its own guard against
    // overflow here.
    if (value < 100)
        value = value < kMin / 10 ? kMin : value * 10;
    return value;
}

quint64 Utility::UserType()
{
    // The comparison order of the role texts; 8 (PUBLISHER) and 15 (UNKNOWN)
    // are never produced.
    static const std::pair<quint64, const char *> kRoles[] = {
        {LEARNER, "ID_USER_LEARNER_TYPE"},
        {IND_LEARNER, "ID_USER_IND_LEARNER_TYPE"},
        {TEACHER, "ID_USER_TEACHER_TYPE"},
        {IND_TEACHER, "ID_USER_IND_TEACHER_TYPE"},
        {SCHOOL_ADMIN, "ID_USER_SCHOOL_ADMIN_TYPE"},
        {IND_USER, "ID_USER_IND_USER_TYPE"},
        {ECOM_USER, "ID_USER_ECOM_TYPE"},
        {SUP_ADMIN, "ID_USER_SUP_ADMIN_TYPE"},
        {VORLAN_SUPER_ADMIN, "ID_USER_SUP_VORLAN_SUPER_ADMIN_TYPE"},
        {SUP_PUBLISHER, "SUP_PUBLISHER"},
        {REPORT_VIEWER, "ID_USER_REPORT_VIEWER_TYPE"},
        {CUSTOMER_CARE, "ID_USER_CUSTOMER_CARE_TYPE"},
        {CONTENT_AUTHOR, "ID_USER_CONTENT_AUTHOR_TYPE"},
        {DISTRICT_ADMIN, "ID_USER_DISTRICT_ADMIN_TYPE"},
    };
    const QVariant stored = storedUserType();
    // No stored type must not come out as 0, because 0 is LEARNER.
    if (isAbsent(stored))
        return UserTypeNoMatch;
    const QString type = stored.toString();
    // The first role whose text equals the stored type wins, so the order of the table decides if
    // two keys have the same localised text.
    for (const auto &[value, key] : kRoles) {
        if (type == CustomLocalizedString(QString::fromLatin1(key)))
            return value;
    }
    return UserTypeNoMatch;
}

bool Utility::isUserTypeTeacher()
{
    return storedUserTypeIsOneOf("ID_USER_TEACHER_TYPE", "ID_USER_IND_TEACHER_TYPE");
}

bool Utility::isUserTypeStudent()
{
    return storedUserTypeIsOneOf("ID_USER_LEARNER_TYPE", "ID_USER_IND_LEARNER_TYPE");
}

// ---- launch folder, web cache and small tests ----

QString Utility::createTempHiddenDir()
{
    const QString path = hiddenLaunchFolder();
    if (path.isNull()) {
        // Without a data folder the path would start at the file-system root.
        qWarning() << "createTempHiddenDir: the data folder is not set";
        return QString();
    }
    std::error_code ec;
    // symlink_status looks at the link and not at its target, so even a link that points nowhere
    // counts as existing and is removed before the folder is made anew.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
    if (existed)
        removeTempHiddenDir();
    if (!PrivateFolder::makeDataPath(path)) {
        if (existed)
            qWarning().noquote() << QString::fromLocal8Bit(std::error_code(errno, std::generic_category()).message());
        return QString();
    }
    return path;
}

void Utility::removeTempHiddenDir()
{
    const QString path = hiddenLaunchFolder();
    if (path.isNull())
        return;
    // By folder handles: a link in its place or above it is never followed.
    PrivateFolder::removeItem(path);
}

void Utility::removeAllFilesFromDirectoryAtPath(const QString &path)
{
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    // The entries are collected before anything is deleted, because it is unspecified whether a
    // directory iterator notices items removed during the walk. A folder that cannot be opened
    // gives an empty list, and the folder itself stays in place.
    for (std::filesystem::directory_iterator it(fsPath(path), ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto &entry : entries) {
        std::error_code ignored;
        // remove_all deletes a link without following it. Each entry has its own error code, so
        // one that cannot be deleted does not stop the others.
        std::filesystem::remove_all(entry, ignored);
    }
}

bool Utility::isHostedPath(const QString &pathOrUrl)
{
    const QString lower = pathOrUrl.toLower();
    return lower.startsWith(QStringLiteral("http")) || lower.startsWith(QStringLiteral("ftp"));
}

void Utility::removeCacheDataFromWebView()
{
    WebStorage::useMinimalCaching();
    WebStorage::clearHttpCaches();
    WebStorage::deleteAllCookies();
}

void Utility::clearWebviewCacheWithCookies(bool alsoCookies)
{
    WebStorage::clearHttpCaches();
    if (alsoCookies)
        WebStorage::deleteAllCookies();
}

bool Utility::isUserNameAsValidEmailAddresss(const QString &userName)
{
    // "." of the original expression: any character but a line break.
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(
        QStringLiteral("[^\\n\\r\\x{85}\\x{2028}\\x{2029}]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2}[A-Za-z]*")));
    return expression.match(userName).hasMatch();
}

QVariantList Utility::removeSpecificID(const QString &identifier, const QVariantList &filterList)
{
    // The loop walks the original list while the copy shrinks, so the walk is not disturbed. Only
    // ids held as strings are compared: the number 5 does not match "5". Items that are not maps
    // have no id and stay, and the remaining order is kept.
    QVariantList copy = filterList;
    for (const QVariant &item : filterList) {
        const QVariant id = item.toMap().value(QStringLiteral("id"));
        if (id.typeId() == QMetaType::QString && id.toString() == identifier)
            copy.removeAll(item);
    }
    return copy;
}
