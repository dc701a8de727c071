// A dialog over the window as a screen reader on Linux meets it, over
// AT-SPI: Help over the library's place, with its page. The card and the
// header are no windows of their own, every focus lands on a live object
// inside the active window, and the first Tab into the page is announced as
// the control it reaches, not as the page.
#include "../webscreens/WebScreensFixture.h"
#include "AtspiListener.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "ui/InlineWebScreen.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/WebScreenPage.h"

#include <QAccessible>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScopeGuard>

// Run by CTest under with-accessibility-bus.sh (tests/atspi/area.cmake).
#define TAVRIX_ATSPI_TEST(Class) TAVRIX_TEST(Class)

using namespace webtest;
using namespace atspitest;

class SpokenDialogTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    std::unique_ptr<ScreenReaderListener> listener;

    // Under Xvfb without a window manager the window may lose activation.
    bool activate()
    {
        host->window()->activateWindow();
        return QTest::qWaitForWindowActive(host->window());
    }

    QString heard() const
    {
        QStringList lines;
        for (const HeardFocus &focus : std::as_const(listener->focusEvents))
            lines << QStringLiteral("%1 \"%2\" (index %3, window %4)").arg(focus.role, focus.name).arg(focus.index).arg(focus.window);
        return QStringLiteral("focus events:\n") + lines.join(u'\n') + QStringLiteral("\nlistener: ") + listener->errors.join(u'\n');
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                 "run through tests/atspi/with-accessibility-bus.sh (CTest does)");
        if (!QFileInfo(kSystemPython).isExecutable())
            TAVRIX_SKIP_MISSING("no /usr/bin/python3 (scripts/install-deps installs it)");
        f.start();
        TAVRIX_START_SCREEN_READER(listener, kEngineWaitMs);
    }

    void cleanupTestCase()
    {
        f.reset();
        listener.reset();
    }

    void helpIsSpokenFromItsFirstTab()
    {
        host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        host->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host->window()));
        auto *help = qobject_cast<InlineWebViewController *>(f.board.instantiateControllerWithIdentifier(QStringLiteral("InlineWebViewController")));
        QVERIFY(help);
        help->setLaunchWindowType(InlineWebScreen::WindowTypeHelp);
        QSignalSpy loaded(help->webView->page(), &QWebEnginePage::loadFinished);
        host->presentViewController(help, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        QVERIFY(!loaded.isEmpty() || loaded.wait(kEngineWaitMs));

        // The card and its parts are no windows; every node sits where its
        // parent lists it.
        QVERIFY2(QTest::qWaitFor([this] { return listener->readTree() && listener->readableText().contains(QStringLiteral("Screenshot")); },
                                 kEngineWaitMs),
                 qPrintable(listener->readableText()));
        QVERIFY2(listener->treeProblems().isEmpty(), qPrintable(listener->treeProblems().join(u'\n')));

        // Tab goes round the dialog: the page's controls and the close
        // button, each announced where a screen reader speaks it.
        QVERIFY(activate());
        const qsizetype before = listener->focusEvents.size();
        QStringList reached;
        for (int i = 0; i < 6; ++i) {
            const qsizetype was = listener->focusEvents.size();
            QWidget *to = QApplication::focusWidget();
            QTest::keyClick(to ? to : help, Qt::Key_Tab);
            QVERIFY2(QTest::qWaitFor([&] { return listener->focusEvents.size() > was; }, kEngineWaitMs), qPrintable(heard()));
            // Two round trips to the listener: an event the page sends just
            // after the one heard has come by then.
            QVERIFY(listener->readTree() && listener->readTree());
            const HeardFocus last = listener->focusEvents.last();
            QVERIFY2(last.role != QLatin1String("document web"), qPrintable(QStringLiteral("Tab %1 ends on the page\n").arg(i) + heard()));
            // Its window is one to the screen reader, which names it when it comes up.
            QVERIFY2(last.top && last.window == QLatin1String("frame"), qPrintable(QStringLiteral("Tab %1's window\n").arg(i) + heard()));
            reached << last.name;
        }
        QVERIFY2(reached.contains(QStringLiteral("Screenshot")) && reached.contains(QStringLiteral("Close")), qPrintable(heard()));
        QVERIFY2(listener->unspokenFocus(before).isEmpty(), qPrintable(listener->unspokenFocus(before).join(u'\n') + u'\n' + heard()));
    }

    // Opening a dialog over a screen whose control has the keyboard sends
    // no focus event for that screen's controls as they go under.
    void coveredControlsStaySilent()
    {
        host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        host->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host->window()));
        auto *first = new QPushButton(QStringLiteral("Beneath one"), host);
        auto *second = new QPushButton(QStringLiteral("Beneath two"), host);
        second->move(0, 40);
        first->show();
        second->show();
        first->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return listener->focusNames.contains(QStringLiteral("Beneath one")); }, kEngineWaitMs));

        // The host is the library over the program's first screen, as after a
        // sign-in: a screen presented over it disables its controls.
        ViewController root;
        QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        stack.prepend(&root);
        auto unstack = qScopeGuard([&] { stack.removeAll(&root); });
        const qsizetype before = listener->focusEvents.size();
        auto *help = qobject_cast<InlineWebViewController *>(f.board.instantiateControllerWithIdentifier(QStringLiteral("InlineWebViewController")));
        help->setLaunchWindowType(InlineWebScreen::WindowTypeHelp);
        host->presentViewController(help, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        QVERIFY(activate());
        QVERIFY2(QTest::qWaitFor([&] { return listener->focusEvents.size() > before; }, kEngineWaitMs), qPrintable(heard()));
        QVERIFY(listener->readTree() && listener->readTree());
        for (qsizetype i = before; i < listener->focusEvents.size(); ++i)
            QVERIFY2(!listener->focusEvents.at(i).name.startsWith(QLatin1String("Beneath")), qPrintable(heard()));
    }
};

TAVRIX_ATSPI_TEST(SpokenDialogTest)
#include "SpokenDialogTest.moc"
