/*
 * Fetches the signed-in user's profile picture into a local file, sends a new one to the server
 * and puts it in the old one's place, and deletes the local copies at sign-out. Each request takes
 * along a snapshot of its owner, and an answer whose owner is no longer signed in is dropped.
 * Storing, replacing and the sign-out deletion take the same mutex, as they touch the same files.
 * A stored download and a handled upload answer both lead to a header refresh, which is queued to
 * the main thread.
 */
#include "account/ProfileImageServices.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "app/TXAlert.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"
#include "server/WebServices.h"
#include "shelf/ShelfScreens.h"
#include "signin/UserLogin.h"
#include "ui/Announcement.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

const QString kPictureName = QStringLiteral("ProfileImage.png");
const QString kUploadName = QStringLiteral("ProfileImage_Upload.png");
constexpr int kPictureSide = 200;
constexpr int kDownloadTimeoutMs = 30000;

// Bumped by every sign-out: work started before it is dropped.
std::atomic<quint64> gGeneration{0};
// Held while a result is written and while a sign-out deletes, so a late
// answer can never land after the sign-out's deletion.
std::mutex gFileMutex;

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString storedUserName()
{
    return validStringValue(store()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
}

// Escapes what would break the query: "a&b" becomes "a%26b". The result is plain ASCII, so Latin-1
// loses nothing.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

void removeIfPresent(const QString &path)
{
    if (QFile::exists(path))
        QFile::remove(path);
}

} // namespace

QString ProfileImageServices::profileImagePath()
{
    return store()->dataDownloadPath() + u'/' + kPictureName;
}

QString ProfileImageServices::uploadImagePath()
{
    return store()->dataDownloadPath() + u'/' + kUploadName;
}

// Taken when a request starts and compared by isStillSignedIn() when its answer arrives; empty
// when nobody is signed in.
std::optional<ProfileImageServices::Owner> ProfileImageServices::signedInOwner()
{
    if (!store()->isUserLoggedIn())
        return std::nullopt;
    return Owner{storedUserName(), WebServices::singletonInstance()->strTenantID(), gGeneration.load()};
}

// The name alone is not enough: the same user may have signed out and in again, and only the
// generation shows that.
bool ProfileImageServices::isStillSignedIn(const Owner &owner)
{
    return owner.generation == gGeneration.load() && store()->isUserLoggedIn() && storedUserName() == owner.userName;
}

QString ProfileImageServices::query(const Owner &owner, bool withSize)
{
    QString text = QStringLiteral("?userName=") + encoded(owner.userName) + QStringLiteral("&tenant=") + encoded(owner.tenant);
    // For user "a b" and tenant "t1" the whole text is "?userName=a%20b&tenant=t1&wd=200&ht=200".
    // The numbers are filled into their own piece before it is appended, so arg() does not take a
    // "%20" in the name for a placeholder.
    if (withSize)
        text += QStringLiteral("&wd=%1&ht=%2").arg(kPictureSide).arg(kPictureSide);
    return text;
}

std::optional<QString> ProfileImageServices::prepareServiceParamToGetProfileImage() const
{
    const QString userName = storedUserName();
    if (!isStringValid(userName))
        return std::nullopt;
    // The generation of 0 is only a filler: query() does not read it.
    return query(Owner{userName, WebServices::singletonInstance()->strTenantID(), 0}, true);
}

QString ProfileImageServices::prepareServiceParamToUploadProfileImage() const
{
    return query(Owner{storedUserName(), WebServices::singletonInstance()->strTenantID(), 0}, false);
}

// ---- download ----

void ProfileImageServices::getProfileImage()
{
    // Either feature is enough; the picture is not fetched only when both are off.
    if (!TenantSettingsManager::isFeatureAvailable(QStringLiteral("NameAndProfilePicVisibility"))
        && !TenantSettingsManager::isFeatureAvailable(QStringLiteral("HeaderUserProfileImageVisibilty")))
        return;
    const std::optional<Owner> owner = signedInOwner();
    const std::optional<QString> parameters = prepareServiceParamToGetProfileImage();
    if (!owner || !parameters)
        return;
    const QUrl url(WebServices::singletonInstance()->strGetProfileImage() + *parameters, QUrl::StrictMode);
    URLRequest request = ServiceRequest::makeRequest(url);
    request.timeoutMs = kDownloadTimeoutMs;
    requestToGetProfileImageWithURLString(request, *owner);
}

void ProfileImageServices::requestToGetProfileImageWithURLString(const URLRequest &request, const Owner &owner)
{
    if (!Utility::checkInternetConnectivity()) {
        UserLogin::abortLoginProcessWithErrorCode(ServiceCode::NoNetwork);
        return;
    }
    // The owner is copied into the callback, because the caller's own is gone by the time the
    // answer comes.
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(
        request, [owner](const ServiceResponseInfo &info) { storeDownloadedPicture(info, owner); });
}

void ProfileImageServices::storeDownloadedPicture(const ServiceResponseInfo &info, const Owner &owner)
{
    const QByteArray data = info.data.value_or(QByteArray());
    // A failed or empty answer leaves the stored picture and the header as they are.
    if (data.isEmpty() || info.error) {
        qWarning().noquote() << QStringLiteral("Error in GetProfileImage >>>> %1")
                                    .arg(info.error ? info.error->description : QStringLiteral("no data"));
        return;
    }
    {
        std::lock_guard lock(gFileMutex);
        // Checked under the mutex: either the sign-out came first and the generation differs, or
        // it waits for the lock and then deletes what is written here.
        if (!isStillSignedIn(owner)) {
            qInfo() << "GetProfileImage: the answer came after its user signed out; dropped";
            return;
        }
        // Decoding is only a test; the bytes are stored as they were received.
        if (QImage::fromData(data).isNull()) {
            qInfo() << "GetProfileImage: the answer is not a picture";
        } else {
            // Written whole beside the old picture and moved over it.
            QSaveFile file(profileImagePath());
            // A short write or a failed commit leaves the old picture in place, since only
            // commit() moves the new file over it.
            if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
                qInfo() << "GetProfileImage: the picture is stored";
            else
                qWarning().noquote() << "GetProfileImage: the picture could not be stored:" << file.errorString();
        }
    }
    refreshHeader();
}

