// Placeholder bodies; the utilities issue replaces this file.
#include "util/Utility.h"

#include "app/Language.h"
#include "app/TavrixManager.h"

// The function-local static is built on the first call, once even if threads race for it, so the
// result is never null.
Utility *Utility::singletonInstance()
{
    static Utility instance;
    return &instance;
}

bool Utility::checkInternetConnectivity() { return true; }

bool Utility::containSubString(const QString &subString, const QString &stringToSearch)
{
    // Qt finds an empty substring in any text, even an empty one; this test makes an empty text
    // contain nothing.
    if (stringToSearch.isEmpty())
        return false;
    return stringToSearch.contains(subString, Qt::CaseInsensitive);
}

bool Utility::hasPrefix(const QString &prefix, const QString &stringToSearch)
{
    return !stringToSearch.isEmpty() && stringToSearch.startsWith(prefix, Qt::CaseInsensitive);
}

void Utility::openSafariControllerWithURL(const QString &) {}

// Drops the dots and reads the rest as one number; a result under 100 is raised tenfold. "1.2"
// gives 12 and then 120, the same as "1.2.0". Text that does not read as a number gives 0.
qint64 Utility::versionNumberFromString(const QString &version)
{
    qint64 n = QString(version).remove(u'.').toLongLong();
    return n < 100 ? n * 10 : n;
}

quint64 Utility::UserType() { return TavrixManager::singletonInstance()->getUserTypeForLoggedInUser(); }

bool Utility::isUserTypeTeacher()
{
    // The setting's key and both type names go through CustomLocalizedString, so the stored text
    // has to equal what that returns at the time of the call.
    const QString type = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"))).toString();
    return type == CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE")) || type == CustomLocalizedString(QStringLiteral("ID_USER_IND_TEACHER_TYPE"));
}

bool Utility::isUserTypeStudent()
{
    const QString type = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"))).toString();
    return type == CustomLocalizedString(QStringLiteral("ID_USER_LEARNER_TYPE")) || type == CustomLocalizedString(QStringLiteral("ID_USER_IND_LEARNER_TYPE"));
}

QString Utility::createTempHiddenDir() { return QString(); }
void Utility::removeTempHiddenDir() {}
void Utility::removeAllFilesFromDirectoryAtPath(const QString &) {}
bool Utility::isHostedPath(const QString &) { return false; }
void Utility::removeCacheDataFromWebView() {}
void Utility::clearWebviewCacheWithCookies(bool) {}
bool Utility::isUserNameAsValidEmailAddresss(const QString &) { return false; }
QVariantList Utility::removeSpecificID(const QString &, const QVariantList &filterList) { return filterList; }
