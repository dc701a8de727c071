#include "AccessibleWalk.h"
#include "WebAccessibleTree.h"

#include "ui/FocusRing.h"
#include "ui/ScreenAccessible.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <algorithm>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace {

// Deep enough for any screen; stops a tree that loops through a bad parent.
constexpr int kMaxDepth = 64;

QString roleName(QAccessible::Role role)
{
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const char *key = roles.valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role));
}

bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::EditableText:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

// Roles a screen reader on Linux takes for a window (AT-SPI frame, dialog,
// alert): it looks for the nearest one above a control and speaks only when
// that one is active, which only a real window ever is.
bool isWindowRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Window:
    case QAccessible::Border:
    case QAccessible::Dialog:
    case QAccessible::AlertMessage:
    case QAccessible::HelpBalloon:
    case QAccessible::Assistant:
        return true;
    default:
        return false;
    }
}

// Roles of boxes that hold controls: a Tab stop there does nothing.
bool isContainerRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Client:
    case QAccessible::Grouping:
    case QAccessible::Pane:
    case QAccessible::Border:
    case QAccessible::Whitespace:
    case QAccessible::Separator:
    case QAccessible::Window:
        return true;
    default:
        return false;
    }
}

// Shown on screen: the widget and every ancestor up to its window are
// visible (QWidget::isVisible() already says that), and the window is too.
bool widgetShown(const QWidget *w)
{
    return w && w->isVisible() && w->window()->isVisible();
}

QString nameProblem(const QString &name, const QStringList &forbidden)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression digitsOnly(QStringLiteral("^[0-9\\s.,:-]+$"));
    if (digitsOnly.match(trimmed).hasMatch())
        return QStringLiteral("name is only digits");
    // A product id: one word of letters, digits and '_', '-', '.' with a digit.
    static const QRegularExpression idLike(QStringLiteral("^(?=.*[0-9])[A-Za-z0-9_.-]+$"));
    if (idLike.match(trimmed).hasMatch())
        return QStringLiteral("name looks like an id");
    for (const QString &word : forbidden) {
        if (trimmed == word.trimmed())
            return QStringLiteral("name is a code word");
    }
    return {};
}

struct Walker
{
    const QStringList &forbidden;
    QList<AccessibleProblem> problems;
    QSet<QAccessibleInterface *> seen;

    void report(const QString &path, QAccessible::Role role, const QString &name, const QString &reason)
    {
        problems.append({path, roleName(role), name, reason});
    }

    TAVRIX_CALLS_WEB_NODES void walk(QAccessibleInterface *node, const QString &parentPath, bool ancestorHidden, int depth)
    {
        if (!node || !node->isValid() || depth > kMaxDepth || seen.contains(node))
            return;
        seen.insert(node);

        const QAccessible::Role role = node->role();
        const QString name = node->text(QAccessible::Name);
        const QAccessible::State state = node->state();
        QWidget *widget = qobject_cast<QWidget *>(node->object());

        QString step = roleName(role);
        if (widget && !widget->objectName().isEmpty())
            step += u'#' + widget->objectName();
        else if (widget)
            step += u'(' + QString::fromLatin1(widget->metaObject()->className()) + u')';
        step += QStringLiteral("[\"") + name + QStringLiteral("\"]");
        const QString path = parentPath.isEmpty() ? step : parentPath + QStringLiteral(" / ") + step;

        // A node without a widget of its own (an item of a view) is hidden
        // when the widget it lives in is, and must say so as a widget does.
        const bool hidden = ancestorHidden || (widget && !widgetShown(widget));
        if (hidden && !state.invisible)
            report(path, role, name, QStringLiteral("hidden but reported showing"));

        const bool reachable = state.focusable || isControlRole(role);
        if (reachable && !state.invisible && !hidden && name.trimmed().isEmpty())
            report(path, role, name, QStringLiteral("control without a name"));

        const QString wrong = nameProblem(name, forbidden);
        if (!wrong.isEmpty() && !state.invisible && !hidden)
            report(path, role, name, wrong);

        if (isWindowRole(role) && !(widget && widget->isWindow()))
            report(path, role, name, QStringLiteral("container taken for a window"));

        const int count = node->childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child || !child->isValid())
                continue;
            // A screen reader finds a node's place from its parent: a node
            // whose parent does not list it where it is is dropped as dead.
            QAccessibleInterface *parent = child->parent();
            const int index = parent ? parent->indexOfChild(child) : -1;
            if (index != i || !parent || parent->object() != node->object())
                report(path + QStringLiteral(" / ") + roleName(child->role()), child->role(), child->text(QAccessible::Name),
                       QStringLiteral("index in parent is %1, not %2").arg(index).arg(i));
            walk(child, path, hidden, depth + 1);
        }
    }
};

} // namespace

QList<AccessibleProblem> accessibleProblems(QWidget *top, const QStringList &forbiddenNames)
{
    if (!top)
        return {{QStringLiteral("<none>"), {}, {}, QStringLiteral("no widget to walk")}};
    Walker walker{forbiddenNames, {}, {}};
    walker.walk(QAccessible::queryAccessibleInterface(top), {}, false, 0);
    return walker.problems;
}

namespace {

// The steps from the top down to the node: empty when a step's parent does
// not list it (its index in its parent is -1) or the chain misses the top.
TAVRIX_CALLS_WEB_NODES QString chainProblem(QAccessibleInterface *node, QAccessibleInterface *top)
{
    for (int depth = 0; node && depth < kMaxDepth; ++depth) {
        if (node == top || (top && node->object() && node->object() == top->object()))
            return {};
        QAccessibleInterface *parent = node->parent();
        if (!parent)
            return QStringLiteral("no parent");
        if (parent->indexOfChild(node) < 0)
            return QStringLiteral("index in parent is -1");
        node = parent;
    }
    return QStringLiteral("no way up to the window");
}

} // namespace

