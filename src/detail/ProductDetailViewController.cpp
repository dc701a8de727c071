// The product detail screen's set-up, look, binding and layout.
#include "detail/ProductDetailViewController.h"

#include "ui/DesktopKeys.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "app/TenantSettingsManager.h"
#include "detail/CustomProductAnalyticsCell.h"
#include "detail/DetailViews.h"
#include "downloads/BookshelfDownloads.h"
#include "shelf/BookshelfManager.h"
#include "shelf/GridImage.h"
#include "ui/Fonts.h"
#include "ui/LoaderImageView.h"
#include "ui/ProgressSpinner.h"
#include "ui/ViewCustom.h"
#include "ui/VorlanCollectionView.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cfloat>
#include <cmath>

using namespace ProductDetail;

namespace {

// The scene's frames (Qt coordinates); heights the layout pass keeps.
constexpr int kSideMargin = 40;
// Used above and below the picture, so the content is at least 20 + 324 + 20 = 364 high.
constexpr int kImageTop = 20;
// The frame includes a border of 2 on each side, which leaves 240 by 320 for the cover, the mask
// and the strip's width.
constexpr int kImageWidth = 244;
constexpr int kImageHeight = 324;
constexpr int kColumnGap = 40;
// With the gap of 15 and the archive box, the two actions need 220 + 15 + 150 = 385, the least
// width layoutFrame gives the column.
constexpr int kLaunchWidth = 220;
constexpr int kLaunchHeight = 44;
constexpr int kArchiveWidth = 150;
constexpr int kProgressHeight = 18;
constexpr int kStripHeight = 44;

const QString kRegular = QStringLiteral("SFUIText-Regular");
const QString kMedium = QStringLiteral("SFUIText-Medium");

// Starts from the widget's own palette, so its other colours survive the change.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *label(QWidget *parent, const char *name)
{
    return PlainText::label(parent, QString::fromLatin1(name));
}

// The parent may be null, as for the scroll area's content, which gets its owner when it is handed
// over.
DetailBox *box(QWidget *parent, const char *name)
{
    auto *made = new DetailBox(parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

// The button paints no background of its own, so the fill and the progress bar in the boxes
// beneath it show through.
QPushButton *flatButton(QWidget *parent, const char *name)
{
    auto *made = new QPushButton(parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setFlat(true);
    made->setCursor(Qt::PointingHandCursor);
    made->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return made;
}

// A record text as the layout pass takes it: present when valid.
QString presentText(const QVariantMap &record, const char *key)
{
    // An invalid text becomes a null string, not merely an empty one; setSubviewsLayout tests
    // isNull to hide the label and count no height for it.
    const QString text = valueText(record.value(QString::fromLatin1(key)));
    return isStringValid(text) ? text : QString();
}

// A label's text height at its width, cut to whole points.
double measuredHeight(const QLabel *label, const QString &text)
{
    // The label must already have its final width and font, since both decide where the lines
    // break. The huge height leaves the text unbounded, and a result of 37.8 becomes 37.
    return std::trunc(Utility::heightOfText(text, label->font(), QSizeF(label->width(), FLT_MAX)));
}

// Places a view of the column from its bottom edge (y upward).
void placeFromBottom(QWidget *view, double bottom, double height, double columnHeight)
{
    // Qt counts y downward, so the position is flipped: in a column 500 high, a view 44 high with
    // its bottom at 100 gets y = 500 - 100 - 44 = 356. Its x and width stay as they were.
    view->setGeometry(view->x(), int(columnHeight - bottom - height), view->width(), int(height));
}

} // namespace

// The child widgets are not made here but in viewDidLoad, which is why code that can run earlier
// tests their pointers first.
ProductDetailViewController::ProductDetailViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("ProductDetailViewController"));
}

ProductDetailViewController::~ProductDetailViewController() = default;

// Looked up again on each call and not kept, so a caller that needs one consistent state through
// several steps should hold its own copy.
QVariantMap ProductDetailViewController::record() const
{
    return BookshelfManager::singletonInstance()->productRecord(m_selectedProductID);
}

// The role is kept as a property on the button itself, so there is no second copy to keep in step.
// Before the button exists the role is empty.
QString ProductDetailViewController::launchRole() const
{
    return buttonProductLaunch ? buttonProductLaunch->property(RoleProperty).toString() : QString();
}

void ProductDetailViewController::setLaunchRole(const QString &role)
{
    buttonProductLaunch->setProperty(RoleProperty, role);
}

bool ProductDetailViewController::productThemeDownloading() const
{
    return themeDownloading(record(), BookshelfManager::singletonInstance()->arrReaderThemesDownloading());
}

// ---- life cycle ----

void ProductDetailViewController::viewDidLoad()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    boxProductDetailHeader = box(this, "boxProductDetailHeader");
    btnBackLogoTavrix = flatButton(boxProductDetailHeader, "btnBackLogoTavrix");
    const QPixmap logo = Custom::imageNamed(QStringLiteral("header_logo.png"));
    btnBackLogoTavrix->setIcon(QIcon(logo));
    // The pixmap's size is in device pixels and the icon's in points: a logo 320 pixels wide with
    // a ratio of 2 is shown 160 wide. A logo that failed to load gives an empty size.
    btnBackLogoTavrix->setIconSize(logo.isNull() ? QSize() : logo.size() / logo.devicePixelRatio());
    labelLibraryHeaderTitle = label(boxProductDetailHeader, "labelLibraryHeaderTitle");
    labelLibraryHeaderTitle->setAlignment(Qt::AlignCenter);

