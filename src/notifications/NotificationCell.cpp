/*
 * Builds, styles and paints one notification row. The identifier picks the layout and the
 * constructor creates the child views; the list then sets texts and state, and
 * themeConfigurations() turns read state and category into colours, fonts and images. Views tied
 * to the edges are placed by layoutAnchoredViews(), at construction and on each resize, while the
 * message and details only get a starting place here. The product outlets stay null in the basic
 * layout, so code shared by both layouts checks them before use.
 */
#include "notifications/NotificationCell.h"
#include "ui/PlainText.h"

#include "ui/Fonts.h"
#include "ui/ViewCustom.h"

#include <QLabel>
#include <QPainter>

const QString NotificationCell::ProductInfoIdentifier = QStringLiteral("NotificationCellWithProductInfo");
const QString NotificationCell::BasicInfoIdentifier = QStringLiteral("NotificationCellWithBasicInfo");

namespace {

QColor grey(int level)
{
    return QColor(level, level, level);
}

// Partly transparent: over white, the red of 222 comes out near 229 (222 × 0.8 + 255 × 0.2).
const QColor kUnreadBackground = QColor::fromRgbF(222 / 255.0f, 229 / 255.0f, 248 / 255.0f, 0.8f);
const QColor kReadText = grey(113);
const QColor kUnreadText = grey(82);
const QColor kLine = grey(224);

QLabel *makeLabel(QWidget *parent, bool wraps)
{
    auto *label = PlainText::label(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wraps);
    return label;
}

void styleLabel(QLabel *label, const QColor &color, const char *face, int size)
{
    // Lets themeConfigurations() pass the product labels without asking which layout it has.
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFont(Fonts::font(QString::fromLatin1(face), size));
}

// The named image scaled into the label at the screen's pixel density.
void showImage(QLabel *label, const QString &name)
{
    // An empty name or an image that is not found leaves a null pixmap, which clears the label, so
    // a reused cell drops its former icon.
    QPixmap pixmap = name.isEmpty() ? QPixmap() : Custom::imageNamed(name);
    if (!pixmap.isNull()) {
        const qreal ratio = label->devicePixelRatioF();
        // The label must already have its size. At a ratio of 2, a 20 by 20 label gets an image of
        // up to 40 by 40 pixels; setting the ratio on the pixmap then draws it at 20 by 20 instead
        // of twice too large.
        pixmap = pixmap.scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    label->setPixmap(pixmap);
}

} // namespace

NotificationBox::NotificationBox(QWidget *parent)
    : QWidget(parent)
{
}

void NotificationBox::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void NotificationBox::setBorderColor(const QColor &color)
{
    m_border = color;
    update();
}

void NotificationBox::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void NotificationBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, m_radius > 0);
    painter.setPen(m_border.alpha() ? QPen(m_border, 1) : Qt::NoPen);
    painter.setBrush(m_fill);
    // Moved in by half a unit so that the 1-wide pen, centred on the path, stays inside the
    // widget: a 28-wide box is outlined from 0.5 to 27.5.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A square box is filled with a single colour, the border's if it has any opacity; the
    // separator gets the same colour for both.
    if (m_radius > 0)
        painter.drawRoundedRect(frame, m_radius, m_radius);
    else
        painter.fillRect(rect(), m_border.alpha() ? m_border : m_fill);
}

NotificationCell *NotificationCell::makeCellForIdentifier(const QString &identifier, QWidget *parent)
{
    if (identifier == ProductInfoIdentifier)
        return new NotificationCell(Layout::ProductInfo, parent);
    if (identifier == BasicInfoIdentifier)
        return new NotificationCell(Layout::BasicInfo, parent);
    return nullptr;
}

NotificationCell::NotificationCell(Layout layout, QWidget *parent)
    : QWidget(parent)
    , m_layout(layout)
{
    setObjectName(layoutName());
    setAttribute(Qt::WA_TransparentForMouseEvents);

    viewNotificationBg = new NotificationBox(this);
    // Half of the 28 side, which makes the box a circle; the 20 by 20 icon at (8, 12) lies 4
    // inside it on each side.
    viewNotificationBg->setCornerRadius(14);
    viewNotificationBg->setGeometry(4, 8, 28, 28);
    imgNotificationCategory = new QLabel(this);
    imgNotificationCategory->setGeometry(8, 12, 20, 20);

    txtNotificationCategory = makeLabel(this, false);
    txtNotificationMessage = makeLabel(this, true);
    txtNotificationDetails = makeLabel(this, true);
    txtNotificationDate = makeLabel(this, false);
    imgNotificationAction = new QLabel(this);
    // Sized once here: layoutAnchoredViews() only moves the arrow, and showImage() scales to this
    // size.
    imgNotificationAction->resize(ArrowSize, ArrowSize);

    // The image and both labels are children of the box, so their positions count from its corner.
    // The picture starts at 5 and is 60 high, leaving 5 below it in the 70-high box.
    if (layout == Layout::ProductInfo) {
        viewNotificationProductBg = new NotificationBox(this);
        viewNotificationProductBg->setCornerRadius(4);
        imgNotificationProduct = new QLabel(viewNotificationProductBg);
        imgNotificationProduct->setGeometry(5, 5, 45, 60);
        imgNotificationProduct->setAlignment(Qt::AlignCenter);
        txtNotificationProductName = makeLabel(viewNotificationProductBg, false);
        txtNotificationProductAuthorName = makeLabel(viewNotificationProductBg, false);
    }

    separatorView = new NotificationBox(this);
    resize(350, layout == Layout::ProductInfo ? 159 : 84);
    // Where the list places the texts before it has measured them.
    txtNotificationMessage->setGeometry(TextX, TitleY + TitleHeight + 5, width() - 60, 16);
    // The message starts at 10 + 20 + 5 = 35; a 16-high line and a gap of 5 put the details at 56.
    txtNotificationDetails->setGeometry(TextX, TitleY + TitleHeight + 26, width() - 60, 16);
    // Called directly because a widget that is not shown yet gets its resize event only when it is
    // shown. All the views must exist by now, since most are used without a null check.
    layoutAnchoredViews();
}

