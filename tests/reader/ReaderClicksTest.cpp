// Real mouse clicks on a real display in the reader window with the demo
// book: a clicked link that asks for a new window leaves the book as it is.
#include "../webscreens/WebScreensFixture.h"
#include "DemoBook.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QFile>
#include <QGuiApplication>
#include <QWebEngineView>

using namespace webtest;

class ReaderClicksTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<ReaderViewController> reader;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QString book() const { return data() + QStringLiteral("/content/en/101"); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }
    webtest::ScriptAnswer js(const QString &script) { return evaluate(page(), script); }

    bool openReader()
    {
        DialogHostScreen *host = f.showHost();
        if (!QTest::qWaitForWindowExposed(host))
            return false;
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *launch = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !launch)
            return false;
        const QUrl url = demoBookLaunchURL(data());
        launch->setOrillaLaunchURL(url);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([this] { return reader && js(QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready"); },
                               kEngineWaitMs);
    }

    // Moves the mouse to the middle of the element, as a user does, then
    // clicks there with real mouse events; over a link, the click waits
    // for the engine to name the link under the pointer.
    void clickElement(const QString &id, bool overALink = false)
    {
        const QVariantList box = js(QStringLiteral("var r = document.getElementById('%1').getBoundingClientRect();"
                                                   "[r.left + r.width / 2, r.top + r.height / 2]")
                                        .arg(id))
                                     .toList();
        QCOMPARE(box.size(), 2);
        QWidget *surface = reader->webViewReader->focusProxy();
        QVERIFY(surface);
        const QPoint at(int(box.at(0).toDouble()), int(box.at(1).toDouble()));
        QSignalSpy hovered(page(), &QWebEnginePage::linkHovered);
        QTest::mouseMove(surface, at);
        if (overALink)
            QTRY_VERIFY_WITH_TIMEOUT(!hovered.isEmpty() && !hovered.last().at(0).toString().isEmpty(), kEngineWaitMs);
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, at);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        f.start();
        store()->setProductDownloadPath(data() + QStringLiteral("/content/en"));
        const ZipArchive::Result unpacked =
            ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla", data() + QStringLiteral("/orilla"));
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.message));
        QVERIFY(copyFolder(kDemoBook, book()));
        // A page of the book's own folder, which the reader may load.
        QFile away(book() + QStringLiteral("/away.html"));
        QVERIFY(away.open(QIODevice::WriteOnly));
        away.write("<html><head><title>Away</title></head><body>away</body></html>");
        store()->setStrUserName(QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
    }

    void init()
    {
        f.reset();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
        QVERIFY(openReader());
    }

    // The book stays, nothing loads and no window opens.
    void aLinkForANewWindowDoesNothing()
    {
        const QUrl bookPage = page()->url();
        const QWidgetList windowsBefore = QApplication::topLevelWidgets();
        QVERIFY(js(QStringLiteral("var a = document.createElement('a'); a.id = 'away'; a.target = '_blank';"
                                  "a.href = %1; a.textContent = 'away'; a.style.fontSize = '40px';"
                                  "document.body.prepend(a); true")
                       .arg(QStringLiteral("'%1'").arg(QUrl::fromLocalFile(book() + QStringLiteral("/away.html")).toString())))
                    .toBool());
        const QUrl away = QUrl::fromLocalFile(book() + QStringLiteral("/away.html"));
        QSignalSpy loads(page(), &QWebEnginePage::loadStarted);
        LogCapture log;
        clickElement(QStringLiteral("away"), true);
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(QStringLiteral("a link asked for a new window; nothing opens")), 1,
                                  kEngineWaitMs);
        QCOMPARE(log.countContaining(QStringLiteral("<<<<<URL String >>> ") + away.toString()), 1);
        f.settle();
        // A round trip through the page: whatever the click set going has
        // reached the view.
        QCOMPARE(js(QStringLiteral("orillaTest.state().state")).toString(), QStringLiteral("ready"));
        QCOMPARE(loads.count(), 0);
        QCOMPARE(page()->url(), bookPage);
        QVERIFY(page()->title() != QStringLiteral("Away"));
        QVERIFY(js(QStringLiteral("document.getElementById('book-title').textContent")).toString().contains(QStringLiteral("Tide Pool")));
        QCOMPARE(QApplication::topLevelWidgets(), windowsBefore);
        QVERIFY(reader && !reader->isClosed());
    }

    // A script's window opened by a click handler is the reader's own view
    // too: the click does not make it a link's.
    void aScriptsWindowFromAClickLoadsInPlace()
    {
        const QWidgetList windowsBefore = QApplication::topLevelWidgets();
        const QString away = QUrl::fromLocalFile(book() + QStringLiteral("/away.html")).toString();
        QVERIFY(js(QStringLiteral("var b = document.createElement('button'); b.id = 'opener'; b.textContent = 'open';"
                                  "b.style.fontSize = '40px'; b.onclick = function () { window.open('%1'); };"
                                  "document.body.prepend(b); true")
                       .arg(away))
                    .toBool());
        LogCapture log;
        clickElement(QStringLiteral("opener"));
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("Away"), kEngineWaitMs);
        QCOMPARE(log.countContaining(QStringLiteral("a link asked for a new window")), 0);
        QCOMPARE(QApplication::topLevelWidgets(), windowsBefore);
    }

    // A script's window, with no click behind it, is the reader's own view.
    void aScriptsWindowLoadsInPlace()
    {
        const QWidgetList windowsBefore = QApplication::topLevelWidgets();
        js(QStringLiteral("window.open('%1'); true").arg(QUrl::fromLocalFile(book() + QStringLiteral("/away.html")).toString()));
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("Away"), kEngineWaitMs);
        QCOMPARE(QApplication::topLevelWidgets(), windowsBefore);
    }
};

TAVRIX_XVFB_TEST(ReaderClicksTest)
#include "ReaderClicksTest.moc"
