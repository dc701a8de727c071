/*
 * Builds the user menu as a list of records and acts on the row that gets selected. Each record
 * carries its title, image and tag; the list widget is refilled from the records, and a row number
 * indexes both. Mouse and keyboard meet in the selection signal, which looks up the record and
 * switches on its tag. The language row swaps the records for the languages and keeps the menu
 * open, while the other rows end by closing it. The list must exist before the records can be
 * shown, so the view is built first and filled last.
 */
#include "header/MenuOptionsViewController.h"

#include "header/CustomHeaderButton.h"
#include "header/HeaderScenes.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "app/TenantSettingsManager.h"
#include "ui/Fonts.h"
#include "ui/InlineWebScreen.h"
#include "ui/OnlineFeatureScreen.h"
#include "app/Utility.h"

#include <QIcon>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The selected-row rule of the style sheet in viewDidLoad() repeats this value, so change both
// together or a row changes its text colour when selected.
const QColor kTextColour(65, 122, 153);
const QColor kBorderColour(214, 224, 230);

// The title is looked up when the record is built, so a record keeps its words until the options
// are built again.
QVariantMap option(const char *element, const char *titleKey, const char *image, qint64 tag)
{
    return {{QStringLiteral("Element"), QString::fromLatin1(element)},
            {QStringLiteral("Title"), CustomLocalizedString(QString::fromLatin1(titleKey))},
            {QStringLiteral("Image"), QString::fromLatin1(image)},
            {QStringLiteral("Tag"), tag}};
}

// The book launch reads this setting too, under the same literal name; renaming it here alone
// would cut the reader off from the choice.
const QString kLanguageKey = QStringLiteral("AppleLanguage");
// Only language records have this key; reloadTable() tells them from menu rows by it.
const QString kCodeKey = QStringLiteral("Code");

} // namespace

MenuOptionsViewController::MenuOptionsViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("MenuOptionsViewController"));
}

// About, privacy policy and logout are present whatever the switches say. With
// "MultiLanguageVisibility" and "Mobihelp" on and the account switch off, the list has five rows:
// About, privacy policy, language, help, logout.
QVariantList MenuOptionsViewController::menuOptions(const std::function<bool(const QString &)> &isFeatureAvailable,
                                                     quint64 userType)
{
    // Calling an empty std::function throws, so a missing callback counts as every switch being
    // off.
    const auto on = [&](const char *feature) { return isFeatureAvailable && isFeatureAvailable(QString::fromLatin1(feature)); };
    QVariantList list;
    list << option("About_us", "ID_OPTION_ABOUT", "about", TagAbout);
    list << option("Privacy_policy", "ID_OPTION_PRIVACY_POLICY", "privacy_policy", TagPrivacyPolicy);
    if (on("MultiLanguageVisibility"))
        list << option("Change_language", "ID_OPTION_CHANGE_LANGUAGE", "change_language", TagChangeLanguage);
    // Needs both the switch and one of the two individual user types; the switch alone adds no
    // row.
    if (on("AccountOptionVisibilty") && (userType == Utility::IND_USER || userType == Utility::IND_TEACHER))
        list << option("Account", "ID_OPTION_ACCOUNT", "account", TagAccount);
    if (on("Mobihelp"))
        list << option("Help", "ID_OPTION_HELP", "help", TagHelp);
    list << option("Logout", "ID_OPTION_LOGOUT", "logout", TagLogout);
    return list;
}

QVariantList MenuOptionsViewController::languageOptions()
{
    QVariantList list;
    for (const QString &code : Language::supportedLanguageCodes()) {
        // A table without an entry for its own name leaves the code itself as the row's title.
        const QString name = Language::loadTable(code).value(QStringLiteral("ID_LANGUAGE_OWN_NAME"), code);
        list << QVariantMap{{QStringLiteral("Element"), QStringLiteral("Language_") + code},
                            {QStringLiteral("Title"), name},
                            {QStringLiteral("Image"), QStringLiteral("change_language")},
                            {QStringLiteral("Tag"), qint64(TagChooseLanguage)},
                            {kCodeKey, code}};
    }
    return list;
}

QString MenuOptionsViewController::chosenLanguage()
{
    const QString stored = TavrixManager::singletonInstance()->appSetting(kLanguageKey).toString();
    return stored.isEmpty() ? Language::selectedLanguage() : stored;
}

