// Our reader page in a real web view: it shows the demo book from its
// folder with its theme, sends each action as the reader window expects it,
// shows the replies, and its test hook sends anything and keeps the replies.
#include "ScriptAnswer.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QScopeGuard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <memory>

namespace {

const QString kDemoBook = sourcePath(QStringLiteral("tools/demo-tenant/book-101"));
// The theme's file name stands here, in launchUrl() and in initTestCase(). A new theme file has to
// be named the same in all three places, or the page is sent to a sheet that was not copied.
const QString kDemoTheme = sourcePath(QStringLiteral("tools/demo-tenant/theme-7/orilla-0.3.9.css"));

// A reader window's bridge in the page's own script: it keeps every call.
const char *const kFakeBridge =
    "window.__calls = [];"
    "window.orillaMac = { callbackFromOrilla: function (action, text) { window.__calls.push([action, text]); } };";

// A script's string literal of the text.
QString jsString(const QString &text)
{
    // A JSON document holds an array or an object at its top, so the text is wrapped in an array
    // and the two brackets are cut off again. For a"b the document is ["a\"b"] and the result is
    // "a\"b". The quotation marks belong to the result, so callers put it into a script without
    // adding their own.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QString encoded(const QString &value)
{
    // The slash stays as it is, so that paths remain readable, while characters that would split
    // the parameters are escaped: "tk+1/x=" becomes "tk%2B1/x%3D". An unescaped & in a value would
    // begin a new parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "/"));
}

} // namespace

// The test functions share one web view and one temporary folder, both filled in initTestCase().
// They stay apart because each opens its book through open(), which loads the page anew and so
// starts with an empty list of calls. A test then drives the page with js() and reads the outcome
// from pageState(), from the document or from sentArgument().
class EnginePageTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Made in initTestCase() and not before, so js(), pageState() and open() may not be used until
    // then: they reach through this pointer without a check.
    std::unique_ptr<QWebEngineView> m_view;

    // Holds one folder for each book, named by the book's id. The path has no slash at its end;
    // launchUrl() adds the one it sends as productAbsPath.
    QString contentFolder() const { return m_dir.filePath(QStringLiteral("content/en")); }
    // The first folder has to match the target that initTestCase() unpacks to, and the rest is the
    // layout inside the archive.
    QString pagePath() const { return m_dir.filePath(QStringLiteral("orilla/web/build/index.html")); }

    // The page's address as the book launch makes it: the page, then
    // "#/reader?" and the parameters.
    QUrl launchUrl(const QString &bookID, const QList<QPair<QString, QString>> &extra = {}) const
    {
        // The order matters to noPositionWithoutAUser(), which cuts "username=ann&" out of the
        // finished text: username needs this value and another parameter after it. The token
        // carries +, / and = so that a lapse in the escaping would change it.
        QList<QPair<QString, QString>> parameters{{"id", bookID},
                                                  {"username", "ann"},
                                                  {"tenant", "demotenant"},
                                                  {"token", "tk+1/x="},
                                                  {"lang", "en"},
                                                  {"productAbsPath", contentFolder() + u'/'},
                                                  {"themeUrl", m_dir.filePath("themes/7/orilla-0.3.9.css")}};
        // An extra parameter of a name already there takes its place.
        for (const auto &pair : extra) {
            // A replaced value keeps its position, so {"lang", "de"} leaves a single lang in the
            // address where "en" stood. A name not in the list, such as pageNo, goes to the end.
            const auto same = std::find_if(parameters.begin(), parameters.end(), [&pair](const auto &p) { return p.first == pair.first; });
            if (same != parameters.end())
                same->second = pair.second;
            else
                parameters << pair;
        }
        // The values are escaped one by one before the joining, so the = and & put in here are the
        // sole separators in the text.
        QStringList parts;
        for (const auto &[name, value] : parameters)
            parts << name + u'=' + encoded(value);
        QUrl url = QUrl::fromLocalFile(pagePath());
        // The text is already escaped, and tolerant mode keeps its escapes. Decoded mode would
        // take each percent sign literally and turn %2B into %252B, and the page would read a
        // wrong token.
        url.setFragment(QStringLiteral("/reader?") + parts.join(u'&'), QUrl::TolerantMode);
        return url;
    }

    webtest::ScriptAnswer js(const QString &code) { return webtest::evaluate(m_view->page(), code, 10000); }

    // The state is read from the page at the moment of the call. A test that checks several
    // members together takes one map and reads from that; one that acts in between has to ask
    // again.
    QVariantMap pageState() { return js(QStringLiteral("orillaTest.state()")).toMap(); }

    // The calls the page made of the bridge since the page loaded.
    QVariantList calls() { return js(QStringLiteral("window.__calls || []")).toList(); }

    // The call of `action` (the last one), its text parsed when it is JSON.
    QVariant sentArgument(const QString &action)
    {
        // This text tells a call that was not made from one made without a text. "closeBrowser" is
        // expected with an empty QVariant, which would otherwise look the same as no call at all.
        QVariant found = QStringLiteral("<not sent>");
        // The loop runs to the end and overwrites what it found, so a later call of the same
        // action wins. The tests count on it: opening a book already saves a position, and the "a
        // page shown" row wants the one sent after it.
        for (const QVariant &call : calls()) {
            const QVariantList pair = call.toList();
            if (pair.value(0).toString() != action)
                continue;
            const QVariant text = pair.value(1);
            // Text that is not JSON gives a null document, so isObject() is false and the text is
            // returned unchanged, as with "docs/checklist.txt". A JSON array stays plain text too;
            // objects alone become maps.
            const QJsonDocument json = QJsonDocument::fromJson(text.toString().toUtf8());
            found = json.isObject() ? QVariant(json.object().toVariantMap()) : text;
        }
        return found;
    }

