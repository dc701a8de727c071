#include "ui/FocusRing.h"

#include "ui/ViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>

namespace {

QPointer<FocusRing> gRing;

constexpr const char *kMarksItsOwnFocus = "tavrixMarksItsOwnFocus";

// Paints the ring just inside its own rectangle; clicks pass through it.
class RingOverlay : public QWidget
{
public:
    explicit RingOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        const qreal half = FocusRing::Width / 2.0;
        painter.setPen(QPen(FocusRing::colour(), FocusRing::Width));
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 3, 3);
        // A white line inside the blue one: the ring shows on dark buttons
        // and pictures as well as on light ones.
        const qreal inner = FocusRing::Width + 0.5;
        painter.setPen(QPen(FocusRing::innerColour(), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(inner, inner, -inner, -inner), 2, 2);
    }
};

bool wantsRing(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || widget->isWindow())
        return false;
    if (qobject_cast<const QAbstractItemView *>(widget) || widget->property(kMarksItsOwnFocus).toBool())
        return false;
    // Menus and lists that pop up mark their own current item; a screen
    // shown as a popover does not.
    const QWidget *window = widget->window();
    return window->windowType() != Qt::Popup || qobject_cast<const ViewController *>(window);
}

} // namespace

void FocusRing::install()
{
    if (gRing || !qApp)
        return;
    gRing = new FocusRing(qApp);
    qApp->installEventFilter(gRing);
    QPointer<FocusRing> ring = gRing;
    // Focus that moves by any other way than Tab takes the ring away.
    connect(qApp, &QApplication::focusChanged, gRing, [ring](QWidget *, QWidget *now) {
        if (ring && now != ring->m_target)
            ring->hideRing();
    });
}

void FocusRing::setMarksItsOwnFocus(QWidget *widget)
{
    if (widget)
        widget->setProperty(kMarksItsOwnFocus, true);
}

void FocusRing::showOn(QWidget *widget)
{
    if (gRing && widget && widget->hasFocus() && wantsRing(widget))
        gRing->placeOn(widget);
}

QWidget *FocusRing::ringedWidget()
{
    if (!gRing || !gRing->m_ring || !gRing->m_ring->isVisible())
        return nullptr;
    return gRing->m_target;
}

QColor FocusRing::colour()
{
    return QColor(0, 99, 225);
}

QColor FocusRing::innerColour()
{
    return QColor(Qt::white);
}

void FocusRing::placeOn(QWidget *widget)
{
    if (m_target && m_target != widget)
        m_target->removeEventFilter(this);
    m_target = widget;
    widget->installEventFilter(this);
    if (!m_ring)
        m_ring = new RingOverlay(widget);
    else if (m_ring->parentWidget() != widget)
        m_ring->setParent(widget);
    m_ring->setGeometry(widget->rect());
    m_ring->raise();
    m_ring->show();
}

void FocusRing::hideRing()
{
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = nullptr;
    if (m_ring)
        m_ring->hide();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    // Only the focus widget and the ringed widget are looked at, and nothing
    // is called on the event before the receiver is one of them: the
    // application's filter also sees objects of the web engine's own code.
    QWidget *now = QApplication::focusWidget();
    const bool toFocus = now && static_cast<QObject *>(now) == watched;
    if (!toFocus && (!m_target || watched != m_target))
        return false;
    if (event->type() == QEvent::FocusIn) {
        if (toFocus) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && wantsRing(now))
                placeOn(now);
            else
                hideRing();
        }
        return false;
    }
    if (watched == m_target && m_ring) {
        switch (event->type()) {
        case QEvent::Resize:
            m_ring->setGeometry(m_target->rect());
            break;
        case QEvent::ChildAdded:
            // A child made later would cover the ring.
            m_ring->raise();
            break;
        case QEvent::Hide:
            hideRing();
            break;
        default:
            break;
        }
    }
    return false;
}