void MenuOptionsViewController::chooseLanguage(const QString &code)
{
    // Choosing the stored language again neither writes nor shows an alert.
    if (!Language::supportedLanguageCodes().contains(code) || code == chosenLanguage())
        return;
    // The screens on show keep their words until they are made again, so
    // the whole program changes at its next start, not half of it now.
    TavrixManager *store = TavrixManager::singletonInstance();
    // Written before the comparison below, so that going back is stored too. With "en" on show and
    // "fr" stored, choosing "en" overwrites "fr" and ends without an alert; choosing "de" stores
    // it and shows one.
    store->updateAppSettingsAndWrite([&code](QVariantMap &settings) { settings.insert(kLanguageKey, code); });
    if (code == Language::selectedLanguage())
        return; // back to the language on show: nothing changes
    const QHash<QString, QString> chosen = Language::loadTable(code);
    TXAlert::displayAlert(store->strAppName(), chosen.value(QStringLiteral("ID_LANGUAGE_AT_NEXT_START")),
                          chosen.value(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
}

// Also replaces a language list with the menu. Before viewDidLoad() it only stores the records,
// because there is no list to fill yet.
void MenuOptionsViewController::configureMenuOptions()
{
    m_menuOptionsArray = menuOptions(&TenantSettingsManager::isFeatureAvailable, Utility::UserType());
    reloadTable();
}

void MenuOptionsViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::white);
    setPalette(look);

    tableViewOptions = new QListWidget(this);
    tableViewOptions->setObjectName(QStringLiteral("tableViewOptions"));
    setAccessibleName(CustomLocalizedString(QStringLiteral("ID_A11Y_USER_MENU")));
    tableViewOptions->setAccessibleName(accessibleName());
    tableViewOptions->setFrameShape(QFrame::NoFrame);
    tableViewOptions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableViewOptions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableViewOptions->setIconSize(QSize(18, 18));
    // From the keyboard the arrows move a framed row and Return, Enter or
    // Space chooses it; a row is chosen by selecting it, so moving selects nothing.
    tableViewOptions->setFocusPolicy(Qt::StrongFocus);
    // The filter gets the keys before the list does. The list's own arrow handling would select
    // the row it moves to, and that would choose it.
    tableViewOptions->installEventFilter(this);
    tableViewOptions->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: none; }"
        "QListWidget::item { padding-left: 10px; border: none; }"
        "QListWidget::item:hover { background: rgb(238, 244, 247); }"
        "QListWidget::item:focus { background: rgb(238, 244, 247); border: 2px solid rgb(0, 99, 225); }"
        "QListWidget::item:selected { background: rgb(224, 236, 242); color: rgb(65, 122, 153); }"));
    connect(tableViewOptions, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    auto *layout = new QVBoxLayout(this);
    // The 1 pixel at the sides keeps the list off the border drawn in paintEvent(). The 4 above
    // and 4 below are the 8 that showLanguages() adds to the height.
    layout->setContentsMargins(1, 4, 1, 4);
    layout->addWidget(tableViewOptions);

    configureMenuOptions();
}

// Returning true keeps the key from the list. Movement stops at the ends: with five rows, Down on
// row 4 stays there. With no current row, Down goes to row 0 and Up to row 4.
bool MenuOptionsViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != tableViewOptions || event->type() != QEvent::KeyPress)
        return ViewController::eventFilter(watched, event);
    const int count = tableViewOptions->count();
    if (count == 0)
        return false;
    const int row = tableViewOptions->currentRow();
    int to = -1;
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Down:
        to = row < 0 ? 0 : qMin(count - 1, row + 1);
        break;
    case Qt::Key_Up:
        to = row < 0 ? count - 1 : qMax(0, row - 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = count - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row >= 0)
            tableViewOptions->setCurrentRow(row, QItemSelectionModel::ClearAndSelect); // chooses it
        return true;
    default:
        return false;
    }
    // Each case that gets here has set a valid row. NoUpdate moves the current row without
    // touching the selection, so no option is triggered.
    tableViewOptions->setCurrentRow(to, QItemSelectionModel::NoUpdate);
    return true;
}

void MenuOptionsViewController::showEvent(QShowEvent *event)
{
    ViewController::showEvent(event);
    if (tableViewOptions)
        tableViewOptions->setFocus(Qt::PopupFocusReason);
}

