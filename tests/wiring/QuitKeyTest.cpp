// The quit key of the real program: Ctrl+Q typed in a field of the main
// window closes every window and ends the event loop the way `main` runs it,
// through the same wiring of the application's events.
#include "StartFakes.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "signin/LoginViewController.h"
#include "ui/ScreenWindow.h"
#include "ui/ViewController.h"
#include "util/IdleRegistry.h"
#include "wiring/MainWindowStart.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class QuitKeyTest : public QObject
{
    Q_OBJECT

    StartFakes m_fakes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fakes.start());
    }

    void ctrlQInAFieldQuitsTheProgram()
    {
        connectApplicationEvents();
        QPointer<ScreenWindow> window = startMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A second window of the program, as a content window is.
        QPointer<ScreenWindow> second = new ScreenWindow;
        second->setContentViewController(new ViewController);
        second->resize(400, 300);
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second));

        // The login window's first field, focused as a user clicks into it.
        const auto login = [] {
            const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
            return stack.isEmpty() ? nullptr : qobject_cast<LoginViewController *>(stack.last());
        };
        QTRY_VERIFY_WITH_TIMEOUT(login() && !login()->viewCompanyTenant->isHidden(), 30000);
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QPointer<QLineEdit> field = login()->textfieldCompanyName;
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field.data());

        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QTimer::singleShot(0, field, [field] { QTest::keyClick(field.data(), Qt::Key_Q, Qt::ControlModifier); });
        // A key that does not quit leaves the loop running: it ends with a
        // failure status instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
        guard.start(60000);
        const int status = QApplication::exec();
        QCOMPARE(status, 0);
        QCOMPARE(quitting.count(), 1);
        // Closing deletes the windows; nothing of the program is left shown.
        QTRY_VERIFY(!window && !second);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
        QVERIFY(IdleRegistry::waitForAll(30000));
    }
};

TAVRIX_TEST(QuitKeyTest)
#include "QuitKeyTest.moc"