TAVRIX_CALLS_WEB_NODES QList<AccessibleProblem> focusableProblems(QWidget *top)
{
    QList<AccessibleProblem> problems;
    if (!top)
        return problems;
    QAccessibleInterface *topNode = QAccessible::queryAccessibleInterface(top);
    for (QWidget *widget : top->findChildren<QWidget *>()) {
        if (widget->window() != top || !widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)
            || ScreenAccessible::isUnderCoveredScreen(widget))
            continue;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
        if (!node || !node->isValid())
            continue; // not in the tree at all, and sends no event
        const QString wrong = chainProblem(node, topNode);
        if (!wrong.isEmpty())
            problems.append({QString::fromLatin1(widget->metaObject()->className()) + u'#' + widget->objectName(),
                             roleName(node->role()), node->text(QAccessible::Name), QStringLiteral("focusable, ") + wrong});
    }
    return problems;
}

namespace {

// The objects announced as taking the focus (a list for its item).
QList<QObject *> gFocusEvents;
bool gRecording = false;

TAVRIX_CALLS_WEB_NODES void recordFocus(QAccessibleEvent *event)
{
    if (!gRecording || event->type() != QAccessible::Focus)
        return;
    // An event whose node is gone or invalid reaches no screen reader.
    QAccessibleInterface *node = event->accessibleInterface();
    if (node && node->isValid())
        gFocusEvents << event->object();
}

// The name a screen reader speaks for the stop: the item a list marks,
// else the control's own.
TAVRIX_CALLS_WEB_NODES QString spokenName(QWidget *stop, QAccessibleInterface *node)
{
    QString name = node ? node->text(QAccessible::Name).trimmed() : QString();
    if (qobject_cast<QAbstractItemView *>(stop) && node) {
        if (QAccessibleInterface *item = node->focusChild(); item && item != node)
            name = item->text(QAccessible::Name).trimmed() + name;
    }
    return name;
}

bool marksItsOwnFocus(const QWidget *stop)
{
    return qobject_cast<const QAbstractItemView *>(stop) || stop->property("tavrixMarksItsOwnFocus").toBool();
}

bool isWebSurface(const QWidget *stop)
{
    const QWidget *view = stop->parentWidget();
    return view && view->inherits("QWebEngineView") && view->focusProxy() == stop;
}

} // namespace

TAVRIX_CALLS_WEB_NODES QList<AccessibleProblem> tabStopProblems(QWidget *window, int maxStops)
{
    QList<AccessibleProblem> problems;
    if (!window)
        return problems;
    const bool wasActive = QAccessible::isActive();
    // Offscreen no bridge turns accessibility on; events are sent only while it is.
    QAccessible::setActive(true);
    // Without a platform bridge (offscreen) it stays off and no event is
    // sent: the focus events are then not checked.
    const bool hearsEvents = QAccessible::isActive();
    QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordFocus);
    gRecording = true;
    const QPointer<QWidget> startedOn = QApplication::focusWidget();
    QList<QWidget *> seen;
    for (int i = 0; i < maxStops; ++i) {
        gFocusEvents.clear();
        QWidget *from = QApplication::focusWidget();
        QTest::keyClick(from && from->window() == window ? from : window, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget *stop = QApplication::focusWidget();
        if (!stop || stop->window() != window || seen.contains(stop))
            break;
        seen << stop;
        if (isWebSurface(stop))
            continue; // Tab inside a page is the page's: its tree is walked apart
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(stop);
        const QString where = QString::fromLatin1(stop->metaObject()->className()) + u'#' + stop->objectName();
        const QString role = node ? roleName(node->role()) : QString();
        const QString name = spokenName(stop, node);
        if (name.isEmpty())
            problems.append({where, role, name, QStringLiteral("Tab stop without a name")});
        const bool ringed = marksItsOwnFocus(stop) || FocusRing::ringedWidget() == stop;
        // A list shows through its viewport, which covers it whole.
        auto *area = qobject_cast<QAbstractScrollArea *>(stop);
        const auto showing = [&] {
            return !stop->visibleRegion().isEmpty() || (area && !area->viewport()->visibleRegion().isEmpty());
        };
        // A screen still sliding into place shows nothing yet: it may settle.
        const bool shows = showing() || QTest::qWaitFor(showing, 3000);
        if (!ringed || !shows)
            problems.append({where, role, name, QStringLiteral("Tab stop without a visible focus ring")});
        if (node && isContainerRole(node->role()))
            problems.append({where, role, name, QStringLiteral("Tab stop on a container")});
        const bool announced = std::any_of(gFocusEvents.cbegin(), gFocusEvents.cend(),
                                           [&](QObject *announced) { return announced == stop; });
        if (hearsEvents && !announced)
            problems.append({where, role, name, QStringLiteral("Tab stop that sends no focus event")});
    }
    gRecording = false;
    // Back where it was, for the steps after the walk.
    if (startedOn && startedOn->isVisible())
        startedOn->setFocus(Qt::OtherFocusReason);
    QAccessible::installUpdateHandler(previous);
    QAccessible::setActive(wasActive);
    return problems;
}

QString describe(const QList<AccessibleProblem> &problems)
{
    QStringList lines;
    lines.reserve(problems.size());
    for (const AccessibleProblem &p : problems)
        lines.append(QStringLiteral("%1: %2 (%3 \"%4\")").arg(p.reason, p.path, p.role, p.name));
    return lines.join(u'\n');
}
