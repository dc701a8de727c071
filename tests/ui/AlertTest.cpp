/*
 * Checks that TXAlert hands an alert over for later display and reports the pressed button as a
 * code: 1000 for the default (first) button, 1001 for the alternate. Some tests create a
 * fake::AlertPresenter, which records each request and presses buttons on demand. The others
 * create none, register a main window and look for the QMessageBox that appears beneath it. In
 * both cases the alert appears only once the main thread's event loop turns, so tests poll with
 * QTRY macros before they look at it.
 */
#include "FakeAlertPresenter.h"
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "util/DispatchQueue.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>

class AlertTest : public QObject
{
    Q_OBJECT

    static QWidget *showMainWindow()
    {
        // The window has to be registered with the delegate before an alert is asked for, because
        // the sheet tests search this window's children for the box. Callers never delete it;
        // cleanup() does that.
        auto *window = new QWidget;
        window->resize(400, 300);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window);
        return window;
    }

    // Matches the whole button text exactly and gives null when no button has it. Callers click
    // the result without a check, so the title must be one the box was given.
    static QAbstractButton *buttonTitled(QMessageBox *box, const char *title)
    {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QString::fromUtf8(title))
                return button;
        }
        return nullptr;
    }

private slots:
    void cleanup()
    {
        // Qt Test calls this after each data row as well as after each plain test, so a sheet or
        // main window left by one row is not found by the next.
        uitest::deleteAllWindows();
    }

    void buttonCodes_data()
    {
        QTest::addColumn<QString>("alternate");
        QTest::addColumn<int>("pressed");
        QTest::newRow("default of two") << "Cancel" << 1000;
        QTest::newRow("alternate of two") << "Cancel" << 1001;
        QTest::newRow("the one button") << "" << 1000;
    }

    // Called from a background queue: shown later on the main thread, and
    // the answer comes back there.
    void buttonCodes()
    {
        QFETCH(QString, alternate);
        QFETCH(int, pressed);
        fake::AlertPresenter alerts;

        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        // Atomic because the thread that runs the completion is the very thing under test: were it
        // to run on the queue, the values would still be read without a data race and the test
        // would fail cleanly.
        std::atomic<int> answer{0};
        std::atomic<bool> answeredOnMain{false};
        queue.async([&] {
            TXAlert::displayAlert(QStringLiteral("Archive"), QStringLiteral("Archive this book?"),
                                  QStringLiteral("OK"), alternate, [&](int code) {
                                      answer = code;
                                      answeredOnMain = DispatchQueue::isMainThread();
                                  });
        });
        // Once the queue is idle displayAlert has returned, but the alert itself still needs the
        // main thread. The polling on the next line turns the event loop so that it can come up.
        queue.waitUntilIdle();
        QTRY_COMPARE(alerts.count(), 1);
        const auto shown = alerts.shown().first();
        QVERIFY(shown.onMainThread);
        QCOMPARE(shown.alert.title, QStringLiteral("Archive"));
        QCOMPARE(shown.alert.message, QStringLiteral("Archive this book?"));
        QCOMPARE(shown.alert.defaultButton, QStringLiteral("OK"));
        QCOMPARE(shown.alert.alternateButton, alternate);

        // The answer is compared right after the press with no event processing between, so the
        // completion must run inside press().
        QVERIFY(alerts.press(pressed));
        QCOMPARE(answer.load(), pressed);
        QVERIFY(answeredOnMain);
        // An alert can be answered once: a second press with the same code finds nothing open and
        // returns false.
        QVERIFY(!alerts.press(pressed));
    }

    // Even on the main thread the alert waits for the caller's current work.
    void shownAfterTheCallersWork()
    {
        fake::AlertPresenter alerts;
        TXAlert::displayAlert(QStringLiteral("A"), QStringLiteral("first"), QStringLiteral("OK"), QString(), nullptr);
        TXAlert::displayAlert(QStringLiteral("B"), QStringLiteral("second"), QStringLiteral("OK"), QString(), nullptr);
        // No event has been processed since the two calls, so a count of 0 proves that they only
        // queued their alerts. The polling below then lets both through, in the order they were
        // asked for.
        QCOMPARE(alerts.count(), 0);
        QTRY_COMPARE(alerts.count(), 2);
        QCOMPARE(alerts.shown().at(0).alert.title, QStringLiteral("A"));
        QCOMPARE(alerts.shown().at(1).alert.title, QStringLiteral("B"));
        // No completion: pressing reports nothing and breaks nothing.
        QVERIFY(alerts.press(TXAlert::DefaultButton));
    }

    void networkErrorMessage()
    {
        fake::AlertPresenter alerts;
        // Set first because the alert's title is expected to be the application name held by the
        // manager.
        TavrixManager::singletonInstance()->setStrAppName(QStringLiteral("Kestovine Reader"));
        TXAlert::showNetworkErrorMessage();
        QTRY_COMPARE(alerts.count(), 1);
        const AlertRequest alert = alerts.last();
        QCOMPARE(alert.title, QStringLiteral("Kestovine Reader"));
        // Expected texts go through the same lookup as the alert's own, so the test holds whatever
        // language is in use.
        QCOMPARE(alert.message, CustomLocalizedString(QStringLiteral("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")));
        QCOMPARE(alert.defaultButton, CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")));
        QVERIFY(alert.alternateButton.isEmpty());
    }

    // The real presenter: a window-modal box on the main window, default
    // button first.
    void sheetOnTheMainWindow_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::newRow("default") << 1000;
        QTest::newRow("alternate") << 1001;
    }

    void sheetOnTheMainWindow()
    {
        QFETCH(int, pressed);
        QWidget *window = showMainWindow();

        int answer = 0;
        TXAlert::displayAlert(QStringLiteral("Update"), QStringLiteral("A new version is ready."),
                              QStringLiteral("Later"), QStringLiteral("Update now"), [&](int code) { answer = code; },
                              TXAlert::DefaultButton);
        QMessageBox *box = nullptr;
        // The assignment sits inside the macro so that the search is repeated on each try until
        // the box exists.
        QTRY_VERIFY((box = window->findChild<QMessageBox *>()) != nullptr);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Update"));
        QCOMPARE(box->informativeText(), QStringLiteral("A new version is ready."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Update"));
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Later"));

        // 1000 clicks "Later" and 1001 clicks "Update now". The click is delivered directly, so
        // the answer can be read on the next line.
        buttonTitled(box, pressed == 1000 ? "Later" : "Update now")->click();
        QCOMPARE(answer, pressed);
    }

    // Esc and closing the sheet answer the button named as the cancel,
    // wherever it stands; with none named a two-button sheet stays open.
    void escapeAnswersTheCancel_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("cancel");
        QTest::addColumn<bool>("byClosing");
        QTest::addColumn<int>("expected"); // 0: no answer, the sheet stays
        // Each case below is added twice, once for Esc and once for closing, which makes ten rows
        // with names such as "Esc: cancel first".
        for (const bool byClosing : {false, true}) {
            const auto row = [byClosing](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", byClosing ? "close" : "Esc", name);
            };
            row("cancel first") << "Cancel" << "OK" << 1000 << byClosing << 1000;
            row("cancel second") << "OK" << "Cancel" << 1001 << byClosing << 1001;
            // The cancel is chosen by its code and not by its wording: "Not now" answers 1000
            // because cancel is 1000.
            row("not now first") << "Not now" << "Update" << 1000 << byClosing << 1000;
            row("none named") << "Keep" << "Delete" << 0 << byClosing << 0;
            // With a single button there is no doubt which answer is meant, so 1000 is expected
            // although cancel is 0.
            row("one button") << "OK" << "" << 0 << byClosing << 1000;
        }
    }

    void escapeAnswersTheCancel()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, cancel);
        QFETCH(bool, byClosing);
        QFETCH(int, expected);
        QWidget *window = showMainWindow();

        // A list and not a single number, so that a completion called twice shows up as two
        // entries and fails the comparison.
        QList<int> answers;
        TXAlert::displayAlert(QStringLiteral("Archive"), QStringLiteral("Remove the download?"), first, second,
                              [&](int code) { answers << code; }, cancel);
        // Guarded, because the box is deleted once answered and the last check waits for this
        // pointer to turn null.
        QPointer<QMessageBox> box;
        QTRY_VERIFY((box = window->findChild<QMessageBox *>()) != nullptr);
        QCOMPARE(box->defaultButton()->text(), first); // Return stays on the first button
        if (byClosing)
            box->close();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        // Gives a dismissal that was only posted the chance to take effect; without it the "sheet
        // stays" check could pass too early.
        QCoreApplication::processEvents();
        if (expected == 0) {
            // The sheet must have ignored the key or the close. It is then answered through its
            // first button, so that this branch too ends with a single answer and a box that goes
            // away.
            QVERIFY(answers.isEmpty());
            QVERIFY(box && box->isVisible());
            buttonTitled(box, first.toUtf8().constData())->click();
            QCOMPARE(answers, QList<int>{1000});
        } else {
            QCOMPARE(answers, QList<int>{expected});
        }
        QTRY_VERIFY(!box);
    }

    void sheetWithOneButton()
    {
        QWidget *window = showMainWindow();
        int answer = 0;
        // No cancel code is passed, so this also covers the parameter's default value: Esc must
        // still answer 1000.
        TXAlert::displayAlert(QStringLiteral("Tavrix"), QStringLiteral("No internet."), QStringLiteral("OK"), QString(),
                              [&](int code) { answer = code; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = window->findChild<QMessageBox *>()) != nullptr);
        QCOMPARE(box->buttons().size(), 1);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(answer, 1000);
    }
};

TAVRIX_TEST(AlertTest)
#include "AlertTest.moc"
