// What a screen reader meets on the widget screens, walked through the real
// windows against the demo school in each language: the school's name, the
// sign-in form and the reset-password screen, the library with its tiles
// and the header, the filter panel, a shared folder, Details before and
// after a download, the archive question, the notifications, the user's
// menu and the picture chooser. On every screen each control a keyboard
// user reaches has a name in the language (none left in English), no name
// is an id or a code word, and nothing hidden (or covered by the screen on
// top) is reported as showing; no box is taken for a window, every node sits
// where its parent lists it, and each Tab stop is named, ringed and
// announced.
// One class per language, each in a process of its own: the language is a
// stored setting, read at start-up.
#include "AccessibleWalk.h"
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "account/BrowseMediaPopover.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "detail/ProductDetailBinding.h"
#include "detail/ProductDetailViewController.h"
#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "header/MenuOptionsViewController.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryViewController.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationViewController.h"
#include "shelf/BookshelfManager.h"
#include "signin/ForgotPasswordViewController.h"
#include "signin/LoginViewController.h"
#include "ui/DZProgressView.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "wiring/MainWindowStart.h"

#include <QAccessible>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

namespace {

constexpr int kSpokenStepMs = 60000; // generous: the suite runs in parallel on a cold machine

QString spokenText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The words the code keeps for itself: a person never hears them.
QStringList codeWords()
{
    return {ProductDetail::RoleDownload, ProductDetail::RolePauseDownload, ProductDetail::RoleForceUpdate,
            ProductDetail::RoleOptionalUpdate, ProductDetail::RoleLaunch, QStringLiteral("archive"),
            QStringLiteral("(null)")};
}

LibraryViewController *libraryOnTop()
{
    auto *library = qobject_cast<LibraryViewController *>(topScreen());
    return library && library->isVisible() ? library : nullptr;
}

ProductDetailViewController *detailOnTop()
{
    auto *detail = qobject_cast<ProductDetailViewController *>(topScreen());
    return detail && detail->isVisible() ? detail : nullptr;
}

QMessageBox *alertOnScreen()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QAccessibleInterface *accessibleOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Whether a screen reader walking down from `node` meets the widget as showing.
bool spokenUnder(QAccessibleInterface *node, const QObject *target, int depth = 0)
{
    if (!node || depth > 64 || node->state().invisible)
        return false;
    if (node->object() == target)
        return true;
    for (int i = 0; i < node->childCount(); ++i) {
        if (spokenUnder(node->child(i), target, depth + 1))
            return true;
    }
    return false;
}

// Every name a screen reader would read under `node`, shown or not hidden.
void spokenNames(QAccessibleInterface *node, QStringList &names, int depth = 0)
{
    if (!node || depth > 64 || node->state().invisible)
        return;
    names << node->text(QAccessible::Name) << node->text(QAccessible::Description);
    for (int i = 0; i < node->childCount(); ++i)
        spokenNames(node->child(i), names, depth + 1);
}

// The English texts of the keys this language says otherwise: heard in
// this language, one of them is a text left untranslated.
QSet<QString> englishOnlyTexts(const QString &language)
{
    QSet<QString> texts;
    if (language == QLatin1String("en"))
        return texts;
    const QHash<QString, QString> english = Language::loadTable(QStringLiteral("en"));
    const QHash<QString, QString> own = Language::loadTable(language);
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        if (own.value(it.key()) != it.value() && !it.value().trimmed().isEmpty())
            texts.insert(it.value());
    }
    return texts;
}

} // namespace

class AccessibleNamesTest : public QObject
{
    Q_OBJECT

public:
    explicit AccessibleNamesTest(const QString &language)
        : m_language(language)
    {
    }

private:
    const QString m_language;
    demo::School m_school;
    fake::Keychain m_keychain;
    FakeReachability m_reachability{true};
    FakeWorkspace m_workspace;
    QPointer<ScreenWindow> m_window;
    QPointer<LoginViewController> m_login;
    QStringList m_problems;
    QSet<QString> m_englishOnly;
    bool m_failed = false;
    const QString m_book = demo::School::learnerProducts().book;

