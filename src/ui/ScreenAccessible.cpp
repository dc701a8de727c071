#include "ui/ScreenAccessible.h"

#include "platform/AccessibleTextRanges.h"
#include "platform/WebNodes.h"
#include "ui/TextFieldAccessible.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>

#include <memory>
#include <utility>

namespace {

// The surface a web view draws its page in (the view's focus proxy): the
// keyboard's focus is announced on it, but the web engine's interface of
// the view lists only the page's document. It is listed here instead,
// beside its view, and its own interface names this container its parent.
QWidget *webSurfaceOf(QWidget *child)
{
    // By name: this layer does not link the web engine.
    QWidget *proxy = child->inherits("QWebEngineView") ? child->focusProxy() : nullptr;
    return proxy && proxy->parentWidget() == child ? proxy : nullptr;
}

// What a reader meets instead of a screen's own controls: the screen
// presented inside it that covers all of it, topmost, and whatever is
// presented over that one; none when nothing covers it. A covered screen
// beneath the topmost (a Details sheet under the book) stays out, as the
// screen's own controls do.
QList<QWidget *> screensOver(const ViewController *screen)
{
    const QList<ViewController *> presented = screen->presentedViewControllers();
    QList<QWidget *> shown;
    qsizetype topmostCovering = -1;
    // Children are kept in stacking order, bottom first.
    for (QObject *child : screen->children()) {
        auto *over = qobject_cast<ViewController *>(child);
        if (!over || !presented.contains(over) || over->isWindow() || !over->isVisible())
            continue;
        if (over->geometry().contains(screen->rect()))
            topmostCovering = shown.size();
        shown << over;
    }
    return topmostCovering < 0 ? QList<QWidget *>() : shown.mid(topmostCovering);
}

// A box's children as Qt lists them, then the surfaces of its web views.
class ContainerInterface : public QAccessibleWidget
{
public:
    ContainerInterface(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    int childCount() const override { return QAccessibleWidget::childCount() + int(surfaces().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const QList<QWidget *> all = surfaces();
        return index - own < all.size() ? QAccessible::queryAccessibleInterface(all.at(index - own)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        auto *object = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
        const qsizetype at = object ? surfaces().indexOf(object) : -1;
        return at < 0 ? QAccessibleWidget::indexOfChild(child) : QAccessibleWidget::childCount() + int(at);
    }

private:
    QList<QWidget *> surfaces() const
    {
        QList<QWidget *> all;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            QWidget *surface = child && !child->isWindow() ? webSurfaceOf(child) : nullptr;
            if (surface)
                all << surface;
        }
        return all;
    }
};

class ScreenInterface : public ContainerInterface
{
public:
    explicit ScreenInterface(ViewController *screen)
        : ContainerInterface(screen, QAccessible::Client)
    {
    }

    // A screen shown as a window of its own is that window.
    QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }

    int childCount() const override
    {
        const QList<QWidget *> covering = coveringScreens();
        return covering.isEmpty() ? ContainerInterface::childCount() : int(covering.size());
    }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> covering = coveringScreens();
        if (covering.isEmpty())
            return ContainerInterface::child(index);
        return index >= 0 && index < covering.size() ? QAccessible::queryAccessibleInterface(covering.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<QWidget *> covering = coveringScreens();
        if (covering.isEmpty())
            return ContainerInterface::indexOfChild(child);
        return child ? int(covering.indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    QList<QWidget *> coveringScreens() const { return screensOver(static_cast<ViewController *>(widget())); }
};

// Qt names a plain QFrame (a panel, a card, a header band) a "frame", which
// AT-SPI shares with top-level windows: a screen reader takes the nearest
// one for the control's window and, finding it never active, says nothing.
// A box is a grouping; a line drawn by a frame is a separator.
QAccessibleInterface *frameInterface(QFrame *frame)
{
    const QFrame::Shape shape = frame->frameShape();
    const bool line = shape == QFrame::HLine || shape == QFrame::VLine;
    return new ContainerInterface(frame, line ? QAccessible::Separator : QAccessible::Grouping);
}

QAccessibleInterface *screenFactory(const QString &key, QObject *object)
{
    if (key == QLatin1String("ViewController")) {
        auto *screen = qobject_cast<ViewController *>(object);
        return screen ? new ScreenInterface(screen) : nullptr;
    }
    // Qt shows a plain top-level widget as a filler, which a screen reader
    // does not take for a window: it would not say which window came up.
    if (key == QLatin1String("ScreenWindow")) {
        auto *window = qobject_cast<QWidget *>(object);
        return window ? new ContainerInterface(window, QAccessible::Window) : nullptr;
    }
    // A spin box's own field is read through the spin box (as Qt does).
    if (key == QLatin1String("QLineEdit")) {
        auto *field = qobject_cast<QLineEdit *>(object);
        return field && field->objectName() != QLatin1String("qt_spinbox_lineedit") ? TextFieldAccessible::interfaceFor(field) : nullptr;
    }
    // Only a frame without an interface of its own (a label or a scroll
    // area has one, asked for before its base class is).
    if (key == QLatin1String("QFrame")) {
        auto *frame = qobject_cast<QFrame *>(object);
        return frame && !frame->isWindow() ? frameInterface(frame) : nullptr;
    }
    return nullptr;
}

// A list's row is reported hidden only when it lies outside the list's
// rectangle: a closed popup's list is given no size until it opens again
// (opening lays it out anew). A layout run while it is closed (a font or
// style change) would size it again: it is shrunk back.
class ClosedPopupRows : public QObject
{
public:
    ClosedPopupRows(QAbstractItemView *list, QWidget *popup)
        : QObject(popup)
        , m_list(list)
        , m_popup(popup)
    {
        popup->installEventFilter(this);
        list->installEventFilter(this);
        shrink();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((watched == m_popup && event->type() == QEvent::Hide) || (watched == m_list && event->type() == QEvent::Resize))
            shrink();
        return false;
    }

private:
    void shrink()
    {
        if (m_list && m_popup && !m_popup->isVisible() && !m_list->size().isEmpty())
            m_list->setGeometry(0, 0, 0, 0);
    }

    // Held as a widget: the filter still sees events while the list's own
    // destructor has run, when it is no item view any more.
    QPointer<QWidget> m_list;
    QPointer<QWidget> m_popup;
};

constexpr const char *kParkingName = "tavrixFocusParking";

// No node: a focus announced on it reaches no screen reader.
class ParkingInterface : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;
    bool isValid() const override { return false; }
};

// Whether a screen presented over one of the widget's screens covers it.
bool underCoveredScreen(const QWidget *widget)
{
    for (const QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        const auto *screen = qobject_cast<const ViewController *>(w->parentWidget());
        if (!screen)
            continue;
        const QList<QWidget *> over = screensOver(screen);
        if (!over.isEmpty() && !over.contains(const_cast<QWidget *>(w)))
            return true;
    }
    return false;
}

// Every event on its way to the desktop's screen reader passes here; the
// focus events are sorted first:
// - none for a control of a screen that another covers (it is out of the
//   tree: a screen reader would announce a control it cannot reach);
// - none for a web page's document while the control inside it that was
//   announced last still has the keyboard: the web engine announces the
//   document after the field that the first Tab into a page reaches, and
//   the reader would then say the page instead of the field.
QAccessibleInterface *gLastFocus = nullptr;
QAccessible::Id gLastFocusId = 0;

TAVRIX_CALLS_WEB_NODES bool inside(QAccessibleInterface *node, QAccessibleInterface *ancestor)
{
    for (int depth = 0; node && depth < 200; ++depth, node = node->parent()) {
        if (node == ancestor)
            return true;
    }
    return false;
}

// A field announced early (below): Qt's own focus event for it, which
// follows within the same focus change, is dropped.
QAccessible::Id gEarlyFocusId = 0;

TAVRIX_CALLS_WEB_NODES bool announces(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Focus)
        return true;
    if (auto *widget = qobject_cast<QWidget *>(event->object()); widget && underCoveredScreen(widget))
        return false;
    QAccessibleInterface *node = event->accessibleInterface();
    if (!node)
        return true;
    if (const QAccessible::Id early = std::exchange(gEarlyFocusId, 0); early && early == QAccessible::uniqueId(node))
        return false;
    // The last one announced, if it still exists.
    QAccessibleInterface *last = gLastFocusId ? QAccessible::accessibleInterface(gLastFocusId) : nullptr;
    if (node->role() == QAccessible::WebDocument && last && last == gLastFocus && last != node && last->isValid()
        && last->state().focused && inside(last, node))
        return false;
    gLastFocus = node;
    gLastFocusId = QAccessible::uniqueId(node);
    return true;
}

void sortEvent(QAccessibleEvent *event);

void pass(QAccessibleEvent *event)
{
    // On to the platform's bridge: the handler steps aside for the call.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(sortEvent);
}

// A field that takes the keyboard by Tab selects its text, and so moves its
// caret, before Qt announces its focus (a page's field that a script focuses:
// the web engine reports its caret before its focus too); a screen reader
// that hears the caret first moves there in silence and then ignores the
// focus. The focus goes first.
TAVRIX_CALLS_WEB_NODES void announceFocusFirst(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::TextCaretMoved && event->type() != QAccessible::TextSelectionChanged)
        return;
    auto *widget = qobject_cast<QWidget *>(event->object());
    QAccessibleInterface *node = nullptr;
    if (widget) {
        // A web view's surface moves its caret as its page is read by lines:
        // the page keeps the focus it had.
        QWidget *view = widget->parentWidget();
        if (widget != QApplication::focusWidget() || (view && webSurfaceOf(view) == widget))
            return;
        node = QAccessible::queryAccessibleInterface(widget);
    } else {
        // A page's node, announced by its interface: only a field that has
        // the keyboard.
        node = event->accessibleInterface();
        if (!node || !node->isValid() || !node->state().focused
            || (!node->state().editable && node->role() != QAccessible::EditableText))
            return;
    }
    if (!node || (node == gLastFocus && QAccessible::uniqueId(node) == gLastFocusId))
        return;
    const auto focus = widget ? std::make_unique<QAccessibleEvent>(widget, QAccessible::Focus)
                              : std::make_unique<QAccessibleEvent>(node, QAccessible::Focus);
    if (!announces(focus.get()))
        return;
    pass(focus.get());
    gEarlyFocusId = QAccessible::uniqueId(node);
    // Qt's own follows within this turn of the loop, or never.
    DispatchQueue::main().async([] { gEarlyFocusId = 0; });
}

// A password field's characters never leave the program. Qt's line control
// reports each character typed or deleted as it is, whatever the echo mode,
// and a screen reader speaks what is deleted (a corrected typo, or the whole
// password as the field empties): every character of such an event becomes
// the mask the field shows, so a reader may say that one was typed, never
// which. The field's text interface gives its mask characters alone (a
// line edit's, ui/TextFieldAccessible; a page's, the web engine's).
constexpr QChar kPageMask = QChar(0x2022);

TAVRIX_CALLS_WEB_NODES bool isPasswordField(QAccessibleInterface *node)
{
    return node && node->isValid() && node->state().passwordEdit;
}

// The character the field shows for each of its own: a line edit's from
// its style, a page's the engine's bullet.
QChar maskOf(QObject *field)
{
    auto *lineEdit = qobject_cast<QLineEdit *>(field);
    if (!lineEdit)
        return kPageMask;
    return QChar(char32_t(lineEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, lineEdit)));
}

