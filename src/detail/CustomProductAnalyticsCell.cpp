/*
 * Lays out and fills one analytics tile: a flat button shows image and title, and a label below
 * shows the count. configure fills a tile and sizes it to its own title, and shareWidth then
 * brings a group of tiles to the widest one. shareWidth must therefore come after every tile of
 * the group is configured, since configuring a tile again sets its own width anew. Both go through
 * setTileWidth, which keeps tile, button and label at the same width.
 */
#include "detail/CustomProductAnalyticsCell.h"
#include "ui/PlainText.h"

#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "app/Utility.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

constexpr int kButtonHeight = 36;
constexpr int kIconSize = 18;

constexpr int kTitleSize = 14;

// Measuring in neededWidth and drawing in configure both use this font. With different fonts the
// measured width would no longer fit the title shown.
QFont titleFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Regular"), kTitleSize);
}

// The width a tile needs to show `title` whole beside its image, at the
// size every tile's title has (German "Markierungen" needs more than 100).
int neededWidth(const QPushButton *button, const QString &title)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    option.features = QStyleOptionButton::Flat;
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // The image and its gap, and two pixels another machine's hinting may take.
    const int margins = button->width() - contents.width();
    // With style margins of 8 and a title 90 wide this gives 8 + 18 + 4 + 2 + 90 = 122, so the
    // tile grows beyond its usual 100.
    return margins + kIconSize + 4 + 2 + QFontMetrics(titleFont()).horizontalAdvance(title);
}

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
    // Mouse events pass through the button to the tile, so it never reacts like a button.
    btnAnnotationType->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnAnnotationType->setGeometry(0, 0, Width, kButtonHeight);
    labelAnnotationStats = PlainText::keepPlain(new QLabel(this));
    labelAnnotationStats->setObjectName(QStringLiteral("labelAnnotationStats"));
    labelAnnotationStats->setAlignment(Qt::AlignCenter);
    // The label starts at 36 + 8 = 44 and is 160 - 36 - 16 = 108 high, which leaves 8 free below
    // it. setTileWidth repeats this sum, so change both together.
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

void CustomProductAnalyticsCell::shareWidth(const QList<CustomProductAnalyticsCell *> &cells)
{
    // Starting from the standard width keeps the result at 100 or more. The tiles' present widths
    // are compared, so a shared width only grows until the tiles are configured again.
    int width = Width;
    for (const CustomProductAnalyticsCell *cell : cells)
        width = qMax(width, cell->width());
    for (CustomProductAnalyticsCell *cell : cells)
        cell->setTileWidth(width);
}

void CustomProductAnalyticsCell::configure(const QString &title, const QString &stats, const QString &image)
{
    labelAnnotationStats->setText(stats);
    const QPixmap pixmap = Custom::imageNamed(image + QStringLiteral(".png"));
    btnAnnotationType->setIcon(QIcon(pixmap));
    btnAnnotationType->setIconSize(QSize(kIconSize, kIconSize));
    btnAnnotationType->setLayoutDirection(Qt::LeftToRight); // image left of the title
    btnAnnotationType->setText(title);
    Utility::setButtonTitleTextColor(QColor(108, 108, 108), btnAnnotationType, titleFont());
    setTileWidth(qMax(int(Width), neededWidth(btnAnnotationType, title)));
}

void CustomProductAnalyticsCell::setTileWidth(int width)
{
    // The fixed size has to be set anew for each width, because it holds the tile at exactly that
    // size within a layout.
    setFixedSize(width, Height);
    btnAnnotationType->setGeometry(0, 0, width, kButtonHeight);
    labelAnnotationStats->setGeometry(0, kButtonHeight + 8, width, Height - kButtonHeight - 16);
}
