/*
 * Blocks wheel scrolling on both routes: wheelEvent() covers the view, and the event filter
 * installed by the constructor covers its two scroll bars.
 */
#include "ui/VorlanCollectionView.h"

#include <QScrollBar>
#include <QWheelEvent>

VorlanCollectionView::VorlanCollectionView(QWidget *parent)
    : QScrollArea(parent)
{
    verticalScrollBar()->installEventFilter(this);
    horizontalScrollBar()->installEventFilter(this);
}

void VorlanCollectionView::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event goes on to the parent widget.
    event->ignore();
}

bool VorlanCollectionView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && (watched == verticalScrollBar() || watched == horizontalScrollBar())) {
        event->ignore();
        // True stops delivery, so the bar itself does not scroll.
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
