#pragma once

// Shared set-up of the account tests: the core, the fake tenant with its
// profile picture services, a signed-in user, and a library on top of the
// controller stack whose header counts its picture refreshes.

#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeProfilePictures.h"
#include "LogCapture.h"

#include "account/ProfileImageServices.h"
#include "app/AppDelegate.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"

#include <QFile>
#include <QPointer>

#include <memory>

namespace accounttest {

using namespace servertest;

// A library screen whose header only counts how often it was told to show
// the stored picture.
class HeaderProbeLibrary : public ViewController, public LibraryScreen, public ShelfHeaderView
{
    Q_OBJECT

public:
    int refreshes = 0;

    ShelfHeaderView *headerView() override { return this; }
    void populateViewWithProducts(const QStringList &, bool) override {}
    bool isSyncViewAnimating() const override { return false; }
    void startSyncAnimation() override {}
    void stopSyncAnimation() override {}
    void showProfileImage() override { ++refreshes; }
};

// Another screen on top of the stack.
class OtherScreen : public ViewController
{
    Q_OBJECT
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class AccountFixture : public TenantFixture
{
public:
    fake::AlertPresenter alerts;
    std::unique_ptr<fake::TenantProfilePictures> pictures;
    HeaderProbeLibrary *library = nullptr;
    OtherScreen *other = nullptr;

    void startSignedIn()
    {
        start();
        Language::setLanguage(QStringLiteral("en"));
        store()->setStrAppName(QStringLiteral("Tavrix"));
        pictures = std::make_unique<fake::TenantProfilePictures>(*tenant, server);
        configure();
        signIn(QStringLiteral("ann"));
        setSwitches(true, false);
        library = new HeaderProbeLibrary;
        other = new OtherScreen;
        setLibraryOnTop(true);
    }

    static void signIn(const QString &userName)
    {
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), userName);
        store()->setIsUserLoggedIn(true);
    }

    // "NameAndProfilePicVisibility" and "HeaderUserProfileImageVisibilty".
    static void setSwitches(bool nameAndPicture, bool headerPicture)
    {
        const auto feature = [](bool on) { return QVariantMap{{"visibilty", on ? "true" : "false"}}; };
        store()->setDicBookshelfConfigParamInfo(
            {{"NameAndProfilePicVisibility", feature(nameAndPicture)}, {"HeaderUserProfileImageVisibilty", feature(headerPicture)}});
    }

    void setLibraryOnTop(bool onTop)
    {
        auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        stack.clear();
        stack << library;
        if (!onTop)
            stack << other;
    }

    // Before each case: online, signed in as ann, no pictures, no calls.
    void resetCase()
    {
        reachability.setOnline(true);
        signIn(QStringLiteral("ann"));
        setSwitches(true, false);
        setLibraryOnTop(true);
        pictures->setDownloadAnswer(std::nullopt);
        pictures->setUploadAnswer(std::nullopt);
        pictures->clearCalls();
        server.clearRequests();
        QFile::remove(ProfileImageServices::profileImagePath());
        QFile::remove(ProfileImageServices::uploadImagePath());
        drain();
        library->refreshes = 0;
    }
};

} // namespace accounttest
