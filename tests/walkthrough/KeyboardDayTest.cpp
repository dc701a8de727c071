// A newcomer's day against the demo school with the keyboard alone: Tab,
// Shift+Tab, the arrows, Return, Space and Escape. The learner signs in
// (after opening the reset-password screen and leaving it with Escape),
// searches, opens a product's details from the grid, downloads it, leaves
// the archive question with Escape and archives with Return, downloads
// again, opens the book, closes it, opens Help from the menu and leaves it
// with Escape, and signs out. Each step is a test function, run in order; a
// failed step skips the steps after it. The keychain and the browser are
// fakes; everything else is the program's.
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "detail/ProductDetailBinding.h"
#include "detail/ProductDetailViewController.h"
#include "downloads/BookshelfDownloads.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderView.h"
#include "header/CustomHeaderButton.h"
#include "header/HeaderOptions.h"
#include "header/MenuOptionsViewController.h"
#include "notifications/NotificationViewController.h"
#include "account/BrowseMedia_VC.h"
#include "account/BrowseMediaPopover.h"
#include "library/LibraryViewController.h"
#include "shelf/BookshelfManager.h"
#include "signin/ForgotPasswordViewController.h"
#include "signin/LoginViewController.h"
#include "ui/DZProgressView.h"
#include "ui/FocusRing.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "wiring/MainWindowStart.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr int kDayStepMs = 60000; // generous: the suite runs in parallel on a cold machine

LibraryViewController *libraryShown()
{
    auto *library = qobject_cast<LibraryViewController *>(topScreen());
    return library && library->isVisible() ? library : nullptr;
}

QMessageBox *alertShown()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QString dayText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

bool recordFlagIs(const QString &id, const char *key, bool value)
{
    const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(id);
    return (record.value(QString::fromLatin1(key)).toString() == QLatin1String("true")) == value;
}

} // namespace

class KeyboardDayWalkthrough : public QObject
{
    Q_OBJECT

    demo::School m_school;
    fake::Keychain m_keychain;
    FakeReachability m_reachability{true};
    FakeWorkspace m_workspace;
    QPointer<ScreenWindow> m_window;
    bool m_failed = false;
    const QString m_book = demo::School::learnerProducts().book;

    static bool waitFor(const std::function<bool()> &reached) { return QTest::qWaitFor(reached, kDayStepMs); }

