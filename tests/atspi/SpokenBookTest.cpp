// The book as a screen reader on Linux gets it: over AT-SPI, from the real
// reader window with the demo book on a virtual display. A small listener
// (atspi-listener.py) reads the program's tree from the accessibility bus
// and the focus events it sends: the book's text and its controls come by
// name, and each Tab through the book is announced with a name.
#include "../reader/DemoBook.h"
#include "../webscreens/WebScreensFixture.h"
#include "AtspiListener.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QAccessible>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWebEngineView>

// Run by CTest under with-accessibility-bus.sh (tests/atspi/area.cmake).
#define TAVRIX_ATSPI_TEST(Class) TAVRIX_TEST(Class)

using namespace webtest;
using namespace atspitest;

class SpokenBookTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;
    std::unique_ptr<ScreenReaderListener> listener;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }

    bool activate()
    {
        host->window()->activateWindow();
        return QTest::qWaitForWindowActive(host->window());
    }

    bool openReader()
    {
        host = f.showHost();
        if (!QTest::qWaitForWindowExposed(host) || !activate())
            return false;
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *launch = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !launch)
            return false;
        launch->setOrillaLaunchURL(demoBookLaunchURL(data()));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([this] { return reader && evaluate(page(), QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready"); },
                               kEngineWaitMs) &&
               activate();
    }

    QString heard() const
    {
        return QStringLiteral("focus events: ") + listener->focusNames.join(QStringLiteral(" | ")) + QStringLiteral("\nlistener: ") +
               listener->errors.join(u'\n');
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
        const QString laidOut = layOutDemoBook();
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        store()->setReaderDataSync({{}, [](std::function<void(bool)> completion) { completion(true); }});
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));

        TAVRIX_START_SCREEN_READER(listener, kEngineWaitMs);
    }

    void init()
    {
        f.reset();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
    }

    void cleanupTestCase() { listener.reset(); }

    // The book opens with the keyboard in it: the screen reader reads the
    // book's text and names its controls from the tree, and announces the
    // view as it takes the keyboard, then every control each Tab reaches.
    void theBookIsReadAndEachTabNamed()
    {
        QVERIFY(openReader());
        const QString firstParagraph = QStringLiteral("Twice a day the sea pulls back from the shore.");
        QVERIFY2(QTest::qWaitFor([&] { return listener->readTree() && listener->readableText().contains(firstParagraph); }, kEngineWaitMs),
                 qPrintable(listener->readableText() + u'\n' + heard()));
        const QString text = listener->readableText();
        QVERIFY2(text.contains(QStringLiteral("The Tide Pool")) && text.contains(QStringLiteral("Rocks and a pool of sea water at low tide")),
                 qPrintable(text));
        const QStringList controls = listener->documentControls();
        for (const char *name : {"Close", "Contents", "Notes", "Read aloud", "Record", "Attach", "Next \u203a"})
            QVERIFY2(controls.contains(QStringLiteral("push button \"%1\"").arg(QString::fromUtf8(name))),
                     qPrintable(QString::fromUtf8(name) + QStringLiteral(" is not among: ") + controls.join(QStringLiteral(" | "))));
        for (const QString &control : controls)
            QVERIFY2(!control.endsWith(QLatin1String("\"\"")), qPrintable(controls.join(QStringLiteral(" | "))));

        // The view took the keyboard as the book opened, announced on a
        // live object a screen reader speaks.
        QVERIFY2(QTest::qWaitFor([this] { return !listener->focusNames.isEmpty(); }, kEngineWaitMs), qPrintable(heard()));
        QVERIFY2(listener->unspokenFocus().isEmpty(), qPrintable(listener->unspokenFocus().join(u'\n') + u'\n' + heard()));
        QVERIFY(listener->readTree());
        QVERIFY2(listener->treeProblems().isEmpty(), qPrintable(listener->treeProblems().join(u'\n')));
        // The page's text is one stop (its title, where the reading begins).
        const QStringList tabStops = {QStringLiteral("Close"), QStringLiteral("Contents"), QStringLiteral("Notes"),
                                      QStringLiteral("Read aloud"), QStringLiteral("Record"), QStringLiteral("Attach"),
                                      QStringLiteral("The Tide Pool"), QStringLiteral("Next \u203a")};
        for (const QString &stop : tabStops) {
            const qsizetype before = listener->focusNames.size();
            QWidget *to = QApplication::focusWidget();
            QVERIFY2(to, "nothing has the keyboard");
            QTest::keyClick(to, Qt::Key_Tab);
            QVERIFY2(QTest::qWaitFor([&] { return listener->focusNames.size() > before && listener->focusNames.last() == stop; },
                                     kEngineWaitMs),
                     qPrintable(QStringLiteral("Tab to %1; ").arg(stop) + heard()));
        }
        for (const QString &name : std::as_const(listener->focusNames))
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(heard()));
        QVERIFY2(listener->unspokenFocus().isEmpty(), qPrintable(listener->unspokenFocus().join(u'\n') + u'\n' + heard()));
    }

    // The bridge gives a screen reader no text of the page, only names and
    // the focus: ↓ takes the focus through the page's texts in reading
    // order, each announced by its text, and a page turn announces the new
    // page's title.
    void theArrowKeysAnnounceThePageInOrder()
    {
        QVERIFY(openReader());
        QVERIFY2(QTest::qWaitFor([this] { return !listener->focusNames.isEmpty(); }, kEngineWaitMs), qPrintable(heard()));
        const auto announced = [this](Qt::Key key, const QString &name) {
            const qsizetype before = listener->focusNames.size();
            QWidget *to = QApplication::focusWidget();
            if (!to)
                return false;
            QTest::keyClick(to, key);
            return QTest::qWaitFor([&] { return listener->focusNames.size() > before && listener->focusNames.last() == name; },
                                   kEngineWaitMs);
        };
        const QStringList firstPage = {
            QStringLiteral("The Tide Pool"), QStringLiteral("Rocks and a pool of sea water at low tide. A rock pool at low tide."),
            QStringLiteral("Twice a day the sea pulls back from the shore. When it goes, it leaves little pools of water caught "
                           "between the rocks. These are tide pools, and each one is a small world of its own."),
            QStringLiteral("In this book you will meet the animals that live in a tide pool, find out how they survive when the "
                           "water is warm and shallow, and learn how to visit a pool without harming anyone who lives there.")};
        for (const QString &text : firstPage)
            QVERIFY2(announced(Qt::Key_Down, text), qPrintable(QStringLiteral("↓ to %1; ").arg(text) + heard()));
        QVERIFY2(announced(Qt::Key_Up, firstPage.at(2)), qPrintable(heard()));
        QVERIFY2(announced(Qt::Key_PageDown, QStringLiteral("Why the Sea Goes Out")), qPrintable(heard()));
    }
};

TAVRIX_ATSPI_TEST(SpokenBookTest)
#include "SpokenBookTest.moc"
