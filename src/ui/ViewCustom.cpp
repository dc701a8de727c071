/*
 * Gives plain widgets abilities that Qt lacks, without subclassing them. Small values such as the
 * tag and the corner radius are kept on the widget itself as dynamic properties, so they need no
 * table and go when it goes. Following a parent's size is done by a helper object that the child
 * owns and that filters the parent's events. Enabling walks the widget tree down to the controls,
 * and focus is moved aside before they are disabled. Images are looked up by bare file name and
 * kept in Qt's pixmap cache.
 */
#include "ui/ViewCustom.h"

#include "ui/ScreenAccessible.h"

#include "app/AppDelegate.h"
#include "util/Resources.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTextEdit>
#include <QWidget>

namespace {

// The property names are the storage keys: a getter and its setter must use the same one.
const char *const kTagProperty = "tavrixTag";
const char *const kAccessibilityIndexProperty = "tavrixAccessibilityIndex";
const char *const kCornerRadiusProperty = "tavrixCornerRadius";
const char *const kFollowerName = "tavrixFollowParentSize";

// Owned by the child, so it dies with it. It applies changes in size rather than sizes, which
// keeps whatever difference there was between child and parent.
class FollowParentSize : public QObject
{
public:
    FollowParentSize(QWidget *child, QWidget *parent, bool width, bool height)
        : QObject(child)
        , m_child(child)
        , m_parent(parent)
        , m_width(width)
        , m_height(height)
        , m_lastSize(parent->size())
    {
        // followParentSize() finds an earlier follower by this name.
        setObjectName(QLatin1String(kFollowerName));
        parent->installEventFilter(this);
    }
    ~FollowParentSize() override
    {
        // The parent may be gone first; the QPointer is null then.
        if (m_parent)
            m_parent->removeEventFilter(this);
    }

protected:
    // Measured against the size last seen: a hidden parent gets its resize
    // event only when shown, without an old size.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A child moved to another parent is no longer resized by this one.
        if (watched != m_parent || event->type() != QEvent::Resize || !m_child || m_child->parentWidget() != m_parent)
            return false;
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        // If the parent goes from 400x300 to 500x320, the delta is 100x20; a 200x50 child that
        // follows the width only becomes 300x50.
        const QSize delta = size - m_lastSize;
        m_lastSize = size;
        m_child->resize(m_child->width() + (m_width ? delta.width() : 0),
                        m_child->height() + (m_height ? delta.height() : 0));
        // False lets the parent handle its own resize as well.
        return false;
    }

private:
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_parent;
    bool m_width;
    bool m_height;
    QSize m_lastSize;
};

} // namespace

namespace Custom {

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
        || qobject_cast<const QLabel *>(w) || qobject_cast<const QComboBox *>(w)
        || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QAbstractSlider *>(w)
        || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w)
        || qobject_cast<const QAbstractItemView *>(w);
}

namespace {

void setControlsEnabled(QWidget *view, bool enabled)
{
    // Direct children only, because the recursion below decides whether to go deeper. A control is
    // not entered: Qt passes its state on to the widgets inside it.
    const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow())
            continue; // a dialog parented to this view is its own screen
        if (isControl(child))
            child->setEnabled(enabled);
        else
            setControlsEnabled(child, enabled);
    }
}

} // namespace

void setEnabled(QWidget *view, bool enabled)
{
    // The order matters below: the focus must be parked while the controls are still enabled.
    if (!view)
        return;
    // A disabled control passes the focus on to the next one, which is
    // disabled in turn: each step would be announced to a screen reader as a
    // control of a screen that is going under. The focus leaves it at once,
    // unheard; the screen presented over it takes it next.
    if (QWidget *focused = enabled ? nullptr : view->window()->focusWidget(); focused && view->isAncestorOf(focused))
        ScreenAccessible::parkFocus(view);
    setControlsEnabled(view, enabled);
}

void customizedResignFirstResponder(QWidget *view)
{
    if (!view)
        return;
    // The window's own focus widget, which is remembered even while the window is inactive.
    QWidget *focused = view->window()->focusWidget();
    if (!focused || (focused != view && !view->isAncestorOf(focused)))
        return;
    // Handing the focus to the content view works only within one window; in a dialog, or without
    // a main view, the field just drops it.
    QWidget *content = AppDelegate::sharedDelegate()->mainContentView();
    if (content && content->window() == view->window()) {
        content->setFocus(Qt::OtherFocusReason);
        return;
    }
    focused->clearFocus();
}

qint64 tag(const QWidget *view)
{
    // A property never set yields an invalid QVariant, which converts to 0; the getters below rely
    // on this too.
    return view ? view->property(kTagProperty).toLongLong() : 0;
}

void setTag(QWidget *view, qint64 tag)
{
    if (view)
        view->setProperty(kTagProperty, tag);
}

qint64 accessibilityIndex(const QWidget *view)
{
    return view ? view->property(kAccessibilityIndexProperty).toLongLong() : 0;
}

void setAccessibilityIndex(QWidget *view, qint64 index)
{
    if (view)
        view->setProperty(kAccessibilityIndexProperty, index);
}

qreal cornerRadius(const QWidget *view)
{
    return view ? view->property(kCornerRadiusProperty).toReal() : 0;
}

void setCornerRadius(QWidget *view, qreal radius)
{
    if (view)
        view->setProperty(kCornerRadiusProperty, radius);
}

void followParentSize(QWidget *child, bool width, bool height)
{
    if (!child || !child->parentWidget())
        return;
    // Two followers would each add the same delta and the child would grow twice as fast, so the
    // earlier one is deleted at once, not at a later turn of the event loop.
    for (QObject *existing : child->findChildren<QObject *>(QLatin1String(kFollowerName), Qt::FindDirectChildrenOnly))
        delete existing;
    // The parent's present size becomes the baseline, so call this once child and parent have the
    // sizes that belong together.
    new FollowParentSize(child, child->parentWidget(), width, height);
}

namespace {

// Our own images are PNG files, which Qt reads itself. Named as such, no
// image plugin is loaded to ask whether it reads the file first.
bool loadImage(const QString &path, QPixmap *pixmap)
{
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // A file that only bears the .png ending fails here and falls through to the general load,
        // which tries the other formats.
        if (!image.isNull()) {
            *pixmap = QPixmap::fromImage(image);
            return true;
        }
    }
    return pixmap->load(path);
}

} // namespace

QPixmap imageNamed(const QString &name)
{
    // Only a bare file name is accepted; a path, or a step up to the parent directory, gives a
    // null pixmap.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == QLatin1String(".."))
        return {};
    QPixmap pixmap;
    // The pixmap cache is shared by the whole process, Qt included; the prefix keeps these entries
    // apart from others.
    const QString key = QStringLiteral("named:") + name;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // The first candidate that loads wins. An unreadable file in "images/" does not end the
    // search: the top level is tried next.
    for (const QString &candidate : {Resources::path(QStringLiteral("images/") + name), Resources::path(name)}) {
        if (QFileInfo(candidate).isFile() && loadImage(candidate, &pixmap)) {
            QPixmapCache::insert(key, pixmap);
            return pixmap;
        }
    }
    // A miss is not cached, so the next call looks at the files again.
    return {};
}

// The parent owns the button. Its size, place and clicked() handler are left to the caller.
QPushButton *makeCloseButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("btnClose"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(QStringLiteral("\u2715"));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: rgb(70, 70, 70); }"
                                         "QPushButton:hover { color: rgb(20, 20, 20); }"));
    return button;
}

} // namespace Custom
