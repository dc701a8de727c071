#include "TestMain.h"

#include "GridScreensFixture.h"

#include "library/filters/FilterViewController.h"

#include <QComboBox>
#include <QPushButton>

using namespace librarytest;

// A click right after a screen is shown reaches its button: nothing of the
// screen is left open on top of it (a combo box's list shown with the
// screen's children was an open popup that took the first click).
class FirstClickTest : public QObject, public GridScreensFixture
{
    Q_OBJECT

    // A click as a user makes it: through the window, to whatever is on top
    // at the button's place (a popup takes it first).
    static void clickThroughTheWindow(QWidget *target)
    {
        QWidget *window = target->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window, target->rect().center()));
        drain();
    }

    static void expectNoWindowShownInside(QWidget *screen)
    {
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        for (QWidget *child : screen->findChildren<QWidget *>()) {
            if (child->isWindow())
                QVERIFY2(!child->isVisible(), child->metaObject()->className());
        }
    }

private slots:
    void initTestCase()
    {
        startGridScreens();
    }

    void cleanupTestCase()
    {
        stopGridScreens();
    }

    void cleanup()
    {
        resetGridScreens();
    }

    void filterOpensAtTheFirstClick()
    {
        setFeatures({"FiltersVisibilty", "StudentSortByVisibility", "TeacherSortByVisibility", "TitleSortVisibilty",
                     "RecentSortVisibilty", "SearchVisibilty"});
        putOnShelf({{"b1", productRecord("One")}, {"b2", productRecord("Two")}});
        LibraryViewController *library = showLibrary();
        QVERIFY(library->btnFilterProducts->isVisible());
        QVERIFY(library->btnSortOptionsLibraryProducts->isVisible());
        expectNoWindowShownInside(library);
        clickThroughTheWindow(library->btnFilterProducts);
        QVERIFY(library->filterViewController);
        QVERIFY(library->filterViewController->isVisible());
        // The sort list still opens and closes as a popup of its own.
        library->btnSortOptionsLibraryProducts->showPopup();
        QVERIFY(QApplication::activePopupWidget());
        library->btnSortOptionsLibraryProducts->hidePopup();
        QTRY_COMPARE(QApplication::activePopupWidget(), nullptr);
    }

    void theFolderBrowsersBackButtonAtTheFirstClick()
    {
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}})}});
        LibraryViewController *library = showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        expectNoWindowShownInside(browser);
        clickThroughTheWindow(browser->btnBackTavrixLogo);
        settleBrowser(nullptr);
        QCOMPARE(top(), library);
    }

    // Escape leaves the folder browser as its back button does.
    void escapeLeavesTheFolderBrowser()
    {
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}})}});
        LibraryViewController *library = showLibrary();
        QPointer<BrowseFilesViewController> browser = openFolder("f");
        QVERIFY(browser);
        QTest::keyClick(library->window(), Qt::Key_Escape);
        settleBrowser(nullptr);
        QCOMPARE(top(), library);
        QCOMPARE(shelf()->currentFolderParentId(), QString());
        // In the library itself Escape does nothing.
        QTest::keyClick(library->window(), Qt::Key_Escape);
        settleBrowser(nullptr);
        QCOMPARE(top(), library);
    }
};

TAVRIX_TEST(FirstClickTest)
#include "FirstClickTest.moc"