    // A key as the user types it: to the focused control, else the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The window manager gives the main window back the keyboard when a
        // window of the program's own (a loader, an alert) goes away.
        if (!QApplication::activeWindow() && m_window)
            QApplication::setActiveWindow(m_window);
        QWidget *to = QApplication::focusWidget();
        if (QWidget *popup = QApplication::activePopupWidget())
            to = popup->focusWidget() ? popup->focusWidget() : popup;
        QTest::keyClick(to ? to : m_window.data(), key, modifiers);
    }

    void type(const QString &text)
    {
        if (!QApplication::activeWindow() && m_window)
            QApplication::setActiveWindow(m_window);
        QWidget *to = QApplication::focusWidget();
        QVERIFY(to);
        QTest::keyClicks(to, text);
    }

    // Tab until the control has the focus, as a user watches the ring move;
    // every control on the way shows the ring (the grid frames its tile).
    bool tabTo(QWidget *target, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (int presses = 0; presses < 40; ++presses) {
            if (QApplication::focusWidget() == target)
                return true;
            press(Qt::Key_Tab, modifiers);
            QWidget *now = QApplication::focusWidget();
            if (now && now != target && !qobject_cast<QAbstractItemView *>(now) && now->window()->windowType() != Qt::Popup
                && FocusRing::ringedWidget() != now) {
                qWarning().noquote() << "No ring on" << now->metaObject()->className() << now->objectName();
                return false;
            }
        }
        QStringList stops;
        if (ViewController *screen = topScreen()) {
            for (QWidget *stop : screen->tabStops())
                stops << stop->objectName() + (stop->isEnabled() ? QString() : QStringLiteral("(disabled)"));
        }
        qWarning().noquote() << "Tab never reached" << (target ? target->objectName() : QStringLiteral("(gone)"))
                             << "enabled" << (target && target->isEnabled()) << "; the screen's stops:" << stops.join(u' ');
        return false;
    }

    ProductDetailViewController *detailShown() const
    {
        auto *detail = qobject_cast<ProductDetailViewController *>(topScreen());
        return detail && detail->isVisible() ? detail : nullptr;
    }

    // Tab to the grid, then the arrow keys to the book's tile.
    LibraryGridView *arrowsToTheBook()
    {
        LibraryViewController *library = libraryShown();
        if (!library)
            return nullptr;
        LibraryGridView *grid = library->libraryCollectionView;
        const int row = grid->gridModel()->rowOf(m_book);
        if (row < 0 || !tabTo(grid))
            return nullptr;
        while (grid->currentIndex().row() < row)
            press(Qt::Key_Right);
        while (grid->currentIndex().row() > row)
            press(Qt::Key_Left);
        return grid;
    }

    // The product's details, opened from its tile with Return.
    void openDetailsFromTheGrid()
    {
        QVERIFY(arrowsToTheBook());
        press(Qt::Key_Return);
        QVERIFY(waitFor([this] { return detailShown() != nullptr; }));
        QCOMPARE(detailShown()->selectedProductID(), m_book);
    }

    void waitForTheBookReady()
    {
        QVERIFY(waitFor([this] {
            ProductDetailViewController *detail = detailShown();
            return detail && recordFlagIs(m_book, "isProductDownloaded", true) && recordFlagIs(m_book, "isProductExtracted", true)
                && detail->launchRole() == ProductDetail::RoleLaunch
                && detail->buttonProductLaunch->isEnabled();
        }));
    }

    // Return on the main button of the details: the download, then the book ready.
    void downloadTheBook()
    {
        ProductDetailViewController *detail = detailShown();
        QVERIFY(detail);
        QCOMPARE(detail->launchRole(), ProductDetail::RoleDownload);
        QVERIFY(tabTo(detail->buttonProductLaunch));
        press(Qt::Key_Return);
        waitForTheBookReady();
        QVERIFY(QFileInfo(BookshelfDownloads::productFolderPath(m_book)).isDir());
    }

    void openMenu()
    {
        LibraryViewController *library = libraryShown();
        QVERIFY(library);
        HeaderView *header = library->findChild<HeaderView *>();
        QVERIFY(header);
        QVERIFY(tabTo(header->headerProfileBox()->btnUsername));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return shownScreen<MenuOptionsViewController>() != nullptr; }));
        QVERIFY(waitFor([] { return QApplication::focusWidget() == shownScreen<MenuOptionsViewController>()->tableViewOptions; }));
    }

    void chooseFromMenu(const char *key)
    {
        QListWidget *rows = shownScreen<MenuOptionsViewController>()->tableViewOptions;
        const QList<QListWidgetItem *> found = rows->findItems(dayText(key), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        const int row = rows->row(found.first());
        press(Qt::Key_Home);
        for (int i = 0; i < row; ++i)
            press(Qt::Key_Down);
        QCOMPARE(rows->currentRow(), row);
        press(Qt::Key_Return);
    }

    // ---- where the keyboard is after a screen closes ----

    LibraryGridView *gridOnTheBook()
    {
        LibraryViewController *library = libraryShown();
        if (!library)
            return nullptr;
        LibraryGridView *grid = library->libraryCollectionView;
        if (!tabTo(grid))
            return nullptr;
        const int row = grid->gridModel()->rowOf(m_book);
        if (row < 0)
            return nullptr;
        grid->setCurrentIndex(grid->gridModel()->index(row));
        return grid;
    }

    // The grid has the keyboard, its frame on the book.
    bool gridFramesTheBook()
    {
        const bool framed = waitFor([this] {
            // The window manager gives the main window back the keyboard
            // when a window of the program's own (an alert) goes away.
            if (!QApplication::activeWindow() && m_window)
                QApplication::setActiveWindow(m_window);
            LibraryViewController *library = libraryShown();
            if (!library || QApplication::focusWidget() != library->libraryCollectionView)
                return false;
            LibraryGridView *grid = library->libraryCollectionView;
            return grid->currentIndex().isValid() && grid->gridModel()->productIDAt(grid->currentIndex().row()) == m_book;
        });
        if (!framed) {
            QWidget *focused = QApplication::focusWidget();
            qWarning().noquote() << "The keyboard is on" << (focused ? focused->metaObject()->className() : "nothing")
                                 << (focused ? focused->objectName() : QString());
        }
        return framed;
    }

    // The keyboard is on `widget` (waited for), else says where it is.
    bool keyboardOn(QWidget *widget)
    {
        if (waitFor([&] {
                if (!QApplication::activeWindow() && m_window)
                    QApplication::setActiveWindow(m_window);
                return QApplication::focusWidget() == widget;
            }))
            return true;
        QWidget *focused = QApplication::focusWidget();
        qWarning().noquote() << "The keyboard is on" << (focused ? focused->metaObject()->className() : "nothing")
                             << (focused ? focused->objectName() : QString()) << "; wanted"
                             << (widget ? widget->objectName() : QStringLiteral("(gone)"))
                             << "visible" << (widget && widget->isVisible()) << "enabled" << (widget && widget->isEnabled());
        return false;
    }

    QMenu *tileMenuShown() const { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }

    void chooseFromTileMenu(const char *key)
    {
        QVERIFY(waitFor([this] { return tileMenuShown() != nullptr; }));
        QMenu *menu = tileMenuShown();
        for (int presses = 0; presses < 6 && (!menu->activeAction() || menu->activeAction()->text() != dayText(key)); ++presses)
            QTest::keyClick(menu, Qt::Key_Down);
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), dayText(key));
        QTest::keyClick(menu, Qt::Key_Return);
    }

    QPushButton *headerOption(qint64 tag) const
    {
        LibraryViewController *library = libraryShown();
        HeaderView *header = library ? library->findChild<HeaderView *>() : nullptr;
        CustomHeaderButton *button = header ? header->headerButton(tag) : nullptr;
        return button ? button->btnHeaderButtonAction : nullptr;
    }

    // The alert that comes up is confirmed by the keys: Tab to its OK
    // (Escape would be the choice that changes nothing), then Return.
    void confirmTheAlertWithTab()
    {
        QVERIFY(waitFor([] { return alertShown() != nullptr; }));
        QMessageBox *box = alertShown();
        QAbstractButton *ok = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == dayText("ID_ALERT_BUTTON_TITLE_OK"))
                ok = button;
        }
        QVERIFY(ok);
        for (int presses = 0; presses < 5 && QApplication::focusWidget() != ok; ++presses)
            press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ok);
        press(Qt::Key_Return);
    }

    // The reader that opens gets ready; Tab reaches the page's Close button
    // and Return closes the book; the main window is active again.
    void readAndCloseTheBookWithTheKeys()
    {
        QVERIFY(waitFor([] { return shownScreen<ReaderViewController>() != nullptr; }));
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        QVERIFY(waitFor([&] { return settledReaderState(reader).value("state").toString() == QLatin1String("ready"); }));
        QWebEnginePage *page = reader->webViewReader->page();
        QWidget *view = reader->webViewReader->focusProxy() ? reader->webViewReader->focusProxy() : reader->webViewReader;
        QApplication::setActiveWindow(view->window());
        view->setFocus(Qt::TabFocusReason);
        const auto focusedCommand = [&] {
            return webtest::evaluate(page, QStringLiteral("document.activeElement ? (document.activeElement.getAttribute('data-command') || '') : ''"))
                .toString();
        };
        for (int presses = 0; presses < 10 && focusedCommand() != QLatin1String("close"); ++presses) {
            QTest::keyClick(view, Qt::Key_Tab);
            QTest::qWait(50);
        }
        QCOMPARE(focusedCommand(), QStringLiteral("close"));
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(waitFor([&] { return !reader || !reader->isVisible(); }));
        QApplication::setActiveWindow(m_window);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school.configurationEndpoint().toUtf8());
        QApplication::setQuitOnLastWindowClosed(false);
        m_window = startMainWindow();
        QApplication::setActiveWindow(m_window);
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void init()
    {
        if (m_failed)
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
        QVERIFY(IdleRegistry::waitForAll(kDayStepMs));
    }

    // The company step, the reset-password screen left with Escape (nothing
    // is sent), then the user name and password.
    void signInWithTheKeyboard()
    {
        QVERIFY(waitFor([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; }));
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QVERIFY(waitFor([&] { return !login->viewCompanyTenant->isHidden() && login->textfieldCompanyName->isVisible(); }));
        QVERIFY(tabTo(login->textfieldCompanyName));
        type(demo::School::schoolName());
        press(Qt::Key_Return);
        QVERIFY(waitFor([&] { return !login->viewLoginBox->isHidden() && !login->viewUserForm->isHidden(); }));

        QVERIFY(tabTo(login->btnForgotPassword));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return qobject_cast<ForgotPasswordViewController *>(topScreen()) != nullptr; }));
        QPointer<ForgotPasswordViewController> reset = qobject_cast<ForgotPasswordViewController *>(topScreen());
        QVERIFY(tabTo(reset->textfieldUsername));
        type(demo::School::learner());
        press(Qt::Key_Escape);
        QVERIFY(waitFor([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; }));
        QVERIFY(waitFor([&] { return !reset || !reset->isVisible(); }));
        QCOMPARE(m_school.server().requestCount(QStringLiteral("/services/user/account/forgetpassword.json")), 0);

        QVERIFY(tabTo(login->textfieldUsername));
        type(demo::School::learner());
        QVERIFY(tabTo(login->textfieldPassword));
        type(demo::School::learner());
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return libraryShown() && libraryShown()->arrProductList().size() > 1; }));
        QVERIFY(waitFor([] { return !TavrixManager::singletonInstance()->isSynchingInProgress() && !shownScreen<DZProgressView>(); }));
    }

    // The search narrows the grid to the book; Return on its tile opens its
    // details, Escape leaves them, Return opens them again.
    void searchAndOpenTheBook()
    {
        LibraryViewController *library = libraryShown();
        QVERIFY(library);
        QVERIFY(tabTo(library->searchFieldLibraryProducts));
        type(QStringLiteral("Tide"));
        QVERIFY(waitFor([&] { return library->arrProductList() == QStringList{m_book}; }));
        openDetailsFromTheGrid();
        press(Qt::Key_Escape);
        QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
        QVERIFY(recordFlagIs(m_book, "isProductDownloaded", false));
        openDetailsFromTheGrid();
    }

    void downloadWithReturn()
    {
        downloadTheBook();
    }

    // The archive question: Escape keeps the download, and so does Return
    // on the question as it opens (its default keeps); Tab to OK and Return
    // archives.
    void archiveWithEscapeAndWithReturn()
    {
        ProductDetailViewController *detail = detailShown();
        QVERIFY(detail);
        QVERIFY(tabTo(detail->buttonProductArchive));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return alertShown() != nullptr; }));
        QCOMPARE(alertShown()->informativeText(), dayText("ID_ARCHIVE_CONTENT"));
        press(Qt::Key_Escape);
        QVERIFY(waitFor([] { return alertShown() == nullptr; }));
        QVERIFY(recordFlagIs(m_book, "isProductDownloaded", true));

        QVERIFY(tabTo(detail->buttonProductArchive));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return alertShown() != nullptr; }));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return alertShown() == nullptr; }));
        QVERIFY(recordFlagIs(m_book, "isProductDownloaded", true));

        QVERIFY(tabTo(detail->buttonProductArchive));
        press(Qt::Key_Return);
        confirmTheAlertWithTab();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitFor([this] { return recordFlagIs(m_book, "isProductDownloaded", false); }));
        QVERIFY(waitFor([this] { return !QFileInfo::exists(BookshelfDownloads::productFolderPath(m_book)); }));
        QVERIFY(waitFor([this] {
            return detailShown() && detailShown()->launchRole() == ProductDetail::RoleDownload;
        }));
    }

    // Downloaded again, the book opens with Return and closes from its own
    // page's Close button, reached with Tab.
    void openAndCloseTheBook()
    {
        downloadTheBook();
        ProductDetailViewController *detail = detailShown();
        QVERIFY(detail);
        QVERIFY(tabTo(detail->buttonProductLaunch));
        press(Qt::Key_Return);
        readAndCloseTheBookWithTheKeys();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitFor([this] { return detailShown() != nullptr || libraryShown() != nullptr; }));
        if (detailShown()) {
            press(Qt::Key_Escape);
            QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
        }
    }

    // The book read with the keys alone: Return on its tile opens it with
    // the keyboard (no click, no Tab into the page), → turns the page, Shift+End selects and brings the
    // selection bar, Tab reaches Highlight, Return keeps the highlight, and
    // Escape closes the book.
    void readTheBookWithTheKeys()
    {
        // Return on the downloaded book's tile opens it.
        QVERIFY(arrowsToTheBook());
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return shownScreen<ReaderViewController>() != nullptr; }));
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        QVERIFY(waitFor([&] { return settledReaderState(reader).value("state").toString() == QLatin1String("ready"); }));
        QWebEnginePage *page = reader->webViewReader->page();
        const auto pageScript = [&](const char *script) { return webtest::evaluate(page, QString::fromLatin1(script)); };
        const int opened = pageScript("orillaTest.state().page").toInt();
        QVERIFY(waitFor([&] { return reader->webViewReader->hasFocus(); }));
        press(Qt::Key_Right);
        QVERIFY(waitFor([&] { return pageScript("orillaTest.state().page").toInt() == opened + 1; }));
        press(Qt::Key_End, Qt::ShiftModifier);
        QVERIFY(waitFor([&] { return !pageScript("document.getElementById('selection-bar').hidden").toBool(); }));
        const QString chosen = pageScript("window.getSelection().toString()").toString();
        QVERIFY(!chosen.isEmpty());
        press(Qt::Key_Tab);
        QVERIFY(waitFor([&] {
            return pageScript("document.activeElement && document.activeElement.getAttribute('data-command')").toString()
                == QLatin1String("highlight");
        }));
        const int before = pageScript("orillaTest.state().annotations").toInt();
        press(Qt::Key_Return);
        QVERIFY(waitFor([&] { return pageScript("orillaTest.state().annotations").toInt() == before + 1; }));
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !reader || !reader->isVisible(); }));
        QVERIFY(waitFor([this] { return detailShown() != nullptr || libraryShown() != nullptr; }));
        if (detailShown()) {
            press(Qt::Key_Escape);
            QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
        }
    }

    // Help from the menu, left with Escape; its close button is on show.
    void helpFromTheMenu()
    {
        openMenu();
        chooseFromMenu("ID_OPTION_HELP");
        QVERIFY(waitFor([] { return shownScreen<InlineWebViewController>() != nullptr; }));
        QPointer<InlineWebViewController> help = shownScreen<InlineWebViewController>();
        QVERIFY(help->btnClose->isVisible());
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !help || !help->isVisible(); }));
        QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
    }

    // The framed tile's menu key lists its buttons; Details opens from it
    // with the keyboard on its main button, and Escape gives the grid back
    // the keyboard, framed on the tile.
    void detailsFromTheTileMenu()
    {
        LibraryGridView *grid = gridOnTheBook();
        QVERIFY(grid);
        press(Qt::Key_Menu);
        QVERIFY(waitFor([this] { return tileMenuShown() != nullptr; }));
        QStringList names;
        for (QAction *action : tileMenuShown()->actions())
            names << action->text();
        QCOMPARE(names, (QStringList{dayText("ID_ARCHIVE"), dayText("ID_BOOK_INFO")}));
        chooseFromTileMenu("ID_BOOK_INFO");
        QVERIFY(waitFor([this] { return detailShown() != nullptr; }));
        QCOMPARE(detailShown()->selectedProductID(), m_book);
        QVERIFY(waitFor([this] { return QApplication::focusWidget() == detailShown()->buttonProductLaunch; }));
        QCOMPARE(FocusRing::ringedWidget(), detailShown()->buttonProductLaunch);
        press(Qt::Key_Escape);
        QVERIFY(gridFramesTheBook());
    }

    // Archive from the tile's menu (OK reached with Tab), the grid keeps the
    // keyboard; the book downloaded again from its details keeps the
    // keyboard on the main button from Download to Open.
    void archiveFromTheTileMenuAndDownloadAgain()
    {
        QVERIFY(gridOnTheBook());
        press(Qt::Key_Menu);
        chooseFromTileMenu("ID_ARCHIVE");
        confirmTheAlertWithTab();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitFor([this] { return recordFlagIs(m_book, "isProductDownloaded", false); }));
        QVERIFY(gridFramesTheBook());

        press(Qt::Key_Return);
        QVERIFY(waitFor([this] { return detailShown() != nullptr; }));
        ProductDetailViewController *detail = detailShown();
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == detail->buttonProductLaunch; }));
        QCOMPARE(detail->launchRole(), ProductDetail::RoleDownload);
        press(Qt::Key_Return);
        waitForTheBookReady();
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == detail->buttonProductLaunch; }));
        QCOMPARE(FocusRing::ringedWidget(), detail->buttonProductLaunch);
        press(Qt::Key_Escape);
        QVERIFY(gridFramesTheBook());
    }

    // The book opened from its tile with Return and closed: the grid has the
    // keyboard back, framed on it.
    void aBookClosedGivesTheGridBack()
    {
        QVERIFY(gridOnTheBook());
        press(Qt::Key_Return);
        readAndCloseTheBookWithTheKeys();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(gridFramesTheBook());
    }

    // Ctrl+F reaches the search from the grid; Escape there empties it and
    // the grid shows every product again.
    void findKeyAndEscapeInTheSearch()
    {
        LibraryViewController *library = libraryShown();
        QVERIFY(library);
        QVERIFY(tabTo(library->libraryCollectionView));
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), library->searchFieldLibraryProducts);
        if (library->searchFieldLibraryProducts->text().isEmpty())
            type(QStringLiteral("Tide"));
        QVERIFY(waitFor([&] { return library->arrProductList() == QStringList{m_book}; }));
        press(Qt::Key_Escape);
        QCOMPARE(library->searchFieldLibraryProducts->text(), QString());
        QCOMPARE(QApplication::focusWidget(), library->searchFieldLibraryProducts);
        QVERIFY(waitFor([&] { return library->arrProductList().size() > 1; }));
    }

    // The notification list: Return on its option opens it with the keyboard
    // on the list; Escape closes it and the option has the keyboard again;
    // Tab reaches "Mark all as read".
    void notificationsWithTheKeyboard()
    {
        QPushButton *option = headerOption(HeaderOption::TagNotification);
        QVERIFY(option);
        QVERIFY(tabTo(option));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return shownScreen<NotificationViewController>() != nullptr; }));
        QPointer<NotificationViewController> list = shownScreen<NotificationViewController>();
        QVERIFY(waitFor([&] { return list && list->otlTableView->numberOfRows() > 0; }));
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == list->otlTableView; }));
        QCOMPARE(list->otlTableView->currentRow(), 0);
        QVERIFY(list->otlTableView->currentRowFrame()->isVisible());
        press(Qt::Key_Down);
        QCOMPARE(list->otlTableView->currentRow(), qMin(1, list->otlTableView->numberOfRows() - 1));
        if (list->btnMarkAllAsRead->isEnabled()) {
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), list->btnMarkAllAsRead);
            QCOMPARE(FocusRing::ringedWidget(), list->btnMarkAllAsRead);
        }
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !list; })); // closed and gone
        QVERIFY(keyboardOn(option));
    }

    // Homework and the privacy page leave with Escape, and the keyboard is
    // back where they were opened from.
    void homeworkAndPrivacyLeaveWithEscape()
    {
        QPushButton *homework = headerOption(HeaderOption::TagAssignment);
        QVERIFY(homework);
        QVERIFY(tabTo(homework));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return shownScreen<OnlineFeaturesViewController>() != nullptr; }));
        QPointer<OnlineFeaturesViewController> screen = shownScreen<OnlineFeaturesViewController>();
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !screen || !screen->isVisible(); }));
        QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
        QVERIFY(keyboardOn(homework));

        openMenu();
        chooseFromMenu("ID_OPTION_PRIVACY_POLICY");
        QVERIFY(waitFor([] { return shownScreen<OnlineFeaturesViewController>() != nullptr; }));
        screen = shownScreen<OnlineFeaturesViewController>();
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !screen || !screen->isVisible(); }));
        QVERIFY(waitFor([] { return libraryShown() != nullptr; }));
        HeaderView *header = libraryShown()->findChild<HeaderView *>();
        QVERIFY(keyboardOn(header->headerProfileBox()->btnUsername));
    }

    // The profile-picture chooser: Return on the picture opens it inside the
    // window with the keyboard on its first option; Escape closes it.
    void pictureChooserWithTheKeyboard()
    {
        LibraryViewController *library = libraryShown();
        QVERIFY(library);
        HeaderView *header = library->findChild<HeaderView *>();
        QWidget *picture = header->headerProfileBox()->btnProfilePic;
        QVERIFY(tabTo(picture));
        press(Qt::Key_Return);
        QVERIFY(waitFor([] { return qobject_cast<BrowseMediaPopover *>(QApplication::activePopupWidget()) != nullptr; }));
        QPointer<BrowseMediaPopover> popover = qobject_cast<BrowseMediaPopover *>(QApplication::activePopupWidget());
        const QRect window(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
        QVERIFY(window.contains(popover->geometry()));
        QListWidget *options = BrowseMedia_VC::sharedInstance()->browseMediaTableView();
        QCOMPARE(QApplication::focusWidget(), options);
        QCOMPARE(options->currentRow(), 0);
        press(Qt::Key_Down);
        QCOMPARE(options->currentRow(), 1);
        QVERIFY(popover);
        press(Qt::Key_Escape);
        QVERIFY(waitFor([&] { return !popover; }));
        QVERIFY(keyboardOn(picture));
    }

    void signOutFromTheMenu()
    {
        openMenu();
        chooseFromMenu("ID_OPTION_LOGOUT");
        QVERIFY(waitFor([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; }));
        // The book stays downloaded on this computer, as Help says.
        QVERIFY(QFileInfo(BookshelfDownloads::productFolderPath(m_book)).isDir());
    }
};

TAVRIX_TEST(KeyboardDayWalkthrough)
#include "KeyboardDayTest.moc"