QString NotificationCell::identifier() const
{
    return m_layout == Layout::ProductInfo ? ProductInfoIdentifier : BasicInfoIdentifier;
}

QString NotificationCell::layoutName() const
{
    return m_layout == Layout::ProductInfo ? QStringLiteral("NotificationProductInfoCell")
                                           : QStringLiteral("NotificationBasicInfoCell");
}

QString NotificationCell::categoryImageName(quint64 category)
{
    switch (category) {
    case NotificationCategoryProduct:
    case NotificationCategoryContent:
        return QStringLiteral("content_notification.png");
    case NotificationCategoryAssignment:
    case NotificationCategoryHomework:
        return QStringLiteral("homework_notification.png");
    case NotificationCategoryIndividual:
        return QStringLiteral("update_notification.png");
    case NotificationCategoryAssessment:
        return QStringLiteral("assessment_notification.png");
    case NotificationCategoryBlog:
        return QStringLiteral("blog_notification.png");
    case NotificationCategoryCollaboration:
        return QStringLiteral("collaboration_notification.png");
    // A value outside the enum has no icon, and showImage() clears the label for the empty name.
    default:
        return QString();
    }
}

void NotificationCell::themeConfigurations()
{
    const bool read = m_isCellReadByUser;
    m_background = read ? QColor(Qt::white) : kUnreadBackground;
    // Repaints the cell's own background; the child boxes schedule their repaints in their
    // setters.
    update();
    viewNotificationBg->setFillColor(Qt::white);

    const QColor text = read ? kReadText : kUnreadText;
    const char *body = read ? "SFUIText-Light" : "SFUIText-Regular";
    // The title keeps the darker unread colour in both states; only its weight tells read from
    // unread.
    styleLabel(txtNotificationCategory, kUnreadText, read ? "SFUIText-Medium" : "SFUIText-Bold", 15);
    styleLabel(txtNotificationDetails, text, body, 14);
    styleLabel(txtNotificationMessage, text, body, 14);
    styleLabel(txtNotificationDate, text, body, 13);
    styleLabel(txtNotificationProductName, text, body, 13);
    styleLabel(txtNotificationProductAuthorName, text, body, 12);

    // Copies the fill of the icon's circle, so it has to come after that fill is set above.
    if (viewNotificationProductBg)
        viewNotificationProductBg->setFillColor(viewNotificationBg->fillColor());
    showImage(imgNotificationAction, QStringLiteral("arrow.png"));
    m_categoryImageName = categoryImageName(m_notificationCategory);
    showImage(imgNotificationCategory, m_categoryImageName);
    if (imgNotificationProduct) {
        // A plain box frame is drawn in the palette's WindowText colour, hence the palette change
        // below. At a line width of 2 it leaves 41 by 56 of the 45 by 60 label for the picture.
        imgNotificationProduct->setFrameShape(QFrame::Box);
        imgNotificationProduct->setLineWidth(2);
        QPalette palette = imgNotificationProduct->palette();
        palette.setColor(QPalette::WindowText, kLine);
        imgNotificationProduct->setPalette(palette);
    }
    separatorView->setFillColor(kLine);
    separatorView->setBorderColor(kLine);
}

void NotificationCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

void NotificationCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutAnchoredViews();
}

void NotificationCell::layoutAnchoredViews()
{
    const int w = width();
    const int h = height();
    // Kept at 0 or more for a cell narrower than 60. At a width of 350 the texts are 290 wide and
    // end at 326, just before the arrow at 328.
    const int textWidth = qMax(0, w - 60);
    txtNotificationCategory->setGeometry(TextX, TitleY, qMax(0, w - TextX - 26), TitleHeight);
    txtNotificationDate->setGeometry(TextX, h - BottomMargin - DateHeight, textWidth, DateHeight);
    imgNotificationAction->move(w - 22, (h - ArrowSize) / 2);
    if (viewNotificationProductBg) {
        // Stacked up from the bottom edge: in a cell 159 high the date starts at 133 and the box
        // at 58, ending at 128, 5 above the date. A taller cell thus gives its extra room to the
        // texts under the title.
        viewNotificationProductBg->setGeometry(TextX, h - BottomMargin - DateHeight - 5 - ProductBoxHeight, textWidth,
                                               ProductBoxHeight);
        // The names start at 58 in the box, 8 past the picture's right edge at 50, and end 5
        // before the box does.
        const int nameWidth = qMax(0, textWidth - 63);
        txtNotificationProductName->setGeometry(58, 14, nameWidth, 18);
        txtNotificationProductAuthorName->setGeometry(58, 36, nameWidth, 16);
    }
    separatorView->setGeometry(0, h - 1, w, 1);
}
