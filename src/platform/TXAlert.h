#pragma once

#include <QString>

#include <functional>

// Every alert of the program goes through TXAlert: a sheet on the main window,
// shown asynchronously on the main queue. The default button answers 1000,
// the alternate 1001. Placeholder presenter; the screens-foundation issue
// adds the real sheet and the presenter seam that tests answer.
class TXAlert
{
public:
    static constexpr int DefaultButton = 1000;
    static constexpr int AlternateButton = 1001;

    static void displayAlert(const QString &title, const QString &message, const QString &defaultButton,
                             const QString &alternateButton, std::function<void(int)> completion);
    static void showNetworkErrorMessage();
};
