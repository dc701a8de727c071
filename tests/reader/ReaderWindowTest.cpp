// The reader window's bridge and its gate, the action table, replies and
// annotations, and the page's own questions (alerts, menu, loads, style
// sheets).
#include "ReaderWindowFixture.h"

using namespace readerwindowtest;

// Sends actions through the real page's bridge and checks their effect on the window, the alerts,
// the desktop, the log and the reader's database, and then the way back: replies called into the
// page. The inherited fixture opens a new reader for each data row; send() passes an action
// through the page, and js() reads what the page received. Page and database both work
// asynchronously, so results from the page are polled, and database reads are queued and waited
// for. The last tests cover what the page asks of the window itself: dialogs, the context menu,
// loads and style sheet addresses.
class ReaderWindowTest : public QObject, public ReaderWindowFixture
{
    Q_OBJECT

private slots:
    // Runs once and stores "ann" as the signed-in user, the name the annotation and position tests
    // are built on.
    void initTestCase() { QVERIFY(startReaderWindow()); }
    void init() { QVERIFY(openForTest()); }

    // ---- the bridge ----

    void opensTheBookAndKeepsAnnotations()
    {
        // The page reports that it got the bridge; without it the actions sent below would go
        // nowhere.
        QVERIFY(pageState().value("bridge").toBool());
        QVERIFY(js("document.getElementById('book-title').textContent").toString().contains("Tide Pool"));
        // Replies are recorded only for a function that was registered first, so this has to
        // precede the request.
        QVERIFY(js("orillaTest.listen('done')").toBool());
        // Saved for "Ann" with the number 1 as type and read back for "ann" with the text "1":
        // neither the name's case nor the form of the type may matter.
        const QVariantMap item{{"transactionId", "t-1"}, {"userName", "Ann"}, {"content_id", "101"}, {"object_id", "cover"},
                               {"type_id", 1}, {"action", "ADD"}, {"text", "sea"}};
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText(item));
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "ann"}, {"content_id", "101"}, {"type_id", "1"}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 1, kEngineWaitMs);
        const QJsonObject reply = QJsonDocument::fromJson(repliesTo("done").first().toUtf8()).object();
        // A single annotation comes back as one object under "object", not as a list with one
        // entry.
        QCOMPARE(reply.value("annotations").toObject().value("object").toObject().value("transactionId").toString(),
                 QStringLiteral("t-1"));

        // Another user's or another book's items are neither stored nor read.
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText({{"transactionId", "t-2"}, {"userName", "bob"}, {"content_id", "101"}, {"type_id", 1}}));
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText({{"transactionId", "t-3"}, {"userName", "ann"}, {"content_id", "102"}, {"type_id", 1}}));
        // The request for another user is still answered, with a null object, so the page is not
        // left waiting.
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "bob"}, {"content_id", "101"}, {"type_id", 1}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 2, kEngineWaitMs);
        QVERIFY(QJsonDocument::fromJson(repliesTo("done").at(1).toUtf8()).object().value("annotations").toObject().value("object").isNull());
        // Lets the saves sent above run to their end; a read made earlier could miss a row that
        // was stored after all.
        DispatchQueue::waitUntilAllIdle();
        store()->readerDatabaseQueue().async([] {});
        QStringList bob, otherBook;
        // Asks the database directly, past the bridge. An empty reply could also mean that the
        // rows were stored and only held back. The lists are captured by reference, so the wait
        // after it must come before they are used.
        store()->readerDatabaseQueue().async([&] {
            bob = DatabaseReaderConnect::getDataFromProductInformationTable("bob", "101", "1");
            otherBook = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "102", "1");
        });
        DispatchQueue::waitUntilAllIdle();
        QVERIFY(bob.isEmpty());
        QVERIFY(otherBook.isEmpty());
    }

    // Every page shown is kept as where the book opens next time: the
    // signed-in user's position of the open book only, and only a page name.
    void thePageShownIsKeptAsTheReadingPosition()
    {
        // Reads the stored position on the database's own queue. The first wait lets pending saves
        // finish; the second is needed because the queued read writes into a local variable by
        // reference.
        const auto position = [this](const QString &user, const QString &book) {
            QString page;
            DispatchQueue::waitUntilAllIdle();
            store()->readerDatabaseQueue().async([&] { page = DatabaseReaderConnect::readingPosition(user, book); });
            DispatchQueue::waitUntilAllIdle();
            return page;
        };
        QCOMPARE(js("orillaTest.goToPage(3)").toInt(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(position("ann", "101"), QStringLiteral("animals"), kEngineWaitMs);
        // Going back from page 3 to page 2 must store "tides": what counts is the page shown last,
        // not the furthest one.
        QCOMPARE(js("orillaTest.goToPage(2)").toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(position("ann", "101"), QStringLiteral("tides"), kEngineWaitMs);

        send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "bob"}, {"content_id", "101"}, {"page", "visit"}}));
        send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "ann"}, {"content_id", "102"}, {"page", "visit"}}));
        // None of these is a page name: a path, an empty text, a number, and a name of 65 letters,
        // which is too long.
        for (const QVariant &page : {QVariant("../visit"), QVariant(""), QVariant(4), QVariant(QString(65, u'a'))})
            send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "ann"}, {"content_id", "101"}, {"page", page}}));
        QCOMPARE(position("bob", "101"), QString());
        QCOMPARE(position("ann", "102"), QString());
        // Still the position from before, so the refused values neither replaced nor cleared it.
        QCOMPARE(position("ann", "101"), QStringLiteral("tides"));
    }

    void dispatchTable_data()
    {
        QTest::addColumn<QString>("action");
        // A QVariant, so that a row can pass no value at all; the script then gets null, which
        // several actions treat differently from the text "{}".
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("effect");
        const QVariant null;
        QTest::newRow("closeBrowser null") << "closeBrowser" << null << "closed";
        // Action names are matched whatever their case; other rows vary the spelling for the same
        // reason.
        QTest::newRow("CLOSEBROWSER null") << "CLOSEBROWSER" << null << "closed";
        // Closing is asked for with null; an object as argument leaves the window open.
        QTest::newRow("closeBrowser {}") << "closeBrowser" << QVariant("{}") << "nothing";
        QTest::newRow("closeBrowser bad JSON") << "closeBrowser" << QVariant("{x") << "parse error";
        QTest::newRow("web link null") << "contentNoteWebLink" << null << "nothing";
        // The blanks around the address are trimmed before it is opened.
        QTest::newRow("web link") << "ContentNoteWebLink" << QVariant(" https://example.org/a%20b ") << "browser";
        QTest::newRow("web link mailto") << "contentNoteWebLink" << QVariant("mailto:a@b.c") << "nothing";
        QTest::newRow("analytics object") << "addanalyticsdata" << QVariant(R"({"transactionID":"s1","data":"{}"})") << "statement";
        // Valid JSON, but not an object: it counts as a parse error just like broken text.
        QTest::newRow("analytics array") << "AddAnalyticsData" << QVariant("[1,2]") << "parse error";
        QTest::newRow("analytics bad JSON") << "AddAnalyticsData" << QVariant("nope") << "parse error";
        QTest::newRow("analytics null") << "AddAnalyticsData" << null << "nothing";
        QTest::newRow("unknown object") << "noSuchAction" << QVariant("{}") << "nothing";
        QTest::newRow("launchPage without target") << "LAUNCHPAGE" << QVariant("{}") << "nothing";
        // Speech is served before the shared parsing: what is not an object
        // is said to the user, not logged.
        QTest::newRow("PlaySpeech object") << "playspeech" << QVariant(R"({"text":"hi"})") << "spoken";
        QTest::newRow("PlaySpeech array") << "PlaySpeech" << QVariant("[1,2]") << "invalid selection";
        QTest::newRow("PlaySpeech string") << "PlaySpeech" << QVariant(R"("hi")") << "invalid selection";
        QTest::newRow("PlaySpeech bad JSON") << "PLAYSPEECH" << QVariant("{x") << "invalid selection";
        QTest::newRow("PlaySpeech null") << "PlaySpeech" << null << "nothing";
    }

    // Checks every effect in both directions: the one the row names must happen, and all the
    // others must not. A row with "nothing" therefore proves that the window stays open, no alert
    // shows, no speech or browser starts, and neither an error nor a statement is written.
    void dispatchTable()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, argument);
        QFETCH(QString, effect);
        // Set up before the action is sent, so that the speech engine's calls are caught from the
        // first one on.
        fake::Speech speech;
        LogCapture log;
        send(action, argument);
        f.settle();
        QCOMPARE(reader->isClosed(), effect == QLatin1String("closed"));
        if (effect == QLatin1String("spoken"))
            QTRY_COMPARE_WITH_TIMEOUT(speech.spoken(), QStringList{QStringLiteral("hi")}, kEngineWaitMs);
        else
            QCOMPARE(speech.spoken(), QStringList());
        if (effect == QLatin1String("invalid selection")) {
            QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString(QStringLiteral("ID_INVALID_TEXT_SELECTION"))});
            // If the text had no translation and came out as its bare key, both sides of the
            // comparison above would agree; this catches it.
            QVERIFY(f.alertMessages().first() != QLatin1String("ID_INVALID_TEXT_SELECTION"));
            QCOMPARE(f.alerts.last().defaultButton, CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")));
            // No second button: the alert only informs and asks nothing.
            QCOMPARE(f.alerts.last().alternateButton, QString());
            QCOMPARE(f.alerts.last().title, store()->strAppName());
        } else {
            QCOMPARE(f.alertMessages(), QStringList());
        }
        QCOMPARE(f.workspace.calls().size(), effect == QLatin1String("browser") ? 1 : 0);
        // The %20 of the argument and the blank written here are the same address to QUrl.
        if (effect == QLatin1String("browser"))
            QCOMPARE(f.workspace.openedURLs().first(), QUrl(QStringLiteral("https://example.org/a b")));
        QCOMPARE(log.countContaining(QStringLiteral("<<<<<<<<callbackFromOrilla >>>> error >>>>>")) > 0, effect == QLatin1String("parse error"));
        QStringList statements;
        // The statement is looked up in its table by the "data" text of the row, which is "{}".
        store()->readerDatabaseQueue().async([&] { statements = DatabaseReaderConnect::getDataFromProductTinCanInformationTable(); });
        DispatchQueue::waitUntilAllIdle();
        QCOMPARE(statements.contains(QStringLiteral("{}")), effect == QLatin1String("statement"));
        if (effect == QLatin1String("closed")) {
            QCOMPARE(m_uploads, 1);
            QTRY_COMPARE_WITH_TIMEOUT(page()->url().toString(), QStringLiteral("about:blank"), kEngineWaitMs);
        }
        // Removes the statement of transaction s1 again. The database outlives the row, and a
        // leftover "{}" would make each later row look as if it had stored one.
        store()->readerDatabaseQueue().async([] {
            DatabaseReaderConnect::deleteDataToProductTinCanInformationTable([] {
                DataObjectReaderVO record;
                record.transactionId = QStringLiteral("s1");
                return record;
            }());
        });
        // The removal is only queued; the next row must not start reading before it is done.
        DispatchQueue::waitUntilAllIdle();
    }

    // The page's speech reaches the speech engine, and closing the window
    // stops it.
    void speechIsWiredToTheWindow()
    {
        fake::Speech speech;
        send(QStringLiteral("PlaySpeech"), QVariant(R"({"text":"hello there","source":"p1"})"));
        QTRY_COMPARE_WITH_TIMEOUT(speech.spoken(), QStringList{QStringLiteral("hello there")}, kEngineWaitMs);
        // Forgets the calls made for speaking, so a "stop" found below can only come from the
        // closing.
        speech.clearCalls();
        send(QStringLiteral("closeBrowser"), QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(reader->isClosed(), kEngineWaitMs);
        QVERIFY(speech.calls().contains(QStringLiteral("stop")));
    }

    void repliesAreDataByteForByte_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("delivered");
        // Characters that break a script when a text is pasted into it: quotes, backslashes, the
        // two Unicode line separators and a closing script tag. They must arrive unchanged.
        const QString hard = QStringLiteral("\"quoted\" \\back\\slash\\ ' \u2028 line \u2029 end </script>");
        QTest::newRow("done") << "done" << hard << true;
        // A dotted name is allowed: functions kept inside an object can be called as well.
        QTest::newRow("a.b") << "a.b" << hard << true;
        QTest::newRow("(null)") << "(null)" << hard << false;
        // Pasted into a script as the function's name, this would run alert(1) and comment out the
        // rest, so it has to be refused as a name.
        QTest::newRow("alert(1)//") << "alert(1)//" << hard << false;
        QTest::newRow("empty text") << "done" << QString("") << true;
    }

    // Calls a reply from the window's side and compares what the page recorded. A name that is not
    // a function's must lead to a log line, no recorded reply and no alert.
    void repliesAreDataByteForByte()
    {
        QFETCH(QString, function);
        QFETCH(QString, text);
        QFETCH(bool, delivered);
        // The page's alert is replaced by a counter, so a name that ran as code would be noticed
        // without a dialog.
        js(QStringLiteral("orillaTest.listen('done'); orillaTest.listen('a.b'); window.__alerted = 0; window.alert = function () { ++window.__alerted; };"));
        LogCapture log;
        reader->pageReply(function)(text);
        f.settle();
        // A round trip through the page: scripts sent before it have been taken up when it
        // returns.
        js("1");
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("orillaTest.repliesTo(%1)").arg(literal(function))).toList(),
                                      QVariantList{text}, kEngineWaitMs);
        } else {
            QTRY_VERIFY(log.countContaining(QStringLiteral("refused a reply to a function named")) > 0);
            QCOMPARE(js(QStringLiteral("orillaTest.repliesTo(%1).length").arg(literal(function))).toInt(), 0);
            QCOMPARE(js("window.__alerted").toInt(), 0);
        }
    }

    // A reply belongs to the page that was shown when it was made. Here it is made, the page is
    // reloaded, and it is called only then, as happens when an answer takes longer than the page
    // lives.
    void aReplyForAnEarlierPageIsDropped()
    {
        auto reply = reader->pageReply(QStringLiteral("done"));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->triggerAction(QWebEnginePage::Reload);
        QVERIFY(loaded.wait(kEngineWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(pageState().value("state").toString(), QStringLiteral("ready"), kEngineWaitMs);
        // The reload discarded the page's scripts with what they had registered, so listening has
        // to start anew.
        js("orillaTest.listen('done')");
        // The new reply shows that replies do reach this page. Without it, an empty list could
        // also mean that nothing works.
        reader->pageReply(QStringLiteral("done"))(QStringLiteral("new"));
        reply(QStringLiteral("old"));
        f.settle();
        QTRY_COMPARE_WITH_TIMEOUT(js("orillaTest.repliesTo('done')").toList(), QVariantList{QStringLiteral("new")}, kEngineWaitMs);
    }

    // Loads a page from a local server into the reader's own view. It finds the bridge object and
    // calls it, but every call has to be refused because the page is not the reader's.
    void aWebPageCannotUseTheBridge()
    {
        fake::TenantServer server;
        // With a token stored, the page's request for it would have something to return if it were
        // answered.
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")), kSecretToken);
        QVERIFY(server.start());
        server.on("GET", "/page", fake::Response::text(
                "<html><body><script>"
                "window.got = [];"
                "window.take = function (t) { window.got.push(String(t)); };"
                "window.orillaMac.callbackFromOrilla('contentNoteWebLink', 'https://example.org/');"
                "window.orillaMac.callbackFromOrilla('getDataFromProductsInfoTable',"
                " JSON.stringify({userName: 'ann', content_id: '101', type_id: 1, responseFunction: 'take'}));"
                "window.orillaMac.callbackFromOrilla('validateToken', JSON.stringify({responseFunction: 'take'}));"
                "</script></body></html>",
                200, "text/html"));
        LogCapture log;
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(QUrl(server.baseUrl() + "/page"));
        QVERIFY(loaded.wait(kEngineWaitMs));
        // One refusal for each of the three calls: the link, the annotations and the token. The
        // log line also proves that the calls arrived, since a page whose script had failed early
        // would leave the same empty list.
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("Reader bridge: refused a call")) >= 3, kEngineWaitMs);
        f.settle();
        QCOMPARE(js("window.got.length").toInt(), 0);
        QVERIFY(f.workspace.calls().isEmpty());
        QVERIFY(!reader->isClosed());
    }

    // ---- the page's questions ----

    void alertsAreSilentAndTheMenuHasNoReload()
    {
        LogCapture log;
        // The script returns although it asks twice, so neither question may open a dialog that
        // blocks the page.
        js("alert('hello there'); confirm('sure?');");
        QTRY_VERIFY(log.countContaining(QStringLiteral("<<<<<Java Script Alert >>>>> message >>>> hello there")) == 1);
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // The menu a right click pops up, as the user sees it.
        QWidget *surface = reader->webViewReader->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(300, 300));
        // The menu is put together after the page has answered where the click landed, so it is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kEngineWaitMs);
        QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Closed however the case ends: an open popup takes every later input.
        const auto closeMenu = qScopeGuard([&] {
            if (menu)
                menu->close();
            QTRY_VERIFY(!menu);
        });
        QVERIFY(!menu->actions().isEmpty());
        // Checked twice: by the view's own reload action, and below by the label, in case another
        // action offers the same. The ampersand marks the shortcut letter and is removed, so
        // "&Reload" is found too.
        QVERIFY(!menu->actions().contains(reader->webViewReader->pageAction(QWebEnginePage::Reload)));
        for (QAction *action : menu->actions())
            QVERIFY2(action->text().remove(u'&').compare("reload", Qt::CaseInsensitive) != 0, qPrintable(action->text()));
    }

    void navigationLogLinesMaskTheToken()
    {
        LogCapture log;
        // Loads the book a second time, because the first load ran before the log was captured.
        // Its address carries the token, which therefore must have been masked in the lines
        // checked below.
        reader->loadReaderContent();
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("didFinishLoadForFrame url")) > 0, kEngineWaitMs);
        QVERIFY(log.countContaining(QStringLiteral("<<<<<URL String >>>")) > 0);
        QVERIFY(!log.all().contains(kSecretToken));
        QVERIFY(page()->profile()->httpUserAgent().endsWith(QStringLiteral(" mactavrix")));
        // The suffix is added to the profile's user agent; loading again must not add it a second
        // time.
        QVERIFY(!page()->profile()->httpUserAgent().endsWith(QStringLiteral(" mactavrix mactavrix")));
    }

    // A load that never reached a server is logged as one that failed before
    // it showed anything; the window stays.
    void aLoadThatCannotConnectIsLoggedAsProvisional()
    {
        LogCapture log;
        page()->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/away.html")));
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(QStringLiteral(" didFailProvisionalLoadWithError url>>>>>>>>>>>> ")), 1,
                                  kEngineWaitMs);
        // The two kinds of failure have separate log lines, and one failed load may write only one
        // of them.
        QCOMPARE(log.countContaining(QStringLiteral("didFailLoadWithError url")), 0);
        QVERIFY(!reader->isClosed());
    }

    void styleSheetsAreFetchedPastTheCache_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("css") << "file:///a/main.css" << true;
        QTest::newRow("CSS") << "https://h.example/main.CSS" << true;
        // An address that already has a query is left as it is, even though its path ends in .css.
        QTest::newRow("with query") << "https://h.example/main.css?x=1" << false;
        QTest::newRow("script") << "https://h.example/main.js" << false;
        QTest::newRow("page") << "https://h.example/index.html" << false;
    }

    void styleSheetsAreFetchedPastTheCache()
    {
        QFETCH(QString, address);
        QFETCH(bool, rewritten);
        // A number with the highest bit set must show as the single digit 3: 0xFFFFFFF3 is
        // 4294967283, which ends in 3. Read as a signed number it would be -13 and bring a minus
        // sign into the address.
        const QUrl result = ReaderPage::styleSheetAddress(QUrl(address), 0xFFFFFFF3u);
        QCOMPARE(result, rewritten ? QUrl(address + "?v=3") : QUrl(address));
    }
};

TAVRIX_TEST(ReaderWindowTest)
#include "ReaderWindowTest.moc"
