/*
 * Builds and drives the About dialog: the constructor makes the widgets and the connections once,
 * while texts and looks come later. viewDidLoad presents the dialog and fills the texts from
 * TavrixManager, viewWillAppear applies fonts, colours and the icon, and layoutCard places the
 * card on each resize of the view. The arrow keys pass through eventFilter, which asks
 * readingOrder for the stops showing at that moment and moves the focus among them. A click on the
 * backdrop or the close button, and Escape, end in btnDismissClicked.
 */
#include "webscreens/AboutUsViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"
#include "webscreens/ScreenTexts.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The application's own version: the dialog shows this fixed text.
const QString kAppVersion = QStringLiteral("2.0");
constexpr int kIconSize = 96;

QColor grey70()
{
    return QColor::fromRgbF(70 / 255.0f, 70 / 255.0f, 70 / 255.0f, 1);
}

} // namespace

AboutUsViewController::AboutUsViewController(QWidget *parent)
    : DimmedDialog("btnDismiss", "boxContent", parent)
{
    setObjectName(QStringLiteral("AboutUsViewController"));
    btnDismiss = backdropButton();
    boxContent = card();

    labelAboutUsHeader = new QLabel(boxContent);
    labelAboutUsHeader->setObjectName(QStringLiteral("labelAboutUsHeader"));
    labelAboutUsHeader->setAlignment(Qt::AlignCenter);
    labelAboutUsHeader->setFixedHeight(48);
    imageViewAppIcon = new QLabel(boxContent);
    imageViewAppIcon->setObjectName(QStringLiteral("imageViewAppIcon"));
    imageViewAppIcon->setFixedSize(kIconSize, kIconSize);
    imageViewAppIcon->setAlignment(Qt::AlignCenter);
    labelAppName = new QLabel(boxContent);
    labelAppName->setObjectName(QStringLiteral("labelAppName"));
    labelAppName->setAlignment(Qt::AlignCenter);
    labelOrillaVersion = new QLabel(boxContent);
    labelOrillaVersion->setObjectName(QStringLiteral("labelOrillaVersion"));
    labelOrillaVersion->setAlignment(Qt::AlignCenter);

    viewPoweredBy = new QWidget(boxContent);
    viewPoweredBy->setObjectName(QStringLiteral("viewPoweredBy"));
    btnPoweredBy = new QPushButton(viewPoweredBy);
    btnPoweredBy->setObjectName(QStringLiteral("btnPoweredBy"));
    btnPoweredBy->setFlat(true);
    // Looks like a button but serves as plain text: it gets no click handler and takes no focus,
    // so Tab goes straight to the link.
    btnPoweredBy->setFocusPolicy(Qt::NoFocus);
    btnTavrixLink = new QPushButton(viewPoweredBy);
    btnTavrixLink->setObjectName(QStringLiteral("btnTavrixLink"));
    btnTavrixLink->setFlat(true);
    btnTavrixLink->setCursor(Qt::PointingHandCursor);
    for (QPushButton *button : {btnPoweredBy, btnTavrixLink})
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    auto *poweredRow = new QHBoxLayout(viewPoweredBy);
    poweredRow->setContentsMargins(0, 0, 0, 0);
    poweredRow->setSpacing(2);
    poweredRow->addStretch();
    poweredRow->addWidget(btnPoweredBy);
    poweredRow->addWidget(btnTavrixLink);
    poweredRow->addStretch();

    auto *column = new QVBoxLayout(boxContent);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(10);
    column->addWidget(labelAboutUsHeader);
    column->addSpacing(10);
    column->addWidget(imageViewAppIcon, 0, Qt::AlignHCenter);
    column->addWidget(labelAppName);
    column->addWidget(labelOrillaVersion);
    // The stretch takes the spare height, which keeps the powered-by line at the bottom of the
    // fixed-size card, 20 pixels above its edge.
    column->addStretch();
    column->addWidget(viewPoweredBy);

    // A close button on the card too: a click beside it is not the only way out.
    btnClose = Custom::makeCloseButton(boxContent);

    // Its texts are read by ↓ and ↑, as a page is: they take the keyboard's
    // focus from the arrows (not from Tab, which stays on the controls),
    // and a screen reader speaks each as it does.
    for (QLabel *text : {labelAboutUsHeader, labelAppName, labelOrillaVersion})
        text->setFocusPolicy(Qt::ClickFocus);
    // The same five widgets are listed in readingOrder: a stop added only here is not reached by
    // the arrows, and one added only there takes the focus but does not pass it on.
    for (QWidget *stop : {static_cast<QWidget *>(labelAboutUsHeader), static_cast<QWidget *>(labelAppName),
                          static_cast<QWidget *>(labelOrillaVersion), static_cast<QWidget *>(btnTavrixLink),
                          static_cast<QWidget *>(btnClose)})
        stop->installEventFilter(this);

    connect(btnDismiss, &QPushButton::clicked, this, [this] { btnDismissClicked(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnDismissClicked(); });
    connect(btnTavrixLink, &QPushButton::clicked, this, [this] { btnTavrixLinkClicked(); });
}

void AboutUsViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    setUpInformation();
}

void AboutUsViewController::viewWillAppear()
{
    themeCustomizations();
}

