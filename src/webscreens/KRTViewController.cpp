/*
 * Shows a card with instructions, a product picture and a name and password form, and saves what
 * is entered. viewDidLoad reads the launch record and either opens the product at once or picks
 * Basic or Advanced mode, which the texts, the fields and the layout then follow. The instructions
 * page is measured after it loads, and layoutCard sizes the card from that height. A save runs
 * from the main thread over two timers to the operations queue and back, with m_savePending
 * blocking a second save or a backdrop click meanwhile. Closing also clears the launch state.
 */
#include "webscreens/KRTViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "platform/WebLibrary.h"
#include "platform/Workspace.h"
#include "shelf/BookshelfManager.h"
#include "shelf/GridImage.h"
#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"
#include "webscreens/ScreenTexts.h"
#include "webscreens/WebScreenPage.h"

#include <QDebug>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

// Inside the card: the margins, the form under the instructions, and the
// instructions' height until the page has told its own.
constexpr int kMargin = 20;
constexpr int kFormHeight = 190;
constexpr int kThumbnailWidth = 100;
constexpr int kThumbnailHeight = 130;
constexpr int kFieldsLeft = kThumbnailWidth + 20;
constexpr int kButtonWidth = 160;
constexpr float kInitialDocumentHeight = 80;

const char *const kNoSelectionScript =
    "document.body.style.webkitTouchCallout='none'; document.body.style.KhtmlUserSelect='none'; "
    "document.body.style.webkitUserSelect='none'; document.body.style.userSelect='none'";
const char *const kDocumentHeightScript =
    "(document.height !== undefined) ? document.height : document.body.offsetHeight;";

QColor rgb(int r, int g, int b)
{
    return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, 1);
}

// Qt style sheets take the alpha as 0 to 255, so the opaque colours made by rgb end in 255, and
// the 140 of the disabled button is about 55%.
QString rgbaCss(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void styleField(QLineEdit *field, const QColor &background, const QColor &text)
{
    field->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid rgb(208, 208, 208);"
                                        " border-radius: 3px; padding: 0 6px; }")
                             .arg(background.alpha() == 0 ? QStringLiteral("transparent") : rgbaCss(background),
                                  rgbaCss(text)));
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

void alert(const char *messageKey)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), text(messageKey),
                          text("ID_ALERT_BUTTON_TITLE_OK"), QString(), nullptr);
}

} // namespace

// The saver runs on the operations queue, not on the main thread, and may block; it returns
// whether the save worked.
void KRTViewController::setCredentialSaver(CredentialSaver saver)
{
    WebScreenHooks::credentialSaver.set(std::move(saver));
}

// The launcher is called with the product id on the main thread, before the dialog closes and the
// launch state is cleared.
void KRTViewController::setProductLauncher(ProductLauncher launcher)
{
    WebScreenHooks::productLauncher.set(std::move(launcher));
}

