#pragma once

#include "server/URLSession.h"

#include <QString>
#include <QVariant>

#include <optional>

// Keeps the signed-in user's profile picture ("ProfileImage.png" in the data
// folder) in step with the tenant server: downloads the picture the server
// holds, uploads a newly cropped one, and after each outcome asks the
// library's header to show the stored picture again.
//
// Work belongs to the user who was signed in when it started: it is sent
// and its result acted on only while that user is still signed in, and a
// sign-out (deleteProfilePictures) drops whatever is still pending. The
// stored picture is always replaced whole, never deleted first.
//
// The object keeps no state; neither caller keeps it.
class ProfileImageServices
{
public:
    // The data-folder files.
    static QString profileImagePath();
    // The name the header gives a picture that waits for its upload.
    static QString uploadImagePath();

    // Main thread. Starts the download when the tenant shows profile
    // pictures and a user name is stored; returns at once.
    void getProfileImage();
    // "?userName=…&tenant=…&wd=200&ht=200", each value percent-encoded; none
    // without a valid stored user name.
    std::optional<QString> prepareServiceParamToGetProfileImage() const;
    // "?userName=…&tenant=…", each value percent-encoded.
    QString prepareServiceParamToUploadProfileImage() const;

    // Operations queue. Uploads the picture at `path` and, on success, makes
    // it the stored picture; on a refusal or failure the file is deleted.
    void uploadProfileImage(const QString &path);

    // The sign-out step: drops pending work, then deletes the stored picture
    // and every picture waiting for its upload.
    static void deleteProfilePictures();

private:
    struct Owner
    {
        QString userName;
        QString tenant;
        quint64 generation = 0;
    };
    static std::optional<Owner> signedInOwner();
    static bool isStillSignedIn(const Owner &owner);
    static QString query(const Owner &owner, bool withSize);

    static void requestToGetProfileImageWithURLString(const URLRequest &request, const Owner &owner);
    static void storeDownloadedPicture(const ServiceResponseInfo &info, const Owner &owner);
    static void requestFinished(const QString &path, int statusCode, const QVariant &responseObject);
    static void requestFailed(const QString &path, int statusCode);
    static void errorHandlerForCode(qint64 code);
    static void refreshHeader();
};
