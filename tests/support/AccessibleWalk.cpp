#include "AccessibleWalk.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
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

    void walk(QAccessibleInterface *node, const QString &parentPath, bool ancestorHidden, int depth)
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
        // when the widget it lives in is; only a widget is asked to say so,
        // as Qt's items of a hidden view never do.
        const bool hidden = ancestorHidden || (widget && !widgetShown(widget));
        if (widget && hidden && !state.invisible)
            report(path, role, name, QStringLiteral("hidden but reported showing"));

        const bool reachable = state.focusable || isControlRole(role);
        if (reachable && !state.invisible && !hidden && name.trimmed().isEmpty())
            report(path, role, name, QStringLiteral("control without a name"));

        const QString wrong = nameProblem(name, forbidden);
        if (!wrong.isEmpty() && !state.invisible && !hidden)
            report(path, role, name, wrong);

        const int count = node->childCount();
        for (int i = 0; i < count; ++i)
            walk(node->child(i), path, hidden, depth + 1);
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

QString describe(const QList<AccessibleProblem> &problems)
{
    QStringList lines;
    lines.reserve(problems.size());
    for (const AccessibleProblem &p : problems)
        lines.append(QStringLiteral("%1: %2 (%3 \"%4\")").arg(p.reason, p.path, p.role, p.name));
    return lines.join(u'\n');
}