    contentScrollView = new QScrollArea(this);
    contentScrollView->setObjectName(QStringLiteral("contentScrollView"));
    contentScrollView->setFrameShape(QFrame::NoFrame);
    contentScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is read, not operated: Tab goes to its buttons only.
    contentScrollView->setFocusPolicy(Qt::NoFocus);
    // Made without a parent because setWidget on the next line passes its ownership to the scroll
    // area.
    boxContentView = box(nullptr, "boxContentView");
    contentScrollView->setWidget(boxContentView);

    boxProductImage = box(boxContentView, "boxProductImage");
    boxProductImage->setGeometry(kSideMargin, kImageTop, kImageWidth, kImageHeight);
    buttonProductImage = new DetailImageButton(boxProductImage);
    buttonProductImage->setObjectName(QStringLiteral("buttonProductImage"));
    buttonProductImage->setCursor(Qt::ArrowCursor);
    buttonProductImage->setFocusPolicy(Qt::NoFocus); // a picture; a click on it does nothing
    // Inset by 2 on each side so that the picture does not cover the border of its box.
    buttonProductImage->setGeometry(2, 2, kImageWidth - 4, kImageHeight - 4);
    // Made after the cover, so it lies on top of it. The update button is its child and cannot be
    // seen unless the mask is shown too.
    otlMaskView = box(boxProductImage, "otlMaskView");
    otlMaskView->setGeometry(2, 2, kImageWidth - 4, kImageHeight - 4);
    buttonProductUpdate = new DetailImageButton(otlMaskView);
    buttonProductUpdate->setObjectName(QStringLiteral("buttonProductUpdate"));
    // Centred in the mask of 240 by 320, which puts it at x = 30 and y = 138.
    buttonProductUpdate->setGeometry((otlMaskView->width() - 180) / 2, (otlMaskView->height() - 44) / 2, 180, 44);
    otlPreprocessingMsgView = box(boxProductImage, "otlPreprocessingMsgView");
    // Sits at the foot of the picture, just inside the border: y = 324 - 2 - 44 = 278, ending at
    // 322.
    otlPreprocessingMsgView->setGeometry(2, kImageHeight - 2 - kStripHeight, kImageWidth - 4, kStripHeight);
    otlPreprocessingMsgLabel = label(otlPreprocessingMsgView, "otlPreprocessingMsgLabel");
    otlPreprocessingMsgLabel->setWordWrap(true);
    // The text runs from 10 to 196 in a strip 240 wide, which leaves room for the indicator from
    // 200 to 232.
    otlPreprocessingMsgLabel->setGeometry(10, 0, kImageWidth - 4 - 54, kStripHeight);
    otlPreprocessingIndicator = new LoaderImageView(otlPreprocessingMsgView);
    otlPreprocessingIndicator->setObjectName(QStringLiteral("otlPreprocessingIndicator"));
    otlPreprocessingIndicator->setGeometry(kImageWidth - 4 - 40, (kStripHeight - 20) / 2, 32, 20);

