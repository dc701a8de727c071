// The reader's toolbar as a user sees it in the real page: a tool that is on
// (a panel open, a recording running) keeps a readable label, also under
// the pointer that just clicked it.
#include "../webscreens/WebScreensFixture.h"
#include "DemoBook.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QRegularExpression>
#include <QWebEngineView>

#include <cmath>

using namespace webtest;

namespace {

// The relative luminance of a CSS "rgb(r, g, b)" or "rgba(...)" colour.
double luminance(const QString &css)
{
    // Everything but digits, dots and commas goes: "rgba(255, 0, 0, 0.5)" becomes "255,0,0,0.5".
    // The fourth part, the alpha, is ignored, so the ratio matches what is seen only for opaque
    // colours.
    const QStringList parts = QString(css).remove(QRegularExpression(QStringLiteral("[^0-9.,]"))).split(u',');
    // An unreadable colour gives -1, which makes contrast() fail its threshold: against white it
    // is 1.05 / -0.95, about -1.1, and two unreadable colours give 1.
    if (parts.size() < 3)
        return -1;
    // Turns a channel of 0 to 255 into linear light: a straight line near black, a power curve
    // above it.
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(parts[0].toDouble()) + 0.7152 * channel(parts[1].toDouble()) + 0.0722 * channel(parts[2].toDouble());
}

double contrast(const QString &a, const QString &b)
{
    const double x = luminance(a), y = luminance(b);
    return (qMax(x, y) + 0.05) / (qMin(x, y) + 0.05);
}

} // namespace

// One reader is opened for the whole class and shared by the rows, so each row has to leave the
// toolbar as it found it, with its panel closed.
class ReaderToolbarTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }
    webtest::ScriptAnswer js(const QString &script) { return evaluate(page(), script); }

    // Presents the reader and returns true only once its page has loaded and reports itself ready;
    // a timeout or a controller of the wrong kind gives false.
    bool openReader()
    {
        host = f.showHost();
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *screen = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !screen)
            return false;
        const QUrl url = demoBookLaunchURL(data(), QStringLiteral("token=t&"));
        screen->setOrillaLaunchURL(url);
        // Watching starts before the reader is presented, so a load that finishes during the
        // animation is not missed. In that case the list is already filled, and waiting for
        // another signal would time out.
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([&] { return reader && js("orillaTest.state().state").toString() == QLatin1String("ready"); },
                               kEngineWaitMs);
    }

    // The tool's centre in the view, from the page's own layout.
    QPoint toolCentre(const QString &command)
    {
        const QVariantList r = js(QStringLiteral("(function () { var b = document.querySelector('[data-command=\"%1\"]');"
                                                 "var r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                      .arg(command))
                                   .toList();
        // A null point says that the tool was not found; the caller checks it before it clicks.
        return r.size() == 2 ? QPoint(int(r[0].toDouble()), int(r[1].toDouble())) : QPoint();
    }

    // Reads the tool's state in one script, so colours, hover and open belong to the same moment.
    // The computed style gives the colours in the rgb form that luminance() reads. A missing tool
    // gives an empty map, on which waits for open or hover run out.
    QVariantMap look(const QString &command)
    {
        return js(QStringLiteral("(function () { var b = document.querySelector('[data-command=\"%1\"]');"
                                 "var s = getComputedStyle(b); return {color: s.color, background: s.backgroundColor,"
                                 " hover: b.matches(':hover'), open: b.getAttribute('aria-expanded') === 'true',"
                                 " label: b.textContent}; })()")
                      .arg(command))
            .toMap();
    }

private slots:
    void initTestCase()
    {
        f.start();
        // Comes back empty on success and otherwise with the reason, which the check prints.
        const QString laidOut = layOutDemoBook();
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        // The reader's page reads the files of the book the shelf launched.
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
        QVERIFY(openReader());
    }

    // Clicked with the mouse, which stays on it: the open panel's tool is on
    // and its label stands out from its background; so does the same tool
    // once the pointer has left.
    void aPressedToolReadsUnderThePointer_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("notes") << "notes";
        QTest::newRow("contents") << "contents";
    }

    // Measures the label three times: open under the pointer, open with the pointer away, and
    // closed again.
    void aPressedToolReadsUnderThePointer()
    {
        QFETCH(QString, command);
        // The web view passes its input to an inner widget; mouse events have to be sent there to
        // reach the page.
        QWidget *surface = reader->webViewReader->focusProxy();
        QVERIFY(surface);
        const QPoint at = toolCentre(command);
        QVERIFY(!at.isNull());
        QTest::mouseMove(surface, at);
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);
        // The page handles the click in its own time, so its state is polled and not read once.
        QTRY_VERIFY_WITH_TIMEOUT(look(command).value("open").toBool(), kEngineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(look(command).value("hover").toBool(), kEngineWaitMs);
        QVariantMap seen = look(command);
        QVERIFY2(!seen.value("label").toString().isEmpty(), "the tool has no label");
        // On failure the two colours are printed, as the ratio alone would not tell which of them
        // is wrong.
        QVERIFY2(contrast(seen.value("color").toString(), seen.value("background").toString()) >= 3.0,
                 qPrintable(seen.value("color").toString() + " on " + seen.value("background").toString()));

        // A spot near the lower left corner, away from the tool, so that hover ends while the
        // panel stays open.
        QTest::mouseMove(surface, QPoint(5, surface->height() - 5));
        QTRY_VERIFY_WITH_TIMEOUT(!look(command).value("hover").toBool(), kEngineWaitMs);
        seen = look(command);
        QVERIFY(contrast(seen.value("color").toString(), seen.value("background").toString()) >= 3.0);
        // Closed again: off, still readable.
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);
        // The same click that opened the panel closes it, which also lets the next row begin with
        // no panel open.
        QTRY_VERIFY_WITH_TIMEOUT(!look(command).value("open").toBool(), kEngineWaitMs);
        seen = look(command);
        QVERIFY(contrast(seen.value("color").toString(), seen.value("background").toString()) >= 3.0);
    }
};

TAVRIX_TEST(ReaderToolbarTest)
#include "ReaderToolbarTest.moc"
