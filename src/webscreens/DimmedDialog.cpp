/*
 * Lays a dimmed backdrop and a white card over the view and keeps both in step with its size. The
 * constructor makes the two widgets, subclasses connect the backdrop's click and fill the card,
 * and each resize stretches the backdrop and then calls the subclass's layoutCard. The dimming is
 * painted by the view itself, under the transparent backdrop button.
 */
#include "webscreens/DimmedDialog.h"

#include "app/Language.h"
#include "ui/Fonts.h"
#include "app/Utility.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

const QColor kBackdrop = QColor::fromRgbF(0, 0, 0, 0.6f);
const char *const kBorderDone = "tavrixHeaderBorder";

} // namespace

// The backdrop is made before the card, and of two siblings the later one lies on top, so the
// button can cover the whole view without hiding the card.
DimmedDialog::DimmedDialog(const char *backdropName, const char *cardName, QWidget *parent)
    : ViewController(parent)
    , m_backdrop(new QPushButton(this))
    , m_card(new QFrame(this))
{
    m_backdrop->setObjectName(QString::fromLatin1(backdropName));
    m_backdrop->setFlat(true);
    m_backdrop->setFocusPolicy(Qt::NoFocus);
    m_backdrop->setCursor(Qt::ArrowCursor);
    m_backdrop->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    // A screen reader meets it over the whole window: it says what a click does.
    m_backdrop->setAccessibleName(CustomLocalizedString(QStringLiteral("ID_BTN_CLOSE")));
    m_card->setObjectName(QString::fromLatin1(cardName));
    m_card->setAutoFillBackground(true);
}

void DimmedDialog::styleHeader(QLabel *header)
{
    // The border is a child line: add it once, whatever the number of appearances.
    if (!header->property(kBorderDone).toBool()) {
        Utility::addBottomBorderOnView(header, QColor::fromRgbF(224 / 255.0f, 224 / 255.0f, 224 / 255.0f, 1));
        header->setProperty(kBorderDone, true);
    }
    styleText(header, "SFUIText-Semibold", 16);
}

void DimmedDialog::styleText(QLabel *label, const char *face, int size)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(70 / 255.0f, 70 / 255.0f, 70 / 255.0f, 1));
    label->setPalette(palette);
    label->setFont(Fonts::font(QString::fromLatin1(face), size));
}

void DimmedDialog::applyBackdropLook()
{
    QPalette palette = m_card->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_card->setPalette(palette);
    update();
}

bool DimmedDialog::escapeKeyPressed()
{
    // Goes through the button's clicked signal, so a subclass that guards its click handler guards
    // Escape too.
    m_backdrop->click();
    return true;
}

void DimmedDialog::paintEvent(QPaintEvent *event)
{
    ViewController::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), kBackdrop);
}

void DimmedDialog::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    m_backdrop->setGeometry(rect());
    layoutCard();
}