KRTViewController::KRTViewController(QWidget *parent)
    : DimmedDialog("btnDismissPopUp", "boxInfoExternalResources", parent)
{
    setObjectName(QStringLiteral("KRTViewController"));
    btnDismissPopUp = backdropButton();
    boxInfoExternalResources = card();

    webviewKRTContent = new WebScreenView(boxInfoExternalResources);
    webviewKRTContent->setObjectName(QStringLiteral("webviewKRTContent"));
    webviewKRTContent->setContextMenuPolicy(Qt::NoContextMenu);
    viewFormExternalResources = new QWidget(boxInfoExternalResources);
    viewFormExternalResources->setObjectName(QStringLiteral("viewFormExternalResources"));
    imageViewProduct = new QLabel(viewFormExternalResources);
    imageViewProduct->setObjectName(QStringLiteral("imageViewProduct"));
    imageViewProduct->setGeometry(0, 0, kThumbnailWidth, kThumbnailHeight);
    imageViewProduct->setAlignment(Qt::AlignCenter);
    labelUsername = new QLabel(viewFormExternalResources);
    labelUsername->setObjectName(QStringLiteral("labelUsername"));
    textfieldUsername = new QLineEdit(viewFormExternalResources);
    textfieldUsername->setObjectName(QStringLiteral("textfieldUsername"));
    labelPassword = new QLabel(viewFormExternalResources);
    labelPassword->setObjectName(QStringLiteral("labelPassword"));
    textfieldPassword = new QLineEdit(viewFormExternalResources);
    textfieldPassword->setObjectName(QStringLiteral("textfieldPassword"));
    textfieldPassword->setEchoMode(QLineEdit::Password);
    // A screen reader names each field by its caption.
    labelUsername->setBuddy(textfieldUsername);
    labelPassword->setBuddy(textfieldPassword);
    btnUpdateKRTCredentials = new QPushButton(viewFormExternalResources);
    btnUpdateKRTCredentials->setObjectName(QStringLiteral("btnUpdateKRTCredentials"));
    btnUpdateKRTCredentials->setCursor(Qt::PointingHandCursor);

    WebScreenPage *page = webviewKRTContent->screenPage();
    page->setPolicy([this](const QUrl &url, QWebEnginePage::NavigationType type, bool) {
        return decideNavigation(url, type);
    });
    connect(page, &WebScreenPage::mainFrameFinished, this, [this] { instructionsLoaded(); });

    // textEdited: the user's edits only, typed or pasted.
    connect(textfieldUsername, &QLineEdit::textEdited, this, [this] { controlTextDidChange(textfieldUsername); });
    connect(textfieldPassword, &QLineEdit::textEdited, this, [this] { controlTextDidChange(textfieldPassword); });
    connect(textfieldPassword, &QLineEdit::returnPressed, this, [this] { btnUpdateCredentialsClicked(); });
    connect(btnUpdateKRTCredentials, &QPushButton::clicked, this, [this] { btnUpdateCredentialsClicked(); });
    // Escape reaches this handler too, as the base class turns it into a click on the backdrop.
    connect(btnDismissPopUp, &QPushButton::clicked, this, [this] {
        // The backdrop does nothing while a save is under way.
        if (!m_savePending)
            btnDismissPopupPressed();
    });
}

KRTViewController::~KRTViewController()
{
    // The page goes while the windows above its view are whole: it measures
    // the view's screen as it ends.
    webviewKRTContent->tearDown(this);
    delete webviewKRTContent;
}

// ---- life cycle ----

void KRTViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    const QVariantMap record = BookshelfManager::singletonInstance()->dicKRTData();
    const bool basic = record.value(QStringLiteral("toolType")).toString().compare(QLatin1String("KRT"), Qt::CaseInsensitive) == 0;
    // Three outcomes: an empty record, or a KRT tool without a user name, opens the product; a KRT
    // tool with a user name gets the Basic form; everything else gets the Advanced form, even when
    // no user name is stored. The tool type is compared without regard to case.
    if (record.isEmpty() || (basic && !isStringValid(record.value(QStringLiteral("username"))))) {
        // Nothing to enter: the product opens. The dialog closes once its
        // presentation has ended.
        QPointer<KRTViewController> guarded(this);
        DispatchQueue::main().async([guarded] {
            if (guarded)
                guarded->openProductAndClose();
        });
        return;
    }
    if (basic) {
        displayModeForKRT = Basic;
        m_preferredContentSize.setHeight(BasicPreferredHeight);
    } else {
        displayModeForKRT = Advanced;
    }
}

void KRTViewController::viewWillAppear()
{
    textLocalization();
    setupUserInterface();
}

void KRTViewController::openProductAndClose()
{
    // The id is read before the close, because btnDismissPopupPressed clears the launch state.
    const QString productID = BookshelfManager::singletonInstance()->LaunchBookID();
    WebScreenHooks::productLauncher(productID);
    btnDismissPopupPressed();
}