    boxProductMetadata = box(boxContentView, "boxProductMetadata");
    labelProductTitle = label(boxProductMetadata, "labelProductTitle");
    labelProductTitle->setWordWrap(true);
    labelProductAuthor = label(boxProductMetadata, "labelProductAuthor");
    labelProductAuthor->setWordWrap(true);
    labelProductDescription = label(boxProductMetadata, "labelProductDescription");
    labelProductDescription->setWordWrap(true);
    labelProductDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelProductProgress = label(boxProductMetadata, "labelProductProgress");
    // Only the height lasts: layoutFrame widens the label to the column, and setSubviewsLayout
    // sets its y.
    labelProductProgress->setGeometry(0, 0, kLaunchWidth, kProgressHeight);

    boxProductLaunch = box(boxProductMetadata, "boxProductLaunch");
    boxProductLaunch->setGeometry(0, 0, kLaunchWidth, kLaunchHeight);
    // The two parts of the bar are made before the button, so the button's title is drawn over
    // them.
    boxFilledProgress = box(boxProductLaunch, "boxFilledProgress");
    boxEmptyProgress = box(boxProductLaunch, "boxEmptyProgress");
    buttonProductLaunch = flatButton(boxProductLaunch, "buttonProductLaunch");
    buttonProductLaunch->setGeometry(0, 0, kLaunchWidth, kLaunchHeight);
    // Until a binding says otherwise the main button downloads.
    buttonProductLaunch->setProperty(RoleProperty, RoleDownload);
    // Lies over the right end of the launch button, from 188 to 208 of its 220.
    activityIndicatorProduct = new ProgressSpinner(boxProductLaunch);
    activityIndicatorProduct->setObjectName(QStringLiteral("activityIndicatorProduct"));
    activityIndicatorProduct->setColor(Qt::white);
    activityIndicatorProduct->setGeometry(kLaunchWidth - 32, (kLaunchHeight - 20) / 2, 20, 20);

    boxProductArchive = box(boxProductMetadata, "boxProductArchive");
    boxProductArchive->setGeometry(kLaunchWidth + 15, 0, kArchiveWidth, kLaunchHeight);
    imageViewArchive = label(boxProductArchive, "imageViewArchive");
    imageViewArchive->setScaledContents(true);
    imageViewArchive->setGeometry(14, (kLaunchHeight - 24) / 2, 24, 24);
    labelProductArchive = label(boxProductArchive, "labelProductArchive");
    labelProductArchive->setGeometry(46, 0, kArchiveWidth - 52, kLaunchHeight);
    buttonProductArchive = flatButton(boxProductArchive, "buttonProductArchive");
    // Covers the picture and the text and is made last, so a click anywhere in the archive box
    // reaches it.
    buttonProductArchive->setGeometry(0, 0, kArchiveWidth, kLaunchHeight);

    connect(btnBackLogoTavrix, &QPushButton::clicked, this, &ProductDetailViewController::buttonBackLogoClicked);
    connect(buttonProductLaunch, &QPushButton::clicked, this, [this] { buttonProductLaunchClicked(buttonProductLaunch); });
    connect(buttonProductUpdate, &QPushButton::clicked, this, &ProductDetailViewController::buttonProductUpdateClicked);
    connect(buttonProductArchive, &QPushButton::clicked, this, &ProductDetailViewController::buttonProductArchiveClicked);

    // Sets the outer frames only. The column is laid out after the first appearance has set
    // m_isViewLoaded and the record has been bound.
    layoutFrame();
    // The view may be built while the screen is being shown: children made
    // then stay hidden until shown.
    for (QWidget *child : findChildren<QWidget *>()) {
        // Never a window among them (a combo box's list): shown, it
        // would be an open popup that takes the next click.
        if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    }
    Utility::presentViewController(this);
}

