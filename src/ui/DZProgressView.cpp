#include "ui/DZProgressView.h"

#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "ui/LottieAnimationView.h"
#include "ui/ViewCustom.h"

#include <QLabel>
#include <QPalette>

namespace {

// The loader box and its text lines (the layout's own choice).
constexpr int kBoxWidth = 320;
constexpr int kBoxHeight = 260;
constexpr int kLabelHeight = 26;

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

    m_backgroundView = new QWidget(this);
    m_viewLoader = new QWidget(this);
    m_labelDownloadPercentage = new QLabel(m_viewLoader);
    m_labelProgressMessage = new QLabel(m_viewLoader);
    for (QLabel *label : {m_labelDownloadPercentage, m_labelProgressMessage}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
    }
    m_viewLoader->resize(kBoxWidth, kBoxHeight);
    setFrameInLoaderBox(m_labelDownloadPercentage, QRectF(0, PercentageLabelY, kBoxWidth, kLabelHeight));
    setFrameInLoaderBox(m_labelProgressMessage, QRectF(0, MessageLabelY, kBoxWidth, kLabelHeight));

    m_animationView = new LottieAnimationView(QStringLiteral("preloader"), m_viewLoader);
    m_animationView->setLoopAnimation(true);
    m_animationView->setAnimationSpeed(0.8f);
    setFrameInLoaderBox(m_animationView, animationBand());
    m_animationView->lower();

    m_labelDownloadPercentage->hide();
    m_labelProgressMessage->hide();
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
    if (percentage.isEmpty() && message.isEmpty()) {
        setFrameInLoaderBox(m_animationView, QRectF(QPointF(0, 0), QSizeF(m_viewLoader->size())));
        m_labelDownloadPercentage->hide();
        m_labelProgressMessage->hide();
    } else {
        setFrameInLoaderBox(m_animationView, animationBand());
        auto moveTo = [this](QLabel *label, double y) {
            QRectF frame = frameInLoaderBox(label);
            frame.moveTo(frame.x(), y);
            setFrameInLoaderBox(label, frame);
        };
        if (percentage.isEmpty()) {
            m_labelDownloadPercentage->hide();
            m_labelProgressMessage->show();
            moveTo(m_labelProgressMessage, MessageOnlyLabelY);
        } else {
            m_labelDownloadPercentage->show();
            m_labelProgressMessage->show();
            moveTo(m_labelDownloadPercentage, PercentageLabelY);
            moveTo(m_labelProgressMessage, MessageLabelY);
        }
    }
    m_labelProgressMessage->setText(message);
    m_labelDownloadPercentage->setText(QStringLiteral("%1 %").arg(percentage));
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
    box.moveCenter(rect().center());
    m_viewLoader->move(box.topLeft());
}

void DZProgressView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLoaderBox();
}