void KRTViewController::textLocalization()
{
    const QString toolName = BookshelfManager::singletonInstance()->dicKRTData().value(QStringLiteral("toolName")).toString();
    const QFont font = Fonts::font(QStringLiteral("SFUIText-Regular"), 16);
    const bool advanced = displayModeForKRT == Advanced;
    // QFontInfo gives the family that the system really uses for the font, which may differ from
    // the one asked for, so the page is given a family that is present. The colour #464646 is the
    // 70, 70, 70 of styleText, as 0x46 is 70.
    m_instructionsHtml = ScreenTexts::instructionsPage(
        text(advanced ? "ID_KRT_ADVANCED_INSTRUCTIONS" : "ID_KRT_BASIC_INSTRUCTIONS"), 16, QStringLiteral("#464646"),
        QFontInfo(font).family(), toolName);
    // No base address: the page reaches nothing local.
    webviewKRTContent->setHtml(m_instructionsHtml);
    btnUpdateKRTCredentials->setText(text(advanced ? "ID_KRT_USER_DETAILS_SAVE_LABEL" : "ID_KRT_USER_DETAILS_UPDATE_LABEL"));
    labelUsername->setText(text("ID_KRT_USERNAME_LABEL"));
    labelPassword->setText(text("ID_KRT_PASSWORD_LABEL"));
    textfieldUsername->setPlaceholderText(text("ID_KRT_USERNAME_PLACEHOLDER"));
    textfieldPassword->setPlaceholderText(text("ID_KRT_PASSWORD_PLACEHOLDER"));
}

void KRTViewController::setupUserInterface()
{
    const bool advanced = displayModeForKRT == Advanced;
    textfieldUsername->setEnabled(advanced);

    auto shelf = BookshelfManager::singletonInstance();
    const QString thumbnail = GridImage::gridThumbnailPath(shelf->LaunchBookID());
    QPixmap image;
    // Without a path or a readable file the pixmap stays null and the picture's place is empty.
    // Otherwise the picture is fitted into 100 by 130, up or down: 300 by 300 becomes 100 by 100.
    if (!thumbnail.isEmpty() && image.load(thumbnail))
        image = image.scaled(imageViewProduct->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    imageViewProduct->setPixmap(image);

    const QVariantMap record = shelf->dicKRTData();
    // A value that is not valid leaves its field as it is. setText does not emit textEdited, so a
    // stored value is not cut to the limits here, only when the user next edits it.
    for (const auto &[field, key] : {std::pair{textfieldUsername, "username"}, std::pair{textfieldPassword, "password"}}) {
        const QVariant value = record.value(QString::fromLatin1(key));
        if (isStringValid(value))
            field->setText(value.toString());
    }
    themeCustomizations();
}

void KRTViewController::themeCustomizations()
{
    applyBackdropLook();
    const bool advanced = displayModeForKRT == Advanced;
    const QColor dark = rgb(70, 70, 70);
    styleField(textfieldUsername, advanced ? QColor(Qt::transparent) : rgb(232, 232, 232),
               advanced ? dark : rgb(187, 187, 187));
    styleField(textfieldPassword, QColor(Qt::transparent), dark);
    btnUpdateKRTCredentials->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 3px; padding: 0 12px; }"
                       " QPushButton:disabled { background: rgba(51, 83, 173, 140); }")
            .arg(rgbaCss(rgb(51, 83, 173))));
    Utility::setButtonTitleTextColor(Qt::white, btnUpdateKRTCredentials, Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    for (QLabel *caption : {labelUsername, labelPassword})
        styleText(caption, "SFUIText-Medium", 16);
    imageViewProduct->setStyleSheet(QStringLiteral("QLabel { border: 0.5px solid black; }"));
}

// ---- editing and saving ----