void ProductDetailViewController::viewWillAppear()
{
    if (!m_isViewLoaded) {
        // Set before the content is added, because the layoutFrame call at the end of
        // addInterfaceContent goes on to setSubviewsLayout only when this is true.
        m_isViewLoaded = true;
        addInterfaceContent();
    } else if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("StudentAnalyticsOptionVisibility"))
               && Utility::checkInternetConnectivity()) {
        // On a later appearance the content already stands, so only the analytics are asked for
        // again, and only with the feature on and a connection present.
        initiateAnalyticsServices();
    }
}

void ProductDetailViewController::viewDidAppear()
{
    setSubviewsLayout();
}

void ProductDetailViewController::addInterfaceContent()
{
    // This panel has to exist before setProductData runs, since that returns at once without it.
    libraryScrollView = new VorlanCollectionView(boxProductMetadata);
    libraryScrollView->setObjectName(QStringLiteral("libraryScrollView"));
    libraryScrollView->setFrameShape(QFrame::NoFrame);
    // The counts only show; a Tab stop there would do nothing.
    libraryScrollView->setFocusPolicy(Qt::NoFocus);
    libraryScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    libraryScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    libraryScrollView->setWidgetResizable(true);
    // Has no parent at first; setWidget below makes the scroll view its owner.
    collectionViewAnalytics = new QWidget;
    collectionViewAnalytics->setObjectName(QStringLiteral("collectionViewAnalytics"));
    collectionViewAnalytics->setAutoFillBackground(true);
    QPalette white = collectionViewAnalytics->palette();
    white.setColor(QPalette::Window, Qt::white);
    collectionViewAnalytics->setPalette(white);
    libraryScrollView->setWidget(collectionViewAnalytics);
    // Made while the screen may already be on screen: shown now, hidden by
    // the binding when there is nothing to show.
    collectionViewAnalytics->show();
    libraryScrollView->show();
    // The height set here is read back by setSubviewsLayout as the room the panel takes in the
    // column.
    libraryScrollView->setGeometry(0, 0, boxProductMetadata->width(), PanelHeight);

    // The order matters: the fonts come first because text heights are measured with them, then
    // the record is bound, and the layout comes last, when it is known which views are shown.
    themeCustomizations();
    setProductData();
    layoutFrame();
}

void ProductDetailViewController::themeCustomizations()
{
    boxProductDetailHeader->setFillColor(QColor(245, 245, 245));
    boxProductDetailHeader->setBorderWidth(0);
    labelLibraryHeaderTitle->setFont(Fonts::font(kMedium, 17));
    setTextColor(labelLibraryHeaderTitle, QColor(65, 122, 153));
    boxContentView->setFillColor(Qt::white);
    boxProductImage->setFillColor(Qt::white);
    boxProductMetadata->setFillColor(Qt::white);
    boxProductImage->setBorderColor(QColor(199, 199, 199));
    // Matches the inset of 2 given to the views inside the box.
    boxProductImage->setBorderWidth(2);
    // Mostly opaque black, so the cover stays faintly visible behind the update button.
    otlMaskView->setFillColor(QColor::fromRgbF(0, 0, 0, 0.8f));
    otlPreprocessingMsgView->setFillColor(QColor::fromRgbF(0, 0, 0, 0.8f));
    setTextColor(otlPreprocessingMsgLabel, Qt::white);
    otlPreprocessingMsgLabel->setFont(Fonts::font(kRegular, 13));
    otlPreprocessingIndicator->setAlignment(Qt::AlignCenter);
    otlPreprocessingIndicator->setAnimatingImagesArray(
        {QStringLiteral("dot3.png"), QStringLiteral("dot2.png"), QStringLiteral("dot1.png")});
    labelProductTitle->setFont(Fonts::font(kRegular, 18));
    labelProductAuthor->setFont(Fonts::font(kRegular, 15));
    labelProductDescription->setFont(Fonts::font(kRegular, 16));
    labelProductProgress->setFont(Fonts::font(kRegular, 10));
    setTextColor(labelProductTitle, QColor(70, 70, 70));
    setTextColor(labelProductAuthor, QColor(152, 152, 152));
    setTextColor(labelProductProgress, QColor(108, 108, 108));
    setTextColor(labelProductDescription, QColor(70, 70, 70));
    boxProductLaunch->setFillColor(EnabledGrey);
    // Dark enough on both sides of the bar for the white title (at least 4.5:1).
    boxFilledProgress->setFillColor(QColor(0, 90, 120));
    boxEmptyProgress->setFillColor(QColor(50, 120, 150));
    Utility::setButtonTitleTextColor(Qt::white, buttonProductLaunch, Fonts::font(kMedium, 15));
    boxProductArchive->setBorderColor(EnabledGrey);
    boxProductArchive->setBorderWidth(1);
    setTextColor(labelProductArchive, EnabledGrey);
    labelProductArchive->setFont(Fonts::font(kRegular, 14));
}