// Passes on a copy of the text event with its texts masked.
template<typename Masked, typename... Texts>
void passMasked(QAccessibleEvent *event, int position, const Texts &...texts)
{
    const QChar mask = maskOf(event->object());
    const auto masked = [mask](const QString &text) { return QString(text.size(), mask); };
    if (event->object()) {
        Masked copy(event->object(), position, masked(texts)...);
        copy.setChild(event->child());
        pass(&copy);
    } else {
        Masked copy(event->accessibleInterface(), position, masked(texts)...);
        pass(&copy);
    }
}

// Whether the event was a password field's text event, passed on masked.
TAVRIX_CALLS_WEB_NODES bool passedMasked(QAccessibleEvent *event)
{
    const QAccessible::Event type = event->type();
    if (type != QAccessible::TextInserted && type != QAccessible::TextRemoved && type != QAccessible::TextUpdated)
        return false;
    if (!isPasswordField(event->accessibleInterface()))
        return false;
    if (type == QAccessible::TextInserted) {
        auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        passMasked<QAccessibleTextInsertEvent>(event, insert->changePosition(), insert->textInserted());
    } else if (type == QAccessible::TextRemoved) {
        auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        passMasked<QAccessibleTextRemoveEvent>(event, remove->changePosition(), remove->textRemoved());
    } else {
        auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        passMasked<QAccessibleTextUpdateEvent>(event, update->changePosition(), update->textRemoved(), update->textInserted());
    }
    return true;
}

