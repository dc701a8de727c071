#pragma once

#include <QString>

#include <functional>

class HangWatchdog;

// The start-up routine that the application delegate runs before the first
// window: everything the splash screen and every later screen expect to find,
// prepared in one fixed order on the main thread, except the schema upgrade,
// which runs on the database queue while the first window shows; the steps
// after it run once it has ended, and then the delegate hears that the
// routine has ended. Class operations only.
class AppSetup
{
public:
    // The whole routine, in order: main storyboard; path configuration;
    // tenant feature data; data folder; the three settings files (and a
    // password still kept in the settings moved to the keychain); language;
    // the remaining folders; bookshelf defaults; "HideTitleAndAuthorInfo";
    // server configuration; stored filter definition; single-sign-on data;
    // schema upgrade; users' recordings of the old layout moved out of the
    // product folders; stored reader configuration; reader-database page;
    // crash reporting; session values; hang watchdog; learning-statement
    // timer. Steps report their own failures; none stops the routine.
    static void initializeApp();

    // The stored token and user name from the app settings, the password
    // from the keychain (on the operations queue), into the store. A value that is not a valid string
    // is restored as ""; an absent one clears the store's value.
    static void getUserInformationFromUserDefaults();

    // Starts the main-thread hang watchdog when the environment variable
    // "WatchdogThresholdValue" begins with a whole number above 0 (its
    // threshold in seconds), and returns it; otherwise none runs and it
    // returns nullptr. A watchdog started before is stopped either way; the
    // last one is stopped when the application quits.
    static HangWatchdog *startHangWatchdog();

    // Called with each step's name just before the step runs (timing and
    // checks of the order); empty: none.
    static void setStepObserver(std::function<void(const QString &step)> observer);
};
