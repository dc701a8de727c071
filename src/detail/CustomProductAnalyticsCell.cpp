#include "detail/CustomProductAnalyticsCell.h"

#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "app/Utility.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kButtonHeight = 36;

} // namespace

CustomProductAnalyticsCell::CustomProductAnalyticsCell(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AnalyticsCell"));
    setFixedSize(Width, Height);
    btnAnnotationType = new QPushButton(this);
    btnAnnotationType->setObjectName(QStringLiteral("btnAnnotationType"));
    btnAnnotationType->setFlat(true);
    btnAnnotationType->setFocusPolicy(Qt::NoFocus);
    btnAnnotationType->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnAnnotationType->setGeometry(0, 0, Width, kButtonHeight);
    labelAnnotationStats = new QLabel(this);
    labelAnnotationStats->setObjectName(QStringLiteral("labelAnnotationStats"));
    labelAnnotationStats->setAlignment(Qt::AlignCenter);
    labelAnnotationStats->setGeometry(0, kButtonHeight + 8, Width, Height - kButtonHeight - 16);
    themeCustomizations();
    // The line under the kind's title.
    Utility::addBottomBorderOnView(btnAnnotationType, QColor(199, 199, 199));
}

void CustomProductAnalyticsCell::themeCustomizations()
{
    labelAnnotationStats->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 30));
    QPalette palette = labelAnnotationStats->palette();
    palette.setColor(QPalette::WindowText, QColor(70, 70, 70));
    labelAnnotationStats->setPalette(palette);
}

void CustomProductAnalyticsCell::configure(const QString &title, const QString &stats, const QString &image)
{
    labelAnnotationStats->setText(stats);
    const QPixmap pixmap = Custom::imageNamed(image + QStringLiteral(".png"));
    btnAnnotationType->setIcon(QIcon(pixmap));
    btnAnnotationType->setIconSize(QSize(18, 18));
    btnAnnotationType->setLayoutDirection(Qt::LeftToRight); // image left of the title
    btnAnnotationType->setText(title);
    Utility::setButtonTitleTextColor(QColor(108, 108, 108), btnAnnotationType, Fonts::font(QStringLiteral("SFUIText-Regular"), 14));
}
