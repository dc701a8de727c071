// The signed-in user's record in the settings, and sign-out.
#include "app/TavrixManager.h"

#include "app/Language.h"
#include "app/TavrixManagerHooks.h"
#include "platform/CredentialStore.h"
#include "server/WebServices.h"
#include "util/PropertyList.h"
#include "util/RecordHelpers.h"

#include <QDebug>

#include <algorithm>

namespace {

QString key(const char *localisationKey)
{
    return CustomLocalizedString(QString::fromLatin1(localisationKey));
}

} // namespace

// The name alone identifies a step, whatever its stage. Adding a name again drops the earlier step
// and puts the new one at the end, so it can change both its stage and its place in the running
// order. Within one stage, steps run in the order they were added.
void TavrixManager::addSignOutStep(SignOutStage stage, const QString &name, std::function<void()> step)
{
    std::lock_guard lock(m_hooks->mutex);
    auto &steps = m_hooks->signOutSteps;
    std::erase_if(steps, [&](const Hooks::Step &s) { return s.name == name; });
    steps.push_back(Hooks::Step{stage, name, std::move(step)});
}

void TavrixManager::removeSignOutStep(const QString &name)
{
    std::lock_guard lock(m_hooks->mutex);
    std::erase_if(m_hooks->signOutSteps, [&](const Hooks::Step &s) { return s.name == name; });
}

void TavrixManager::runSignOutStage(SignOutStage stage)
{
    // Matching steps are copied under the lock and run after it is released. A step may therefore
    // take long, or add and remove steps itself, without holding up the list. Such changes show
    // from the next stage run on, because this run works from its copy.
    std::vector<Hooks::Step> steps;
    {
        std::lock_guard lock(m_hooks->mutex);
        for (const Hooks::Step &s : m_hooks->signOutSteps) {
            if (s.stage == stage)
                steps.push_back(s);
        }
    }
    for (const Hooks::Step &s : steps) {
        // A step can be registered with an empty function. Calling one would throw
        // std::bad_function_call, so it is skipped.
        if (s.run)
            s.run();
    }
}

void TavrixManager::setSSOLoginTypeProvider(std::function<int()> provider)
{
    m_hooks->ssoLoginType.set(std::move(provider));
}

int TavrixManager::ssoLoginType() const
{
    return m_hooks->ssoLoginType();
}

void TavrixManager::setAutoLoginHandler(std::function<void(bool)> handler)
{
    m_hooks->autoLogin.set(std::move(handler));
}

void TavrixManager::autoLoginWithDelay(bool withDelay)
{
    if (const auto handler = m_hooks->autoLogin.get())
        handler(withDelay);
    else
        qWarning() << "autoLoginWithDelay: no automatic sign-in available";
}

void TavrixManager::recordUserInformation(const QVariantMap &answer)
{
    // Null values count as absent: they remove their key like a missing field.
    const QVariantMap detail = PropertyList::sanitized(answer.value(QStringLiteral("userdetail")).toMap());
    const QVariant rawUserName = detail.value(QStringLiteral("userName"));
    // A missing name becomes the text "(null)" and not an invalid value, so this field is passed
    // on as text where the other missing fields remove their key. Lower case makes the stored name
    // independent of how the server spells it: "Ann.Lee" is kept as "ann.lee".
    const QString userName = (rawUserName.isValid() ? rawUserName.toString() : QStringLiteral("(null)")).toLower();

    const int loginType = ssoLoginType();

    const QVariantMap attributes = detail.value(QStringLiteral("userAttribute")).toMap();
    // Each pair is a settings key and its new value. The values are worked out before the settings
    // are touched, so the update below only has to copy them in.
    const QList<QPair<QString, QVariant>> fields{
        {key("ID_USER_SCREEN_TYPE"), attributes.value(QStringLiteral("deviceViewName"))},
        {key("ID_USERDETAIL_FIRST_NAME"), detail.value(QStringLiteral("firstName"))},
        {key("ID_USERDETAIL_LAST_NAME"), detail.value(QStringLiteral("lastName"))},
        {key("ID_USERDETAIL_TENANT_ID"), detail.value(QStringLiteral("tenantId"))},
        {key("ID_USERDETAIL_TENANT_NAME"), detail.value(QStringLiteral("tenantName"))},
        {key("ID_USERDETAIL_TITLE"), detail.value(QStringLiteral("title"))},
        {key("ID_USERDETAIL_TYPE"), detail.value(QStringLiteral("type"))},
        {key("ID_USERDETAIL_USER_NAME"), userName},
        {key("ID_USERDETAIL_USER_STATUS"), detail.value(QStringLiteral("userStatus"))},
        {key("ID_USERDETAIL_USER_GUID"), detail.value(QStringLiteral("guid"))},
    };

    // For a Clever sign-in the user's id is what a renewal sends again.
    if (loginType == 1) {
        const QVariant id = detail.value(QStringLiteral("id"));
        // An answer without a usable id leaves the password that is already stored as it is.
        if (isStringValid(id))
            CredentialStore::setPassword(validStringValue(id));
    }
    // All the fields go in through one update, so the record is written once and not field by
    // field.
    updateAppSettingsAndWrite([&](QVariantMap &settings) {
        for (const auto &[settingKey, value] : fields)
            setValue(settings, value, settingKey);
    });
}