void KRTViewController::controlTextDidChange(QLineEdit *field)
{
    // Any other field gets -1 and is left alone. Cutting with setText emits no textEdited, so the
    // handler does not call itself; the text cursor moves to the end. The size counts UTF-16
    // units, so a character outside the basic plane counts as two.
    const qsizetype limit = field == textfieldUsername ? UserNameLimit : field == textfieldPassword ? PasswordLimit : -1;
    if (limit < 0 || field->text().size() <= limit)
        return;
    field->setText(field->text().left(limit));
}

QString KRTViewController::launchToolID() const
{
    auto shelf = BookshelfManager::singletonInstance();
    const QVariantMap product = shelf->bookShelfProductsData().value(shelf->LaunchBookID()).toMap();
    return validStringValue(product.value(QStringLiteral("launchToolId")));
}

// Checks first, then a save in stages: after DisableDelayMs the fields are locked, after
// SaveDelayMs more their text is read, then the saver runs on the operations queue and the result
// comes back to the main thread. The flag goes up only once all checks have passed, so a refused
// attempt can be repeated.
void KRTViewController::btnUpdateCredentialsClicked()
{
    if (m_savePending)
        return;
    if (ScreenTexts::trimmedBlanks(textfieldUsername->text()).isEmpty()) {
        alert("ID_ENTER_USERNAME_MSG");
        return;
    }
    if (ScreenTexts::trimmedBlanks(textfieldPassword->text()).isEmpty()) {
        alert("ID_ENTER_PASSWORD_MSG");
        return;
    }
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    m_savePending = true;
    // Read now: closing empties the launch state.
    const QString toolID = launchToolID();
    // The stages hold the dialog and the loader's view through QPointer, since either may be
    // destroyed while a timer or the request runs.
    QPointer<QWidget> loaderView(AppDelegate::sharedDelegate()->mainContentView());
    Utility::startDZLoaderInView(loaderView);

    QPointer<KRTViewController> guarded(this);
    Scheduler::shared().after(DisableDelayMs, [guarded, loaderView, toolID] {
        if (!guarded) {
            Utility::stopDZLoaderInView(loaderView);
            return;
        }
        guarded->textfieldUsername->setEnabled(false);
        guarded->textfieldPassword->setEnabled(false);
        Scheduler::shared().after(SaveDelayMs, [guarded, loaderView, toolID] {
            if (!guarded) {
                Utility::stopDZLoaderInView(loaderView);
                return;
            }
            // Copied here on the main thread, as widgets may not be touched from the queue's
            // thread; guarded only travels through that stage and is read again on the main
            // thread.
            const QString userName = guarded->textfieldUsername->text();
            const QString password = guarded->textfieldPassword->text();
            // The request blocks until the server answers: off the main thread.
            TavrixManager::singletonInstance()->operationsQueue().async([guarded, loaderView, userName, password, toolID] {
                const bool saved = WebScreenHooks::credentialSaver(userName, password, toolID);
                DispatchQueue::main().async([guarded, loaderView, saved] {
                    Utility::stopDZLoaderInView(loaderView);
                    // The dialog closes whether or not the save worked, so m_savePending needs no
                    // reset; the result decides only whether the success message shows.
                    if (guarded)
                        guarded->btnDismissPopupPressed();
                    if (saved)
                        alert("ID_UPDATED_SUCCESS");
                });
            });
        });
    });
}

void KRTViewController::btnDismissPopupPressed()
{
    // The backdrop, the direct launch and the finished save all end here. Code that needs the
    // launch id, such as launchToolID, must run before this clears it.
    Utility::dismissViewController(this);
    BookshelfManager::singletonInstance()->cleanLaunchProductID();
}

// ---- instructions ----

bool KRTViewController::decideNavigation(const QUrl &url, int type)
{
    qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(WebScreenPage::loggable(url));
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;
    if (WebScreenPage::isWebAddress(url)) {
        qInfo().noquote() << QStringLiteral("Opening URL in browser:%1").arg(WebScreenPage::loggable(url));
        Workspace::current().openURL(url, &Utility::showOpenFailure);
    } else {
        qWarning().noquote() << "Refused a link of the instructions:" << url.scheme();
    }
    return false;
}

