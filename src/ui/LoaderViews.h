#pragma once

#include <QString>

class QWidget;

// The loader overlays of a view, changed at once (main thread). Utility's
// loader operations and the loader presenter queue these.
namespace LoaderViews {

// Puts a loader over the view, or changes the text of the one it holds.
void show(QWidget *view, const QString &message, const QString &progress);
void update(QWidget *view, const QString &message, const QString &progress);
// Removes every loader under the view (none when it is null), then runs the
// sync finish check.
void remove(QWidget *view);

} // namespace LoaderViews