void AboutUsViewController::setUpInformation()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString appName = store->strAppName();
    labelAboutUsHeader->setText(CustomLocalizedString(QStringLiteral("ID_OPTION_ABOUT")) + u' ' + appName);
    labelAppName->setText(QStringLiteral("%1 %2").arg(appName, kAppVersion));
    labelOrillaVersion->setText(
        QStringLiteral("Reader %1").arg(ScreenTexts::readerVersionText(store->appSetting(QStringLiteral("ReaderVersion")))));
    // Hiding the container hides both buttons in it, and readingOrder then skips the link as well.
    viewPoweredBy->setVisible(TavrixManager::boolValue(store->strPoweredByLinkVisibility()));
    btnPoweredBy->setText(CustomLocalizedString(QStringLiteral("ID_BTN_LABEL_POWERED_BY")));
    btnTavrixLink->setText(CustomLocalizedString(QStringLiteral("ID_TAVRIX")));
    btnClose->setToolTip(CustomLocalizedString(QStringLiteral("ID_BTN_CLOSE")));
    btnClose->setAccessibleName(btnClose->toolTip());
}

void AboutUsViewController::themeCustomizations()
{
    applyBackdropLook();
    styleHeader(labelAboutUsHeader);
    styleText(labelAppName, "SFUIText-Regular", 14);
    styleText(labelOrillaVersion, "SFUIText-Regular", 14);
    // Scaled down to the view when larger, never up.
    QPixmap icon = Custom::imageNamed(QStringLiteral("aboutUs_App_Icon.png"));
    // A 192 by 128 picture becomes 96 by 64: the proportions are kept inside the square. A missing
    // picture stays null, skips the scaling and leaves the label empty.
    if (!icon.isNull() && (icon.width() > kIconSize || icon.height() > kIconSize))
        icon = icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imageViewAppIcon->setPixmap(icon);
    Utility::setButtonTitleTextColor(grey70(), btnPoweredBy, Fonts::font(QStringLiteral("SFUIText-Semibold"), 14));
    Utility::setButtonTitleTextColor(QColor::fromRgbF(46 / 255.0f, 191 / 255.0f, 222 / 255.0f, 1), btnTavrixLink,
                                     Fonts::font(QStringLiteral("SFUIText-Regular"), 15));
}

// Works the list out anew at each arrow key, as the powered-by line can be hidden and a label can
// be empty. isVisibleTo asks about visibility relative to the dialog, so a link in a hidden
// container drops out. The cast to QLabel is reached only after inherits has confirmed the type.
QList<QWidget *> AboutUsViewController::readingOrder() const
{
    QList<QWidget *> order;
    for (QWidget *stop : {static_cast<QWidget *>(labelAboutUsHeader), static_cast<QWidget *>(labelAppName),
                          static_cast<QWidget *>(labelOrillaVersion), static_cast<QWidget *>(btnTavrixLink),
                          static_cast<QWidget *>(btnClose)}) {
        if (stop && stop->isVisibleTo(this) && !(stop->inherits("QLabel") && static_cast<QLabel *>(stop)->text().isEmpty()))
            order << stop;
    }
    return order;
}

bool AboutUsViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier) {
            const QList<QWidget *> order = readingOrder();
            const qsizetype at = order.indexOf(qobject_cast<QWidget *>(watched));
            if (at < 0)
                return false;
            // Round: the dialog opens on its close button, the last.
            const qsizetype to = (at + (key->key() == Qt::Key_Down ? 1 : order.size() - 1)) % order.size();
            // With five stops, ↓ on the close button gives (4 + 1) % 5 = 0, the header, and ↑ on
            // the header gives (0 + 4) % 5 = 4, the close button. Adding size - 1 instead of
            // subtracting 1 keeps the sum from going negative, for which % would give a negative
            // index.
            order.at(to)->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return DimmedDialog::eventFilter(watched, event);
}

void AboutUsViewController::btnDismissClicked()
{
    Utility::dismissViewController(this);
}

// Joins the scheme prefix, the ProductSiteHost value and a closing slash, so the configured value
// must be a bare host. Without a host the result is empty rather than a scheme alone, and
// btnTavrixLinkClicked relies on this to open nothing.
QString AboutUsViewController::productSiteAddress()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString host = validStringValue(store->dicParseXMLElements().value(QStringLiteral("ProductSiteHost")));
    return host.isEmpty() ? QString() : store->domainProtocolType() + host + u'/';
}

void AboutUsViewController::btnTavrixLinkClicked()
{
    const QString address = productSiteAddress();
    if (address.isEmpty()) {
        qWarning() << "The About dialog's link has no host in the path configuration";
        return;
    }
    Utility::openSafariControllerWithURL(address);
}

// Centres the fixed-size card in the view: at a width of 1000 its left edge is at (1000 - 420) / 2
// = 290. The close button is in no layout, so its place is set here: 40 pixels square at 376, 4,
// which leaves 4 pixels to the card's right edge and centres it in the 48-pixel header.
void AboutUsViewController::layoutCard()
{
    boxContent->setGeometry((width() - CardWidth) / 2, (height() - CardHeight) / 2, CardWidth, CardHeight);
    // In the header's top right corner, above the header label.
    btnClose->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    btnClose->setGeometry(CardWidth - 44, 4, 40, 40);
    btnClose->raise();
}