void MenuOptionsViewController::reloadTable()
{
    if (!tableViewOptions)
        return;
    // Keeps the list's signals from reaching tableViewSelectionDidChange() while the rows are
    // being replaced.
    const QSignalBlocker blocker(tableViewOptions);
    tableViewOptions->clear();
    for (int row = 0; row < numberOfRowsInTableView(); ++row) {
        const QVariantMap record = m_menuOptionsArray[row].toMap();
        // The constructor appends the item to the list, which owns it; clear() deletes it on the
        // next refill.
        auto *item = new QListWidgetItem(tableViewOptions);
        item->setText(record.value(QStringLiteral("Title")).toString());
        item->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 12));
        item->setForeground(kTextColour);
        item->setIcon(QIcon(CustomHeaderButton::imageNamed(record.value(QStringLiteral("Image")).toString())));
        item->setSizeHint(QSize(0, heightOfRow(row)));
        // The language the next start speaks is marked (for a screen reader
        // by its description), and the keys start there.
        const QString code = record.value(kCodeKey).toString();
        // The empty test keeps menu rows, which have no code, from being marked.
        if (!code.isEmpty() && code == chosenLanguage()) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            item->setData(Qt::AccessibleDescriptionRole, CustomLocalizedString(QStringLiteral("ID_A11Y_LANGUAGE_IN_USE")));
            tableViewOptions->setCurrentRow(row, QItemSelectionModel::NoUpdate);
        }
    }
}

void MenuOptionsViewController::showLanguages()
{
    m_menuOptionsArray = languageOptions();
    reloadTable();
    // The list's rows and the layout's margins; the menu is its own popover
    // window, which keeps its top edge under the name.
    resize(width(), RowHeight * numberOfRowsInTableView() + 8);
    // Applies when no row was marked, as when the stored language is not among those offered.
    if (tableViewOptions->currentRow() < 0)
        tableViewOptions->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    tableViewOptions->setFocus(Qt::PopupFocusReason);
}

void MenuOptionsViewController::tableViewSelectionDidChange()
{
    const int row = tableViewOptions ? tableViewOptions->currentRow() : -1;
    // The signal also comes when a selection is cleared, which must not count as a choice.
    if (row < 0 || row >= numberOfRowsInTableView() || tableViewOptions->selectedItems().isEmpty())
        return;
    const QVariantMap record = m_menuOptionsArray[row].toMap();
    // A record without a tag would read as 0, which is TagAbout, so each record has to carry one.
    const qint64 tag = record.value(QStringLiteral("Tag")).toLongLong();
    // Signing out can take the presenting screen, and with it the menu, away.
    QPointer<MenuOptionsViewController> self(this);
    // act() has to run before `self` is tested, since it may destroy this menu; after that no
    // member may be touched unless `self` still holds.
    if (!act(tag, record) || !self)
        return;
    if (ViewController *presenter = presentingViewController())
        presenter->dismissViewController(this);
    else
        dismissController();
}

// True asks the caller to close the menu, and an unknown tag does so too. `record` is the caller's
// local copy, so it outlives a change of the option list.
bool MenuOptionsViewController::act(qint64 tag, const QVariantMap &record)
{
    switch (tag) {
    case TagChangeLanguage:
        // After the list's own handling of the click or key that chose the row.
        QMetaObject::invokeMethod(this, [this] { showLanguages(); }, Qt::QueuedConnection);
        // The queued call is bound to this menu and is dropped if the menu is destroyed first.
        return false;
    case TagChooseLanguage:
        chooseLanguage(record.value(kCodeKey).toString());
        break;
    case TagAbout:
        HeaderScenes::presentOverTop(HeaderScenes::make(QStringLiteral("AboutUsViewController")));
        break;
    case TagPrivacyPolicy:
    case TagAccount: {
        ViewController *screen = HeaderScenes::make(QStringLiteral("OnlineFeaturesViewController"));
        // Both tags share one scene, so the feature type is what tells them apart and is set
        // before the screen is presented.
        if (auto *feature = dynamic_cast<OnlineFeatureScreen *>(screen))
            feature->setFeatureType(tag == TagAccount ? HeaderScenes::Account : HeaderScenes::PrivacyPolicy);
        HeaderScenes::presentOverTop(screen);
        break;
    }
    case TagHelp: {
        ViewController *screen = HeaderScenes::make(QStringLiteral("InlineWebViewController"));
        if (auto *help = dynamic_cast<InlineWebScreen *>(screen))
            help->setLaunchWindowType(InlineWebScreen::WindowTypeHelp);
        HeaderScenes::presentOverTop(screen);
        break;
    }
    case TagLogout:
        // May destroy this menu, so nothing after it in this function uses a member.
        TavrixManager::singletonInstance()->logOutUser();
        break;
    default:
        break;
    }
    return true;
}

void MenuOptionsViewController::paintEvent(QPaintEvent *event)
{
    ViewController::paintEvent(event);
    QPainter painter(this);
    painter.setPen(kBorderColour);
    // A one-pixel outline reaches one pixel past the rectangle's width and height. Without the -1,
    // the right and bottom edges would fall outside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
