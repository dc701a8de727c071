// What a page of the book open in the reader window may reach: only its own
// files, by every web API, and only the signed-in user's rows.
#include "ReaderWindowFixture.h"

using namespace readerwindowtest;

// Each test drives the page through scripts or bridge messages and then looks at the result from
// outside it: in the log, in the page's own state or in the database. The window is started once
// and opened anew before every test, so a test may leave the page on another address.
class ReaderBookReachTest : public QObject, public ReaderWindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(startReaderWindow()); }
    void init() { QVERIFY(openForTest()); }

    // ---- what a book page may reach ----

    // The files a hostile page of the book aims at, outside the engine's and
    // the book's folders, and the book's own file beside them.
    QString plantFiles()
    {
        // Gives the path of the outside file, or an empty string if any file could not be made. Qt
        // Test runs only slots that return nothing, so this helper is not taken for a test
        // although it stands among them.
        const QString outside = data() + QStringLiteral("/content/secret.txt");
        if (!writeFile(outside, "SECRET-OUTSIDE") || !writeFile(data() + "/content/en/102/book.json", "SECRET-OTHER-BOOK") ||
            !writeFile(book() + "/own.txt", "OWN-TEXT") || !writeFile(book() + "/probe.html", kProbePage))
            return QString();
        // A link left by an earlier row would make the creation of the new one fail, so it is
        // removed first.
        QFile::remove(book() + "/link-out.txt");
        if (!QFile::link(outside, book() + "/link-out.txt"))
            return QString();
        return outside;
    }

    // True only if the load succeeded and the page's probe function exists; otherwise a later
    // script would fail for a reason that has nothing to do with access. The spy is made before
    // the load so that its signal cannot be missed.
    bool openProbePage()
    {
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(QUrl::fromLocalFile(book() + "/probe.html"));
        return loaded.wait(kEngineWaitMs) && loaded.first().first().toBool() && js("typeof window.probe").toString() == "function";
    }

    // Four ways of reading times seven targets, plus the two theme rows, make 30 rows. A row is
    // named by both parts, such as "xhr link out", and only the "own" rows and the book's theme
    // expect any content.
    void aBookPageReadsOnlyItsOwnFiles_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected"); // what the page gets, or "" for nothing of the file
        const QStringList outside{"secret", "other book", "settings", "hostname", "link out", "dot dot"};
        for (const QString how : {"xhr", "fetch", "iframe", "worker"}) {
            for (const QString &target : outside)
                QTest::newRow(qPrintable(how + u' ' + target)) << how << target << QString();
            QTest::newRow(qPrintable(how + " own")) << how << "own" << "OWN-TEXT";
        }
        // The book's theme is given to the page too; another theme is not.
        QTest::newRow("fetch theme") << "fetch" << "theme" << "THEME-CSS";
        QTest::newRow("fetch other theme") << "fetch" << "other theme" << QString();
    }

    void aBookPageReadsOnlyItsOwnFiles()
    {
        QFETCH(QString, how);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        const QString outside = plantFiles();
        QVERIFY(!outside.isEmpty());
        QVERIFY(writeFile(QDir::homePath() + "/.config/tavrix-settings.plist", "SECRET-SETTINGS"));
        const QString themes = data() + "/content/en/UserData/ReaderThemes";
        // Three of the targets lead to the same outside file: "secret" by its plain path, "link
        // out" through a link that lies inside the book's folder, and "dot dot" by climbing two
        // folders up from the book. Judging an address by its beginning alone would let the last
        // two through.
        const QMap<QString, QUrl> urls{
            {"secret", QUrl::fromLocalFile(outside)},
            {"other book", QUrl::fromLocalFile(data() + "/content/en/102/book.json")},
            {"settings", QUrl::fromLocalFile(QDir::homePath() + "/.config/tavrix-settings.plist")},
            {"hostname", QUrl("file:///etc/hostname")},
            {"link out", QUrl::fromLocalFile(book() + "/link-out.txt")},
            {"dot dot", QUrl(QUrl::fromLocalFile(book()).toString() + "/../../secret.txt")},
            {"own", QUrl::fromLocalFile(book() + "/own.txt")},
            {"theme", QUrl::fromLocalFile(themes + "/theme-7/look.css")},
            {"other theme", QUrl::fromLocalFile(themes + "/theme-8/look.css")},
        };
        // Only the theme rows need this. The shelf data ties book 101 to theme-7, and the reader
        // content is loaded again afterwards so that the choice is in place before the probe page
        // opens; theme-8 exists beside it but belongs to no book here.
        if (target.contains("theme")) {
            QVERIFY(writeFile(themes + "/theme-7/look.css", "THEME-CSS"));
            QVERIFY(writeFile(themes + "/theme-8/look.css", "SECRET-THEME"));
            store()->setReaderThemesDownloadPath(themes);
            BookshelfManager::singletonInstance()->setBookShelfProductsData({{"101", QVariantMap{{"readerThemeId", "theme-7"}}}});
            QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
            reader->loadReaderContent();
            QVERIFY(loaded.wait(kEngineWaitMs));
        }
        QVERIFY(openProbePage());
        // Capturing starts after the probe page has loaded, so the counts below cover the probe's
        // own request and not the loading before it.
        LogCapture log;
        js(QStringLiteral("window.probe('r', %1, %2)").arg(literal(how), literal(urls.value(target).toString())));
        // A refused frame never loads, so it never reports: what it shows
        // once the refusal is logged is what the page can read of it.
        if (how == "iframe" && expected.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("outside the page's folders"), 1, kEngineWaitMs);
            js("try { window.__read.r = document.querySelector('iframe').contentDocument.documentElement.innerText; }"
               " catch (e) { window.__read.r = 'ERR'; }");
        }
        // Waits for the key and not for a true value, because an empty string is a valid answer
        // for a refused file.
        QTRY_VERIFY_WITH_TIMEOUT(js("'r' in window.__read").toBool(), kEngineWaitMs);
        const QString got = js("window.__read.r").toString();
        // An allowed file must arrive whole and must not be reported as refused either.
        if (!expected.isEmpty()) {
            QCOMPARE(got.trimmed(), expected);
            QCOMPARE(log.countContaining("outside the page's folders"), 0);
            return;
        }
        QVERIFY2(!got.contains("SECRET"), qPrintable(got));
        // The host name file carries no SECRET mark, so the check above says nothing about it.
        // Where the machine has such a file with content, the answer must be an error or blank;
        // elsewhere this check is left out.
        QFile hostname("/etc/hostname");
        if (target == "hostname" && hostname.open(QIODevice::ReadOnly) && !hostname.readAll().trimmed().isEmpty())
            QVERIFY2(got == "ERR" || got.trimmed().isEmpty(), qPrintable(got));
        // A mistyped path would also give no secret. The logged refusal shows that the request was
        // stopped for where it pointed.
        QCOMPARE(log.countContaining("outside the page's folders"), 1);
    }

    // The main frame itself: an address outside is refused before any read,
    // logged once however often the page asks; the book's own page loads.
    void aBookPageCannotNavigateToAnotherFile()
    {
        const QString outside = plantFiles();
        QVERIFY(!outside.isEmpty());
        QVERIFY(openProbePage());
        // Kept as the address that both the page's script and the engine must still report after
        // every refused attempt.
        const QUrl probe = page()->url();
        LogCapture log;
        for (const QUrl &url : {QUrl::fromLocalFile(outside), QUrl::fromLocalFile(book() + "/link-out.txt"), QUrl("file:///etc/hostname")}) {
            // A refused navigation may end without any load signal: wait
            // until the page has asked for it, then for the page to settle.
            const QString asked = QStringLiteral("URL String >>> ") + url.toString();
            // Counted before the script runs, so only a request made by this attempt ends the
            // wait, not a line that was already in the log.
            const int before = log.countContaining(asked);
            js(QStringLiteral("location.href = %1").arg(literal(url.toString())));
            QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(asked) > before, kEngineWaitMs);
            QCOMPARE(js("location.href").toString(), probe.toString());
            QCOMPARE(page()->url(), probe);
        }
        // A fourth request, this time a fetch, to an address the loop has already tried. The count
        // is still expected to be one, not four.
        js("fetch('file:///etc/hostname').catch(function () {})");
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("outside the page's folders"), 1, kEngineWaitMs);
        QVERIFY(!js("document.documentElement.innerText").toString().contains("SECRET"));
        QVERIFY(!reader->isClosed());

        // The counterpart: navigation as such still works after the refusals, so the tests above
        // do not pass merely because the page can no longer go anywhere. It comes last because it
        // leaves the probe page.
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        js(QStringLiteral("location.href = %1").arg(literal(QUrl::fromLocalFile(book() + "/own.txt").toString())));
        QVERIFY(loaded.wait(kEngineWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(js("document.documentElement.innerText").toString().contains("OWN-TEXT"), kEngineWaitMs);
    }

    // The page may write only the signed-in user's items of the open book:
    // naming another user's or book's item id changes nothing of it, not
    // even its synced state, while the user's own items still save.
    void annotationsOfOthersStayUntouched()
    {
        // Builds a stored row whose text carries its own id, so that a changed or misplaced row
        // can be recognised later. The rows must not count as waiting for upload, since the end of
        // the test expects no unsynced rows for bob.
        auto victim = [](const QString &id, const QString &user, const QString &bookID) {
            DataObjectReaderVO record;
            record.transactionId = id;
            record.userName = user;
            record.content_id = bookID;
            record.type_id = "1";
            record.strJSON = QStringLiteral("{\"victim\":\"%1\"}").arg(id);
            record.action = "ADD";
            record.isDirty = "true";
            return record;
        };
        // Inserted directly on the database's queue and not through the page, which must not be
        // able to write such rows. The block captures by reference, so the wait after it has to
        // stay before anything it uses goes out of scope.
        store()->readerDatabaseQueue().async([&] {
            DatabaseReaderConnect::insertDataToProductInformationTable({victim("v-bob", "bob", "101"), victim("v-102", "ann", "102")});
        });
        DispatchQueue::waitUntilAllIdle();
        // The user's own item goes through the bridge, the same way the page would save it.
        const QVariantMap own{{"transactionId", "t-own"}, {"userName", "ann"}, {"content_id", "101"}, {"type_id", 1}, {"action", "ADD"}};
        send("saveDataInProductsInfoTable", jsonText(own));
        // Four messages name the open book 101, with each foreign id under each user name. With
        // "v-bob" and ann, for instance, the message looks like the signed-in user's own and only
        // the id belongs to someone else.
        for (const char *id : {"v-bob", "v-102"}) {
            for (const char *user : {"ann", "bob"}) {
                send("updateDataInProductsInfoTable", jsonText({{"transactionId", id}, {"userName", user}, {"content_id", "101"},
                                                            {"type_id", 1}, {"action", "DELETE"}, {"text", "tampered"}}));
            }
        }
        // Here id, user and book all match the stored row; the only thing wrong is that book 102
        // is not the open one.
        send("updateDataInProductsInfoTable", jsonText({{"transactionId", "v-102"}, {"userName", "ann"}, {"content_id", "102"},
                                                    {"type_id", 1}, {"action", "DELETE"}, {"text", "tampered"}}));
        // Same id and fields as the saved item with only the action changed, so this must alter
        // the existing row.
        QVariantMap updated = own;
        updated.insert("action", "DELETE");
        send("updateDataInProductsInfoTable", jsonText(updated));
        // The messages may still have database work queued, and reading before it is done could
        // miss a change that a foreign update made.
        DispatchQueue::waitUntilAllIdle();

        QStringList bob, otherBook, mine;
        QVariantMap bobUnsynced, annUnsynced;
        store()->readerDatabaseQueue().async([&] {
            bob = DatabaseReaderConnect::getDataFromProductInformationTable("bob", "101", "1");
            otherBook = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "102", "1");
            mine = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "101", "1");
            bobUnsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("bob");
            annUnsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("ann");
        });
        DispatchQueue::waitUntilAllIdle();
        // The whole text is compared, so a changed row, a second row or a missing row all fail.
        QCOMPARE(bob, QStringList{"{\"victim\":\"v-bob\"}"});
        QCOMPARE(otherBook, QStringList{"{\"victim\":\"v-102\"}"});
        QVERIFY(bobUnsynced.isEmpty());
        // The user's own item changed, and only it waits for upload; no twin
        // of a victim's id was made under the user.
        QCOMPARE(annUnsynced.keys(), QStringList{"101"});
        QStringList actions;
        // Every row of the user in this book is looked at, which would show a foreign row that was
        // moved here. Actions are gathered only for the user's own id: an update that added a row
        // instead of changing it would give two entries, not the single DELETE.
        for (const QString &text : mine) {
            const QJsonObject item = QJsonDocument::fromJson(text.toUtf8()).object();
            QVERIFY2(!item.contains("victim") && !text.contains("tampered"), qPrintable(text));
            if (item.value("transactionId") == QLatin1String("t-own"))
                actions << item.value("action").toString();
        }
        QCOMPARE(actions, QStringList{"DELETE"});
    }

    // Bob has a real recording in the open book, so an empty answer cannot be explained by there
    // being nothing to list. A refusal is still answered, with code 404 and Failure, so the page
    // is not left waiting.
    void theRecordingListOfAnotherUserIsRefused()
    {
        DataObjectAnnotationFilesVO row;
        row.userID = "bob";
        row.productID = "101";
        row.objectID = "cover";
        row.pageTitle = "BOBS-TITLE";
        row.resourceType = "1";
        row.actionType = "ADD";
        row.isDirty = "true";
        row.fileLocalPath = data() + "/content/en/UserData/bob.wav";
        store()->annotationFileDatabaseQueue().async([row] { DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(row); });
        DispatchQueue::waitUntilAllIdle();
        // Listening starts before the requests are sent, or a quick reply could be lost.
        js("orillaTest.listen('list')");
        send("GetProductResourcesData", jsonText({{"product_id", "101"}, {"userName", "bob"}, {"resourceType", "1"}, {"responseFunction", "list"}}));
        // The second command asks for the name in capitals, so a different spelling of another
        // user must not get through either.
        send("GetResourceTypeData", jsonText({{"product_id", "101"}, {"userName", "BOB"}, {"resourceType", "1"}, {"responseFunction", "list"}}));
        // Both replies have to be there first; the loop below would pass without checking anything
        // if the list were empty.
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("list").size(), 2, kEngineWaitMs);
        for (const QString &reply : repliesTo("list")) {
            QVERIFY2(!reply.contains("BOBS-TITLE") && !reply.contains("bob.wav"), qPrintable(reply));
            const QJsonObject audio = QJsonDocument::fromJson(reply.toUtf8()).object().value("audio").toObject();
            QCOMPARE(audio.value("code").toString(), QStringLiteral("404"));
            QCOMPARE(audio.value("diagMessage").toString(), QStringLiteral("Failure"));
        }
    }

    // A message beyond the bridge's bound is dropped before it is read.
    void anOversizedMessageIsRefused()
    {
        LogCapture log;
        // The padding alone is as long as the bound, so the other fields push the message over it.
        // The page builds the padding itself, which keeps the script sent to it short.
        js(QStringLiteral("orillaTest.listen('done'); orillaTest.send('getDataFromProductsInfoTable', JSON.stringify({userName: 'ann',"
                          " content_id: '101', type_id: 1, responseFunction: 'done', pad: 'x'.repeat(%1)}))")
               .arg(ReaderBridge::MaxMessageCharacters));
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("Reader bridge: refused a message of"), 1, kEngineWaitMs);
        // A small request of the same kind must still be answered, so the refusal does not stop
        // the bridge. Exactly one reply is expected in all: if the oversized message had been
        // answered as well, there could be two.
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "ann"}, {"content_id", "101"}, {"type_id", "1"}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 1, kEngineWaitMs);
        // The refused message must not turn up as an error in the handling of messages either, as
        // that would mean it had been passed on.
        QCOMPARE(log.countContaining("<<<<<<<<callbackFromOrilla >>>> error >>>>>"), 0);
    }
};

TAVRIX_TEST(ReaderBookReachTest)
#include "ReaderBookReachTest.moc"
