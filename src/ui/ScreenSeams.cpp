/*
 * Shows alerts and loaders on the main window for code below the screens. install() puts the two
 * presenters in place; an alert request then becomes a message box that opens without blocking and
 * hands its result to a callback, while loader calls go to LoaderViews with the widget their host
 * stands for.
 */
#include "ui/ScreenSeams.h"

#include "app/AppDelegate.h"
#include "app/TXAlert.h"
#include "ui/LoaderViews.h"
#include "ui/PlainText.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

// Looked up afresh at each call, so a loader goes on whichever window or content view the delegate
// names at that moment.
QWidget *hostView(LoaderOverlay::Host host)
{
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    return host == LoaderOverlay::Host::Window ? delegate->mainWindow() : delegate->mainContentView();
}

} // namespace

namespace ScreenSeams {

void install()
{
    // Function statics, since the presenters are registered by address and must still exist when
    // alerts and loaders are asked for later.
    static SheetAlertPresenter alerts;
    static MainWindowLoaderPresenter loaders;
    // A presenter installed before (a test's stand-in) stays.
    if (!AlertPresenter::current())
        AlertPresenter::setCurrent(&alerts);
    if (!LoaderPresenter::current())
        LoaderPresenter::setCurrent(&loaders);
}

} // namespace ScreenSeams

void SheetAlertPresenter::present(const AlertRequest &alert, std::function<void(int)> answer)
{
    QWidget *window = AppDelegate::sharedDelegate()->mainWindow();
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(alert.title);
    PlainText::setAlertTexts(box, alert.title, alert.message);

    // Esc (and closing the sheet) presses only the button the alert names as
    // its cancel; with none named, a two-button box ignores Esc rather than
    // guess, since callers put the committing answer first or second.
    const int escapeAnswer = alert.escapeAnswer();
    const bool twoButtons = !alert.alternateButton.isEmpty();
    // Only the named cancel button gets RejectRole. Two AcceptRole buttons leave QMessageBox no
    // escape button to detect, while a lone button serves as one whatever its role.
    QPushButton *defaultButton = box->addButton(
        alert.defaultButton, escapeAnswer == TXAlert::DefaultButton ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    QPushButton *alternateButton = nullptr;
    if (twoButtons)
        alternateButton = box->addButton(alert.alternateButton, escapeAnswer == TXAlert::AlternateButton
                                                                    ? QMessageBox::RejectRole
                                                                    : QMessageBox::AcceptRole);
    box->setDefaultButton(defaultButton);
    if (escapeAnswer == TXAlert::DefaultButton)
        box->setEscapeButton(defaultButton);
    else if (escapeAnswer == TXAlert::AlternateButton)
        box->setEscapeButton(alternateButton);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    // Shared with the handler so that the answer runs at most once, even if finished is emitted
    // again.
    auto reported = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, defaultButton, alternateButton, escapeAnswer, answer, reported](int) {
                         if (*reported)
                             return;
                         *reported = true;
                         // Null when no button was pressed. In a one-button box alternateButton is
                         // null too, so without the null test such a close would count as the
                         // alternate answer.
                         const QAbstractButton *clicked = box->clickedButton();
                         int code = escapeAnswer; // closed without a press
                         if (clicked && clicked == defaultButton)
                             code = TXAlert::DefaultButton;
                         else if (clicked && clicked == alternateButton)
                             code = TXAlert::AlternateButton;
                         // A code of 0 is no answer: the callback is then not run at all.
                         if (answer && code != 0)
                             answer(code);
                     });
    box->open();
}

void MainWindowLoaderPresenter::start(LoaderOverlay::Host host, const QString &message, const QString &progress)
{
    LoaderViews::show(hostView(host), message, progress);
}

void MainWindowLoaderPresenter::update(const QString &message, const QString &progress)
{
    // The call names no host, so the text goes to the content view's loader.
    LoaderViews::update(hostView(LoaderOverlay::Host::Content), message, progress);
}

void MainWindowLoaderPresenter::stop(LoaderOverlay::Host host)
{
    LoaderViews::remove(hostView(host));
}
