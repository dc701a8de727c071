#pragma once

#include "app/AlertPresenter.h"
#include "app/LoaderOverlay.h"

// The screen layer's side of the seams that code below it shows alerts and
// loaders through.
namespace ScreenSeams {

// Installs the sheet alert presenter and the main window's loader presenter
// where none is installed (at start-up, before the first alert or loader).
void install();

} // namespace ScreenSeams

// Alerts as window-modal message boxes (sheets) on the main window, or
// application-modal ones when there is no main window. The default button
// answers to Return; Escape and closing the box answer with the alternate
// button when there is one, else with the default.
class SheetAlertPresenter : public AlertPresenter
{
public:
    void present(const AlertRequest &alert, std::function<void(int)> answer) override;
};

// Loaders over the main window's content view (the window itself when it has
// no content controller), or over the whole window.
class MainWindowLoaderPresenter : public LoaderPresenter
{
public:
    void start(LoaderOverlay::Host host, const QString &message, const QString &progress) override;
    void update(const QString &message, const QString &progress) override;
    void stop(LoaderOverlay::Host host) override;
};