// ---- binding ----

void ProductDetailViewController::setProductData()
{
    if (!libraryScrollView)
        return; // not built yet: the first appearance binds
    // Clears what an earlier binding left behind. applyBinding shows the mask, the update button
    // and the progress label when asked but does not hide them, so without this they would outlive
    // their state.
    activityIndicatorProduct->stopAnimation();
    activityIndicatorProduct->hide();
    for (QWidget *view : {static_cast<QWidget *>(boxFilledProgress), static_cast<QWidget *>(boxEmptyProgress),
                          static_cast<QWidget *>(otlPreprocessingMsgView), static_cast<QWidget *>(labelProductProgress),
                          static_cast<QWidget *>(buttonProductUpdate), static_cast<QWidget *>(otlMaskView)})
        view->hide();
    if (m_annotationList.isEmpty())
        libraryScrollView->hide();

    labelLibraryHeaderTitle->setText(CustomLocalizedString(QStringLiteral("ID_BOOK_INFO")));
    // A product missing from the map gives an invalid value through the whole chain. The picture
    // then stays null, and setting it removes the cover shown before.
    const QVariant image =
        BookshelfManager::singletonInstance()->dicDataOnDisplay().value(m_selectedProductID).toMap().value(QStringLiteral("gridImage"));
    QPixmap picture;
    if (image.canConvert<GridImage>()) {
        const qreal ratio = devicePixelRatioF();
        // Decoded for device pixels to stay sharp: a cover of 240 by 320 on a display with ratio 2
        // is asked for at 480 by 640, and the ratio set below brings it back to its size in
        // points.
        const QImage decoded = image.value<GridImage>().decode(buttonProductImage->size() * ratio);
        picture = QPixmap::fromImage(decoded);
        picture.setDevicePixelRatio(ratio);
    }
    buttonProductImage->setImage(picture);
    labelProductArchive->setText(CustomLocalizedString(QStringLiteral("ID_ARCHIVE")));
    // Buttons drawn as pictures or over labels are named for a screen reader.
    buttonProductArchive->setAccessibleName(labelProductArchive->text());
    btnBackLogoTavrix->setToolTip(CustomLocalizedString(QStringLiteral("ID_LABEL_BACK_TO_LIBRARY")));
    btnBackLogoTavrix->setAccessibleName(btnBackLogoTavrix->toolTip());
    imageViewArchive->setPixmap(Custom::imageNamed(QStringLiteral("archive.png")));

    // The role read here is the one left by the last report or binding, so it must be read before
    // applyBinding replaces it. The result depends on that role as well as on the record.
    applyBinding(bindingFor(record(), {BookshelfManager::singletonInstance()->arrReaderThemesDownloading(), launchRole(),
                                       BookshelfDownloads::isUnpackStopped(m_selectedProductID)}));

    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("StudentAnalyticsOptionVisibility"))
        && Utility::checkInternetConnectivity())
        initiateAnalyticsServices();
    else
        setLaunchFill(EnabledGrey);
    // Comes last because the strip was hidden at the start of this method, and because a message
    // shown now has to stop the spinner the binding may have started.
    managePreprocessingMessages();
}

