// This program is built as the client is: the web code is not linked in and
// comes from the loaded library.
#include "FakeAlertPresenter.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "app/Language.h"
#include "platform/CameraCapture.h"
#include "platform/WebLibrary.h"
#include "wiring/MainStoryboard.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Whether a shared library whose file name holds `name` is mapped into this process.
bool isMapped(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// Each name serves twice: as the scene's identifier and as the class name the made screen must
// report.
const char *const kWebScenes[] = {"LoginWebVC",
                                  "KRTViewController",
                                  "LaunchExternalContentViewController",
                                  "InlineWebViewController",
                                  "AboutUsViewController",
                                  "ReaderViewController",
                                  "OnlineFeaturesViewController",
                                  "MiscProductLaunchViewController"};

} // namespace

// Qt Test runs the slots in declared order, and the order matters. The first needs a process
// without the web libraries, and the camera test sets no path of its own but uses the one set by
// the first slot.
class WebLibraryLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void theFirstWebScreenLoadsTheLibrary()
    {
        QVERIFY(!isMapped("libQt6WebEngineCore"));
        QVERIFY(!isMapped("libQt6Multimedia"));
        QVERIFY(!isMapped("libtavrix_web"));
        QVERIFY(!WebLibrary::loadedComponents());

        WebLibrary::setLibraryPath(testsupport::testProgram("TAVRIX_WEB_LIBRARY"));
        Storyboard board(QStringLiteral("Main"));
        MainStoryboard::registerScenes(board);
        // The main window's own screens come without the web engine.
        for (const char *scene : {"SplashViewController", "LoginViewController", "LibraryViewController"})
            delete board.instantiateControllerWithIdentifier(QString::fromLatin1(scene));
        // Registering the scenes, the web ones among them, has loaded neither the engine nor
        // multimedia, and nor has making the three screens above.
        QVERIFY(!isMapped("libQt6WebEngineCore"));
        QVERIFY(!isMapped("libQt6Multimedia"));

        for (const char *scene : kWebScenes) {
            ViewController *screen = board.instantiateControllerWithIdentifier(QString::fromLatin1(scene));
            QVERIFY2(screen, scene);
            // Compared as text. The name shows that the real screen class was made and not a plain
            // ViewController.
            QCOMPARE(screen->metaObject()->className(), scene);
            delete screen;
        }
        QVERIFY(WebLibrary::loadedComponents());
        QVERIFY(isMapped("libtavrix_web"));
        QVERIFY(isMapped("libQt6WebEngineCore"));
    }

    void theCameraComesFromTheLibrary()
    {
        QVERIFY(CameraCapture::make());
        QVERIFY(isMapped("libQt6Multimedia"));
    }

    void aWebScreenShowsItsPage()
    {
        // The library's screen is a whole one: its view holds a web view.
        WebLibrary::setLibraryPath(testsupport::testProgram("TAVRIX_WEB_LIBRARY"));
        Storyboard board(QStringLiteral("Main"));
        MainStoryboard::registerScenes(board);
        ViewController *help = board.instantiateControllerWithIdentifier(QStringLiteral("InlineWebViewController"));
        QVERIFY(help);
        QCOMPARE(help->storyboard(), &board);
        help->resize(800, 600);
        help->loadViewIfNeeded();
        help->show();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        const QList<QWidget *> parts = help->findChildren<QWidget *>();
        // Matched by class name through the meta-object, since this program is not linked to the
        // web engine and has no type to cast to.
        QVERIFY(std::any_of(parts.begin(), parts.end(), [](QWidget *part) { return part->inherits("QWebEngineView"); }));
        delete help;
    }
};

// The two slots fail differently: the first has no file to load, the second loads a real library
// that lacks the expected entry point. The engine check that closes the first holds only if the
// process has not loaded the web library before.
class WebLibraryMissingTest : public QObject
{
    Q_OBJECT

private slots:
    void aMissingLibraryIsAnAlertNotACrash()
    {
        QTemporaryDir empty;
        WebLibrary::setLibraryPath(empty.filePath(QStringLiteral("libtavrix_web.so")));
        fake::AlertPresenter alerts;
        LogCapture log;
        Storyboard board(QStringLiteral("Main"));
        MainStoryboard::registerScenes(board);

        QVERIFY(!board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController")));
        QVERIFY(!board.instantiateControllerWithIdentifier(QStringLiteral("MiscProductLaunchViewController")));
        QVERIFY(!WebLibrary::components());
        // Without the library there is no camera: the chooser says so.
        QVERIFY(!CameraCapture::make());
        // Four requests have failed, but only the two screens raise an alert; components() and the
        // camera just answer null. Polling lets an alert that arrives through the event loop be
        // counted.
        QTRY_COMPARE(alerts.count(), 2);
        QCOMPARE(alerts.last().message, CustomLocalizedString(QStringLiteral("ID_ERROR_WEB_COMPONENTS")));
        // The comparison above would hold even if the lookup gave back the bare key, so this makes
        // sure there is real text.
        QVERIFY(alerts.last().message != QStringLiteral("ID_ERROR_WEB_COMPONENTS"));
        // One error line however often it is asked for.
        QCOMPARE(log.countContaining(QStringLiteral("The web components could not be loaded")), 1);
        QVERIFY(!isMapped("libQt6WebEngineCore"));
    }

    // The bare file name leaves the search to the system's loader. Setting a new path also makes
    // the next request try again, though the path of the slot before had failed.
    void aLibraryWithoutItsEntryPointIsRefused()
    {
        // Any other shared library in its place.
        WebLibrary::setLibraryPath(QStringLiteral("libz.so.1"));
        LogCapture log;
        QVERIFY(!WebLibrary::components());
        // A different line from the one for a file that cannot be loaded, so the log tells the two
        // failures apart.
        QCOMPARE(log.countContaining(QStringLiteral("has no entry point")), 1);
    }
};

TAVRIX_TEST(WebLibraryLoadTest)
TAVRIX_TEST(WebLibraryMissingTest)
#include "WebLibraryTest.moc"