// A list or grid taking the keyboard is announced as a whole ("a list with
// 7 items"): the row the arrows start from is not, and a screen reader says
// none (Qt announces it before the list, as the list makes it current). It
// is announced after the list.
void announceCurrentItem(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Focus || event->child() >= 0)
        return;
    auto *view = qobject_cast<QAbstractItemView *>(event->object());
    const QModelIndex current = view && view->hasFocus() ? view->currentIndex() : QModelIndex();
    if (!current.isValid() || !view->selectionModel())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface *cell = table ? table->cellAt(current.row(), current.column()) : nullptr;
    const int child = cell ? list->indexOfChild(cell) : -1;
    if (child < 0)
        return;
    QAccessibleEvent item(view, QAccessible::Focus);
    item.setChild(child);
    pass(&item);
}

void sortEvent(QAccessibleEvent *event)
{
    // The bridge is up by the time a focus reaches a screen reader.
    if (event->type() == QAccessible::Focus)
        AccessibleTextRanges::mendBridge();
    announceFocusFirst(event);
    if (!announces(event))
        return;
    if (passedMasked(event))
        return;
    pass(event);
    announceCurrentItem(event);
}

} // namespace

void ScreenAccessible::parkFocus(QWidget *view)
{
    if (!view)
        return;
    QWidget *parking = view->findChild<QWidget *>(QLatin1String(kParkingName), Qt::FindDirectChildrenOnly);
    if (!parking) {
        parking = new QWidget(view);
        parking->setObjectName(QLatin1String(kParkingName));
        parking->setFocusPolicy(Qt::NoFocus);
        parking->setGeometry(0, 0, 0, 0);
        QAccessible::registerAccessibleInterface(new ParkingInterface(parking));
    }
    parking->show();
    parking->setFocus(Qt::OtherFocusReason);
}

bool ScreenAccessible::isUnderCoveredScreen(const QWidget *widget)
{
    return underCoveredScreen(widget);
}

bool ScreenAccessible::isFocusParking(const QWidget *widget)
{
    return widget && widget->objectName() == QLatin1String(kParkingName);
}

void ScreenAccessible::hideRowsWhileClosed(QComboBox *combo)
{
    QAbstractItemView *list = combo ? combo->view() : nullptr;
    QWidget *popup = list ? list->window() : nullptr;
    if (popup && popup != combo->window())
        new ClosedPopupRows(list, popup);
}

void ScreenAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(screenFactory);
        // A handler someone installed before stays theirs (a test's).
        if (QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(sortEvent))
            QAccessible::installUpdateHandler(previous);
        return true;
    }();
    Q_UNUSED(installed);
}