// ---- upload ----

void ProfileImageServices::uploadProfileImage(const QString &path)
{
    const std::optional<Owner> owner = signedInOwner();
    // Without a user the waiting picture has no use, so it is deleted rather than left behind.
    if (!owner || !isStringValid(owner->userName)) {
        qInfo() << "uploadProfileImage: no user is signed in; the picture is not sent";
        removeIfPresent(path);
        return;
    }
    const QUrl url(WebServices::singletonInstance()->strUploadProfileImage() + query(*owner, false), QUrl::StrictMode);
    URLRequest request = ServiceRequest::makeRequest(url, "POST");
    // The server's contract names the part and the file "ProfileImage_Upload.png",
    // whatever the waiting file is called here.
    WebServices::singletonInstance()->URLSessionManager().uploadTask(
        request, JSONSession::FilePart{path, kUploadName, kUploadName, QStringLiteral("image/png")}, [path, owner = *owner](const SessionTaskResult &result) {
            if (!isStillSignedIn(owner)) {
                qInfo() << "uploadProfileImage: the answer came after its user signed out; dropped";
                return;
            }
            if (result.failed)
                requestFailed(path, result.statusCode());
            else
                requestFinished(path, result.statusCode(), result.responseObject);
        });
}

// The checks go from the outside in: the HTTP status, then a body, then an object with a "code",
// and last the code itself. An HTTP 200 can therefore still carry a refusal, such as code 1004.
void ProfileImageServices::requestFinished(const QString &path, int statusCode, const QVariant &responseObject)
{
    if (statusCode != 200) {
        errorHandlerForCode(statusCode);
        return;
    }
    if (!responseObject.isValid()) {
        errorHandlerForCode(ServiceCode::EmptyBody);
        return;
    }
    qInfo().noquote() << QStringLiteral("dictionaryData=%1").arg(ServiceRequest::recordForLog(responseObject, {}));
    const QVariantMap answer = responseObject.toMap();
    // The type is checked too, because toMap() also converts some other types and gives an empty
    // map for the rest.
    if (responseObject.typeId() != QMetaType::QVariantMap || !answer.contains(QStringLiteral("code"))) {
        errorHandlerForCode(ServiceCode::NoObjectOrCode);
        return;
    }
    const qint64 code = ServiceCode::read(answer.value(QStringLiteral("code")));
    if (code == 200) {
        {
            std::lock_guard lock(gFileMutex);
            // rename() replaces the old picture in one step; on failure the old one stays.
            if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(profileImagePath()).constData()) != 0) {
                qWarning().noquote() << "The uploaded picture could not replace the stored one";
                removeIfPresent(path);
            }
        }
        refreshHeader();
        // The chooser is gone and the focus is back where it was: said.
        DispatchQueue::main().async([] {
            Announcement::say(AppDelegate::sharedDelegate()->mainWindow(),
                              CustomLocalizedString(QStringLiteral("ID_A11Y_PROFILE_PICTURE_CHANGED")));
        });
        qInfo() << "Image Profile Uploaded.";
        return;
    }
    // The server refused the picture: the waiting copy goes and the stored one stays.
    removeIfPresent(path);
    refreshHeader();
    const auto alert = [](const char *key) {
        TXAlert::displayAlert(store()->strAppName(), CustomLocalizedString(QString::fromLatin1(key)),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    };
    // These two codes have alerts of their own; any other goes to the common error message.
    if (code == 1004)
        alert("ID_LARGE_PROFILE_IMAGE_MSG");
    else if (code == 1005)
        alert("ID_INCORRECT_FORMAT_PROFILE_IMAGE_MSG");
    else
        errorHandlerForCode(code);
}

void ProfileImageServices::requestFailed(const QString &path, int statusCode)
{
    removeIfPresent(path);
    // Queued because widgets may be touched only on the main thread.
    DispatchQueue::main().async([] {
        Utility::stopDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView());
        refreshHeader();
    });
    errorHandlerForCode(statusCode);
}

void ProfileImageServices::errorHandlerForCode(qint64 code)
{
    WebServices::singletonInstance()->displayServicesMessageWithErrorCode(code);
    refreshHeader();
}

// Can be called from a worker thread, as the lookup and the redraw are queued to the main one.
// When the library is not the top screen, nothing is redrawn.
void ProfileImageServices::refreshHeader()
{
    DispatchQueue::main().async([] {
        LibraryScreen *library = ShelfScreens::libraryOnTop();
        if (ShelfHeaderView *header = library ? library->headerView() : nullptr)
            header->showProfileImage();
    });
}

// ---- sign-out ----

void ProfileImageServices::deleteProfilePictures()
{
    std::lock_guard lock(gFileMutex);
    // Raised under the lock and before the early return below, so that running requests are
    // dropped even when there is no folder to clear.
    ++gGeneration;
    const QDir folder(store()->dataDownloadPath());
    // An empty path would make QDir stand for the current directory, and the deletions below would
    // happen there.
    if (store()->dataDownloadPath().isEmpty())
        return;
    removeIfPresent(folder.filePath(kPictureName));
    // The header names each waiting picture after "ProfileImage_Upload".
    for (const QString &name : folder.entryList({QStringLiteral("ProfileImage_Upload*")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}
