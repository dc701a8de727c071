/*
 * Paints the round profile picture and lays out the user's name beside it. The constructor makes
 * both buttons, takes the frame and then reads the name from the app settings. The whole name
 * stays in m_userName, and each layout cuts it afresh to the button's width, so a wider box shows
 * more of it again. Taps are not handled here: the header connects to the two public buttons.
 */
#include "header/CustomHeaderProfileBox.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "ui/Fonts.h"
#include "app/Utility.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kNameColour(65, 122, 153);
const QColor kRingColour(70, 70, 70, 204);
constexpr int kNameGap = 6;
constexpr int kNameHeight = 30;
// Equal to kNameGap, so the layout adds max(0, 6 - 6) = 0 between picture and button, and the
// padding alone makes the gap.
constexpr int kNamePadding = 6;

} // namespace

ProfilePictureButton::ProfilePictureButton(QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("btnProfilePic"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
}

void ProfilePictureButton::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

void ProfilePictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel in on each side keeps the smoothed edge inside the widget: a 40 pixel button
    // gets a circle from 0.5 to 39.5.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addEllipse(circle);
    painter.save();
    painter.setClipPath(clip);
    // Seen when there is no picture, and through the transparent parts of one.
    painter.fillRect(rect(), QColor(235, 240, 243));
    // Each axis scaled on its own: the picture fills the circle.
    if (!m_picture.isNull())
        painter.drawPixmap(rect(), m_picture);
    painter.restore();
    // A pen paints half its width on either side of the path. With a width of 3 the inset is 2,
    // which leaves the ring's outer edge half a pixel inside the circle.
    const qreal inset = BorderWidth / 2.0 + 0.5;
    painter.setPen(QPen(kRingColour, BorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
}

CustomHeaderProfileBox::CustomHeaderProfileBox(const QRect &frame, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("CustomHeaderProfileBox"));
    btnProfilePic = new ProfilePictureButton(this);
    btnProfilePic->setGeometry(PictureFrame);
    btnUsername = new QPushButton(this);
    btnUsername->setObjectName(QStringLiteral("btnUsername"));
    btnUsername->setFlat(true);
    btnUsername->setCursor(Qt::PointingHandCursor);
    // Room inside the keyboard's focus ring, which is drawn on the button's edge.
    btnUsername->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left;"
                                              " padding-left: %1px; padding-right: %1px; }")
                                   .arg(kNamePadding));
    // The frame comes before the theming, which ends in a layout that reads width() and height().
    setGeometry(frame);
    themeCustomizations();
}

CustomHeaderProfileBox::~CustomHeaderProfileBox()
{
    qInfo().noquote() << "dealloc";
}

void CustomHeaderProfileBox::themeCustomizations()
{
    const QVariantMap settings = TavrixManager::singletonInstance()->dicAppSettings();
    // The key is the text CustomLocalizedString returns for the ID, not the ID itself. A name that
    // is missing reads as an empty string.
    const QString first = settings.value(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_FIRST_NAME"))).toString();
    const QString last = settings.value(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_LAST_NAME"))).toString();
    m_userName = first + u' ' + last;
    Utility::setButtonTitleTextColor(kNameColour, btnUsername, Fonts::font(QStringLiteral("SFUIText-Regular"), 12));
    PlainText::setToolTip(btnUsername, m_userName);
    // Spoken whole (the face may be shortened), with what the button opens.
    const QString menu = CustomLocalizedString(QStringLiteral("ID_A11Y_USER_MENU"));
    // With both names missing m_userName is a single blank, hence the trim before the test.
    btnUsername->setAccessibleName(m_userName.trimmed().isEmpty() ? menu : m_userName.trimmed());
    btnUsername->setAccessibleDescription(menu);
    btnProfilePic->setAccessibleName(CustomLocalizedString(QStringLiteral("ID_A11Y_PROFILE_PICTURE")));
    layoutViews();
}

void CustomHeaderProfileBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutViews();
}

void CustomHeaderProfileBox::layoutViews()
{
    // The padding stands in for the gap: the name stays where it was.
    const int x = btnProfilePic->geometry().right() + 1 + std::max(0, kNameGap - kNamePadding);
    // In a box 140 wide the picture ends at 48, so the button gets 140 - 48 - 4 = 88 and the text
    // 88 - 4 - 12 = 72.
    const int w = std::max(0, width() - x - 4);
    btnUsername->setGeometry(x, (height() - kNameHeight) / 2, w, kNameHeight);
    // A long name is shortened to the room there is; the tooltip keeps it whole.
    btnUsername->setText(btnUsername->fontMetrics().elidedText(m_userName, Qt::ElideRight, std::max(0, w - 4 - 2 * kNamePadding)));
}
