/*
 * Shows a header entry as an icon with a title below it, an optional count badge on the icon's
 * corner, and a transparent push button over the whole area that takes the clicks. The constructor
 * creates the child widgets and layoutViews places them; resizing, theming and a new badge count
 * all end in layoutViews, because the badge's size depends on its text and font. The icon is
 * looked up in m_dictInfo each time the selected state changes. The badge paints itself from its
 * palette and corner radius, so both must be set before it looks right.
 */
#include "header/CustomHeaderButton.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "header/HeaderOptions.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "app/Utility.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

const QColor kTitleColour(65, 122, 153);
const QColor kBadgeColour(205, 26, 26);

constexpr int kIconTop = 10;
constexpr int kTitleTop = 42;
constexpr int kTitleHeight = 18;
// Total for both sides: with centred text, 10 leaves 5 pixels left and right.
constexpr int kBadgePadding = 10;

// The count badge: a pill of the badge colour, drawn smooth, with its text.
class BadgeLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting completely, so only the pill and plain text appear. The
    // colours come from the palette's Window and WindowText roles, which themeCustomizations
    // fills.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        const qreal radius = Custom::cornerRadius(this);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // The pill was drawn with no pen to avoid an outline; text needs one again or nothing
        // would show.
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Rounds the badge's corners to half its height; it paints the curve
// itself, smoother than a clipping mask.
void roundBadge(QLabel *badge)
{
    Utility::makeViewBoundsCircular(badge);
    badge->clearMask();
}

QLabel *imageView(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Stretches the pixmap to the label's square, whatever the image's own size.
    label->setScaledContents(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

CustomHeaderButton::CustomHeaderButton(const QRect &frame, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("CustomHeaderButton"));
    imageViewBackground = imageView(this, "imageViewBackground");
    imageViewHeaderButton = imageView(this, "imageViewHeaderButton");

    labelHeaderButtonTitle = PlainText::keepPlain(new QLabel(this));
    labelHeaderButtonTitle->setObjectName(QStringLiteral("labelHeaderButtonTitle"));
    labelHeaderButtonTitle->setAlignment(Qt::AlignCenter);
    labelHeaderButtonTitle->setAttribute(Qt::WA_TransparentForMouseEvents);

    labelHeaderButtonBadge = new BadgeLabel(this);
    labelHeaderButtonBadge->setObjectName(QStringLiteral("labelHeaderButtonBadge"));
    labelHeaderButtonBadge->setAlignment(Qt::AlignCenter);
    labelHeaderButtonBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    labelHeaderButtonBadge->hide();

    btnHeaderButtonAction = new QPushButton(this);
    btnHeaderButtonAction->setObjectName(QStringLiteral("btnHeaderButtonAction"));
    btnHeaderButtonAction->setFlat(true);
    btnHeaderButtonAction->setCursor(Qt::PointingHandCursor);
    btnHeaderButtonAction->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));

    // The children must exist by now, since a resize leads to layoutViews, which uses them all. Qt
    // holds back the resize event of a hidden widget until it is shown, so the layout is also run
    // directly.
    setGeometry(frame);
    layoutViews();
}

QPixmap CustomHeaderButton::imageNamed(const QString &name)
{
    // Without this check an empty name would be looked up as ".png". The null pixmap returned
    // instead leaves the label blank.
    if (name.isEmpty())
        return QPixmap();
    return Custom::imageNamed(name + QStringLiteral(".png"));
}

void CustomHeaderButton::themeCustomizations()
{
    QPalette badge = labelHeaderButtonBadge->palette();
    badge.setColor(QPalette::Window, kBadgeColour);
    badge.setColor(QPalette::WindowText, Qt::white);
    labelHeaderButtonBadge->setPalette(badge);
    labelHeaderButtonBadge->setFont(Fonts::font(QStringLiteral("SFUIText-Light"), 10));
    // From here on the badge has a corner radius, which layoutViews takes as its sign to round it
    // again after each change of size.
    roundBadge(labelHeaderButtonBadge);

    QPalette title = labelHeaderButtonTitle->palette();
    title.setColor(QPalette::WindowText, kTitleColour);
    labelHeaderButtonTitle->setPalette(title);
    labelHeaderButtonTitle->setFont(titleFont());
    layoutViews();
}

void CustomHeaderButton::setselected()
{
    // A missing entry reads as an empty name, so the icon is cleared rather than left in its
    // previous state.
    imageViewHeaderButton->setPixmap(imageNamed(m_dictInfo.value(HeaderOption::SelectedImage).toString()));
}

void CustomHeaderButton::setDeselected()
{
    imageViewHeaderButton->setPixmap(imageNamed(m_dictInfo.value(HeaderOption::Image).toString()));
}

void CustomHeaderButton::setBadgeCount(const QString &count)
{
    // Only an empty string hides the badge; a count of "0" still goes on to show it. The button's
    // description is cleared too, so a screen reader does not announce an old count.
    if (count.isEmpty()) {
        labelHeaderButtonBadge->hide();
        labelHeaderButtonBadge->clear();
        btnHeaderButtonAction->setAccessibleDescription(QString());
        return;
    }
    labelHeaderButtonBadge->setText(HeaderOptions::badgeText(count));
    // A bare number means nothing when heard: the option says what it counts.
    const QString spoken = CustomLocalizedString(QStringLiteral("ID_A11Y_BADGE_COUNT")).replace(QLatin1String("%@"), labelHeaderButtonBadge->text());
    labelHeaderButtonBadge->setAccessibleName(spoken);
    // The button gets the spoken text as well, because it is the control that receives focus and
    // clicks.
    btnHeaderButtonAction->setAccessibleDescription(spoken);
    labelHeaderButtonBadge->show();
    layoutViews();
}

void CustomHeaderButton::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutViews();
}

void CustomHeaderButton::layoutViews()
{
    const int w = width();
    const int iconX = (w - IconSize) / 2;
    imageViewHeaderButton->setGeometry(iconX, kIconTop, IconSize, IconSize);
    imageViewBackground->setGeometry(iconX, kIconTop, IconSize, IconSize);
    labelHeaderButtonTitle->setGeometry(0, kTitleTop, w, kTitleHeight);

    // The badge sits on the icon's top right corner and grows with its text.
    const int textWidth = labelHeaderButtonBadge->fontMetrics().horizontalAdvance(labelHeaderButtonBadge->text());
    // Never narrower than it is high, so short text gives a circle and longer text a pill. A text
    // 40 pixels wide asks for 40 + 10 = 50.
    const int badgeWidth = std::max(BadgeHeight, textWidth + kBadgePadding);
    // The left edge does not depend on the text, so a longer count grows to the right only.
    // Vertically the badge's middle lies about 2 pixels below the icon's top, near y = 12.
    labelHeaderButtonBadge->setGeometry(iconX + IconSize - BadgeHeight / 2, kIconTop - BadgeHeight / 2 + 2, badgeWidth,
                                        BadgeHeight);
    if (Custom::cornerRadius(labelHeaderButtonBadge) > 0)
        roundBadge(labelHeaderButtonBadge);

    btnHeaderButtonAction->setGeometry(rect());
    // Keeps the button above its sibling widgets, so a click anywhere in the frame reaches it.
    btnHeaderButtonAction->raise();
}

QFont CustomHeaderButton::titleFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Light"), 12);
}