// Turns a binding into widget states. The optional values change something only when they are set;
// the title, the role, the archive box and the spinner are set each time.
void ProductDetailViewController::applyBinding(const Binding &binding)
{
    setLaunchTitle(binding.titleKey);
    setLaunchRole(binding.role);
    boxProductArchive->setVisible(binding.archiveShown);
    if (binding.spinner) {
        activityIndicatorProduct->startAnimation();
        activityIndicatorProduct->show();
    } else {
        activityIndicatorProduct->stopAnimation();
        activityIndicatorProduct->hide();
    }
    // A state that is neither of the two leaves the buttons, their colours and the focus as they
    // are.
    if (binding.actionState == ActionState::Disabled)
        setDisabledStateForActions();
    else if (binding.actionState == ActionState::Enabled)
        setEnabledStateForActions();
    if (binding.updateShown) {
        otlMaskView->show();
        buttonProductUpdate->show();
        buttonProductUpdate->setImage(Custom::imageNamed(binding.updateImage + QStringLiteral(".png")));
        buttonProductUpdate->setText(CustomLocalizedString(QStringLiteral("ID_STRING_CONTENT_UPDATE")));
        Utility::setButtonTitleTextColor(Qt::white, buttonProductUpdate, Fonts::font(kRegular, 13));
    }
    // After the action state, since both of its methods set a fill themselves and would overwrite
    // this one.
    if (binding.launchFill)
        setLaunchFill(*binding.launchFill);
    if (binding.progressLabelPercent) {
        labelProductProgress->setText(QString::number(*binding.progressLabelPercent)
                                      + CustomLocalizedString(QStringLiteral("ID_PERCENT_DOWNLOAD")));
        labelProductProgress->show();
    }
    if (binding.delayedBarPercent) {
        const QPointer<ProductDetailViewController> self(this);
        // Copied out because the binding is only a reference and may be gone when the timer fires.
        const qint64 percent = *binding.delayedBarPercent;
        // A sign-out may close the screen before the bar is drawn.
        Scheduler::shared().after(ProgressDelayMs, [self, percent] {
            if (self)
                self->displayProgressForValue(percent);
        });
    }
    // Also after the action state, so that it can undo the faded title of the disabled look.
    if (binding.titleOpaque)
        colourLaunchTitle();
}

void ProductDetailViewController::setLaunchTitle(const QString &key)
{
    buttonProductLaunch->setText(CustomLocalizedString(key));
}

// Only the colour changes: the button's current font is handed back with it. The disabled look
// passes 0.6.
void ProductDetailViewController::colourLaunchTitle(qreal alpha)
{
    QColor white(Qt::white);
    white.setAlphaF(float(alpha));
    Utility::setButtonTitleTextColor(white, buttonProductLaunch, buttonProductLaunch->font());
}

void ProductDetailViewController::setLaunchFill(const QColor &color)
{
    boxProductLaunch->setFillColor(color);
}

// Has to run before the buttons are disabled, while the focus is still on one of them. A second
// call finds the focus on the screen and returns early, so the button remembered first is kept.
void ProductDetailViewController::keepFocusWhileDisabled()
{
    QWidget *focused = window()->focusWidget();
    if (focused != buttonProductLaunch && focused != buttonProductArchive)
        return;
    // Parked on the screen: a disabled button would pass it on to whatever
    // comes next in the window, a control of the screen beneath included.
    m_focusWhileDisabled = focused;
    setFocus(Qt::OtherFocusReason);
}