void KRTViewController::instructionsLoaded()
{
    webviewKRTContent->page()->runJavaScript(QString::fromLatin1(kNoSelectionScript));
    // The card grows to the page; the page itself does not scroll.
    webviewKRTContent->page()->runJavaScript(QStringLiteral("document.documentElement.style.overflow='hidden';"));
    addBottomBorderOnWebViewForMoreContent();
}

// Draws no border: it asks the page for its height, and the answer comes later through the
// callback, by which time the dialog may be gone.
void KRTViewController::addBottomBorderOnWebViewForMoreContent()
{
    QPointer<KRTViewController> guarded(this);
    webviewKRTContent->page()->runJavaScript(QString::fromLatin1(kDocumentHeightScript), [guarded](const QVariant &result) {
        if (guarded)
            guarded->layoutForDocumentHeight(result.toFloat());
    });
}

void KRTViewController::layoutForDocumentHeight(float documentHeight)
{
    // A document of 140 gives 160. In Basic mode a page that reports 200 raises this to 200, and
    // one that reports 150 changes nothing. An answer that is no number counts as 0 and gives 20.
    float contentHeight = documentHeight + 20.0f;
    if (displayModeForKRT == Basic) {
        // The page's own content height, when it is taller.
        const float pageHeight = float(webviewKRTContent->page()->contentsSize().height());
        if (pageHeight > contentHeight)
            contentHeight = pageHeight;
    }
    m_contentHeight = contentHeight;
    layoutCard();
}

// In a view of 1000 by 800 with content of 100, the card is 500 wide and 500 - 40 = 460 inside;
// the form spans 20 to 210 from the bottom and the page 220 to 320, so the card is 330 high and
// starts at 250 across and 235 up.
void KRTViewController::layoutCard()
{
    const qreal W = width();
    const qreal V = height();
    const qreal contentHeight = m_contentHeight > 0 ? m_contentHeight : kInitialDocumentHeight + 20.0f;
    const qreal cardWidth = W / 2;
    QFrame *cardView = boxInfoExternalResources;
    const qreal innerWidth = cardWidth - 2 * kMargin;

    // Frames below are bottom-left based, in the card's coordinates; the form
    // sits at the bottom, the instructions 10 points above it.
    const QRectF form(kMargin, kMargin, innerWidth, kFormHeight);
    const QRectF web(kMargin, form.y() + form.height() + 10, innerWidth, contentHeight);
    const qreal cardHeight = web.y() + web.height() + 10;
    const QRectF cardFrame(W / 4, (V - cardHeight) / 2, cardWidth, cardHeight);

    // Each frame is converted against the height of its own parent: the card against the view's,
    // the form and the page against the card's. Mixing the two would shift them. With a card 330
    // high, the page ends up 10 from the card's top and the form 120.
    cardView->setGeometry(Geometry::toQt(cardFrame, V).toRect());
    viewFormExternalResources->setGeometry(Geometry::toQt(form, cardHeight).toRect());
    webviewKRTContent->setGeometry(Geometry::toQt(web, cardHeight).toRect());

    // From here on the positions are counted from the form's top left corner. An inner width of
    // 460 leaves 340 for the fields; the button starts at 300, 150 and ends flush with the form's
    // right and bottom edges.
    const int fieldsWidth = int(innerWidth) - kFieldsLeft;
    labelUsername->setGeometry(kFieldsLeft, 0, fieldsWidth, 22);
    textfieldUsername->setGeometry(kFieldsLeft, 24, fieldsWidth, 32);
    labelPassword->setGeometry(kFieldsLeft, 66, fieldsWidth, 22);
    textfieldPassword->setGeometry(kFieldsLeft, 90, fieldsWidth, 32);
    btnUpdateKRTCredentials->setGeometry(int(innerWidth) - kButtonWidth, kFormHeight - 40, kButtonWidth, 40);
}
