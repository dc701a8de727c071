#pragma once

#include "platform/WebNodes.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;


// A web view's page as Qt's accessibility tree shows it to a screen reader:
// the nodes under the view's document, read through QAccessible.
namespace webaccess {

struct Node
{
    QString path; // roles from the document down, for messages
    QString role;
    QString name;
    QRect rect;
    bool focusable = false;
    bool invisible = false;
    bool expanded = false;  // a disclosure whose part shows
    bool collapsed = false; // one whose part is hidden
};

// Qt WebEngine builds a page's tree only while an assistive tool is active.
// Offscreen no platform bridge turns it on: say it started, as the bridge
// does. Call once a web view exists (the engine listens from its start on).
void announceScreenReader();

// Every node under the view's web document (the document included); empty
// when the view has none.
QList<Node> pageNodes(QWidget *view);

// The text a screen reader reads: the names of the page's nodes, joined.
QString readableText(const QList<Node> &nodes);

// Whether the tree names a real document: a document node with a size and
// children.
bool hasDocument(const QList<Node> &nodes);

// The focusable, shown nodes without a usable name (none, signs without a
// letter or digit, or a name that is an id or a code word), one line each; `codeWords` are names the page uses
// internally (label keys) that a person must never hear.
QStringList namelessControls(const QList<Node> &nodes, const QStringList &codeWords = {});

// Whether `name` reads as an id or code word rather than words: digits only,
// an identifier in camelCase or with underscores, or one of `codeWords`.
bool isCodeWord(const QString &name, const QStringList &codeWords = {});

// The node that has the keyboard's focus inside the view's page, as a screen
// reader asks for it; an empty node (no role) when the page names none.
Node focusedNode(QWidget *view);

// The names of the focusable, shown nodes.
QStringList controlNames(const QList<Node> &nodes);

// The tree, one line a node, for a failure message.
QString describe(const QList<Node> &nodes);

} // namespace webaccess
