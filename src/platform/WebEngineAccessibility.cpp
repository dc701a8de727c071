#include "platform/WebEngineAccessibility.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace WebEngineAccessibility {

namespace {

constexpr const char *kNamerName = "tavrixPageNamer";

// The surface the engine draws the page in (the view's focus proxy), where
// the keyboard's focus is announced as the view takes it. The engine's
// interface of the view lists only the page's document, so the engine's
// interface of the surface had the index -1 in its parent, and a screen
// reader dropped the focus as landing on a dead object. Ours names the
// view's container its parent, which lists it beside the view (the
// screens' and frames' interfaces of ui/ScreenAccessible); it has no
// children of its own: the page's nodes are the view's.
class SurfaceInterface : public QAccessibleWidget
{
public:
    explicit SurfaceInterface(QWidget *surface)
        : QAccessibleWidget(surface, QAccessible::Client)
    {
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
        case QEvent::Polish:
        case QEvent::FocusIn:
            // The surface only: the view's other children (its context
            // menu) keep their own names.
            if (m_view && watched != m_view && watched == m_view->focusProxy()) {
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

void setUntitledName(QWebEngineView *view, const QString &name)
{
    if (auto *namer = static_cast<PageNamer *>(view ? view->findChild<QObject *>(QLatin1String(kNamerName), Qt::FindDirectChildrenOnly) : nullptr))
        namer->setOwnName(name);
    else if (view)
        view->setAccessibleName(name);
}

} // namespace WebEngineAccessibility
