#pragma once

#include <QString>

#include <functional>

// The package checks at the end of a sign-in or resync: the interactive-
// content player modules first (when the tenant shows them and the user has
// products), then the assessment player or, during a resync, the reader
// engine. Each check shows the loader with its own message while it runs.
// Class operations only; each returns at once.
//
// The completion is called exactly once, with the outcome of the last check
// that ran (false when none ran), on the thread where that check ended.
class UserLoginServices
{
public:
    using Completion = std::function<void(bool)>;

    // The reader type the reader-engine check asks about.
    static QString readerType() { return QStringLiteral("orilla"); }

    static void callforApplicationPackagesDownloadWithCompletion(Completion completion);
    static void callAssessmentToDownloadWithCompletionBlock(Completion completion);

    // ---- what the reader-engine subsystem supplies ----
    // Asks the tenant whether a newer reader engine of the type exists and
    // installs it; removes the loader and calls the completion when done.
    using ReaderUpdateCheck = std::function<void(const QString &readerType, bool existingData, Completion completion)>;
    static void setReaderUpdateCheck(ReaderUpdateCheck check);
    // The installed check; none until the reader-engine subsystem sets one.
    static ReaderUpdateCheck readerUpdateCheck();
};
