#pragma once

#include <QString>

#include <functional>

// What an alert shows: a headline, a message and one or two buttons.
struct AlertRequest
{
    QString title;
    QString message;
    QString defaultButton;
    QString alternateButton; // empty: one button only
    // The answer that changes nothing (1000 or 1001), given by Esc and by
    // closing the sheet; 0 when the caller named none. Callers order their
    // buttons freely, so the position of a button says nothing about it.
    int cancelButton = 0;

    // What Esc answers: the named cancel, the only button of a one-button
    // alert, or 0 (Esc does nothing) for two buttons with no cancel named.
    int escapeAnswer() const;
};

// The seam behind TXAlert: shows an alert and reports the pressed button
// (1000 the default, 1001 the alternate). Called on the main thread only;
// `answer` is called on the main thread, at most once. The screen layer
// installs the real one (a sheet on the main window) at start-up.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertRequest &alert, std::function<void(int)> answer) = 0;

    // The presenter installed, or none (an alert then logs an error and is
    // not shown).
    static AlertPresenter *current();
    static void setCurrent(AlertPresenter *presenter);
};
