#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// A visible ring (blue, lined with white inside) around the widget that holds the keyboard focus after it
// came there by the keyboard (Tab, Backtab): flat and style-sheeted buttons
// and fields draw none of their own. Item views are left out: they mark
// their current item themselves. One ring for the application, main thread.
class FocusRing : public QObject
{
    Q_OBJECT

public:
    static constexpr int Width = 2;

    // Installs the ring once; later calls do nothing.
    static void install();
    // Draws the ring around `widget`, which holds the focus, as Tab would
    // have: for a focus given back by the keyboard's doing.
    static void showOn(QWidget *widget);
    // Leaves `widget` without the ring: it marks its own current part, as
    // item views do.
    static void setMarksItsOwnFocus(QWidget *widget);
    // The widget the ring is drawn around now, if any.
    static QWidget *ringedWidget();
    // The ring's colour, and that of the thin line just inside it.
    static QColor colour();
    static QColor innerColour();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    void placeOn(QWidget *widget);
    void hideRing();

    QPointer<QWidget> m_ring;
    QPointer<QWidget> m_target;
};
