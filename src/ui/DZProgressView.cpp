/*
 * Dims the host view and centres a loader box in it, with a looping animation above a percentage
 * and a message. Construction builds the children, places them and applies the theme; each later
 * text change sizes the box first, then places its children, then centres it again. That order
 * matters because frames inside the box are measured up from its bottom edge and converted with
 * its current height.
 */
#include "ui/DZProgressView.h"
#include "ui/PlainText.h"

#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "ui/LottieAnimationView.h"
#include "ui/ViewCustom.h"

#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace {

// The loader box and its text lines (the layout's own choice).
constexpr int kBoxWidth = 320;
constexpr int kBoxHeight = 260;
constexpr int kLabelHeight = 26;
constexpr int kLabelGap = 4; // between a wrapped message and what lies above it

void fillBackground(QWidget *view, const QColor &color)
{
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    view->setAutoFillBackground(color.alpha() > 0);
}

} // namespace

DZProgressView::DZProgressView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
{
    setGeometry(frame);
    // Covers the host: clicks meant for the controls beneath stop here.
    setAttribute(Qt::WA_NoMousePropagation);

    // Siblings stack in creation order, so the dimming layer made first lies beneath the loader
    // box.
    m_backgroundView = new QWidget(this);
    m_viewLoader = new QWidget(this);
    m_labelDownloadPercentage = new QLabel(m_viewLoader);
    m_labelProgressMessage = new QLabel(m_viewLoader);
    for (QLabel *label : {m_labelDownloadPercentage, m_labelProgressMessage}) {
        label->setAlignment(Qt::AlignCenter);
        PlainText::keepPlain(label);
    }
    m_labelProgressMessage->setWordWrap(true);
    // The box gets its size before any child is placed, since setFrameInLoaderBox() and
    // animationBand() both read its height.
    m_viewLoader->resize(kBoxWidth, kBoxHeight);
    setFrameInLoaderBox(m_labelDownloadPercentage, QRectF(0, PercentageLabelY, kBoxWidth, kLabelHeight));
    setFrameInLoaderBox(m_labelProgressMessage, QRectF(0, MessageLabelY, kBoxWidth, kLabelHeight));

    m_animationView = new LottieAnimationView(QStringLiteral("preloader"), m_viewLoader);
    m_animationView->setLoopAnimation(true);
    m_animationView->setAnimationSpeed(0.8f);
    setFrameInLoaderBox(m_animationView, animationBand());
    // The animation was created after the labels and would cover them where they overlap; this
    // puts it beneath.
    m_animationView->lower();

    m_labelDownloadPercentage->hide();
    m_labelProgressMessage->hide();
    // Qt holds back a hidden widget's resize event until it is shown, so the first layout is done
    // here.
    layoutLoaderBox();
    themeCustomizations();
}

void DZProgressView::themeCustomizations()
{
    fillBackground(this, Qt::transparent);
    fillBackground(m_viewLoader, Qt::transparent);
    fillBackground(m_backgroundView, QColor::fromRgbF(0, 0, 0, 0.6f));
    for (QLabel *label : {m_labelProgressMessage, m_labelDownloadPercentage}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
    }
    const QFont font = Fonts::font(QStringLiteral("SFUIText-Regular"), 17);
    m_labelDownloadPercentage->setFont(font);
    m_labelProgressMessage->setFont(font);
}

void DZProgressView::startAnimating()
{
    m_animationView->play();
}

void DZProgressView::stopAnimating()
{
    m_animationView->pause();
}

bool DZProgressView::isAnimating() const
{
    return m_animationView->isAnimationPlaying();
}

void DZProgressView::setTextWithDownloadPercentage(const QString &percentage, const QString &message)
{
    m_labelProgressMessage->setText(message);
    m_labelDownloadPercentage->setText(QStringLiteral("%1 %").arg(percentage));
    if (percentage.isEmpty() && message.isEmpty()) {
        m_viewLoader->resize(kBoxWidth, kBoxHeight);
        // Without text the animation takes the whole box instead of only the top band.
        setFrameInLoaderBox(m_animationView, QRectF(QPointF(0, 0), QSizeF(m_viewLoader->size())));
        m_labelDownloadPercentage->hide();
        m_labelProgressMessage->hide();
        layoutLoaderBox();
        return;
    }
    // A message longer than the box's width wraps onto more lines: the
    // label grows upward, the percentage above it moves up with it, and the
    // box grows beneath the animation when they need the room.
    const int messageHeight = std::max(kLabelHeight, m_labelProgressMessage->heightForWidth(kBoxWidth));
    const bool withPercentage = !percentage.isEmpty();
    const int messageY = withPercentage ? MessageLabelY : MessageOnlyLabelY;
    // The percentage stays at 80 until the message is taller than 71 (5 + 71 + 4 = 80). A message
    // 100 high moves it to 109.
    const int percentageY = std::max(PercentageLabelY, messageY + messageHeight + kLabelGap);
    const int textTop = withPercentage ? percentageY + kLabelHeight : messageY + messageHeight;
    // One message line with a percentage needs 80 + 26 + 4 + 150 = 260, exactly the usual box; a
    // message 100 high needs 109 + 26 + 4 + 150 = 289.
    m_viewLoader->resize(kBoxWidth, std::max(kBoxHeight, textTop + kLabelGap + AnimationBandHeight));
    setFrameInLoaderBox(m_animationView, animationBand());
    setFrameInLoaderBox(m_labelProgressMessage, QRectF(0, messageY, kBoxWidth, messageHeight));
    setFrameInLoaderBox(m_labelDownloadPercentage, QRectF(0, percentageY, kBoxWidth, kLabelHeight));
    m_labelDownloadPercentage->setVisible(withPercentage);
    m_labelProgressMessage->show();
    layoutLoaderBox();
}

qint64 DZProgressView::Tag() const
{
    return Custom::tag(this);
}

void DZProgressView::setTag(qint64 tag)
{
    Custom::setTag(this, tag);
}

QRectF DZProgressView::frameInLoaderBox(const QWidget *child) const
{
    return Geometry::fromQt(QRectF(child->geometry()), m_viewLoader->height());
}

void DZProgressView::setFrameInLoaderBox(QWidget *child, const QRectF &frame)
{
    // In a box 260 high, the percentage at y 80 and 26 high lands at Qt y 260 - 80 - 26 = 154.
    child->setGeometry(Geometry::toQt(frame, m_viewLoader->height()).toRect());
}

QRectF DZProgressView::animationBand() const
{
    return QRectF(0, m_viewLoader->height() - AnimationBandHeight, m_viewLoader->width(), AnimationBandHeight);
}

void DZProgressView::layoutLoaderBox()
{
    m_backgroundView->setGeometry(rect());
    QRect box(QPoint(0, 0), m_viewLoader->size());
    // In an 800 by 600 view the usual box lands at (240, 170); one taller than the view sticks out
    // at top and bottom.
    box.moveCenter(rect().center());
    m_viewLoader->move(box.topLeft());
}

void DZProgressView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLoaderBox();
}
