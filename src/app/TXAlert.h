#pragma once

#include <QString>

#include <functional>

// Every alert of the program goes through TXAlert: a sheet on the main
// window, shown through the AlertPresenter seam. Both operations may be
// called from any thread and return at once; the alert is shown later from
// the main queue (also when called on the main thread), and the completion
// runs on the main thread with 1000 for the default (first) button or 1001
// for the alternate (second) one. Esc and closing the sheet answer the
// button named as the cancel, the one whose answer changes nothing; a
// one-button alert needs none, and a two-button alert without one ignores
// Esc.
class TXAlert
{
public:
    static constexpr int DefaultButton = 1000;
    static constexpr int AlternateButton = 1001;

    static constexpr int NoCancelButton = 0;

    // An empty alternate title gives an alert with one button.
    static void displayAlert(const QString &title, const QString &message, const QString &defaultButton,
                             const QString &alternateButton, std::function<void(int)> completion,
                             int cancelButton = NoCancelButton);

    // The application name, "no internet connection" and one OK button.
    static void showNetworkErrorMessage();
    // The same with the message that the network library is missing or
    // damaged.
    static void showNetworkLibraryMessage();

    // The alert of a request that got no answer at all: "no internet
    // connection" where the connectivity test says the network is down, the
    // network library's own message where that cannot be used, and else
    // that the school's server is not answering.
    static void showNoAnswerMessage();
};
