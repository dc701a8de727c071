#include "platform/WebEngineAccessibility.h"
#include "platform/WebNodes.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QChildEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace WebEngineAccessibility {

namespace {

constexpr const char *kNamerName = "tavrixPageNamer";
// Set on a view whose page is read by lines.
constexpr const char *kReadsByLines = "tavrixReadsByLines";

// The page's document, below the engine's interface of the view.
TAVRIX_CALLS_WEB_NODES QAccessibleInterface *findDocument(QAccessibleInterface *node, int depth)
{
    if (!node || !node->isValid() || depth > 8)
        return nullptr;
    if (node->role() == QAccessible::WebDocument)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *found = findDocument(node->child(i), depth + 1))
            return found;
    }
    return nullptr;
}

QAccessibleInterface *pageDocument(QWebEngineView *view)
{
    return view ? findDocument(QAccessible::queryAccessibleInterface(view), 0) : nullptr;
}

// Nodes whose text is a line of its own (with everything inside them); the
// text outside any of them makes a line per node that holds it (a box, a
// section), a link's or a picture's within the line around it.
bool isTextBlock(QAccessible::Role role)
{
    return role == QAccessible::Paragraph || role == QAccessible::Heading || role == QAccessible::ListItem
        || role == QAccessible::Cell || role == QAccessible::ColumnHeader || role == QAccessible::RowHeader
        || role == QAccessible::Button || role == QAccessible::PageTab;
}

bool isInline(QAccessible::Role role)
{
    return role == QAccessible::StaticText || role == QAccessible::Link || role == QAccessible::NoRole
        || role == QAccessible::Graphic;
}

// Nodes whose text a reader never gets by lines: what is typed into a field
// (a password above all) stays in the field.
TAVRIX_CALLS_WEB_NODES bool isField(QAccessibleInterface *node)
{
    const QAccessible::Role role = node->role();
    return node->state().editable || node->state().passwordEdit || role == QAccessible::EditableText
        || role == QAccessible::ComboBox || role == QAccessible::SpinBox;
}

// Ends the line being gathered.
void endLine(QStringList &lines, QString &line)
{
    // A list's bullet is no word to read.
    static const QRegularExpression bullet(QStringLiteral("^[\\x{2022}\\x{25e6}\\x{25aa}\\x{25a0}]\\s*"));
    const QString done = line.simplified().remove(bullet);
    if (!done.isEmpty())
        lines << done;
    line.clear();
}

TAVRIX_CALLS_WEB_NODES void collectLines(QAccessibleInterface *node, QStringList &lines, QString &line, int depth,
                                         bool inBlock = false)
{
    if (!node || !node->isValid() || depth > 200 || node->state().invisible || isField(node))
        return;
    const QAccessible::Role role = node->role();
    if (role == QAccessible::StaticText || (role == QAccessible::Graphic && node->childCount() == 0)) {
        line += node->text(QAccessible::Name);
        return;
    }
    // Inside a paragraph or heading everything is of its line (a span, an
    // emphasis).
    const bool block = !inBlock && !isInline(role);
    if (block)
        endLine(lines, line);
    for (int i = 0; i < node->childCount(); ++i)
        collectLines(node->child(i), lines, line, depth + 1, inBlock || isTextBlock(role));
    if (block)
        endLine(lines, line);
}

// Whether the page's keyboard focus is on a node that takes the arrow keys
// itself (a field, a list box, a menu, a slider, radio buttons).
TAVRIX_CALLS_WEB_NODES bool arrowsTaken(QAccessibleInterface *document)
{
    // The engine answers with the deepest focused node; the document itself
    // when nothing inside it has the focus.
    QAccessibleInterface *node = document->focusChild();
    if (!node || !node->isValid() || node == document || node->role() == QAccessible::WebDocument)
        return false;
    static const QList<QAccessible::Role> takers = {
        QAccessible::List, QAccessible::ListItem, QAccessible::PopupMenu, QAccessible::MenuItem, QAccessible::MenuBar,
        QAccessible::Slider, QAccessible::ScrollBar, QAccessible::RadioButton, QAccessible::PageTab,
        QAccessible::Tree, QAccessible::TreeItem, QAccessible::Table, QAccessible::Cell};
    return isField(node) || takers.contains(node->role());
}

// The node of the page that has the keyboard (the document itself when none).
TAVRIX_CALLS_WEB_NODES QAccessible::Id focusInPage(QAccessibleInterface *document)
{
    QAccessibleInterface *node = document->focusChild();
    return QAccessible::uniqueId(node && node->isValid() ? node : document);
}

