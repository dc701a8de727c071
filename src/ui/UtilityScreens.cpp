// Utility's loader overlays, controller stack and view helpers: the part of
// the shared helper class that touches widgets.
#include "app/Utility.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "ui/DZProgressView.h"
#include "ui/LoaderViews.h"
#include "ui/ViewAnimation.h"
#include "ui/ViewController.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// ---- loader overlays ----

Hook<void()> gSyncFinishCheck("Utility sync finish check");

// Walks the widget tree depth first in child order, so callers that take the first loader get the
// same one while the tree is unchanged. Child windows are skipped with all they contain, and the
// search does not go inside a loader once it is found.
void collectLoaders(QWidget *view, QList<DZProgressView *> &found)
{
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow())
            continue;
        if (auto *loader = qobject_cast<DZProgressView *>(child))
            found << loader;
        else
            collectLoaders(child, found);
    }
}

// ---- controller stack ----

QList<ViewController *> &stack()
{
    // This is a reference to the delegate's own list, so changes made through it change the real
    // stack. Each change must be followed by ControllerStack::publish(), or background look-ups
    // keep reading the old order.
    return AppDelegate::sharedDelegate()->mainNavigationController();
}

// What look-ups from background queues read: the stack as it stood after its
// last change, with each controller's class.
struct SnapshotEntry
{
    // The class is stored beside the pointer so that a background look-up can test it without
    // touching the controller.
    ViewController *controller;
    const QMetaObject *metaObject;
};

// Guards gSnapshot alone; the live stack has no lock.
std::mutex gSnapshotMutex;
QList<SnapshotEntry> gSnapshot;

// Takes a controller down: through the controller that presented it, or by
// closing the window that holds it.
void takeDown(ViewController *controller)
{
    if (ViewController *presenter = controller->presentingViewController())
        presenter->dismissViewController(controller);
    else
        controller->window()->close();
}

// ---- text measuring ----

// Stands for an unlimited extent (large, yet safe for Qt's text layout).
constexpr double kUnlimitedExtent = 1.0e7;