void ProductDetailViewController::giveFocusBack()
{
    // Both memories are emptied even if the focus is not moved below, so a later call cannot pull
    // it back unexpectedly.
    QPointer<QWidget> button = std::exchange(m_focusWhileDisabled, nullptr);
    const QPointer<QWidget> startedOn = std::exchange(m_focusStartedOn, nullptr);
    QWidget *focused = window()->focusWidget();
    // The focus returns only to a button that can take it, and only if the user has not moved on:
    // it must be nowhere, on this screen, or on the widget held in m_focusStartedOn.
    if (!button || !button->isEnabled() || !button->isVisible() || (focused && focused != this && focused != startedOn))
        return;
    // The Tab reason makes the focus frame appear for someone working with the keyboard; a mouse
    // user does not get one.
    button->setFocus(DesktopKeys::keyboardInUse() ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void ProductDetailViewController::setDisabledStateForActions()
{
    // First, because disabling a focused button makes Qt move the focus away.
    keepFocusWhileDisabled();
    buttonProductLaunch->setEnabled(false);
    buttonProductArchive->setEnabled(false);
    setLaunchFill(DisabledGrey);
    colourLaunchTitle(0.6);
    // The bar lies over the launch box and would otherwise hide the disabled fill.
    boxFilledProgress->hide();
    boxEmptyProgress->hide();
    boxProductArchive->setBorderColor(DisabledGrey);
    setTextColor(labelProductArchive, DisabledGrey);
    imageViewArchive->setPixmap(Custom::imageNamed(QStringLiteral("archive_disabled.png")));
}

void ProductDetailViewController::setEnabledStateForActions()
{
    buttonProductLaunch->setEnabled(true);
    buttonProductArchive->setEnabled(true);
    setLaunchFill(EnabledGrey);
    colourLaunchTitle();
    boxProductArchive->setBorderColor(EnabledGrey);
    setTextColor(labelProductArchive, EnabledGrey);
    imageViewArchive->setPixmap(Custom::imageNamed(QStringLiteral("archive.png")));
    // Last, because only an enabled button is accepted there.
    giveFocusBack();
}

// Splits the launch box into a done part and a remaining part. At 25 percent of a width of 220 the
// filled box is 55 wide, and the empty one starts at 55 and is 165 wide.
void ProductDetailViewController::displayProgressForValue(qint64 percent)
{
    qInfo() << "Product display progress 2901";
    const double w = boxProductLaunch->width();
    const double h = boxProductLaunch->height();
    const double done = w * double(float(percent) / 100.0f);
    // While the product's theme is still arriving the bar moves, but the button keeps its present
    // state and fill.
    if (!productThemeDownloading()) {
        buttonProductLaunch->setEnabled(true);
        setLaunchFill(EnabledGrey);
    }
    // The label takes room in the column, so the column is laid out again when it first appears.
    // Later reports skip this and do not measure the texts each time.
    if (labelProductProgress->isHidden()) {
        labelProductProgress->show();
        setSubviewsLayout();
    }
    boxFilledProgress->show();
    boxEmptyProgress->show();
    // Both fill the launch box's height; the one box's y is the other's.
    boxFilledProgress->setGeometry(QRectF(0, 0, done, h).toRect());
    // Starts at the same unrounded edge where the filled part ends, so the two meet after
    // rounding: 33 percent of 220 is 72.6, giving 73 and 147.
    boxEmptyProgress->setGeometry(QRectF(done, 0, w - done, h).toRect());
    // Keeps the title above the bar, and then the spinner above the button.
    buttonProductLaunch->raise();
    activityIndicatorProduct->raise();
}

// ---- layout ----

void ProductDetailViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // A resize can arrive before viewDidLoad has made the views; the header stands for all of
    // them.
    if (boxProductDetailHeader)
        layoutFrame();
}

// Sets what depends on the window's width and keeps the column's y and height, which belong to
// setSubviewsLayout.
void ProductDetailViewController::layoutFrame()
{
    const int w = width();
    boxProductDetailHeader->setGeometry(0, 0, w, HeaderHeight);
    btnBackLogoTavrix->setGeometry(16, (HeaderHeight - 44) / 2, 160, 44);
    // Leaves 200 free on both sides, so the title stays centred in the window and clear of the
    // back button, which ends at 176. A window narrower than 400 gives it no width.
    labelLibraryHeaderTitle->setGeometry(200, 0, qMax(0, w - 400), HeaderHeight);
    contentScrollView->setGeometry(0, HeaderHeight, w, qMax(0, height() - HeaderHeight));
    const int columnX = kSideMargin + kImageWidth + kColumnGap;
    // The column starts at 40 + 244 + 40 = 324. A window 1000 wide leaves 1000 - 324 - 40 = 636,
    // while a narrow one still gets the 385 the two actions need.
    const int columnWidth = qMax(kLaunchWidth + 15 + kArchiveWidth, w - columnX - kSideMargin);
    boxProductMetadata->setGeometry(columnX, boxProductMetadata->y(), columnWidth, boxProductMetadata->height());
    // The labels get their new width before setSubviewsLayout runs, because their texts are
    // measured at it.
    for (QWidget *view : {static_cast<QWidget *>(labelProductTitle), static_cast<QWidget *>(labelProductAuthor),
                          static_cast<QWidget *>(labelProductDescription), static_cast<QWidget *>(labelProductProgress)})
        view->resize(columnWidth, view->height());
    if (libraryScrollView)
        libraryScrollView->resize(columnWidth, PanelHeight);
    if (m_isViewLoaded)
        setSubviewsLayout();
}

// Fills the texts from the record, measures them, and has layoutFor work out the positions. Those
// are counted from the bottom upward and are flipped to Qt's coordinates as the views are placed.
void ProductDetailViewController::setSubviewsLayout()
{
    const QVariantMap rec = record();
    LayoutInput in;
    in.panelHeight = libraryScrollView ? libraryScrollView->height() : PanelHeight;

    const QString description = presentText(rec, "description");
    labelProductDescription->setText(description);
    labelProductDescription->setVisible(!description.isNull());
    in.descriptionHeight = description.isNull() ? 0 : measuredHeight(labelProductDescription, description);
    in.progressHeight = labelProductProgress->height();
    // Asks whether the label was hidden explicitly; isVisible would also be false while the screen
    // itself is not showing, and the label would lose its place.
    in.progressShown = !labelProductProgress->isHidden();
    in.launchBox = boxProductLaunch->geometry();
    in.launchButtonWidth = buttonProductLaunch->width();
    in.archiveWidth = boxProductArchive->width();

    const QString author = presentText(rec, "author");
    if (author.isNull()) {
        labelProductAuthor->setText(QString());
        labelProductAuthor->hide();
    } else {
        labelProductAuthor->setText(CustomLocalizedString(QStringLiteral("ID_BY_AUTHOR")) + author);
        labelProductAuthor->show();
        // Measured from the label's text, with the words put before the name, since they can push
        // the author onto another line.
        in.authorHeight = measuredHeight(labelProductAuthor, labelProductAuthor->text());
    }
    const QString title = presentText(rec, "title");
    labelProductTitle->setText(title);
    buttonProductImage->setAccessibleName(title); // the cover
    in.titleHeight = title.isNull() ? 0 : measuredHeight(labelProductTitle, title);

    // The column hangs from the top of the content area, which grows to
    // hold it (or the picture) when the window is shorter.
    const double columnHeight = layoutFor(in).columnHeight;
    // The first layoutFor call serves only to learn the column's height. With a viewport of 600, a
    // column of 450 leaves the content at 600, and one of 700 raises it to 700; 364 is the least,
    // for the picture.
    in.contentHeight = qMax(double(contentScrollView->viewport()->height()),
                            qMax(columnHeight, double(kImageTop + kImageHeight + kImageTop)));
    // Worked out again now that the content height is known, and the positions below come from
    // this result alone.
    const Layout out = layoutFor(in);
    // As wide as the viewport, so there is nothing to scroll sideways.
    boxContentView->resize(contentScrollView->viewport()->width(), int(in.contentHeight));

    const double column = out.columnHeight;
    placeFromBottom(labelProductDescription, out.descriptionBottom, in.descriptionHeight, column);
    placeFromBottom(labelProductProgress, out.progressBottom, labelProductProgress->height(), column);
    placeFromBottom(boxProductLaunch, out.launchBottom, boxProductLaunch->height(), column);
    // The archive box gets a whole rectangle because its x and width may change too; its y is a
    // bottom edge and is flipped like the others.
    boxProductArchive->setGeometry(int(out.archive.x()), int(column - out.archive.y() - out.archive.height()),
                                   int(out.archive.width()), int(out.archive.height()));
    placeFromBottom(labelProductAuthor, out.authorBottom, in.authorHeight, column);
    placeFromBottom(labelProductTitle, out.titleBottom, in.titleHeight, column);
    // The panel rests on the bottom edge of the column.
    if (libraryScrollView)
        placeFromBottom(libraryScrollView, 0, libraryScrollView->height(), column);
    // The column itself is flipped within the content: with a content height of 600, a column of
    // 450 and its bottom at 130, y is 600 - 130 - 450 = 20.
    boxProductMetadata->setGeometry(boxProductMetadata->x(), int(in.contentHeight - out.columnBottom - column),
                                    boxProductMetadata->width(), int(column));
}
