/*
 * Runs the package checks that close a sign-in or resync, handing one completion along until a
 * check takes it or none is left. The player check comes first and leads on to a choice between
 * the assessment check, the reader-engine check and no check. The signed-in and sync flags are
 * read as each branch is reached, so a caller has to leave the sync flag set until the completion
 * arrives.
 */
#include "signin/UserLoginServices.h"

#include "addons/AssessmentPlayerService.h"
#include "addons/ZenthoPlayerService.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "server/WebServices.h"
#include "signin/SignInScreens.h"
#include "util/Hook.h"
#include "util/RecordHelpers.h"

#include <QDebug>

#include <mutex>

namespace {

Hook<void(const QString &, bool, UserLoginServices::Completion)> gReaderUpdateCheck("UserLoginServices reader update check");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The stored type must equal one of the localised texts exactly, case included.
bool isLearnerOrTeacher(const QString &userType)
{
    for (const char *key : {"ID_USER_LEARNER_TYPE", "ID_USER_IND_LEARNER_TYPE", "ID_USER_TEACHER_TYPE", "ID_USER_IND_TEACHER_TYPE"}) {
        if (userType == text(key))
            return true;
    }
    return false;
}

// No check runs: the completion gets false and the loaders go.
void endWithoutCheck(const UserLoginServices::Completion &completion)
{
    // The completion runs before the loader goes. That loader was put up earlier, by the caller or
    // by the player check.
    if (completion)
        completion(false);
    SignInScreens::stopLoader();
}

} // namespace

void UserLoginServices::callforApplicationPackagesDownloadWithCompletion(Completion completion)
{
    const QString zentho = QStringLiteral("ZenthoVisibility");
    const QString userType = validStringValue(store()->appSetting(text("ID_USERDETAIL_TYPE")));
    // All four conditions must hold. A teacher with an empty product id list, for example, goes
    // straight to the assessment step.
    const bool applies = TenantSettingsManager::isFeatureAvailable(zentho)
        && TenantSettingsManager::areConfigurationsAvailableForFeature(zentho)
        && !WebServices::singletonInstance()->arrUserProductIDs().isEmpty() && isLearnerOrTeacher(userType);
    if (!applies) {
        callAssessmentToDownloadWithCompletionBlock(std::move(completion));
        return;
    }
    // After a sign-out nothing is checked, but the chain still ends.
    if (!store()->isUserLoggedIn()) {
        qInfo() << "Package checks skipped: nobody is signed in";
        endWithoutCheck(completion);
        return;
    }
    SignInScreens::startLoader(text("ID_ZENTHO_CHECK_UPDATE_MESSAGE"));
    // The player check's own result is dropped: success and failure both lead to the next check.
    ZenthoPlayerService::create()->getZenthoPlayerWithCompletionBlock(
        [completion = std::move(completion)](bool) { callAssessmentToDownloadWithCompletionBlock(completion); });
}

void UserLoginServices::callAssessmentToDownloadWithCompletionBlock(Completion completion)
{
    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("AssessmentVisibilty"))
        && store()->strDeviceType() == QLatin1String("iOS")) {
        // Tested again because the user may have signed out while the player check was running.
        if (!store()->isUserLoggedIn()) {
            qInfo() << "Assessment player check skipped: nobody is signed in";
            endWithoutCheck(completion);
            return;
        }
        SignInScreens::startLoader(text("ID_ASSESSMENT_CHECK_UPDATE_MESSAGE"));
        AssessmentPlayerService::create()->getAssessmentPlayerWithCompletionBlock(std::move(completion));
        return;
    }
    // Reached only when the assessment check does not apply. An ordinary sign-in passes by and
    // completes with false.
    if (store()->isSynchingInProgress()) {
        // One copy is taken, so the function tested is the one called even if another is installed
        // meanwhile.
        const ReaderUpdateCheck check = readerUpdateCheck();
        if (!check) {
            qInfo() << "Reader engine check skipped: no reader engine update available";
            endWithoutCheck(completion);
            return;
        }
        SignInScreens::startLoader(text("ID_READER_UPDATE_CHECK_AVAILABILITY"));
        check(readerType(), true, std::move(completion));
        return;
    }
    endWithoutCheck(completion);
}

void UserLoginServices::setReaderUpdateCheck(ReaderUpdateCheck check)
{
    gReaderUpdateCheck.set(std::move(check));
}

UserLoginServices::ReaderUpdateCheck UserLoginServices::readerUpdateCheck()
{
    return gReaderUpdateCheck.get();
}
