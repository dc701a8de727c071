// A page the client shows as it is served (the school's homework), read by
// a screen reader line by line: the view's surface offers the text of the
// page's text nodes, one line a heading, list item or paragraph (a link's
// words within their line, nothing of a hidden part or of what is typed in
// a field), and ↓ and ↑ move its caret from line to line unless a field has
// the keyboard.
#include "../webscreens/WebScreensFixture.h"
#include "TestMain.h"
#include "WebAccessibleTree.h"

#include "platform/WebEngineAccessibility.h"

#include <QAccessible>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace webtest;

namespace {

// As the demo school serves its homework, with a link inside a line, a
// hidden card, and fields.
const char *kLinesPage =
    "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>Homework</title></head><body>"
    "<div class='card'><h1>Homework</h1><ul>"
    "<li>Read pages 1 and 2 of <a href='#book'>The Tide Pool</a> (due Friday)</li>"
    "<li>Learn the first verse of Songs of the Sea (due Monday)</li></ul></div>"
    "<div class='card' hidden><h1>Assessments</h1><ul><li>Rock pool animals</li></ul></div>"
    "<p>Your answer: <input id='answer' value='sea stars'> <input id='secret' type='password' value='hunter2'></p>"
    "<p>Ask <span id='who'>your teacher</span> or <em>Ms Reed</em>.</p>"
    "</body></html>";

const QStringList kLines = {"Homework", "Read pages 1 and 2 of The Tide Pool (due Friday)",
                            "Learn the first verse of Songs of the Sea (due Monday)", "Your answer:", "Ask your teacher or Ms Reed."};

} // namespace

class PageLinesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QWebEngineView> m_view;

    QAccessibleTextInterface *surfaceText() const
    {
        QAccessibleInterface *surface = QAccessible::queryAccessibleInterface(m_view->focusProxy());
        return surface ? surface->textInterface() : nullptr;
    }

    // The line the surface's caret is on.
    QString lineAtCaret() const
    {
        QAccessibleTextInterface *text = surfaceText();
        int start = 0;
        int end = 0;
        return text ? text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end).trimmed() : QString();
    }

    void down() { QTest::keyClick(m_view->focusProxy(), Qt::Key_Down); }
    void up() { QTest::keyClick(m_view->focusProxy(), Qt::Key_Up); }

    QVariant js(const QString &script) { return evaluate(m_view->page(), script).value(); }

private slots:
    void init()
    {
        QFile page(m_dir.filePath(QStringLiteral("homework.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(kLinesPage);
        page.close();
        m_view = std::make_unique<QWebEngineView>();
        m_view->resize(600, 500);
        WebEngineAccessibility::nameAfterPage(m_view.get());
        WebEngineAccessibility::readByLines(m_view.get());
        // Once the engine runs (the view has its page): it listens from then on.
        webaccess::announceScreenReader();
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QSignalSpy loaded(m_view->page(), &QWebEnginePage::loadFinished);
        m_view->load(QUrl::fromLocalFile(page.fileName()));
        QVERIFY(loaded.wait(kEngineWaitMs));
        QVERIFY(m_view->focusProxy());
        m_view->activateWindow();
        m_view->focusProxy()->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(WebEngineAccessibility::pageLines(m_view.get()), kLines, kEngineWaitMs);
    }

    void cleanup() { m_view.reset(); }

    // ↓ reads each line in turn, from the first; ↑ goes back; neither moves
    // past the page's ends. The text read is the page's whole text.
    void arrowsReadLineByLine()
    {
        QVERIFY(surfaceText());
        QAccessibleInterface *surface = QAccessible::queryAccessibleInterface(m_view->focusProxy());
        for (const QString &line : kLines) {
            down();
            QCOMPARE(lineAtCaret(), line);
            // The first line comes with the surface taking the focus, which
            // says it (a reader hears no caret move as it takes a focus);
            // the next ones as the caret moves.
            QCOMPARE(surface->text(QAccessible::Description), line == kLines.first() ? line : QString());
        }
        QCOMPARE(surfaceText()->text(0, surfaceText()->characterCount()), kLines.join(u'\n'));
        down();
        QCOMPARE(lineAtCaret(), kLines.last());
        up();
        QCOMPARE(lineAtCaret(), kLines.at(kLines.size() - 2));
        for (int i = 0; i < kLines.size(); ++i)
            up();
        QCOMPARE(lineAtCaret(), kLines.first());
    }

    // A field takes the arrows for itself: no line is read meanwhile. A link
    // does not: the reading goes on from a link that has the keyboard.
    void aFieldKeepsTheArrows()
    {
        down();
        QCOMPARE(lineAtCaret(), kLines.at(0));
        js(QStringLiteral("document.getElementById('answer').focus(); 1"));
        QTRY_COMPARE_WITH_TIMEOUT(webaccess::focusedNode(m_view.get()).role, QStringLiteral("EditableText"), kEngineWaitMs);
        down();
        down();
        QCOMPARE(lineAtCaret(), kLines.at(0));
        js(QStringLiteral("document.querySelector('a').focus(); 1"));
        QTRY_COMPARE_WITH_TIMEOUT(webaccess::focusedNode(m_view.get()).role, QStringLiteral("Link"), kEngineWaitMs);
        down();
        QCOMPARE(lineAtCaret(), kLines.at(1));
        // The link was announced last: the surface takes the focus again, saying the line.
        QCOMPARE(QAccessible::queryAccessibleInterface(m_view->focusProxy())->text(QAccessible::Description), kLines.at(1));
    }

    // A view that does not read by lines offers no text (the book's own page
    // reads its texts by the focus).
    void onlyViewsThatAsk()
    {
        QWebEngineView other;
        WebEngineAccessibility::nameAfterPage(&other);
        other.show();
        QSignalSpy loaded(other.page(), &QWebEnginePage::loadFinished);
        other.load(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("homework.html"))));
        QVERIFY(loaded.wait(kEngineWaitMs));
        QVERIFY(other.focusProxy());
        other.focusProxy()->setFocus();
        QTest::keyClick(other.focusProxy(), Qt::Key_Down);
        QAccessibleInterface *surface = QAccessible::queryAccessibleInterface(other.focusProxy());
        QVERIFY(surface);
        QVERIFY(!surface->textInterface());
    }
};

TAVRIX_TEST(PageLinesTest)
#include "PageLinesTest.moc"
