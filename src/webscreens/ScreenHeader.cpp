/*
 * Lays out the bar at the top of a web screen as one row: a logo button, a title that takes the
 * spare width, and a nested row that starts empty. The constructor builds the fixed parts, and
 * addToolButton then fills the nested row from left to right. No click is connected here, so the
 * owner of the header wires up the buttons it gets back.
 */
#include "webscreens/ScreenHeader.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Leaves 7 pixels around the 22-pixel icon on each side: (36 - 22) / 2.
constexpr int kButtonSize = 36;

QString flatButtonStyle()
{
    // A pressed button is usually hovered too, and of two equally specific rules the later one
    // wins, so the pressed rule must stay last.
    return QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 6px; }"
                          "QPushButton:hover { background: rgba(65, 122, 153, 30); }"
                          "QPushButton:pressed { background: rgba(65, 122, 153, 60); }");
}

} // namespace

ScreenHeader::ScreenHeader(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("boxHeader"));
    setFixedHeight(Height);
    setFrameShape(QFrame::NoFrame);
    setLineWidth(0);
    // Without this a plain child frame would not paint the palette's Window colour set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(245, 245, 245));
    setPalette(palette);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);

    m_backLogo = new QPushButton(this);
    m_backLogo->setObjectName(QStringLiteral("btnBackLogo"));
    const QPixmap logo = Custom::imageNamed(QStringLiteral("header_logo.png"));
    m_backLogo->setIcon(QIcon(logo));
    // The logo is fitted into 120 by 36 with its proportions kept, so a 240 by 60 picture shows at
    // 120 by 30. A picture that did not load has no size to scale, hence the fixed square.
    m_backLogo->setIconSize(logo.isNull() ? QSize(32, 32) : logo.size().scaled(120, 36, Qt::KeepAspectRatio));
    m_backLogo->setFixedHeight(44);
    m_backLogo->setCursor(Qt::PointingHandCursor);
    m_backLogo->setStyleSheet(flatButtonStyle());
    m_backLogo->setToolTip(CustomLocalizedString(QStringLiteral("ID_LABEL_BACK_TO_LIBRARY")));
    m_backLogo->setAccessibleName(m_backLogo->toolTip());
    layout->addWidget(m_backLogo);

    m_title = PlainText::keepPlain(new QLabel(this));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Fonts::font(QStringLiteral("SFUIText-Medium"), 17));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(65, 122, 153));
    m_title->setPalette(titlePalette);
    layout->addWidget(m_title, 1);

    m_tools = new QHBoxLayout;
    m_tools->setSpacing(4);
    layout->addLayout(m_tools);
    // The title stays centred: the logo's side is balanced by the tools'.
    layout->setStretch(1, 1);
}

QPushButton *ScreenHeader::addToolButton(const QString &objectName, const QString &imageName, const QString &toolTip)
{
    // The header is the button's parent and deletes it, so the returned pointer must not outlive
    // the header.
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setIcon(QIcon(Custom::imageNamed(imageName)));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip); // a picture only: spoken by its tip
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(flatButtonStyle());
    m_tools->addWidget(button);
    return button;
}
