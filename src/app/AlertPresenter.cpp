/*
 * Holds one process-wide presenter pointer, without taking ownership, and works out which answer
 * Esc gives for an alert.
 */
#include "app/AlertPresenter.h"

#include <atomic>

namespace {

std::atomic<AlertPresenter *> gInstalled{nullptr};

} // namespace

AlertPresenter *AlertPresenter::current()
{
    return gInstalled.load();
}

void AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    gInstalled = presenter;
}

int AlertRequest::escapeAnswer() const
{
    // Answer codes as TXAlert reports them (app/TXAlert.h).
    constexpr int defaultAnswer = 1000;
    constexpr int alternateAnswer = 1001;
    if (alternateButton.isEmpty())
        return defaultAnswer;
    // Any other code, 7 for example, gives 0, so Esc cannot report a button the alert lacks.
    if (cancelButton == defaultAnswer || cancelButton == alternateAnswer)
        return cancelButton;
    return 0;
}