    // Returns true as soon as the page has left its "loading" state, whether it ended in "ready"
    // or "error". Callers that need a book on show have to check the state, as openDemoBook()
    // does.
    bool open(const QUrl &url, bool withBridge = true)
    {
        // Scripts stay with the page from one load to the next. Without this the bridge of an
        // earlier test would still be there in withoutABridge(), and each call of open() would add
        // one more copy.
        m_view->page()->scripts().clear();
        if (withBridge) {
            QWebEngineScript bridge;
            bridge.setSourceCode(QString::fromLatin1(kFakeBridge));
            // The bridge has to exist before the page's own scripts run, because the page sends
            // its first requests while it opens the book. The script runs again with every load,
            // which also empties the list of calls.
            bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
            // In another script world the page would have its own view of the window's variables
            // and would not see the bridge object set here.
            bridge.setWorldId(QWebEngineScript::MainWorld);
            m_view->page()->scripts().insert(bridge);
        }
        // A change of the fragment alone would not load the page again.
        for (const QUrl &address : {QUrl(QStringLiteral("about:blank")), url}) {
            // The spy is set up before the load begins, so the signal cannot slip by, and there is
            // a new one for each address, so that the end of the blank page's load is not taken
            // for the reader page's.
            QSignalSpy loaded(m_view.get(), &QWebEngineView::loadFinished);
            m_view->setUrl(address);
            if (!loaded.wait(10000))
                return false;
        }
        // The end of the load is not the end of the work: the page still has to read book.json and
        // build its first page. The state is therefore polled, for at most ten seconds.
        return QTest::qWaitFor([&] { return pageState().value("state").toString() != QLatin1String("loading"); }, 10000);
    }

