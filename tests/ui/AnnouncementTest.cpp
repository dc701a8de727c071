// What an action says to a screen reader: each text comes on show as a
// notification node of its own in the window (what Orca speaks as it
// shows), named by the text, and goes again after a while.
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "ui/Announcement.h"
#include "util/Scheduler.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>

namespace {

// Role and name of each notification node showing in the window, as a
// screen reader reads them when the node comes on show (offscreen, Qt sends
// no event: the nodes themselves are read).
QStringList shownNodes(QWidget *window)
{
    QStringList shown;
    for (QWidget *node : window->findChildren<QWidget *>()) {
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(node);
        if (node->isVisible() && read && read->role() == QAccessible::Notification)
            shown << read->text(QAccessible::Name);
    }
    return shown;
}

} // namespace

class AnnouncementTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Scheduler::shared().useManualClock(); }

    void cleanup() { uitest::deleteAllWindows(); }

    void eachTextComesOnShowAsItsOwnNode()
    {
        QWidget window;
        auto *button = new QPushButton(QStringLiteral("Download"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Said one after the other in one turn (a download of a few
        // milliseconds): each keeps its own text.
        Announcement::say(button, QStringLiteral("Downloading"));
        Announcement::say(button, QStringLiteral("  Downloaded\n"));
        QCOMPARE(shownNodes(&window), (QStringList{QStringLiteral("Downloading"), QStringLiteral("Downloaded")}));
        QWidget *node = Announcement::nodeOf(button);
        QVERIFY(node && node->parentWidget() == &window && node->focusPolicy() == Qt::NoFocus);

        // The nodes go after a while.
        Scheduler::shared().advance(10000);
        QTRY_VERIFY(!Announcement::nodeOf(button));
        QVERIFY(shownNodes(&window).isEmpty());
    }

    void nothingToSayOrNowhere()
    {
        QWidget window;
        window.show();
        Announcement::say(&window, QStringLiteral("   "));
        Announcement::say(nullptr, QStringLiteral("Downloaded"));
        QVERIFY(shownNodes(&window).isEmpty());
        QVERIFY(!Announcement::nodeOf(&window));
    }
};

TAVRIX_TEST(AnnouncementTest)
#include "AnnouncementTest.moc"