// A width of zero or less means no limit, so lines then break only where the text itself breaks
// them. The height passes through unchanged, and the result may be taller than it.
QRectF measure(const QString &text, const QFont &font, QSizeF constraint)
{
    const QFontMetricsF metrics(font);
    if (constraint.width() <= 0)
        constraint.setWidth(kUnlimitedExtent);
    constraint.setWidth(qMin(constraint.width(), kUnlimitedExtent));
    return metrics.boundingRect(QRectF(QPointF(0, 0), constraint), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

void addBorder(QWidget *view, const QColor &color, bool top)
{
    if (!view)
        return;
    auto *line = new QWidget(view);
    line->setObjectName(top ? QStringLiteral("topBorder") : QStringLiteral("bottomBorder"));
    // Clicks on the line go through to the view beneath.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless this is set, and the
    // line would be invisible.
    line->setAutoFillBackground(true);
    // The bottom line sits one row above the last: in a view 40 high it takes row 38.
    line->setGeometry(0, top ? 0 : view->height() - 2, view->width(), 1);
    Custom::followParentSize(line, true, false);
    line->show();
    line->raise();
}

const QString kRotationAnimation = QStringLiteral("rotationAnimation");

} // namespace

namespace ControllerStack {

void publish()
{
    // The copy is built before the lock is taken, so background readers wait only for the final
    // move.
    QList<SnapshotEntry> snapshot;
    for (ViewController *controller : AppDelegate::sharedDelegate()->mainNavigationController())
        snapshot << SnapshotEntry{controller, controller->metaObject()};
    std::lock_guard lock(gSnapshotMutex);
    gSnapshot = std::move(snapshot);
}

void replace(const QList<ViewController *> &controllers)
{
    AppDelegate::sharedDelegate()->mainNavigationController() = controllers;
    publish();
}

void forget(ViewController *controller)
{
    // The stack is read and changed without a lock on the main thread, so a call from another
    // thread leaves it alone.
    if (!DispatchQueue::isMainThread())
        return;
    if (stack().removeAll(controller) > 0)
        publish();
}

// Compares names up the chain of superclasses, so a controller also matches the name of a class it
// derives from. The name must match exactly, including case and any namespace.
bool isOfClass(const ViewController *controller, const char *className)
{
    for (const QMetaObject *meta = controller->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

} // namespace ControllerStack

// ---- loader overlays ----

namespace LoaderViews {

void show(QWidget *view, const QString &message, const QString &progress)
{
    if (!view)
        return;
    // The search covers only what is inside the view, so the tag test is what stops a loader from
    // being given a loader of its own. With two starts and a stop queued, the first start builds
    // the loader, the second queues an update, the stop removes the loader, and the update then
    // finds nothing to change.
    if (Utility::allDZLoadersForView(view).isEmpty() && Custom::tag(view) != DZProgressView::LoaderTag) {
        auto *loader = new DZProgressView(view->rect(), view);
        loader->startAnimating();
        loader->setTextWithDownloadPercentage(progress, message);
        loader->setTag(DZProgressView::LoaderTag);
        Custom::followParentSize(loader, true, true);
        loader->show();
        loader->raise();
    } else {
        // Queued again: it comes after what is already waiting on the main queue.
        QPointer<QWidget> guard(view);
        DispatchQueue::main().async([guard, message, progress] {
            if (guard)
                update(guard, message, progress);
        });
    }
}

void update(QWidget *view, const QString &message, const QString &progress)
{
    const QList<DZProgressView *> loaders = Utility::allDZLoadersForView(view);
    if (!loaders.isEmpty())
        loaders.first()->setTextWithDownloadPercentage(progress, message);
}

void remove(QWidget *view)
{
    // The list is complete before the loop starts, so unparenting loaders does not disturb it.
    // deleteLater() destroys a loader only once control is back in the event loop; taking it out
    // of the view now means that a start which follows at once finds no loader and builds a new
    // one.
    for (DZProgressView *loader : Utility::allDZLoadersForView(view)) {
        loader->stopAnimating();
        loader->hide();
        loader->setParent(nullptr);
        loader->deleteLater();
    }
    gSyncFinishCheck();
}

} // namespace LoaderViews

// The work is queued on the main queue, so the loader is not there yet when this returns. The
// guarded pointer turns null if the view is destroyed while the call waits, and the call is then
// dropped.
void Utility::startDZLoaderInView(QWidget *view, const QString &message, const QString &progress)
{
    QPointer<QWidget> guard(view);
    DispatchQueue::main().async([guard, message, progress] {
        if (guard)
            LoaderViews::show(guard, message, progress);
    });
}

void Utility::updateMessagesInDZLoaderInView(QWidget *view, const QString &message, const QString &progress)
{
    QPointer<QWidget> guard(view);
    DispatchQueue::main().async([guard, message, progress] {
        if (guard)
            LoaderViews::update(guard, message, progress);
    });
}

void Utility::stopDZLoaderInView(QWidget *view)
{
    QPointer<QWidget> guard(view);
    // The sync finish check runs also when the view is gone.
    DispatchQueue::main().async([guard] { LoaderViews::remove(guard); });
}

QList<DZProgressView *> Utility::allDZLoadersForView(QWidget *view)
{
    QList<DZProgressView *> found;
    if (view)
        collectLoaders(view, found);
    return found;
}

void Utility::updateLayerViewOfLoadersInView(QWidget *view)
{
    // Unlike the start, update and stop calls above, this runs at once on the calling thread, so
    // it belongs on the main thread.
    for (DZProgressView *loader : allDZLoadersForView(view))
        loader->update();
}

void Utility::setSyncFinishCheck(std::function<void()> check)
{
    gSyncFinishCheck.set(std::move(check));
}

// ---- controller stack ----

void Utility::presentViewController(ViewController *controller)
{
    // A controller already in the stack keeps its place, and nothing is disabled or published for
    // it.
    if (!controller || stack().contains(controller))
        return;
    // A screen presented over another covers it: the one beneath is disabled
    // (never the root alone, nor under a window's own content).
    if (controller->presentingViewController() && stack().size() > 1)
        Custom::setEnabled(stack().last(), false);
    // Appended after the step above, which relies on the last entry still being the screen
    // beneath.
    stack().append(controller);
    ControllerStack::publish();
}

void Utility::dismissViewController(ViewController *controller)
{
    if (!controller || !stack().contains(controller))
        return;
    // The controller leaves the stack before it is taken down, so code that runs while it closes
    // finds the stack, and the snapshot, already without it.
    stack().removeAll(controller);
    ControllerStack::publish();
    takeDown(controller);
    // The stack may now be empty, and last() must not be called on an empty list.
    if (!stack().isEmpty())
        Custom::setEnabled(stack().last(), true);
}

bool Utility::dismissTopmostViewController()
{
    // The root is never dismissed here; this false is also what ends the loop in
    // dismissToRootViewController().
    if (stack().size() < 2)
        return false;
    takeDown(stack().last());
    stack().removeLast();
    ControllerStack::publish();
    ViewController *top = stack().last();
    Custom::setEnabled(top, true);
    top->viewWillAppear();
    return true;
}

// Looks for the class before dismissing anything, so a name that is not in the stack leaves every
// screen in place and returns false. With Root, A, B and C stacked, asking for A takes down C,
// then B, and returns true. If several match, the one nearest the top is kept on top.
bool Utility::dismissToViewControllerOfClassType(const QString &className)
{
    const QByteArray name = className.toUtf8();
    const bool present = std::any_of(stack().cbegin(), stack().cend(), [&](ViewController *controller) {
        return ControllerStack::isOfClass(controller, name.constData());
    });
    if (!present)
        return false;
    while (!stack().isEmpty() && !ControllerStack::isOfClass(stack().last(), name.constData())) {
        if (!dismissTopmostViewController())
            break;
    }
    return true;
}

void Utility::dismissToRootViewController()
{
    // Screens go one at a time from the top, so each one uncovered on the way is enabled and gets
    // viewWillAppear(), not just the root.
    while (dismissTopmostViewController()) {
    }
}

ViewController *Utility::getViewControllerInNavigationControllerWithClassType(const QMetaObject &classType)
{
    // The main thread reads the live stack; other threads search the published copy under its
    // lock. Both go from the root upwards and return the first controller of the class or of one
    // derived from it.
    if (DispatchQueue::isMainThread()) {
        for (ViewController *controller : stack()) {
            if (controller->metaObject()->inherits(&classType))
                return controller;
        }
        return nullptr;
    }
    std::lock_guard lock(gSnapshotMutex);
    for (const SnapshotEntry &entry : gSnapshot) {
        if (entry.metaObject->inherits(&classType))
            return entry.controller;
    }
    return nullptr;
}

// ---- view and text-layout helpers ----

void Utility::setButtonTitleTextColor(const QColor &color, QPushButton *button, const QFont &font)
{
    if (!button)
        return;
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    button->setFont(font);
}

double Utility::heightOfText(const QString &text, const QFont &font, const QSizeF &constraintSize)
{
    // Null text is not measured and counts as 0, giving 2 after the addition below. Text 30 high
    // under a limit of 50 gives 32, while text 60 high gives the limit itself, 50.
    const double measured = text.isNull() ? 0.0 : measure(text, font, constraintSize).height();
    if (measured > constraintSize.height())
        return constraintSize.height();
    return measured + 2;
}

QSizeF Utility::returnLabelSizeForText(const QString &text, const QFont &font, qint64 sizeConstraintFor, qint64 constraintValue)
{
    // 1 fixes the height and leaves the width free; 2 fixes the width, so text wraps at
    // constraintValue. Any other value leaves the width at 0, which measure() takes as unlimited.
    QSizeF proposed(0, 0);
    if (sizeConstraintFor == 1)
        proposed = QSizeF(kUnlimitedExtent, double(constraintValue));
    else if (sizeConstraintFor == 2)
        proposed = QSizeF(double(constraintValue), kUnlimitedExtent);
    if (text.isNull())
        return QSizeF(0, 0);
    return measure(text, font, proposed).size();
}

void Utility::makeViewBoundsCircular(QWidget *view)
{
    if (!view)
        return;
    // The radius is half the height, so only a square view becomes a circle: one 80 by 40 gets
    // straight sides and round ends of radius 20. The mask is cut for the size the view has at
    // this call.
    const qreal radius = view->height() / 2.0;
    Custom::setCornerRadius(view, radius);
    QPainterPath path;
    path.addRoundedRect(QRectF(view->rect()), radius, radius);
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void Utility::addBottomBorderOnView(QWidget *view, const QColor &color)
{
    addBorder(view, color, false);
}

void Utility::addTopBorderOnView(QWidget *view, const QColor &color)
{
    addBorder(view, color, true);
}

void Utility::runSpinAnimationOnView(QWidget *view, double duration, double rotations, float repeat)
{
    if (!view)
        return;
    // A spin effect already on the view is reused. Any other effect is replaced, and Qt deletes
    // it, since a widget holds one graphics effect at a time.
    auto *effect = qobject_cast<SpinEffect *>(view->graphicsEffect());
    if (!effect) {
        effect = new SpinEffect(view);
        view->setGraphicsEffect(effect);
    }
    // Clockwise (a negative angle), cumulative across repetitions.
    const double degreesPerMs = -360.0 * rotations / 1000.0;
    QPointer<SpinEffect> guard(effect);
    QPointer<QWidget> viewGuard(view);
    ViewAnimation::run(
        view, kRotationAnimation, qint64(std::llround(duration * 1000.0)), repeat != 0.0f,
        [guard, degreesPerMs](qint64 elapsed) {
            if (guard)
                guard->setAngle(degreesPerMs * double(elapsed));
        },
        [guard, viewGuard](bool) {
            // Once the animation is gone the view shows unturned again.
            if (guard && viewGuard && viewGuard->graphicsEffect() == guard)
                viewGuard->setGraphicsEffect(nullptr);
        });
}

void Utility::removeAnimationOnView(QWidget *view)
{
    if (view)
        ViewAnimation::removeAll(view);
}

QWidget *Utility::parentViewForSubview(QWidget *subView, const QMetaObject &classType)
{
    // The search starts at the parent, so subView itself is never returned, and a null subView
    // gives null.
    for (QWidget *parent = subView ? subView->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (parent->metaObject()->inherits(&classType))
            return parent;
    }
    return nullptr;
}

QWidget *Utility::viewWithAccessibilityIndex(qint64 index, QWidget *parentView)
{
    if (!parentView)
        return nullptr;
    // Only direct children are compared, and the first with the index wins; a match deeper down is
    // not found.
    const auto children = parentView->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (Custom::accessibilityIndex(child) == index)
            return child;
    }
    return nullptr;
}
