#pragma once

#include <QSize>

class ScreenWindow;

// The program's start once its application object exists, as `main` runs
// it (and the tests and benchmarks that walk the real windows): joins the
// layers, runs the start-up routine, shows the main window on the
// storyboard's first screen and tells the delegate the launch finished.
ScreenWindow *startMainWindow(const QSize &size = QSize(1024, 720));

// The application's own events as the program answers them: closing the
// last window (the quit key closes them all) asks the delegate whether to
// quit; becoming active and quitting are told to it. Once, before exec().
void connectApplicationEvents();

// Shows the main window in front of the desktop's others, restored when it
// was minimised: what a second start of the program does to the first.
void bringMainWindowForward();
