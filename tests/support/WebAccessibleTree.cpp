/*
 * Walks a widget's accessibility tree to its web document and copies each node it visits there
 * into a plain Node, parents before children. The checks and texts further down work on that
 * copied list alone, so they touch no live interface and can run after the page has changed.
 * focusedNode differs: it asks the live document for its focus and copies just that node. A view
 * without a document gives an empty list or an empty node, not an error.
 */
#include "WebAccessibleTree.h"

#include <QAccessible>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QWidget>

namespace webaccess {

namespace {

// A page's tree is finite, but a wrong parent link must not walk for ever.
constexpr int kMaxDepth = 200;
// Depth alone would not bound the walk: a loop through nodes with several children branches anew
// at each level. The count caps the whole list.
constexpr int kMaxNodes = 20000;

// A value with no key in the enum becomes hex, so 1234 gives "0x4d2" and a path still shows which
// role it was.
QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QStringLiteral("0x%1").arg(int(role), 0, 16);
}

// Depth first, so the first document in child order wins; a null, invalid or too deep node counts
// as having none.
TAVRIX_CALLS_WEB_NODES QAccessibleInterface *findDocument(QAccessibleInterface *node, int depth)
{
    if (!node || !node->isValid() || depth > kMaxDepth)
        return nullptr;
    if (node->role() == QAccessible::WebDocument)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *found = findDocument(node->child(i), depth + 1))
            return found;
    }
    return nullptr;
}

// The path grows by one role a level: a button right under the document gets "WebDocument/Button".
// Siblings of one role share a path, so it helps a reader but identifies no node.
TAVRIX_CALLS_WEB_NODES Node describe(QAccessibleInterface *node, const QString &parentPath)
{
    Node entry;
    entry.role = roleName(node->role());
    entry.path = parentPath.isEmpty() ? entry.role : parentPath + u'/' + entry.role;
    entry.name = node->text(QAccessible::Name);
    entry.rect = node->rect();
    const QAccessible::State state = node->state();
    entry.focusable = state.focusable;
    entry.invisible = state.invisible;
    entry.expanded = state.expanded;
    entry.collapsed = state.collapsed;
    return entry;
}

// The node goes in before its children, which puts the document first in the list; hasDocument
// depends on that.
TAVRIX_CALLS_WEB_NODES void collect(QAccessibleInterface *node, const QString &parentPath, int depth, QList<Node> &out)
{
    if (!node || !node->isValid() || depth > kMaxDepth || out.size() >= kMaxNodes)
        return;
    const Node entry = describe(node, parentPath);
    out.append(entry);
    const QString path = entry.path;
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), path, depth + 1, out);
}

} // namespace

void announceScreenReader()
{
    QAccessible::setActive(true);
}

QList<Node> pageNodes(QWidget *view)
{
    QList<Node> nodes;
    if (!view)
        return nodes;
    // With no document found, collect receives null at depth 0 and leaves the list empty.
    collect(findDocument(QAccessible::queryAccessibleInterface(view), 0), QString(), 0, nodes);
    return nodes;
}

TAVRIX_CALLS_WEB_NODES Node focusedNode(QWidget *view)
{
    Node found;
    if (!view)
        return found;
    QAccessibleInterface *document = findDocument(QAccessible::queryAccessibleInterface(view), 0);
    QAccessibleInterface *focused = document ? document->focusChild() : nullptr;
    // The engine answers with the deepest focused node; the document itself
    // when nothing inside it has the focus.
    if (focused && focused->isValid())
        found = describe(focused, QString());
    return found;
}

QString readableText(const QList<Node> &nodes)
{
    QStringList names;
    for (const Node &node : nodes) {
        if (!node.name.isEmpty())
            names << node.name;
    }
    return names.join(u'\n');
}

bool hasDocument(const QList<Node> &nodes)
{
    // More than one node means that the document has at least one child, since collect starts from
    // the document itself.
    return nodes.size() > 1 && nodes.first().role == roleName(QAccessible::WebDocument) && !nodes.first().rect.isEmpty();
}

bool isCodeWord(const QString &name, const QStringList &codeWords)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // "readAloud", "ID_OPTION_HELP", "btn_close": no spaces, and case or
    // underscores inside the word.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z][A-Za-z0-9]*([_-][A-Za-z0-9]+)+$|^[a-z]+[A-Z][A-Za-z0-9]*$"));
    const QString trimmed = name.trimmed();
    // "Close" passes: it has no joined parts and starts with a capital. A hyphen joins parts as an
    // underscore does, so "btn-close" is caught like "btn_close".
    return digits.match(trimmed).hasMatch() || identifier.match(trimmed).hasMatch() || codeWords.contains(trimmed);
}

QStringList namelessControls(const QList<Node> &nodes, const QStringList &codeWords)
{
    QStringList problems;
    for (const Node &node : nodes) {
        if (!node.focusable || node.invisible)
            continue;
        static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]"));
        // The empty name is tested first because it has no letter or digit either and would be
        // reported as a sign. Letters of any script count as words.
        if (node.name.trimmed().isEmpty())
            problems << QStringLiteral("%1: no name").arg(node.path);
        else if (!word.match(node.name).hasMatch())
            problems << QStringLiteral("%1: named by a sign alone \"%2\"").arg(node.path, node.name);
        else if (isCodeWord(node.name, codeWords))
            problems << QStringLiteral("%1: named by a code word \"%2\"").arg(node.path, node.name);
    }
    return problems;
}

QStringList controlNames(const QList<Node> &nodes)
{
    QStringList names;
    for (const Node &node : nodes) {
        // An empty name stays in the list here, while readableText drops it.
        if (node.focusable && !node.invisible)
            names << node.name;
    }
    return names;
}

QString describe(const QList<Node> &nodes)
{
    QStringList lines;
    for (const Node &node : nodes) {
        // A line reads like: WebDocument/Button "Play" 40x20 focusable.
        lines << QStringLiteral("%1 \"%2\" %3x%4%5%6")
                     .arg(node.path, node.name)
                     .arg(node.rect.width())
                     .arg(node.rect.height())
                     .arg(node.focusable ? QStringLiteral(" focusable") : QString(),
                          node.invisible ? QStringLiteral(" invisible") : QString());
    }
    return lines.join(u'\n');
}

} // namespace webaccess