    bool openDemoBook(const QList<QPair<QString, QString>> &extra = {})
    {
        // The state is asked for only when open() succeeded. A book that loads into the "error"
        // state gives false here, so tests of faulty books call open() themselves.
        return open(launchUrl(QStringLiteral("101"), extra)) && pageState().value("state") == QLatin1String("ready");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const ZipArchive::Result unpacked = ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla",
                                                                               m_dir.filePath("orilla"));
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.message));
        // The folder's name is the id that launchUrl() sends. The book is copied under the content
        // folder since that is the path the page gets as productAbsPath.
        QVERIFY(copyFolder(kDemoBook, contentFolder() + "/101"));
        QVERIFY(QDir().mkpath(m_dir.filePath("themes/7")));
        QVERIFY(QFile::copy(kDemoTheme, m_dir.filePath("themes/7/orilla-0.3.9.css")));
        m_view = std::make_unique<QWebEngineView>();
        // toolLabelsKeepToOneLine() narrows the window and goes back to this size; a change here
        // has to be made there as well.
        m_view->resize(1100, 800);
        m_view->show();
    }

    // The view goes here, while the test is still running, and does not wait for the test object's
    // own end.
    void cleanupTestCase() { m_view.reset(); }

    void showsTheDemoBook()
    {
        QVERIFY(openDemoBook());
        const QVariantMap state = pageState();
        QCOMPARE(state.value("title").toString(), QStringLiteral("The Tide Pool"));
        QCOMPARE(state.value("pageCount").toInt(), 5);
        QCOMPARE(state.value("page").toInt(), 1);
        QVERIFY(state.value("bridge").toBool());
        QVERIFY(js("document.getElementById('page').textContent").toString().contains("Twice a day the sea pulls back"));
        QCOMPARE(js("document.getElementById('book-title').textContent").toString(), QStringLiteral("The Tide Pool"));
        QCOMPARE(js("document.getElementById('page-number').textContent").toString(), QStringLiteral("Page 1 of 5"));
        // The picture comes from the book's folder, the colours from its theme.
        QTRY_VERIFY(js("document.querySelector('#page img').naturalWidth").toInt() > 0);
        QTRY_COMPARE(js("getComputedStyle(document.body).backgroundColor").toString(), QStringLiteral("rgb(223, 232, 234)"));
        // The page asks for the user's annotations and recordings of the book.
        QCOMPARE(sentArgument("getDataFromProductsInfoTable").toMap(),
                 (QVariantMap{{"userName", "ann"}, {"content_id", "101"}, {"type_id", 2}, {"responseFunction", "orillaAnnotationsReply"}}));
        QCOMPARE(sentArgument("GetProductResourcesData").toMap().value("resourceType"), QVariant("1"));
        QCOMPARE(sentArgument("GetResourceTypeData").toMap().value("resourceType"), QVariant("2"));
        // The launch token is not shown anywhere.
        QVERIFY(!js("document.body.innerText").toString().contains("tk+1"));
    }

    void startPage_data()
    {
        QTest::addColumn<QString>("pageNo");
        QTest::addColumn<int>("page");
        QTest::newRow("page id") << "animals" << 3;
        QTest::newRow("page number") << "4" << 4;
        // The demo book has five pages, so 99 names none of them and the book opens at its first
        // page, as it does for the text below that is neither an id nor a number. The space in
        // that text also goes through the escaping in launchUrl().
        QTest::newRow("beyond the book") << "99" << 1;
        QTest::newRow("nonsense") << "x y" << 1;
    }

    void startPage()
    {
        QFETCH(QString, pageNo);
        QFETCH(int, page);
        QVERIFY(openDemoBook({{"pageNo", pageNo}}));
        QCOMPARE(pageState().value("page").toInt(), page);
        // The page opened is the position kept.
        QCOMPARE(sentArgument("saveReadingPosition").toMap().value("page"), pageState().value("pageId"));
    }

    // Without a user the page keeps no position, as it asks for no notes.
    void noPositionWithoutAUser()
    {
        QUrl url = launchUrl(QStringLiteral("101"));
        // The fragment is taken in its escaped form and put back in tolerant mode, so the other
        // values stay exactly as launchUrl() wrote them.
        url.setFragment(url.fragment(QUrl::FullyEncoded).remove(QStringLiteral("username=ann&")), QUrl::TolerantMode);
        // Guards the removal above. Were the order or the user's name changed in launchUrl(),
        // nothing would be cut out, and the test would be about a launch with a user.
        QVERIFY(!url.fragment().contains(QLatin1String("username")));
        QVERIFY(open(url));
        QCOMPARE(pageState().value("state").toString(), QStringLiteral("ready"));
        // With a user this step would send a position, as the "a page shown" row of actions()
        // proves. The check thus covers both the opening and a change of page.
        js("orillaTest.goToPage(2)");
        QCOMPARE(sentArgument("saveReadingPosition"), QVariant(QStringLiteral("<not sent>")));
    }

    void actions_data()
    {
        QTest::addColumn<QString>("script");   // what the user does, through the test hook
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("argument"); // a JSON object's members, or the text itself

        // The empty QVariant says that the call is made, but with null as its text.
        QTest::newRow("close") << "orillaTest.command('close')" << "closeBrowser" << QVariant();
        // The link is on page 3 and only the page on show is in the document, so the script has to
        // go there first. On another page the search would find nothing and the click would fail.
        QTest::newRow("internal link")
            << "orillaTest.goToPage(3); document.querySelector('[data-action=launchPage]').click()" << "launchPage"
            << QVariant(QVariantMap{{"internalProductPageNo", "102/1"}});
        QTest::newRow("document")
            << "orillaTest.goToPage(4); document.querySelector('[data-action=contentNoteDoc]').click()" << "contentNoteDoc"
            << QVariant("docs/checklist.txt");
        QTest::newRow("web link")
            << "orillaTest.goToPage(4); document.querySelector('[data-action=contentNoteWebLink]').click()"
            << "contentNoteWebLink" << QVariant("https://example.org/tides");
        // The spoken text is the page's blocks joined by line breaks, the heading first. A change
        // in the demo book's cover has to be repeated here.
        QTest::newRow("read the page") << "orillaTest.command('speak')" << "PlaySpeech"
                                       << QVariant(QVariantMap{{"text", "The Tide Pool\nTwice a day the sea pulls back from the shore. "
                                                                        "When it goes, it leaves little pools of water caught between "
                                                                        "the rocks. These are tide pools, and each one is a small world "
                                                                        "of its own.\nIn this book you will meet the animals that live in "
                                                                        "a tide pool, find out how they survive when the water is warm "
                                                                        "and shallow, and learn how to visit a pool without harming "
                                                                        "anyone who lives there."},
                                                               {"source", QVariantMap{{"page", "cover"}}}});
        // The numbers are the block, the first character and the one after the last: characters 0
        // to 8 of block 1 are "Twice a d". The cut inside a word shows that the offsets are taken
        // as given.
        QTest::newRow("read the selection") << "orillaTest.select(1, 0, 9); orillaTest.command('speakSelection')" << "PlaySpeech"
                                            << QVariant(QVariantMap{{"text", "Twice a d"}, {"source", QVariantMap{{"page", "cover"}}}});
        QTest::newRow("record the page") << "orillaTest.command('record')" << "startRecording"
                                         << QVariant(QVariantMap{{"pageTitle", "cover"}, {"resourceType", "1"},
                                                                 {"responseFunction", "orillaRecordingStarted"}});
        // A recording of an answer differs from one of the page by resourceType "2" and by the
        // hotspotId that ties it to its question.
        QTest::newRow("record an answer")
            << "orillaTest.goToPage(5); document.querySelector('[data-hotspot=favourite] [data-role=record]').click()"
            << "startRecording"
            << QVariant(QVariantMap{{"pageTitle", "your-turn"}, {"resourceType", "2"}, {"hotspotId", "favourite"},
                                    {"responseFunction", "orillaRecordingStarted"}});
        QTest::newRow("a page shown") << "orillaTest.goToPage(3)" << "saveReadingPosition"
                                      << QVariant(QVariantMap{{"userName", "ann"}, {"content_id", "101"}, {"page", "animals"}});
        QTest::newRow("attach") << "orillaTest.command('attach')" << "zenthoAttachment"
                                << QVariant(QVariantMap{{"responseFunction", "orillaAttachmentReply"}});
    }

    void actions()
    {
        QFETCH(QString, script);
        QFETCH(QString, action);
        QFETCH(QVariant, argument);
        QVERIFY(openDemoBook());
        // js() gives back control once the script has run, and the page makes its call within the
        // script, so the argument can be read at once without waiting.
        js(script);
        QCOMPARE(sentArgument(action), argument);
    }

    void highlightAndNote()
    {
        QVERIFY(openDemoBook());
        // "Twice a day the " is 16 characters long and the words after it are 19, so the selection
        // runs from 16 up to 35, the end not included.
        QCOMPARE(js("orillaTest.select(1, 16, 35)").toString(), QStringLiteral("sea pulls back from"));
        js("orillaTest.command('highlight')");
        const QVariantMap highlight = sentArgument("saveDataInProductsInfoTable").toMap();
        QCOMPARE(highlight.value("type_id").toInt(), 1);
        QCOMPARE(highlight.value("object_id").toString(), QStringLiteral("cover"));
        QCOMPARE(highlight.value("content_id").toString(), QStringLiteral("101"));
        QCOMPARE(highlight.value("userName").toString(), QStringLiteral("ann"));
        QCOMPARE(highlight.value("action").toString(), QStringLiteral("ADD"));
        QCOMPARE(highlight.value("text").toString(), QStringLiteral("sea pulls back from"));
        QVERIFY(highlight.value("transactionId").toString().startsWith("orilla-"));
        QCOMPARE(js("document.querySelector('#page mark').textContent").toString(), QStringLiteral("sea pulls back from"));

        // requestSubmit() raises the form's submit event, on which the page saves the note;
        // submit() would skip that event. Selection, command and text go into one script, in the
        // order a user would take.
        js("orillaTest.select(2, 0, 7); orillaTest.command('note');"
           "document.getElementById('note-text').value = 'Look for crabs';"
           "document.getElementById('note-editor').requestSubmit()");
        // This is the same action as for the highlight. The note is found because sentArgument()
        // takes the last call, and type_id 2 confirms that it is not the highlight once more.
        const QVariantMap note = sentArgument("saveDataInProductsInfoTable").toMap();
        QCOMPARE(note.value("type_id").toInt(), 2);
        QCOMPARE(note.value("note").toString(), QStringLiteral("Look for crabs"));
        QCOMPARE(note.value("text").toString(), QStringLiteral("In this"));
        // There are two annotations by now, but this list shows the notes alone; the highlight is
        // not in it.
        QCOMPARE(js("document.querySelectorAll('#notes-list li').length").toInt(), 1);

        // Deleting the note sends it again as deleted.
        js("document.querySelector('#notes-list .remove').click()");
        const QVariantMap removed = sentArgument("updateDataInProductsInfoTable").toMap();
        // The id has to be the one the note was saved with, as it is what tells the receiver which
        // stored item is meant.
        QCOMPARE(removed.value("transactionId"), note.value("transactionId"));
        QCOMPARE(removed.value("action").toString(), QStringLiteral("DELETE"));
        // The highlight made first is still there, so deleting the note took away just its own
        // item.
        QCOMPARE(pageState().value("annotations").toInt(), 1);
    }

    // The note editor quotes the selected words in the language's quotation
    // marks, without the space a selection by word takes along.
    void noteQuoteInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("quote");
        QTest::newRow("en") << "en" << "\u201cIn this\u201d";
        QTest::newRow("de") << "de" << "\u201eIn this\u201c";
        // French sets a no-break space inside each mark, and Spanish uses the same marks without
        // one. German closes with the character that opens a quotation in English.
        QTest::newRow("fr") << "fr" << "\u00ab\u00a0In this\u00a0\u00bb";
        QTest::newRow("es") << "es" << "\u00abIn this\u00bb";
    }

    void noteQuoteInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, quote);
        // Only the language of the page changes. The book still comes from the content/en folder,
        // so the selected words are English in each row.
        QVERIFY(openDemoBook({{"lang", language}}));
        // Eight characters take in the space after "this". The selection itself keeps it; the
        // quote drops it.
        QCOMPARE(js("orillaTest.select(2, 0, 8)").toString(), QStringLiteral("In this "));
        js("orillaTest.command('note')");
        QCOMPARE(js("document.getElementById('note-quote').textContent").toString(), quote);
        js("document.getElementById('note-text').value = 'A note';"
           "document.getElementById('note-editor').requestSubmit()");
        // The saved note's entry is checked against the same text, so the editor and the list have
        // to build the quote alike.
        QCOMPARE(js("document.querySelector('#notes-list .quote').textContent").toString(), quote);
    }

    // A list item takes highlights and notes as a paragraph does, each kept
    // to its own item, also when the stored items come back.
    void highlightAndNoteInAListItem()
    {
        QVERIFY(openDemoBook());
        js("orillaTest.goToPage(3)");
        // The fourth number names the list item, and the offsets then count within that item: in
        // "Shore crabs, ..." characters 6 to 10 are "crabs".
        QCOMPARE(js("orillaTest.select(2, 6, 11, 1)").toString(), QStringLiteral("crabs"));
        QVERIFY(!js("document.getElementById('selection-bar').hidden").toBool());
        js("orillaTest.command('highlight')");
        const QVariantMap highlight = sentArgument("saveDataInProductsInfoTable").toMap();
        QCOMPARE(highlight.value("type_id").toInt(), 1);
        QCOMPARE(highlight.value("object_id").toString(), QStringLiteral("animals"));
        QCOMPARE(highlight.value("block").toInt(), 2);
        QCOMPARE(highlight.value("item").toInt(), 1);
        QCOMPARE(highlight.value("text").toString(), QStringLiteral("crabs"));
        QCOMPARE(js("document.querySelector('#page [data-item=\"1\"] mark').textContent").toString(), QStringLiteral("crabs"));
        // The count over the whole page shows that the same offsets were not marked in another
        // item or in the list as a whole.
        QCOMPARE(js("document.querySelectorAll('#page mark').length").toInt(), 1);

        js("orillaTest.select(2, 0, 9, 3); orillaTest.command('note');"
           "document.getElementById('note-text').value = 'Both graze';"
           "document.getElementById('note-editor').requestSubmit()");
        const QVariantMap note = sentArgument("saveDataInProductsInfoTable").toMap();
        QCOMPARE(note.value("type_id").toInt(), 2);
        QCOMPARE(note.value("item").toInt(), 3);
        QCOMPARE(note.value("text").toString(), QStringLiteral("Periwinkl"));
        QCOMPARE(js("document.querySelectorAll('#page [data-item=\"3\"] .note-marker').length").toInt(), 1);
        QCOMPARE(js("document.querySelectorAll('#page .note-marker').length").toInt(), 1);
        // The item's own text is whole, with its mark and marker.
        QCOMPARE(js("document.querySelector('#page [data-item=\"1\"]').textContent").toString(),
                 QStringLiteral("Shore crabs, which walk sideways and hide under seaweed."));

        // Stored, they come back to their items; one without an item stays on its paragraph.
        QVERIFY(openDemoBook());
        js("orillaTest.goToPage(3)");
        // The first item names list item 2 and characters 4 up to 12, the eight letters of
        // "anemones". The second has no "item" member and marks characters 0 up to 4 of block 1,
        // "Look".
        const QString stored = QStringLiteral(
            "{\"annotations\":{\"object\":["
            "{\"transactionId\":\"t1\",\"content_id\":\"101\",\"object_id\":\"animals\",\"type_id\":1,\"block\":2,\"item\":2,\"start\":4,\"end\":12,\"action\":\"ADD\"},"
            "{\"transactionId\":\"t2\",\"content_id\":\"101\",\"object_id\":\"animals\",\"type_id\":1,\"block\":1,\"start\":0,\"end\":4,\"action\":\"ADD\"}]}}");
        // The reply is handed over as a string that holds JSON, not as an object, so the JSON text
        // has to become a string literal first.
        js(QStringLiteral("orillaAnnotationsReply(%1)").arg(jsString(stored)));
        QCOMPARE(js("document.querySelector('#page [data-item=\"2\"] mark').textContent").toString(), QStringLiteral("anemones"));
        QCOMPARE(js("document.querySelector('#page [data-block=\"1\"] mark').textContent").toString(), QStringLiteral("Look"));
        QCOMPARE(js("document.querySelectorAll('#page mark').length").toInt(), 2);
    }

    // Every tool's label keeps to one line in every language, in a window
    // 1024 wide, and the tools stay inside it ("Lire à voix haute" took
    // three lines).
    void toolLabelsKeepToOneLine_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "fr", "de", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void toolLabelsKeepToOneLine()
    {
        QFETCH(QString, language);
        m_view->resize(1024, 700);
        // A failed QVERIFY leaves the function at once. The guard gives the shared view its size
        // back on that path too, so that later tests do not run in the narrow window.
        const auto restore = qScopeGuard([this] { m_view->resize(1100, 800); });
        QVERIFY(openDemoBook({{"lang", language}}));
        const QString speak = js("document.querySelector('[data-command=speak]').textContent").toString();
        // The label has to be a translated one. If the page fell back to English, the widths of
        // the English labels would be measured four times and the test would say nothing about the
        // others.
        QVERIFY2(language == QLatin1String("en") || speak != QLatin1String("Read aloud"), qPrintable(speak));
        // Elements and their rectangles cannot be passed out of the page, so each tool is turned
        // into a plain list of its text, height and right edge.
        const QVariantList tools = js("Array.from(document.querySelectorAll('.toolbar .tool')).map(function (b) {"
                                      " var r = b.getBoundingClientRect(); return [b.textContent, r.height, r.right]; })")
                                       .toList();
        // The loop below would pass without a single check on an empty list.
        QVERIFY(tools.size() >= 5);
        // The first tool's height serves as the measure for the others. A second line of text adds
        // far more than the half pixel allowed for rounding.
        const double oneLine = tools.first().toList().value(1).toDouble();
        // This width leaves out a vertical scroll bar, so a tool lying beneath one would count as
        // outside.
        const double width = js("document.documentElement.clientWidth").toInt();
        for (const QVariant &tool : tools) {
            const QVariantList t = tool.toList();
            QVERIFY2(t.value(1).toDouble() <= oneLine + 0.5, qPrintable(t.value(0).toString()));
            QVERIFY2(t.value(2).toDouble() <= width, qPrintable(t.value(0).toString()));
        }
    }

    // Escape closes what lies on top, one at a time, and keeps nothing of it:
    // the note editor with a draft, then a panel, then the selection bar.
    void escapeClosesWhatLiesOnTop()
    {
        QVERIFY(openDemoBook());
        // The key is sent to the element that has the focus and bubbles up from there, as a real
        // key press does, so handlers on the editor and on the document both get their turn.
        const QString escape = QStringLiteral(
            "(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 1");
        // This builds the layers from the bottom up: the notes panel first, then a selection, then
        // the editor with a draft that has not been saved.
        js("orillaTest.command('notes'); orillaTest.select(2, 0, 7); orillaTest.command('note');"
           "document.getElementById('note-text').value = 'A draft'");
        QVERIFY(!js("document.getElementById('note-editor').hidden").toBool());
        QCOMPARE(js("document.activeElement.id").toString(), QStringLiteral("note-text"));
        js(escape);
        // Closed under the focus, the editor fades at once and leaves with the next key.
        QVERIFY(js("document.getElementById('note-editor').classList.contains('leaving')").toBool());
        // The first Escape must take the editor alone; the panel under it stays open.
        QVERIFY(!js("document.getElementById('notes').hidden").toBool());
        QCOMPARE(sentArgument("saveDataInProductsInfoTable").toString(), QStringLiteral("<not sent>"));
        js(escape);
        QVERIFY(js("document.getElementById('note-editor').hidden").toBool());
        QVERIFY(js("document.getElementById('notes').hidden").toBool());
        // No key may have reached the reading itself: the book is still on its first page.
        QCOMPARE(pageState().value("page").toInt(), 1);

        QCOMPARE(js("orillaTest.select(1, 0, 5)").toString(), QStringLiteral("Twice"));
        QVERIFY(!js("document.getElementById('selection-bar').hidden").toBool());
        js(escape);
        QVERIFY(js("document.getElementById('selection-bar').hidden").toBool());
        // The selection has to go with the bar.
        QVERIFY(js("window.getSelection().isCollapsed").toBool());
        QCOMPARE(pageState().value("annotations").toInt(), 0);
    }

    // Stored items come back as one object or an array; deleted ones and
    // other books' are left out.
    void annotationReplies()
    {
        QVERIFY(openDemoBook());
        // Here "object" is the item itself and not a list of one. The reply below has an array in
        // the same place, and the page has to take both forms.
        const QString one = QStringLiteral("{\"annotations\":{\"object\":{\"transactionId\":\"t1\",\"content_id\":\"101\","
                                           "\"object_id\":\"cover\",\"type_id\":1,\"block\":1,\"start\":0,\"end\":5,\"action\":\"ADD\"}}}");
        js(QStringLiteral("orillaAnnotationsReply(%1)").arg(jsString(one)));
        QCOMPARE(pageState().value("annotations").toInt(), 1);
        QCOMPARE(js("document.querySelector('#page mark').textContent").toString(), QStringLiteral("Twice"));

        // Of the three, t2 is added, t3 belongs to book 999 and is passed over, and t1 from the
        // first reply is now deleted. That leaves one annotation, a note, and no mark on the page.
        const QString many = QStringLiteral(
            "{\"annotations\":{\"object\":["
            "{\"transactionId\":\"t2\",\"content_id\":\"101\",\"object_id\":\"tides\",\"type_id\":2,\"block\":0,\"note\":\"n\",\"action\":\"ADD\"},"
            "{\"transactionId\":\"t3\",\"content_id\":\"999\",\"object_id\":\"cover\",\"type_id\":1,\"action\":\"ADD\"},"
            "{\"transactionId\":\"t1\",\"content_id\":\"101\",\"object_id\":\"cover\",\"type_id\":1,\"action\":\"DELETE\"}]}}");
        js(QStringLiteral("orillaAnnotationsReply(%1)").arg(jsString(many)));
        QCOMPARE(pageState().value("annotations").toInt(), 1);
        QCOMPARE(js("document.querySelectorAll('#page mark').length").toInt(), 0);
        // The note belongs to the page "tides" while the cover is on show, so the notes list is
        // not limited to the current page.
        QCOMPARE(js("document.querySelectorAll('#notes-list li').length").toInt(), 1);
        // A reply without items and one that cannot be parsed must leave the annotations as they
        // are, not clear them.
        js("orillaAnnotationsReply('{\"annotations\":{\"object\":null,\"code\":\"200\"}}'); orillaAnnotationsReply('not json')");
        QCOMPARE(pageState().value("annotations").toInt(), 1);
    }

    void speechAndRecordingReplies()
    {
        QVERIFY(openDemoBook());
        // The test plays the reader window's part and calls the page's reply function itself. This
        // success puts the page into its speaking state without any sound.
        js("playSpeaker('{\"object\":{\"code\":\"200\",\"diagMessage\":\"Success\"}}')");
        QVERIFY(pageState().value("speaking").toBool());
        QCOMPARE(js("document.querySelector('[data-command=speak]').textContent").toString(), QStringLiteral("Stop reading"));
        // The same command works both ways: while the page is speaking, it sends StopSpeech in
        // place of PlaySpeech.
        js("orillaTest.command('speak')");
        QCOMPARE(sentArgument("StopSpeech"), QVariant(QVariantMap{{"source", QVariantMap{{"page", "cover"}}}}));
        js("stopSpeaker('{}')");
        QVERIFY(!pageState().value("speaking").toBool());

        // A failure the reader window has told in its own alert gets no
        // notice of the page's; any other failure does.
        js("orillaTest.command('record'); orillaRecordingStarted('{\"object\":{\"code\":\"404\",\"diagMessage\":\"Failure\",\"reason\":\"noMicrophone\"}}')");
        QVERIFY(js("document.getElementById('status').hidden").toBool());
        QVERIFY(!pageState().value("recording").toBool());
        js("orillaTest.command('record'); orillaRecordingStarted('{\"object\":{\"code\":\"404\",\"diagMessage\":\"Failure\"}}')");
        QVERIFY(!js("document.getElementById('status').hidden").toBool());
        QVERIFY(!pageState().value("recording").toBool());

        js("orillaTest.command('record'); orillaRecordingStarted('{\"object\":{\"code\":\"200\",\"diagMessage\":\"Success\"}}')");
        QVERIFY(pageState().value("recording").toBool());
        QCOMPARE(js("document.getElementById('status').textContent").toString(), QStringLiteral("Recording\u2026"));
        // While a recording runs, the record command ends it and asks for it to be saved.
        js("orillaTest.command('record')");
        QCOMPARE(sentArgument("stopRecording").toMap(),
                 (QVariantMap{{"pageTitle", "cover"}, {"resourceType", "1"}, {"save", true}, {"objectID", "cover"},
                              {"actionType", "ADD"}, {"responseFunction", "orillaRecordingStopped"}}));
        // The page leaves the recording state when it sends the stop; no reply has been given at
        // this point.
        QVERIFY(!pageState().value("recording").toBool());

        // Two recordings arrive, for "cover" and for "tides", but the list shows one: unlike the
        // notes, the recordings are limited to the page on show.
        const QString list = QStringLiteral(
            "{\"audio\":{\"code\":\"200\",\"diagMessage\":\"Success\",\"pageLevelResponseSOList\":["
            "{\"object_id\":\"cover\",\"page_title\":\"cover\",\"audioPath\":\"file:///tmp/cover.wav\"},"
            "{\"object_id\":\"tides\",\"page_title\":\"tides\",\"audioPath\":\"file:///tmp/tides.wav\"}]}}");
        js(QStringLiteral("orillaRecordingsReply(%1)").arg(jsString(list)));
        QCOMPARE(js("document.querySelectorAll('#recordings-list li').length").toInt(), 1);
        QCOMPARE(js("document.querySelector('#recordings-list audio').src").toString(), QStringLiteral("file:///tmp/cover.wav"));
        js("document.querySelector('#recordings-list .remove').click()");
        QCOMPARE(sentArgument("deleteResourceFile").toMap(),
                 (QVariantMap{{"objectID", "cover"}, {"pageTitle", "cover"}, {"resourceType", "1"}, {"responseFunction", "orillaRecordingDeleted"}}));

        js("orillaAttachmentReply('{\"object\":{\"code\":\"404\",\"diagMessage\":\"Failure\"}}')");
        QCOMPARE(js("document.getElementById('status').textContent").toString(), QStringLiteral("The attachment could not be uploaded."));
    }

    // The hook sends any action as it is and keeps every reply, byte for byte.
    void testHook()
    {
        QVERIFY(openDemoBook());
        // Opening the book has already sent several calls. Both records, the hook's and the fake
        // bridge's, are emptied so that calls() can be compared as a whole with the three sends
        // that follow.
        js("orillaTest.clear(); window.__calls.length = 0");
        QVERIFY(js("orillaTest.send('AddAnalyticsData', '{\"transactionID\":\"x\"}')").toBool());
        QVERIFY(js("orillaTest.send('closeBrowser', null)").toBool());
        // An object is turned into JSON text on its way, while the string above passes unchanged
        // and null stays null.
        QVERIFY(js("orillaTest.send('StopSpeech', {source: 1})").toBool());
        QCOMPARE(calls(), (QVariantList{QVariantList{"AddAnalyticsData", "{\"transactionID\":\"x\"}"},
                                        QVariantList{"closeBrowser", QVariant()},
                                        QVariantList{"StopSpeech", "{\"source\":1}"}}));

        // Listening creates a function of the given name that the reader window could call; "a.b"
        // makes b within a. Text that is not such a name is refused, so that it cannot run as
        // script.
        QVERIFY(js("orillaTest.listen('done')").toBool());
        QVERIFY(js("orillaTest.listen('a.b')").toBool());
        QVERIFY(!js("orillaTest.listen('alert(1)//')").toBool());
        QVERIFY(!js("orillaTest.listen('(null)')").toBool());
        // U+2028 may stand unescaped in JSON, but older JavaScript took it for the end of a line
        // inside a string. Together with the quotation mark, the backslash and the accented letter
        // it shows whether a reply survives unchanged.
        const QString awkward = QStringLiteral("quote \" backslash \\ line\u2028end \u00e9");
        js(QStringLiteral("done(%1); a.b(%1); a.b()").arg(jsString(awkward)));
        QCOMPARE(js("orillaTest.repliesTo('done')").toList(), QVariantList{awkward});
        // A call without an argument counts as a reply as well and is kept as an empty value,
        // after the earlier one.
        QCOMPARE(js("orillaTest.repliesTo('a.b')").toList(), (QVariantList{awkward, QVariant()}));
    }

    void withoutABridge()
    {
        QVERIFY(open(launchUrl(QStringLiteral("101")), false));
        // The missing bridge does not keep the book from opening: it is read from its folder, and
        // the bridge serves the requests to the reader window.
        QCOMPARE(pageState().value("state").toString(), QStringLiteral("ready"));
        QVERIFY(!pageState().value("bridge").toBool());
        QVERIFY(!js("orillaTest.send('closeBrowser', null)").toBool());
        js("orillaTest.command('attach')");
        QCOMPARE(js("document.getElementById('status').textContent").toString(), QStringLiteral("The reader window is not connected."));
        // Kept all the same: the four requests and the position on opening,
        // the close and the attachment; the status line is offered to the
        // screen reader too.
        QCOMPARE(js("orillaTest.sent.length").toInt(), 8);
        QCOMPARE(js("orillaTest.sent[7].action").toString(), QStringLiteral("announce"));
        QCOMPARE(js("orillaTest.sent[7].text").toString(), QStringLiteral("The reader window is not connected."));
    }

    void booksThatCannotBeShown_data()
    {
        // Each row has an id of its own, since the files stay in the shared folder from row to
        // row. For 201 there is not even a folder.
        QTest::addColumn<QString>("bookID");
        QTest::addColumn<QByteArray>("bookJson"); // empty: none
        QTest::addColumn<QString>("error");
        QTest::newRow("no book.json") << "201" << QByteArray() << "book.json could not be read";
        QTest::newRow("not JSON") << "202" << QByteArray("<html>") << "book.json does not hold an object";
        // The page list is filled here and in the next row, so that the fault tested is the one
        // reported and not "book.json has no pages".
        QTest::newRow("other format") << "203" << QByteArray("{\"format\":\"epub\",\"formatVersion\":1,\"pages\":[{\"blocks\":[]}]}")
                                      << "book.json is not of the format \"orilla-book\"";
        QTest::newRow("newer format") << "204" << QByteArray("{\"format\":\"orilla-book\",\"formatVersion\":2,\"pages\":[{\"blocks\":[]}]}")
                                      << "book.json has an unknown format version";
        QTest::newRow("no pages") << "205" << QByteArray("{\"format\":\"orilla-book\",\"formatVersion\":1,\"pages\":[]}")
                                  << "book.json has no pages";
        // The dots and the slash pass through encoded() unchanged, so the page gets the id as
        // written and refuses it on the address alone, with a message of its own.
        QTest::newRow("id leaving the folder") << "../101" << QByteArray() << "the launch address names no book";
    }

    void booksThatCannotBeShown()
    {
        QFETCH(QString, bookID);
        QFETCH(QByteArray, bookJson);
        QFETCH(QString, error);
        if (!bookJson.isEmpty()) {
            QVERIFY(QDir().mkpath(contentFolder() + u'/' + bookID));
            QFile file(contentFolder() + u'/' + bookID + "/book.json");
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed at the end of this block, which writes out what is still buffered
            // before the page reads it.
            file.write(bookJson);
        }
        // open() gives true for the "error" state too; false would mean that the page did not load
        // or did not get past "loading".
        QVERIFY(open(launchUrl(bookID)));
        const QVariantMap state = pageState();
        QCOMPARE(state.value("state").toString(), QStringLiteral("error"));
        QCOMPARE(state.value("error").toString(), error);
        QCOMPARE(js("document.getElementById('page-message').textContent").toString(), QStringLiteral("This book cannot be opened."));
        // With no book on show there is nothing to record for. The bridge is connected in this
        // test, so the missing call is the page's own decision.
        js("orillaTest.command('record')");
        QVERIFY(!js("JSON.stringify(window.__calls)").toString().contains("startRecording"));
    }

    // Blocks that would reach out of the book are left out; text is text.
    void unsafeBlocksAreLeftOut()
    {
        // Of these eight blocks the first alone may appear. Its text would run a script if it were
        // set as HTML; the others each name a path, an address or a type that the page must not
        // follow.
        const QVariantList blocks{
            QVariantMap{{"type", "paragraph"}, {"text", "<img src=x onerror=window.__hacked=1>"}},
            QVariantMap{{"type", "image"}, {"src", "../../101/images/crab.svg"}},
            QVariantMap{{"type", "image"}, {"src", "/etc/hostname"}},
            QVariantMap{{"type", "image"}, {"src", "http://127.0.0.1:1/x.png"}},
            QVariantMap{{"type", "link"}, {"text", "script"}, {"href", "javascript:alert(1)"}},
            QVariantMap{{"type", "link"}, {"text", "doc"}, {"document", "../secret.txt"}},
            QVariantMap{{"type", "link"}, {"text", "book"}, {"book", "../x"}},
            QVariantMap{{"type", "script"}, {"text", "x"}},
        };
        // The page is given no id on purpose; the check for "p1" below covers the name it then
        // gets from its position.
        const QVariantMap book{{"format", "orilla-book"}, {"formatVersion", 1}, {"title", "Edge"},
                               {"pages", QVariantList{QVariantMap{{"blocks", blocks}}}}};
        QVERIFY(QDir().mkpath(contentFolder() + "/301"));
        QFile file(contentFolder() + "/301/book.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument::fromVariant(book).toJson());
        // The file object lives until the end of the function, so without this the last of the
        // text might still be in its buffer when the page reads the book.
        file.close();
        QVERIFY(open(launchUrl(QStringLiteral("301"))));
        QCOMPARE(pageState().value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(pageState().value("pageId").toString(), QStringLiteral("p1"));
        // The count is taken over the direct children, so a block left out must not leave an empty
        // element behind either.
        QCOMPARE(js("document.querySelectorAll('#page > *').length").toInt(), 1);
        QCOMPARE(js("document.querySelector('#page p').textContent").toString(), QStringLiteral("<img src=x onerror=window.__hacked=1>"));
        QVERIFY(js("window.__hacked === undefined").toBool());
    }
};

TAVRIX_TEST(EnginePageTest)

#include "EnginePageTest.moc"
