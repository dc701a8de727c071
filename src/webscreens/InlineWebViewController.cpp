/*
 * Shows the support page in a card and keeps the user on it. viewDidLoad presents the window and,
 * for the help type, fills the page template with the user's names and hands it to the web view;
 * viewWillAppear applies the looks. From there the page's signals drive the rest: a link click is
 * refused by decideNavigation and sent to the browser if it is a web address, a finished load
 * stops the spinner, and a missing file may be retried at another address. m_ownLoadStarting tells
 * the window's loads from those of the page.
 */
#include "webscreens/InlineWebViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/Workspace.h"
#include "ui/Fonts.h"
#include "ui/ProgressSpinner.h"
#include "ui/ViewCustom.h"
#include "util/RecordHelpers.h"
#include "util/Resources.h"
#include "app/Utility.h"
#include "webscreens/ScreenTexts.h"
#include "webscreens/WebScreenPage.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <utility>

namespace {

constexpr int kHeaderHeight = 48;
constexpr int kSpinnerSize = 36;

// The key is looked up in two steps: the localised string for the given id is itself the name
// under which the setting is read.
QString setting(const char *key)
{
    return TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QString::fromLatin1(key))).toString();
}

} // namespace

InlineWebViewController::InlineWebViewController(QWidget *parent)
    : DimmedDialog("btnDismiss", "boxContent", parent)
{
    setObjectName(QStringLiteral("InlineWebViewController"));
    btnDismiss = backdropButton();
    boxContent = card();
    labelHeader = new QLabel(boxContent);
    labelHeader->setObjectName(QStringLiteral("labelHeader"));
    labelHeader->setAlignment(Qt::AlignCenter);
    webView = new WebScreenView(boxContent);
    webView->setObjectName(QStringLiteral("webView"));
    activityIndicator = new ProgressSpinner(boxContent);
    activityIndicator->setObjectName(QStringLiteral("activityIndicator"));
    activityIndicator->hide();
    // A close button on the card: a click beside it is not the only way out.
    btnClose = Custom::makeCloseButton(boxContent);

    WebScreenPage *page = webView->screenPage();
    // Relative references of the page reach the resources folder, and only it.
    page->setFileRoot(Resources::directory());
    page->setPolicy([this](const QUrl &url, QWebEnginePage::NavigationType type, bool) {
        return decideNavigation(url, type);
    });
    // The window's own loads keep the indicator until they end; a load the
    // page starts hides it.
    connect(page, &WebScreenPage::mainFrameStarted, this, [this] {
        // startIndicator sets the flag and the first start after it clears it, so one start per
        // own load leaves the spinner running.
        if (!std::exchange(m_ownLoadStarting, false))
            stopIndicator();
    });
    connect(page, &WebScreenPage::mainFrameFinished, this, [this] { stopIndicator(); });
    connect(page, &WebScreenPage::mainFrameFailed, this, &InlineWebViewController::onLoadFailed);
    connect(btnDismiss, &QPushButton::clicked, this, [this] { btnDismissClicked(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnDismissClicked(); });
}

InlineWebViewController::~InlineWebViewController()
{
    // The page goes while the windows above its view are whole.
    webView->tearDown(this);
    // Deleted by hand because the base classes' destructors would reach it only after this class's
    // own part is gone; Qt takes a deleted child off its parent, so it is not deleted twice.
    delete webView;
}

void InlineWebViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    setUpInformation();
}

void InlineWebViewController::viewWillAppear()
{
    themeCustomizations();
}

void InlineWebViewController::themeCustomizations()
{
    applyBackdropLook();
    styleHeader(labelHeader);
    btnClose->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    btnClose->setToolTip(CustomLocalizedString(QStringLiteral("ID_BTN_CLOSE")));
    btnClose->setAccessibleName(btnClose->toolTip());
}

void InlineWebViewController::setUpInformation()
{
    if (launchWindowType == WindowTypeHelp)
        loadCustomerSupportHelp();
}

void InlineWebViewController::loadCustomerSupportHelp()
{
    labelHeader->setText(CustomLocalizedString(QStringLiteral("ID_OPTION_HELP")));
    QFile file(Resources::localizedPath(QStringLiteral("support-page.html"), Language::selectedLanguage()));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "The support page is missing from the resources";
        return;
    }
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString page = ScreenTexts::supportPage(
        QString::fromUtf8(file.readAll()), validStringValue(setting("ID_USERDETAIL_USER_NAME")),
        setting("ID_USERDETAIL_FIRST_NAME"), setting("ID_USERDETAIL_LAST_NAME"),
        validStringValue(store->dicParseXMLElements().value(QStringLiteral("DefaultCustomerName"))));
    // The base address ends in a slash so that relative references resolve inside the folder;
    // without it the folder's name would be taken for a file and replaced.
    webView->setHtml(page, QUrl::fromLocalFile(Resources::directory() + u'/'));
    startIndicator();
}

void InlineWebViewController::btnDismissClicked()
{
    Utility::dismissViewController(this);
}

bool InlineWebViewController::decideNavigation(const QUrl &url, int type)
{
    // Loads that are not link clicks pass, the window's own setHtml and load among them; refusing
    // them would leave the page blank.
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;
    // The help page stays; only web addresses leave for the browser.
    if (WebScreenPage::isWebAddress(url)) {
        qInfo().noquote() << QStringLiteral("Opening URL in browser:%1").arg(WebScreenPage::loggable(url));
        Workspace::current().openURL(url, &Utility::showOpenFailure);
    } else {
        qWarning().noquote() << "Refused a link of the help page:" << url.scheme();
    }
    return false;
}

void InlineWebViewController::onLoadFailed(const QUrl &url, int errorCode)
{
    stopIndicator();
    // Only a file that was not found is retried. An empty retry address ends the matter with the
    // spinner already stopped; otherwise the new load counts as the window's own and gets the
    // spinner again.
    if (errorCode != WebScreenPage::FileNotFoundError)
        return;
    const QUrl retry = ScreenTexts::missingFileRetryAddress(url, TavrixManager::singletonInstance()->domainProtocolType());
    if (retry.isEmpty())
        return;
    webView->load(retry);
    startIndicator();
}

void InlineWebViewController::startIndicator()
{
    m_ownLoadStarting = true;
    activityIndicator->show();
    activityIndicator->raise();
    activityIndicator->startAnimation();
}

void InlineWebViewController::stopIndicator()
{
    activityIndicator->stopAnimation();
    activityIndicator->hide();
}

void InlineWebViewController::layoutCard()
{
    // The card takes 70% of the width, but at least 560 and at most the width less 80; the upper
    // limit wins. A width of 1000 gives 700, 700 gives 560 and 600 gives 520. The height follows
    // the same rule with 80% and 480.
    const int cardWidth = qMin(width() - 80, qMax(560, width() * 7 / 10));
    const int cardHeight = qMin(height() - 80, qMax(480, height() * 8 / 10));
    boxContent->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
    labelHeader->setGeometry(0, 0, cardWidth, kHeaderHeight);
    // In the header's top right corner, above the header label.
    btnClose->setGeometry(cardWidth - 44, (kHeaderHeight - 40) / 2, 40, 40);
    btnClose->raise();
    webView->setGeometry(0, kHeaderHeight + 1, cardWidth, cardHeight - kHeaderHeight - 1);
    activityIndicator->setGeometry((cardWidth - kSpinnerSize) / 2, (cardHeight - kSpinnerSize) / 2, kSpinnerSize,
                                   kSpinnerSize);
}