void TavrixManager::clearUserInformation()
{
    const QStringList keys{
        key("ID_USERDETAIL_FIRST_NAME"), key("ID_USERDETAIL_LAST_NAME"), key("ID_USERDETAIL_TENANT_ID"),
        key("ID_USERDETAIL_TENANT_NAME"), key("ID_USERDETAIL_TITLE"), key("ID_USERDETAIL_TYPE"),
        key("ID_USERDETAIL_USER_NAME"), key("ID_USERDETAIL_USER_STATUS"), key("ID_TOKEN"),
        QStringLiteral("CurrentUpdatesCount"), QStringLiteral("ASSIGNMENT_RESPONSE"),
        QStringLiteral("NOTIFICATION_RESPONSE"), QStringLiteral("credentials"), QStringLiteral("PollData"),
        QStringLiteral("ASSIGNED_PRODUCTS"), key("ID_USER_SCREEN_TYPE")};
    // "credentials" is removed from the settings too, where older versions
    // kept the password.
    updateAppSettingsAndWrite([&](QVariantMap &settings) {
        for (const QString &k : keys)
            settings.remove(k);
    });
    // The badges go with the stored counts, so the next user never sees these.
    {
        // The lock covers only the clearing of the counts. The badge refresh is queued after it
        // and so does not run under this lock.
        std::lock_guard lock(m_mutex);
        m_dicCurrentUpdatesCountData.clear();
    }
    DispatchQueue::main().async([this] { updateNotificationCount(); });
    CredentialStore::removePassword();
    setIsSyncOnly(false);
    setIsSynchingInProgress(false);
    setStrToken(QString());
    WebServices::singletonInstance()->setArrUserProductIDs(QStringList());
    runSignOutStage(SignOutStage::ClearSingleSignOnData);
}

// The signed-in flag falls first, so steps that ask for it already see a signed-out user. The
// stages then run in a fixed order: record the sign-out, stop the user's work, clear the data,
// clear the shelf.
void TavrixManager::clearPreviousUserSettings()
{
    setIsUserLoggedIn(false);
    // The statement first, while the user's downloads still run.
    runSignOutStage(SignOutStage::RecordSignOut);
    runSignOutStage(SignOutStage::StopUserWork);
    // While an app update is in progress the user's details, token and password stay, as do the
    // single sign-on data that clearUserInformation would clear through its last stage. The
    // filters and product ids below are cleared in both cases.
    if (!isAppUpdatingProcess())
        clearUserInformation();
    {
        std::lock_guard lock(m_mutex);
        m_dicFilterSelectionInfo.clear();
        m_arrFilterSelectionOrder.clear();
        m_dicFilterForSQLQuery.clear();
    }
    runSignOutStage(SignOutStage::ClearShelfState);
    updateAppSettingsAndWrite([](QVariantMap &settings) {
        settings.insert(QStringLiteral("HideTitleAndAuthorInfo"), QStringLiteral("0"));
    });
    // The next user must not start with this user's products.
    WebServices::singletonInstance()->setArrUserProductIDs(QStringList());
}

void TavrixManager::logOutUser()
{
    qInfo() << "logOutUser";
    runSignOutStage(SignOutStage::ClearLaunchState);
    runSignOutStage(SignOutStage::UnwindScreens);
    runSignOutStage(SignOutStage::DeleteProfilePicture);
    clearPreviousUserSettings();
    runSignOutStage(SignOutStage::ReleaseShelfManager);
    // Both database stages share one queued task, so the notification table is emptied before the
    // databases are closed. The rest of the sign-out does not wait for them here.
    m_databaseQueue.async([this] {
        runSignOutStage(SignOutStage::EmptyNotificationTable);
        // The next user's work opens the databases afresh.
        runSignOutStage(SignOutStage::CloseDatabases);
    });
}

void TavrixManager::logOutUserWithUpgrade(bool isAppUpdating)
{
    // The flag must be set before logOutUser, because clearPreviousUserSettings reads it to decide
    // whether the user's details are kept.
    setIsAppUpdatingProcess(isAppUpdating);
    // A stored user name is the sign that somebody is signed in. After a full sign-out
    // clearUserInformation has removed it, so a second call does nothing more than set the flag
    // and log.
    if (isStringValid(appSetting(key("ID_USERDETAIL_USER_NAME"))))
        logOutUser();
    else
        qInfo() << "userType is null, not need to logout";
}

void TavrixManager::automaticSignInDidEnd(bool succeeded)
{
    qInfo() << "Automatic sign-in ended" << (succeeded ? "successfully" : "without success");
    // The flag falls on failure as well as on success. From here on a sign-out clears the user's
    // details again.
    setIsAppUpdatingProcess(false);
}
