#include "ui/ViewController.h"

#include "ui/ControllerStack.h"
#include "ui/DesktopKeys.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"

#include <QDebug>
#include <QShowEvent>

ViewController::ViewController(QWidget *parent)
    : QWidget(parent)
{
    // A presented screen covers the one it is presented over.
    setAutoFillBackground(true);
    // Escape and the quit shortcut, wherever screens are shown.
    DesktopKeys::install();
}

ViewController::~ViewController()
{
    ControllerStack::forget(this);
}

QWidget *ViewController::view()
{
    loadViewIfNeeded();
    return this;
}

void ViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    m_viewLoaded = true;
    viewDidLoad();
}

void ViewController::prepareForSegue(StoryboardSegue *, QObject *) {}

bool ViewController::takesTab(const QWidget *widget) const
{
    return widget && widget != this && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(this)
        && widget->isEnabled() && !widget->isWindow() && widget->window() == window() && isAncestorOf(widget)
        && !widget->focusProxy();
}

QList<QWidget *> ViewController::tabStops() const
{
    QList<QWidget *> stops;
    // The window's focus chain gives the order the screen was built in.
    QWidget *start = const_cast<ViewController *>(this);
    for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (takesTab(w) && !stops.contains(w))
            stops << w;
        if (stops.size() > 1000)
            break;
    }
    return stops;
}

bool ViewController::focusNextTabStop(bool next)
{
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return false;
    // A part of a control (a combo box's field) counts as the control.
    qsizetype at = -1;
    for (QWidget *w = window()->focusWidget(); w && at < 0; w = w->parentWidget())
        at = stops.indexOf(w);
    const qsizetype target = at < 0 ? (next ? 0 : stops.size() - 1) : (at + (next ? 1 : -1) + stops.size()) % stops.size();
    stops.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ViewController::performSegueWithIdentifier(const QString &identifier, QObject *sender)
{
    std::unique_ptr<StoryboardSegue> segue =
        m_storyboard ? m_storyboard->segueWithIdentifier(identifier, this) : nullptr;
    if (!segue) {
        qWarning().noquote() << "No segue" << identifier << "from" << metaObject()->className();
        return;
    }
    prepareForSegue(segue.get(), sender);
    segue->perform();
}

QList<ViewController *> ViewController::presentedViewControllers() const
{
    QList<ViewController *> list;
    for (const auto &controller : m_presented) {
        if (controller)
            list << controller.data();
    }
    return list;
}

void ViewController::presentViewController(ViewController *controller, std::shared_ptr<PresentationAnimator> animator)
{
    if (!controller || controller == this || !animator)
        return;
    if (controller->m_presenting) {
        qWarning().noquote() << controller->metaObject()->className() << "is already presented";
        return;
    }
    controller->m_presenting = this;
    controller->m_animator = animator;
    m_presented << controller;
    controller->loadViewIfNeeded();
    animator->animatePresentationOfViewController(controller, this);
}

void ViewController::presentViewControllerAsModalWindow(ViewController *controller)
{
    presentViewController(controller, std::make_shared<ModalWindowAnimator>());
}

void ViewController::presentViewControllerAsPopover(ViewController *controller, QWidget *anchor, const QRect &rect,
                                                    Qt::Edge preferredEdge, bool transient)
{
    presentViewController(controller, std::make_shared<PopoverAnimator>(anchor ? anchor : this, rect, preferredEdge, transient));
}

void ViewController::dismissViewController(ViewController *controller)
{
    if (!controller || controller->m_presenting != this)
        return;
    std::shared_ptr<PresentationAnimator> animator = std::move(controller->m_animator);
    m_presented.removeAll(controller);
    controller->m_presenting = nullptr;
    if (animator)
        animator->animateDismissalOfViewController(controller, this);
    else
        controller->removeFromSuperview();
}

void ViewController::dismissController()
{
    if (m_presenting)
        m_presenting->dismissViewController(this);
    else
        window()->close();
}

void ViewController::removeFromSuperview()
{
    if (isWindow()) {
        close();
    } else {
        hide();
        setParent(nullptr);
    }
    deleteLater();
}

void ViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

void ViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        disappear();
}

void ViewController::appear()
{
    if (m_onScreen)
        return;
    loadViewIfNeeded();
    m_onScreen = true;
    viewWillAppear();
    viewDidAppear();
}

void ViewController::disappear()
{
    if (!m_onScreen)
        return;
    m_onScreen = false;
    viewWillDisappear();
    viewDidDisappear();
}