    static bool waitFor(const std::function<bool()> &reached) { return QTest::qWaitFor(reached, kSpokenStepMs); }

    // Notes the problems of a window (the main one by default) under the
    // screen's name; the last step lists them all.
    void walk(const char *screen, QWidget *top = nullptr)
    {
        top = top ? top : m_window.data();
        QVERIFY(top);
        QString problems = describe(accessibleProblems(top, codeWords()));
        // Each control Tab reaches: spoken by a name, ringed where it shows,
        // announced on an object the screen reader can place.
        // Tab is walked in the window that has the keyboard: the main
        // window's own keys wait while a popover is open.
        QWidget *popup = QApplication::activePopupWidget();
        const QString tabs = !popup || popup == top ? describe(tabStopProblems(top)) : QString();
        for (const QString &more : {describe(focusableProblems(top)), tabs}) {
            if (!more.isEmpty())
                problems += (problems.isEmpty() ? QString() : QStringLiteral("\n")) + more;
        }
        QStringList names;
        spokenNames(accessibleOf(top), names);
        for (const QString &name : std::as_const(names)) {
            if (m_englishOnly.contains(name))
                problems += QStringLiteral("\nname in English: \"%1\"").arg(name);
        }
        if (!problems.isEmpty())
            m_problems << QStringLiteral("%1 (%2):\n%3").arg(QString::fromLatin1(screen), m_language, problems);
    }

    QPushButton *headerOption(qint64 tag) const
    {
        LibraryViewController *library = libraryOnTop();
        HeaderView *header = library ? library->findChild<HeaderView *>() : nullptr;
        CustomHeaderButton *button = header ? header->headerButton(tag) : nullptr;
        return button ? button->btnHeaderButtonAction : nullptr;
    }

    bool recordSays(const char *key, bool value) const
    {
        const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(m_book);
        return (record.value(QString::fromLatin1(key)).toString() == QLatin1String("true")) == value;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school.configurationEndpoint().toUtf8());
        TavrixManager *store = TavrixManager::singletonInstance();
        store->setDirectoryPathForDownloadedData();
        QVERIFY(!store->dataDownloadPath().isEmpty());
        QVERIFY(PropertyList::writeAtomically(store->dataDownloadPath() + QStringLiteral("/.Settings.plist"),
                                              QVariantMap{{QStringLiteral("AppleLanguage"), m_language}}));
        m_englishOnly = englishOnlyTexts(m_language);
        if (m_language != QLatin1String("en"))
            QVERIFY(m_englishOnly.contains(Language::loadTable(QStringLiteral("en")).value(QStringLiteral("ID_LABEL_LIBRARY"))));
        QApplication::setQuitOnLastWindowClosed(false);
        m_window = startMainWindow();
        QApplication::setActiveWindow(m_window);
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void init()
    {
        if (m_failed && QByteArray(QTest::currentTestFunction()) != "everyScreenIsSpokenWell")
            QSKIP("an earlier step failed");
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_failed = true;
    }

    void cleanupTestCase()
    {
        delete m_window;
        QVERIFY(IdleRegistry::waitForAll(kSpokenStepMs));
    }

    void schoolNameStep()
    {
        QVERIFY(waitFor([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; }));
        m_login = qobject_cast<LoginViewController *>(topScreen());
        QCOMPARE(Language::selectedLanguage(), m_language);
        QVERIFY(waitFor([this] { return !m_login->viewCompanyTenant->isHidden() && m_login->textfieldCompanyName->isVisible(); }));
        QVERIFY(waitFor([] { return !shownScreen<DZProgressView>(); }));
        walk("school name");
    }

