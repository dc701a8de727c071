#include "platform/WebEngineAccessibility.h"

#include <QEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace WebEngineAccessibility {

namespace {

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
        view->installEventFilter(this);
        for (QObject *child : view->children()) {
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        connect(m_page, &QWebEnginePage::titleChanged, this, [this] { nameAll(); });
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
            if (m_view && watched != m_view && watched == m_view->focusProxy())
                m_view->focusProxy()->setAccessibleName(name());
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
        // Without a title of its own a page is titled by its address.
        if (title.trimmed().isEmpty() || (m_page && title == m_page->url().toString()))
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
    const QString m_ownName;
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

} // namespace WebEngineAccessibility