// The surface the engine draws the page in (the view's focus proxy), where
// the keyboard's focus is announced as the view takes it. The engine's
// interface of the view lists only the page's document, so the engine's
// interface of the surface had the index -1 in its parent, and a screen
// reader dropped the focus as landing on a dead object. Ours names the
// view's container its parent, which lists it beside the view (the
// screens' and frames' interfaces of ui/ScreenAccessible); it has no
// children of its own: the page's nodes are the view's.
//
// For a page read by lines, it offers the page's text: its caret is the
// line being read.
class SurfaceInterface : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SurfaceInterface(QWidget *surface)
        : QAccessibleWidget(surface, QAccessible::Client)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface && readsByLines())
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Moves the caret `step` lines on in the page's text as it is now; the
    // caret's new offset, or -1 when it stayed.
    int stepLine(const QStringList &lines, int step)
    {
        const int before = m_line;
        m_lines = lines;
        m_saying.clear();
        m_line = qBound(0, m_line < 0 && step > 0 ? 0 : m_line + step, int(lines.size()) - 1);
        return lines.isEmpty() || (m_line == before && m_caret == lineStart(m_line)) ? -1 : (m_caret = lineStart(m_line));
    }

    // The line a focus announced on the surface says (as its description):
    // a reader that takes the surface for its focus reads the caret's
    // position then, and hears no move of it after.
    void sayLineWithFocus() { m_saying = m_lines.value(m_line); }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Description && !m_saying.isEmpty())
            return m_saying;
        return QAccessibleWidget::text(type);
    }

    // ---- the page's text ----

    QString text(int startOffset, int endOffset) const override { return all().mid(startOffset, endOffset - startOffset); }
    int characterCount() const override { return int(all().size()); }
    int cursorPosition() const override { return m_caret; }
    void setCursorPosition(int position) override
    {
        m_caret = qBound(0, position, characterCount());
        m_line = int(all().left(m_caret).count(u'\n'));
    }
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // One run without attributes: a reader that reads a line by its runs
    // reads it whole.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    QAccessibleInterface *parent() const override
    {
        QWidget *view = widget()->parentWidget();
        QWidget *container = view ? view->parentWidget() : nullptr;
        return container ? QAccessible::queryAccessibleInterface(container) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

private:
    bool readsByLines() const
    {
        QWidget *view = widget() ? widget()->parentWidget() : nullptr;
        return view && view->property(kReadsByLines).toBool();
    }
    QString all() const { return m_lines.join(u'\n'); }
    int lineStart(int line) const
    {
        int offset = 0;
        for (int i = 0; i < line && i < m_lines.size(); ++i)
            offset += int(m_lines.at(i).size()) + 1;
        return offset;
    }

    QStringList m_lines;
    QString m_saying;
    int m_line = -1;
    // None until the first line is read: a reader ignores a caret "moved"
    // to where it was.
    int m_caret = -1;
};

// Replaces the engine's interface of the surface, once per surface.
void exposeSurface(QWidget *surface)
{
    QAccessibleInterface *current = QAccessible::queryAccessibleInterface(surface);
    if (current && dynamic_cast<SurfaceInterface *>(current))
        return;
    if (current)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
    QAccessible::registerAccessibleInterface(new SurfaceInterface(surface));
}

// Whether the page's title is only its address (the engine titles a page
// without a title of its own by its address, query and all).
bool isAddress(const QString &title, const QWebEnginePage *page)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (page) {
        for (const QUrl &url : {page->url(), page->requestedUrl()}) {
            if (!url.isEmpty() && (trimmed == url.toString() || trimmed == url.toDisplayString()
                                   || url.toString().endsWith(trimmed)))
                return true;
        }
    }
    // One word with an address's marks: never a book's title worth reading.
    static const QList<QChar> marks = {u'/', u'?', u'=', u'&', u'#'};
    const bool oneWord = !trimmed.contains(u' ');
    return oneWord && std::any_of(marks.begin(), marks.end(), [&](QChar mark) { return trimmed.contains(mark); });
}

