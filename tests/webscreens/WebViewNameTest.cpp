// The name a screen reader hears for a web view: the page's title once it
// has one, else the name the program gave it (the product's title), and
// never the page's address, whose query may carry the session's token. The
// names are sampled at every step of the load.
#include "../webscreens/WebScreensFixture.h"
#include "TestMain.h"

#include "platform/WebEngineAccessibility.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace webtest;

// Loads a small local page into a real web view, with a query on its address, and collects the
// accessible names of the view and its focus proxy as the engine's signals arrive. Each data row
// pairs a page title with the name expected at the end, and the collected names are checked
// together after the load.
class WebViewNameTest : public QObject
{
    Q_OBJECT

private slots:
    void nameNeverCarriesTheAddress_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("heard");
        QTest::newRow("no title") << QString() << QStringLiteral("The Tide Pool");
        QTest::newRow("a title") << QStringLiteral("Chapter One") << QStringLiteral("Chapter One");
        // This title holds both "token" and a slash, so passing it on would fail the final loop;
        // the given name is expected instead.
        QTest::newRow("a title that is an address") << QStringLiteral("reader/index.html?token=abc123") << QStringLiteral("The Tide Pool");
    }

    void nameNeverCarriesTheAddress()
    {
        QFETCH(QString, title);
        QFETCH(QString, heard);
        QTemporaryDir dir;
        QFile page(dir.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // An empty title leaves the title element out altogether, rather than writing an empty
        // one.
        page.write(QStringLiteral("<!DOCTYPE html><html><head>%1</head><body><p>Twice a day the sea pulls back.</p></body></html>")
                       .arg(title.isEmpty() ? QString() : QStringLiteral("<title>%1</title>").arg(title.toHtmlEscaped()))
                       .toUtf8());
        page.close();

        QWebEngineView view;
        view.resize(400, 300);
        WebEngineAccessibility::nameAfterPage(&view);
        WebEngineAccessibility::setUntitledName(&view, QStringLiteral("The Tide Pool"));
        QStringList names;
        const auto sample = [&] {
            names << view.accessibleName();
            if (QWidget *surface = view.focusProxy())
                names << surface->accessibleName();
        };
        // Declared after the view and the names, so it is destroyed first and its connections end
        // before what the sampler refers to is gone.
        QObject caseScope;
        connect(view.page(), &QWebEnginePage::titleChanged, &caseScope, sample);
        connect(view.page(), &QWebEnginePage::urlChanged, &caseScope, sample);
        connect(view.page(), &QWebEnginePage::loadProgress, &caseScope, sample);
        view.show();
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        QUrl url = QUrl::fromLocalFile(page.fileName());
        url.setQuery(QStringLiteral("token=abc123&user=ann"));
        view.load(url);
        QVERIFY(loaded.wait(kEngineWaitMs));
        // The name may settle after the load has finished, so it is polled; the sample that
        // follows records the settled names too.
        QTRY_COMPARE_WITH_TIMEOUT(view.accessibleName(), heard, kEngineWaitMs);
        sample();
        for (const QString &name : std::as_const(names))
            QVERIFY2(!name.contains(QLatin1String("token")) && !name.contains(u'/'), qPrintable(names.join(u'\n')));
    }
};

TAVRIX_TEST(WebViewNameTest)
#include "WebViewNameTest.moc"