    void signInFormStep()
    {
        m_login->textfieldCompanyName->setFocus();
        QTest::keyClicks(m_login->textfieldCompanyName, demo::School::schoolName());
        QTest::keyClick(m_login->textfieldCompanyName, Qt::Key_Return);
        QVERIFY(waitFor([this] { return !m_login->viewLoginBox->isHidden() && !m_login->viewUserForm->isHidden(); }));
        QVERIFY(waitFor([] { return !shownScreen<DZProgressView>(); }));
        walk("sign-in form");
        // The school step is gone from what is spoken.
        QVERIFY(!spokenUnder(accessibleOf(m_window), m_login->textfieldCompanyName));

        m_login->btnForgotPassword->click();
        QVERIFY(waitFor([] { return qobject_cast<ForgotPasswordViewController *>(topScreen()) != nullptr; }));
        QPointer<ForgotPasswordViewController> reset = qobject_cast<ForgotPasswordViewController *>(topScreen());
        // Walked once it has slid into place: a ring shows only where the screen does.
        QVERIFY(waitFor([&] { return reset->textfieldUsername->isVisible() && !reset->textfieldUsername->visibleRegion().isEmpty(); }));
        walk("reset password");
        reset->btnCancelForgotPassword->click();
        QVERIFY(waitFor([&] { return !reset; }));
    }

    // The library with its tiles under the header; the sign-in form below
    // it is out of the tree.
    void libraryStep()
    {
        m_login->textfieldUsername->setFocus();
        QTest::keyClicks(m_login->textfieldUsername, demo::School::learner());
        m_login->textfieldPassword->setFocus();
        QTest::keyClicks(m_login->textfieldPassword, demo::School::learner());
        QTest::keyClick(m_login->textfieldPassword, Qt::Key_Return);
        QVERIFY(waitFor([] { return libraryOnTop() && libraryOnTop()->arrProductList().size() > 1; }));
        QVERIFY(waitFor([] { return !TavrixManager::singletonInstance()->isSynchingInProgress() && !shownScreen<DZProgressView>(); }));
        walk("library");
        if (m_login) {
            for (QWidget *field : {static_cast<QWidget *>(m_login->textfieldUsername), static_cast<QWidget *>(m_login->textfieldPassword),
                                   static_cast<QWidget *>(m_login->btnLogin)})
                QVERIFY2(!spokenUnder(accessibleOf(m_window), field), qPrintable(field->objectName()));
        }
    }

    // A tile is its product's title; its description is its state.
    void tilesSpeakTitleAndState()
    {
        LibraryGridView *grid = libraryOnTop()->libraryCollectionView;
        const int row = grid->gridModel()->rowOf(m_book);
        QVERIFY(row >= 0);
        const QString title = BookshelfManager::singletonInstance()->productRecord(m_book).value(QStringLiteral("title")).toString();
        QVERIFY(!title.isEmpty());
        // Offscreen no bridge is on, so Qt keeps a list's row nodes made
        // before its model was reset (the walks make them): a fresh node of
        // the list reads the rows as they are now, as a reader's would.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(accessibleOf(grid)));
        QAccessibleInterface *view = accessibleOf(grid);
        QVERIFY(view);
        QAccessibleInterface *tile = nullptr;
        for (int i = 0; i < view->childCount() && !tile; ++i) {
            QAccessibleInterface *child = view->child(i);
            if (child && child->role() == QAccessible::ListItem && child->text(QAccessible::Name) == title)
                tile = child;
        }
        QVERIFY2(tile, qPrintable(title));
        QCOMPARE(tile->text(QAccessible::Description), spokenText("ID_A11Y_TILE_NOT_DOWNLOADED"));
    }