// Keeps the name of the view's surface (the child widget the engine draws
// the page in, the view's focus proxy): the engine makes it when a page
// first shows and anew when the page moves to another renderer, so it is
// named as it is polished or takes the focus, and again when the title
// changes.
class PageNamer : public QObject
{
public:
    PageNamer(QWebEngineView *view, QString ownName)
        : QObject(view)
        , m_view(view)
        , m_page(view->page())
        , m_ownName(std::move(ownName))
    {
        setObjectName(QLatin1String(kNamerName));
        view->installEventFilter(this);
        for (QObject *child : view->children()) {
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        connect(m_page, &QWebEnginePage::titleChanged, this, [this] { nameAll(); });
        connect(m_page, &QWebEnginePage::urlChanged, this, [this] { nameAll(); });
        nameAll();
    }

    void setOwnName(const QString &name)
    {
        m_ownName = name;
        nameAll();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // Still being made: named once it is polished.
            if (watched == m_view) {
                if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
                    child->installEventFilter(this);
            }
            break;
        case QEvent::KeyPress:
            if (m_view && watched == m_view->focusProxy() && m_view->property(kReadsByLines).toBool())
                readLine(static_cast<QKeyEvent *>(event));
            break;
        case QEvent::Polish:
        case QEvent::FocusIn:
            // The surface only: the view's other children (its context
            // menu) keep their own names.
            if (m_view && watched != m_view && watched == m_view->focusProxy()) {
                if (event->type() == QEvent::FocusIn)
                    m_readingFocus = 0;
                exposeSurface(m_view->focusProxy());
                m_view->focusProxy()->setAccessibleName(name());
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // ↓ or ↑ while nothing of the page that takes the arrows has the
    // keyboard: the surface's caret goes to the next or the previous line,
    // and a screen reader hears it. The key goes on to the page.
    void readLine(const QKeyEvent *key)
    {
        if ((key->key() != Qt::Key_Down && key->key() != Qt::Key_Up) || key->modifiers() != Qt::NoModifier)
            return;
        QWidget *surface = m_view->focusProxy();
        QAccessibleInterface *document = pageDocument(m_view);
        if (!document || arrowsTaken(document))
            return;
        exposeSurface(surface);
        auto *node = dynamic_cast<SurfaceInterface *>(QAccessible::queryAccessibleInterface(surface));
        const int caret = node ? node->stepLine(pageLines(m_view), key->key() == Qt::Key_Down ? 1 : -1) : -1;
        if (caret < 0)
            return;
        // A reader hears a caret move only on its focus: while the page's
        // document or a link of it was announced last, the surface takes the
        // focus, saying the line.
        const QAccessible::Id pageFocus = focusInPage(document);
        if (m_readingFocus != pageFocus) {
            m_readingFocus = pageFocus;
            node->sayLineWithFocus();
            QAccessibleEvent focus(surface, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
            return;
        }
        QAccessibleTextCursorEvent moved(surface, caret);
        QAccessible::updateAccessibility(&moved);
    }

    QString name() const
    {
        const QString title = m_page ? m_page->title() : QString();
        if (isAddress(title, m_page) || title.contains(QLatin1String("token="), Qt::CaseInsensitive))
            return m_ownName;
        return title;
    }

    void nameAll()
    {
        if (!m_view)
            return;
        const QString current = name();
        m_view->setAccessibleName(current);
        if (QWidget *surface = m_view->focusProxy())
            surface->setAccessibleName(current);
    }

    QPointer<QWebEngineView> m_view;
    // The page's focused node when the surface last took the focus for
    // reading (0: not since the surface took the keyboard).
    QAccessible::Id m_readingFocus = 0;
    // Asked of the view once: asking a view without a page makes one.
    QPointer<QWebEnginePage> m_page;
    QString m_ownName;
};

} // namespace

void exposePages()
{
    // A value someone set is theirs (a later engine reads "0" as off).
    if (!qEnvironmentVariableIsSet(Variable))
        qputenv(Variable, "1");
}

void nameAfterPage(QWebEngineView *view)
{
    new PageNamer(view, view->accessibleName());
}

void readByLines(QWebEngineView *view)
{
    if (view)
        view->setProperty(kReadsByLines, true);
}

QStringList pageLines(QWebEngineView *view)
{
    QStringList lines;
    QString line;
    collectLines(pageDocument(view), lines, line, 0);
    endLine(lines, line);
    return lines;
}

void setUntitledName(QWebEngineView *view, const QString &name)
{
    if (auto *namer = static_cast<PageNamer *>(view ? view->findChild<QObject *>(QLatin1String(kNamerName), Qt::FindDirectChildrenOnly) : nullptr))
        namer->setOwnName(name);
    else if (view)
        view->setAccessibleName(name);
}

} // namespace WebEngineAccessibility
