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
};

// The seam behind TXAlert: shows an alert and reports the pressed button
// (1000 the default, 1001 the alternate). Called on the main thread only;
// `answer` is called on the main thread, at most once.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertRequest &alert, std::function<void(int)> answer) = 0;

    // The presenter in use: the one installed, else the sheet presenter.
    static AlertPresenter *current();
    // Installs a presenter (tests); nullptr goes back to the sheet presenter.
    static void setCurrent(AlertPresenter *presenter);
};

// The real presenter: a window-modal message box (a sheet) on the main
// window, or an application-modal one when there is no main window. The
// default button answers to Return; Escape and closing the box answer with
// the alternate button when there is one, else with the default.
class SheetAlertPresenter : public AlertPresenter
{
public:
    void present(const AlertRequest &alert, std::function<void(int)> answer) override;
};
