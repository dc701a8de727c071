#include "ui/ViewController.h"

#include "ui/ControllerStack.h"
#include "ui/DesktopKeys.h"
#include "ui/FocusRing.h"
#include "ui/PresentationAnimator.h"
#include "ui/ScreenAccessible.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"

#include <QApplication>
#include <QDebug>
#include <QShowEvent>

ViewController::ViewController(QWidget *parent)
    : QWidget(parent)
{
    // A presented screen covers the one it is presented over.
    setAutoFillBackground(true);
    // Escape and the quit shortcut, wherever screens are shown.
    DesktopKeys::install();
    ScreenAccessible::install();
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
    QWidget *to = stops.at(target);
    if (to->hasFocus())
        FocusRing::showOn(to); // the only stop: Tab stays, and shows where
    else
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget *ViewController::initialFocusWidget() const
{
    const QList<QWidget *> stops = tabStops();
    return stops.isEmpty() ? nullptr : stops.first();
}

namespace {

Qt::FocusReason focusReasonForScreens()
{
    // The ring shows where the keyboard is when a key opened or closed the screen.
    return DesktopKeys::keyboardInUse() ? Qt::TabFocusReason : Qt::OtherFocusReason;
}

bool takesFocusNow(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

void ViewController::takeInitialFocus()
{
    QWidget *held = window()->focusWidget();
    if (held && held->isVisible() && (held == this || isAncestorOf(held)))
        return; // the screen placed it itself
    if (QWidget *first = initialFocusWidget(); takesFocusNow(first))
        first->setFocus(focusReasonForScreens());
}

void ViewController::returnFocusAfterDismissal(QPointer<QWidget> opener, QPointer<ViewController> dismissed)
{
    // A focus inside the screen that goes is parked on this one at once:
    // hidden, the screen would pass it on to any neighbour, no place the
    // user chose.
    QWidget *held = window()->focusWidget();
    QPointer<QWidget> parked;
    if (held && dismissed && (held == dismissed || dismissed->isAncestorOf(held))) {
        setFocus(Qt::OtherFocusReason);
        parked = this;
    }
    // At the next turn: the screen beneath is enabled again by then.
    QPointer<ViewController> presenter(this);
    QMetaObject::invokeMethod(
        this,
        [presenter, opener, parked] {
            if (!presenter)
                return;
            ViewController *top = DesktopKeys::escapeTarget(presenter->window());
            if (!top)
                return;
            QWidget *held = presenter->window()->focusWidget();
            if (held && held == opener) {
                // A closing popup handed it back already, unringed.
                if (DesktopKeys::keyboardInUse())
                    FocusRing::showOn(opener);
                return;
            }
            // Only a focus still parked, or lost, comes back: a screen that
            // placed it meanwhile (on show, or a screen presented since) keeps
            // its choice.
            if (held && held->isVisible() && held != parked && !ScreenAccessible::isFocusParking(held))
                return;
            if (takesFocusNow(opener) && (top == opener || top->isAncestorOf(opener))) {
                opener->setFocus(focusReasonForScreens());
                return;
            }
            if (QWidget *first = top->initialFocusWidget(); takesFocusNow(first))
                first->setFocus(focusReasonForScreens());
        },
        Qt::QueuedConnection);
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
    QWidget *focused = QApplication::focusWidget();
    // A choice in a popover (a menu) opens the screen for what opened the popover.
    if (auto *popover = focused ? qobject_cast<ViewController *>(focused->window()) : nullptr;
        popover && popover != controller && popover->window() != window() && popover->m_focusOpener)
        focused = popover->m_focusOpener;
    controller->m_focusOpener = focused && !controller->isAncestorOf(focused) ? focused : nullptr;
    m_presented << controller;
    controller->loadViewIfNeeded();
    animator->animatePresentationOfViewController(controller, this);
    controller->takeInitialFocus();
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
    // Before the screen goes: see returnFocusAfterDismissal.
    returnFocusAfterDismissal(controller->m_focusOpener, controller);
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
