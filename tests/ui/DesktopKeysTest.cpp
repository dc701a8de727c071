// The desktop's keys: Escape closes the dialog on top of the window it is
// typed in (and only there), leaves popups and message boxes to close by
// themselves.
#include "TestMain.h"
#include "ScreenFixtures.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "ui/DesktopKeys.h"
#include "ui/FocusRing.h"
#include "ui/PresentationAnimator.h"
#include "ui/ScreenWindow.h"
#include "ui/ViewController.h"
#include "ui/ViewCustom.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

namespace desktopkeystest {

// A screen that counts the Escapes it gets and says whether it took them.
class EscapeCountingScreen : public ViewController
{
public:
    explicit EscapeCountingScreen(bool takes)
        : m_takes(takes)
    {
    }
    bool escapeKeyPressed() override
    {
        ++escapes;
        return m_takes;
    }
    int escapes = 0;

private:
    bool m_takes;
};

QList<ViewController *> &screenStack()
{
    return AppDelegate::sharedDelegate()->mainNavigationController();
}

} // namespace desktopkeystest

using namespace desktopkeystest;

class DesktopKeysTest : public QObject
{
    Q_OBJECT

    // A window whose content is a screen, with a text field that has the focus.
    struct Shown
    {
        QPointer<ScreenWindow> window;
        EscapeCountingScreen *content = nullptr;
        QLineEdit *field = nullptr;
    };
    static Shown showWindow(bool takes)
    {
        Shown shown;
        shown.window = new ScreenWindow;
        shown.content = new EscapeCountingScreen(takes);
        shown.window->setContentViewController(shown.content);
        shown.field = new QLineEdit(shown.content);
        shown.window->resize(400, 300);
        shown.window->show();
        shown.window->activateWindow();
        shown.field->setFocus();
        return shown;
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup()
    {
        screenStack().clear();
        uitest::deleteAllWindows();
    }

    // Typed in the field of a window, Escape goes to the topmost screen of
    // the stack shown in that window, not to the field's own screen, and
    // never to a screen of another window.
    void escapeGoesToTheTopScreenOfItsWindow()
    {
        Shown first = showWindow(true);
        Shown second = showWindow(true);
        auto *dialog = new EscapeCountingScreen(true);
        dialog->setParent(first.content);
        dialog->show();
        screenStack() = {first.content, dialog, second.content};
        QCOMPARE(DesktopKeys::escapeTarget(first.window), dialog);
        QCOMPARE(DesktopKeys::escapeTarget(second.window), second.content);

        QTest::keyClick(first.field, Qt::Key_Escape);
        QCOMPARE(dialog->escapes, 1);
        QCOMPARE(first.content->escapes, 0);
        QCOMPARE(second.content->escapes, 0);

        // A screen that does not take Escape leaves it to the field.
        Shown third = showWindow(false);
        screenStack() = {third.content};
        QTest::keyClick(third.field, Qt::Key_Escape);
        QCOMPARE(third.content->escapes, 1);
        // With a modifier it is not the dialog's Escape.
        QTest::keyClick(first.field, Qt::Key_Escape, Qt::ShiftModifier);
        QCOMPARE(dialog->escapes, 1);
    }

    // Tab goes round the controls of the top screen only, never to the
    // screen beneath it; a text editor keeps its Tab; Return clicks the
    // focused button.
    void tabStaysOnTheTopScreen()
    {
        Shown shown = showWindow(true);
        auto *beneath = new QPushButton(QStringLiteral("beneath"), shown.content);
        auto *top = new EscapeCountingScreen(true);
        top->setParent(shown.content);
        top->setGeometry(0, 0, 400, 300);
        auto *first = new QPushButton(QStringLiteral("first"), top);
        auto *second = new QPushButton(QStringLiteral("second"), top);
        second->move(0, 40);
        top->show();
        screenStack() = {shown.content, top};
        QApplication::setActiveWindow(shown.window);
        QVERIFY(QTest::qWaitForWindowActive(shown.window));
        shown.field->setFocus();
        QCOMPARE(top->tabStops(), (QList<QWidget *>{first, second}));

        QList<QWidget *> visited;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        QCOMPARE(visited, (QList<QWidget *>{first, second, first}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), second);
        QVERIFY(!visited.contains(beneath));

        QSignalSpy clicks(second, &QPushButton::clicked);
        QTest::keyClick(second, Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);

        auto *editor = new QPlainTextEdit(top);
        editor->move(0, 80);
        editor->show();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->toPlainText(), QStringLiteral("\t"));
    }

