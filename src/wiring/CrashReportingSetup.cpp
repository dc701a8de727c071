#include "wiring/CrashReportingSetup.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/CrashReporting.h"
#include "util/RecordHelpers.h"

#include <QDir>

namespace {

QString reportFolder()
{
    const QString root = TavrixManager::applicationDataRoot();
    return root.isEmpty() ? QString() : QDir(root).filePath(QStringLiteral("CrashReports"));
}

} // namespace

void CrashReportingSetup::armAtStart()
{
    CrashReporting::start(reportFolder());
}

void CrashReportingSetup::setupCrashReporting()
{
    CrashReporting::start(reportFolder());
    const QVariant userName =
        TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")));
    if (!isAbsent(userName))
        CrashReporting::setUserName(validStringValue(userName));
    // The stored token is not attached: a report may be read by anyone it is
    // sent to, and the token is a live credential.
}
