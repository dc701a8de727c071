/*
 * Starts a recordings sync and keeps what its phases share: the user's details, the service
 * addresses and the single report to the delegate. Starting copies the session's values into the
 * object and hands over to the upload phase, so later phases work from those copies. Addresses are
 * built on first read under a mutex, finished transfers come back through the completion callback,
 * and the end of the sync goes out through tellDelegate().
 */
#include "recordings/AnnotationDataServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>

namespace {

// Indexed by the Address enum, so both must keep the same order: Delete is 4 and picks the fifth
// path.
const char *const kPaths[] = {
    "/services/secure/reader/resource/get-page-audio.json",
    "/services/secure/reader/resource/get-page-hotspot.json",
    "/services/secure/reader/resource/save-page-audio.json",
    "/services/secure/reader/resource/update-page-audio.json",
    "/services/secure/reader/resource/delete-page-audio.json",
};

QString settingText(const char *key)
{
    return validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QString::fromLatin1(key))));
}

} // namespace

std::shared_ptr<AnnotationDataServices> AnnotationDataServices::create()
{
    // The constructor is private, which rules out std::make_shared. The object must be owned by a
    // shared_ptr because the phases call shared_from_this().
    return std::shared_ptr<AnnotationDataServices>(new AnnotationDataServices);
}

void AnnotationDataServices::initiateAnnotationDataSyncingForBookActivity(quint64 bookActivity, const QString &productID,
                                                                          QObject *delegate)
{
    m_delegate = delegate;
    m_bookActivityType = bookActivity;
    m_productID = productID;
    // For other activities the three fields above are already set, but no phase starts and the
    // delegate is not told.
    if (bookActivity != BookOpens && bookActivity != BookCloses)
        return;

    // The sync works for the user who was signed in when it started, even
    // if the session changes while it runs.
    TavrixManager *store = TavrixManager::singletonInstance();
    // Lower-cased once here, so that database reads and writes use one spelling of the name;
    // isSyncUser() ignores case when it compares the server's.
    m_userName = settingText("ID_USERDETAIL_USER_NAME").toLower();
    m_userType = Utility::UserType();
    m_token = store->strToken();
    m_recordingsFolder = store->setDirectoryPathForUserDataForProduct(productID);
    // Comes last because queued blocks read the fields above without a lock.
    uploadAnnotationFilesData();
}

bool AnnotationDataServices::takesPageRecordings() const
{
    return m_userType == Utility::LEARNER || m_userType == Utility::IND_LEARNER || m_userType == Utility::IND_USER;
}

QString AnnotationDataServices::address(Address which)
{
    std::lock_guard lock(m_addressMutex);
    QString &text = m_addresses[which];
    // Tests for null, not empty: an address set to "" is kept, while a null one is built again at
    // the next read.
    if (text.isNull())
        text = WebServices::singletonInstance()->strServerURL() + QString::fromLatin1(kPaths[which]);
    return text;
}

void AnnotationDataServices::configureAnnotationFilesDataService()
{
    const QString server = WebServices::singletonInstance()->strServerURL();
    for (const Address which : {GetList, Upload}) {
        const QString built = address(which);
        // Locked only after address() has returned, as that call takes the same non-recursive
        // mutex and would deadlock if it were already held.
        std::lock_guard lock(m_addressMutex);
        m_addresses[which] = built + server + QString::fromLatin1(kPaths[which]);
    }
}

void AnnotationDataServices::setAddress(Address which, const QString &address)
{
    std::lock_guard lock(m_addressMutex);
    m_addresses[which] = address;
}

QString AnnotationDataServices::strGetAnnotationDataServices()
{
    return address(GetList);
}

QString AnnotationDataServices::strGetAnnotationDataTeacherSubmissionServices()
{
    return address(GetTeacherList);
}

QString AnnotationDataServices::strUploadAnnotationDataServices()
{
    return address(Upload);
}

QString AnnotationDataServices::strUpdateAnnotationDataTeacherSubmissionServices()
{
    return address(UpdateSubmitState);
}

QString AnnotationDataServices::strDeleteAnnotationDataServices()
{
    return address(Delete);
}

void AnnotationDataServices::setStrGetAnnotationDataServices(const QString &address)
{
    setAddress(GetList, address);
}

void AnnotationDataServices::setStrGetAnnotationDataTeacherSubmissionServices(const QString &address)
{
    setAddress(GetTeacherList, address);
}

void AnnotationDataServices::setStrUploadAnnotationDataServices(const QString &address)
{
    setAddress(Upload, address);
}

void AnnotationDataServices::setStrUpdateAnnotationDataTeacherSubmissionServices(const QString &address)
{
    setAddress(UpdateSubmitState, address);
}

void AnnotationDataServices::setStrDeleteAnnotationDataServices(const QString &address)
{
    setAddress(Delete, address);
}

void AnnotationDataServices::completionCallbackForOperation(const recordings::OperationResponse &response, bool status)
{
    if (status)
        manageSuccessCallback(response);
    else
        manageErrorCallback(response);
}

void AnnotationDataServices::tellDelegate(quint64 bookActivity)
{
    // The first report wins. The flag is set before the delegate is called, so a call that leads
    // back here does not report twice.
    if (m_delegateTold)
        return;
    m_delegateTold = true;
    // The QPointer is null once the delegate is destroyed, and the cast also gives null for an
    // object without the interface; either way nothing is called.
    if (auto *delegate = dynamic_cast<AnnotationDataServicesDelegate *>(m_delegate.data()))
        delegate->audioRecordingsSyncingCompletedForBookActivity(bookActivity);
}
