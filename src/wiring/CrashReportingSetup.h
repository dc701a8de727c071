#pragma once

// Starts crash reporting at start-up and tags the reports with the stored
// user. Class operations only; main thread.
class CrashReportingSetup
{
public:
    // First thing in main, once the application's name is set: a crash from
    // then on leaves a report, without a user name until the start-up
    // routine's step below.
    static void armAtStart();
    // Reports go to "CrashReports" under the data root; they carry the user
    // name of the app settings (when one is stored) and never the token.
    static void setupCrashReporting();
};
