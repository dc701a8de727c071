#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The library resync: cancels running downloads, empties the shelf and runs
// the sign-in chain again in its sync mode, with a reader-data sync beside
// it. Started by the header's sync button or, once a day, at a restored
// session's start. Class operations only; main thread except where noted.
//
// The time of the last resync ("SYNCDATETIME" of the app settings) is the
// moment a resync began, written once that resync has succeeded. A resync
// that fails puts the shelf back as it was.
class SyncManager
{
public:
    static constexpr qint64 SyncIntervalSeconds = 86400;
    static constexpr int SyncReLoginMode = 3;

    // The sign-in chain (UserLogin::loginWithUsername with mode 3), which
    // rebuilds the shelf; it calls `finished` once, on any thread, true when
    // the catalogue and its thumbnail step ended, false when the sign-in
    // failed or was aborted.
    using ReLogin = std::function<void(const QString &userName, const QString &password, int mode,
                                       std::function<void(bool succeeded)> finished)>;
    static void setReLogin(ReLogin reLogin);

    // The current single sign-on: its login type (5: the Harwick sign-in,
    // whose access token stands for both user name and password).
    struct SingleSignOn
    {
        qint64 loginType = 0;
        QString accessToken;
    };
    static void setSingleSignOnLookup(std::function<SingleSignOn()> lookup);

    // The reader-data sync (its completion runs when it has ended) and the
    // start of the learning-statement uploads that follows it.
    static void setReaderDataSync(std::function<void(std::function<void()> completion)> sync);
    static void setLearningStatementUploadStart(std::function<void()> start);

    // Runs a resync; offline it shows the network-error alert and changes
    // nothing. A resync already running is not started again.
    static void beginSyncOperation();
    // With "EnableTimerBasedSync" on, the network up and a day passed since
    // the last resync (or none stored), starts one and answers true.
    static bool invokeSync();
    // After the loaders of a view went: stops the header's sync animation
    // once the resync is over.
    static void checkForSyncFinish();
    static void updateUIForSyncBegin();
    // "SYNCDATETIME" = now, and the settings file written.
    static void setSyncTime();
    static void resetSyncTime();

    // The clock of the resync: the wall clock, or (while the Scheduler runs
    // on its manual clock) a wall-clock moment moved by the manual clock.
    static QDateTime currentDate();
};