    // The filter panel, the shared files with a folder, and back.
    void filterAndFolderStep()
    {
        LibraryViewController *library = libraryOnTop();
        library->btnFilterProducts->click();
        QVERIFY(waitFor([library] { return library->filterViewController && library->filterViewController->isVisible(); }));
        walk("filter panel");
        library->btnFilterProducts->click();
        QVERIFY(waitFor([library] { return !library->filterViewController; }));

        library->btnSharedResources->click();
        QVERIFY(waitFor([library] { return library->arrProductList() == QStringList{demo::School::folder()}; }));
        walk("shared files");
        QVERIFY(clickTilePart(library->libraryCollectionView, demo::School::folder(), TilePart::OpenFolderButton, kSpokenStepMs));
        QVERIFY(waitFor([] { return shownScreen<BrowseFilesViewController>() != nullptr; }));
        QPointer<BrowseFilesViewController> folder = shownScreen<BrowseFilesViewController>();
        QVERIFY(waitFor([&] { return folder->findChild<LibraryGridView *>() && folder->findChild<LibraryGridView *>()->model()->rowCount() > 0; }));
        walk("folder");
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !folder || !folder->isVisible(); }));
        library->btnClassResources->click();
        QVERIFY(waitFor([library, this] { return library->arrProductList().contains(m_book); }));
    }

    void headerOptionsStep()
    {
        const QList<QPair<qint64, const char *>> options = {
            {HeaderOption::TagLibrary, "ID_LABEL_LIBRARY"},
            {HeaderOption::TagNotification, "ID_LABEL_NOTIFICATION_TEXT"},
            {HeaderOption::TagSync, "ID_LABEL_SYNC_TEXT"},
        };
        for (const auto &[tag, key] : options) {
            QPushButton *button = headerOption(tag);
            if (!button)
                continue;
            QCOMPARE(accessibleOf(button)->text(QAccessible::Name), spokenText(key));
        }
    }

    // Details: the main button says what its face says; the state word is
    // the code's own.
    void detailStep()
    {
        LibraryViewController *library = libraryOnTop();
        QVERIFY(library);
        QVERIFY(clickTilePart(library->libraryCollectionView, m_book, TilePart::InfoButton, kSpokenStepMs));
        QVERIFY(waitFor([] { return detailOnTop() != nullptr; }));
        ProductDetailViewController *detail = detailOnTop();
        QVERIFY(waitFor([detail] { return detail->launchRole() == ProductDetail::RoleDownload; }));
        walk("details");
        QAccessibleInterface *main = accessibleOf(detail->buttonProductLaunch);
        QCOMPARE(main->text(QAccessible::Name), detail->buttonProductLaunch->text());
    }

    void detailReadyAndArchiveQuestion()
    {
        ProductDetailViewController *detail = detailOnTop();
        QVERIFY(detail);
        detail->buttonProductLaunch->setFocus();
        QTest::keyClick(detail->buttonProductLaunch, Qt::Key_Return);
        QVERIFY(waitFor([&] {
            return recordSays("isProductDownloaded", true) && recordSays("isProductExtracted", true)
                && detail->launchRole() == ProductDetail::RoleLaunch && detail->buttonProductLaunch->isEnabled();
        }));
        walk("details, ready");
        QCOMPARE(accessibleOf(detail->buttonProductLaunch)->text(QAccessible::Name), detail->buttonProductLaunch->text());
        QCOMPARE(accessibleOf(detail->buttonProductArchive)->text(QAccessible::Name), spokenText("ID_ARCHIVE"));

        detail->buttonProductArchive->setFocus();
        QTest::keyClick(detail->buttonProductArchive, Qt::Key_Return);
        QVERIFY(waitFor([] { return alertOnScreen() != nullptr; }));
        QMessageBox *question = alertOnScreen();
        walk("archive question", question);
        QTest::keyClick(question, Qt::Key_Escape);
        QVERIFY(waitFor([] { return alertOnScreen() == nullptr; }));
        QApplication::setActiveWindow(m_window);
        QTest::keyClick(m_window, Qt::Key_Escape);
        QVERIFY(waitFor([] { return libraryOnTop() != nullptr; }));
    }

    // The popover's rows: ↓ moves the reader's focus to the next row, which
    // is named by its text.
    void notificationsStep()
    {
        QPushButton *option = headerOption(HeaderOption::TagNotification);
        QVERIFY(option);
        option->click();
        QVERIFY(waitFor([] { return shownScreen<NotificationViewController>() != nullptr; }));
        QPointer<NotificationViewController> list = shownScreen<NotificationViewController>();
        QVERIFY(waitFor([&] { return list && list->otlTableView->numberOfRows() > 1; }));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == list->otlTableView; }));
        walk("notifications");
        if (list->window() != m_window)
            walk("notifications popover", list->window());
        QCOMPARE(accessibleOf(list->window())->text(QAccessible::Name), spokenText("ID_LABEL_NOTIFICATION_TEXT"));
        QAccessibleInterface *table = accessibleOf(list->otlTableView);
        QCOMPARE(table->role(), QAccessible::List);
        QCOMPARE(table->childCount(), list->otlTableView->numberOfRows());
        QAccessibleInterface *first = table->focusChild();
        QVERIFY(first);
        QCOMPARE(first->role(), QAccessible::ListItem);
        QVERIFY(first->state().focused);
        QTest::keyClick(list->otlTableView, Qt::Key_Down);
        QCOMPARE(list->otlTableView->currentRow(), 1);
        QAccessibleInterface *second = table->focusChild();
        QVERIFY(second);
        QCOMPARE(table->indexOfChild(second), 1);
        QVERIFY(!second->text(QAccessible::Name).isEmpty());
        QVERIFY(second->text(QAccessible::Name) != first->text(QAccessible::Name));
        QTest::keyClick(list->otlTableView, Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !list; }));
    }

    void userMenuStep()
    {
        HeaderView *header = libraryOnTop()->findChild<HeaderView *>();
        QVERIFY(header);
        QCOMPARE(accessibleOf(header->headerProfileBox()->btnUsername)->text(QAccessible::Description), spokenText("ID_A11Y_USER_MENU"));
        header->headerProfileBox()->btnUsername->click();
        QVERIFY(waitFor([] { return shownScreen<MenuOptionsViewController>() != nullptr; }));
        MenuOptionsViewController *menu = shownScreen<MenuOptionsViewController>();
        walk("user menu");
        if (menu->window() != m_window)
            walk("user menu popover", menu->window());
        QTest::keyClick(menu->tableViewOptions, Qt::Key_Escape);
        QVERIFY(waitFor([] { return !shownScreen<MenuOptionsViewController>(); }));
    }

    void pictureChooserStep()
    {
        HeaderView *header = libraryOnTop()->findChild<HeaderView *>();
        header->headerProfileBox()->btnProfilePic->click();
        QVERIFY(waitFor([] { return qobject_cast<BrowseMediaPopover *>(QApplication::activePopupWidget()) != nullptr; }));
        QPointer<BrowseMediaPopover> popover = qobject_cast<BrowseMediaPopover *>(QApplication::activePopupWidget());
        walk("picture chooser", popover);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover.data(), Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !popover; }));
    }

    // Runs whatever the steps before it reached.
    void everyScreenIsSpokenWell()
    {
        // Qt Test cuts a long message: every screen's problems go to the log whole.
        for (const QString &screen : std::as_const(m_problems))
            qWarning().noquote() << screen;
        QVERIFY2(m_problems.isEmpty(), "screens with problems, listed above");
    }
};

class AccessibleNamesEnglishTest : public AccessibleNamesTest
{
public:
    AccessibleNamesEnglishTest() : AccessibleNamesTest(QStringLiteral("en")) {}
};
class AccessibleNamesFrenchTest : public AccessibleNamesTest
{
public:
    AccessibleNamesFrenchTest() : AccessibleNamesTest(QStringLiteral("fr")) {}
};
class AccessibleNamesGermanTest : public AccessibleNamesTest
{
public:
    AccessibleNamesGermanTest() : AccessibleNamesTest(QStringLiteral("de")) {}
};
class AccessibleNamesSpanishTest : public AccessibleNamesTest
{
public:
    AccessibleNamesSpanishTest() : AccessibleNamesTest(QStringLiteral("es")) {}
};

TAVRIX_TEST(AccessibleNamesEnglishTest)
TAVRIX_TEST(AccessibleNamesFrenchTest)
TAVRIX_TEST(AccessibleNamesGermanTest)
TAVRIX_TEST(AccessibleNamesSpanishTest)
#include "AccessibleNamesTest.moc"