    // A screen beneath a dialog is disabled: Escape typed into it does
    // nothing; a message box's Escape is the box's own.
    void disabledScreensAndMessageBoxesKeepTheirEscape()
    {
        Shown shown = showWindow(true);
        screenStack() = {shown.content};
        shown.content->setEnabled(false);
        QTest::keyClick(shown.window, Qt::Key_Escape);
        QCOMPARE(shown.content->escapes, 0);
        shown.content->setEnabled(true);

        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok, shown.window);
        box->show();
        QSignalSpy finished(box, &QDialog::finished);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(shown.content->escapes, 0);
    }

    // A screen presented from the keyboard takes the focus on its first
    // control, ringed; dismissed, it gives the focus back, ringed, to the
    // control that opened it (or, that one gone, to the first control of
    // the screen beneath), never leaving it lost or on a screen left behind.
    void focusReturnsToWhatOpenedAScreen()
    {
        Shown shown = showWindow(true);
        auto *logo = new QPushButton(QStringLiteral("logo"), shown.content);
        auto *opener = new QPushButton(QStringLiteral("opener"), shown.content);
        opener->move(0, 40);
        opener->show();
        logo->show();
        screenStack() = {shown.content};
        QApplication::setActiveWindow(shown.window);
        QVERIFY(QTest::qWaitForWindowActive(shown.window));
        shown.field->setFocus();
        while (QApplication::focusWidget() != opener)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);

        for (const bool openerStays : {true, false}) {
            auto *screen = new EscapeCountingScreen(true);
            auto *first = new QPushButton(QStringLiteral("first"), screen);
            QTest::keyClick(opener, Qt::Key_Return); // a key opened it
            shown.content->presentViewController(screen, std::make_shared<InstantAnimator>());
            QCOMPARE(screen->focusOpener(), opener);
            QCOMPARE(QApplication::focusWidget(), first);
            QCOMPARE(FocusRing::ringedWidget(), first);

            if (!openerStays)
                opener->hide();
            QTest::keyClick(first, Qt::Key_Escape);
            shown.content->dismissViewController(screen);
            QTRY_VERIFY(QApplication::focusWidget() != first);
            QWidget *back = openerStays ? static_cast<QWidget *>(opener) : shown.field;
            QTRY_COMPARE(QApplication::focusWidget(), back);
            QCOMPARE(FocusRing::ringedWidget(), back);
        }
    }

    // A text field gives up the focus it holds, and only that: a control
    // elsewhere that holds it keeps it.
    void aFieldGivesUpOnlyAFocusItHolds()
    {
        Shown shown = showWindow(true);
        auto *button = new QPushButton(QStringLiteral("button"), shown.content);
        button->show();
        QApplication::setActiveWindow(shown.window);
        QVERIFY(QTest::qWaitForWindowActive(shown.window));
        button->setFocus(Qt::TabFocusReason);
        Custom::customizedResignFirstResponder(shown.field);
        QCOMPARE(QApplication::focusWidget(), button);
        shown.field->setFocus();
        Custom::customizedResignFirstResponder(shown.field);
        QVERIFY(!shown.field->hasFocus());
    }
};

TAVRIX_TEST(DesktopKeysTest)
#include "DesktopKeysTest.moc"
