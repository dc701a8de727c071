#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace uitest {

// Deletes every top-level widget. Dialogs are children of their windows and
// go with them, so each is deleted only while it still exists.
inline void deleteAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets())
        windows << window;
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace uitest
