// The reader window's paths and links (documents, look-ups, ZIP copies) and
// its closing (twice asked, internal links, a blank page).
#include "ReaderWindowFixture.h"

using namespace readerwindowtest;

// Drives an open reader with the actions a book page sends and checks what leaves it: hand-overs
// to the desktop through f.workspace, alerts, copied archives, a second web screen, and the ways
// the window closes. Each data row starts with a newly opened reader and zeroed counters, while
// the demo book and the user name are set up once for the class, so a test lays out or restores
// what it relies on. Uploads are answered at once or, with m_holdUploads set, kept in
// m_uploadCompletions for the test to answer itself.
class ReaderLinksTest : public QObject, public ReaderWindowFixture
{
    Q_OBJECT

private slots:
    // Must come before the first init(): it lays out the demo book, stores the user name and
    // installs the upload and launch hooks that the counters depend on.
    void initTestCase() { QVERIFY(startReaderWindow()); }
    // Qt Test runs this before every data row too, so no row sees a reader that an earlier row
    // closed.
    void init() { QVERIFY(openForTest()); }

    // ---- paths and links ----

    void documentsAndLinks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("opened"); // "file:<name>|<app>", "url:<address>", "alert", "nothing"
        // The upper-case suffix has to choose the same application as .txt would.
        QTest::newRow("plain") << "contentNoteDoc" << "docs/notes.TXT" << "file:docs/notes.TXT|TextEdit";
        // The blanks around the path are dropped and %20 is decoded, so the file looked for is "my
        // sheet.pdf".
        QTest::newRow("escaped blank") << "contentNoteDoc" << " docs/my%20sheet.pdf " << "file:docs/my sheet.pdf|Preview";
        QTest::newRow("rtf") << "contentNoteDoc" << "docs/a.rtf" << "file:docs/a.rtf|TextEdit";
        QTest::newRow("missing") << "contentNoteDoc" << "docs/none.pdf" << "alert";
        QTest::newRow("dot dot") << "contentNoteDoc" << "../../../../etc/hostname" << "alert";
        // Decoded, this climbs from content/en/101 to content/outside.pdf, which the test does
        // create: the alert comes from leaving the book, not from a missing file. It fails if the
        // path is checked before it is decoded.
        QTest::newRow("escaped dot dot") << "contentNoteDoc" << "%2E%2E/%2E%2E/outside.pdf" << "alert";
        QTest::newRow("absolute") << "contentNoteDoc" << "/etc/hostname" << "alert";
        // The link itself lies in the book and only its target is outside, so a check of the
        // written path alone would let it through.
        QTest::newRow("symlink out") << "contentNoteDoc" << "docs/link.pdf" << "alert";
        // Named like a PDF, but its data starts with "#!": the name alone must not decide.
        QTest::newRow("script of the book") << "contentNoteDoc" << "docs/run.pdf" << "alert";
        QTest::newRow("desktop entry of the book") << "contentNoteDoc" << "docs/viewer.desktop" << "alert";
        // The scheme is matched whatever its case; QUrl writes it in lower case, hence the
        // expected address.
        QTest::newRow("web document") << "contentNoteDoc" << "HTTPS://example.org/doc.pdf" << "url:https://example.org/doc.pdf";
        // A scheme that is not served is dropped without a word, unlike a bad path in the book,
        // which raises the alert.
        QTest::newRow("response scheme") << "contentNoteDoc" << "`response://x" << "nothing";
        QTest::newRow("file scheme") << "contentNoteDoc" << "file:///etc/hostname" << "nothing";
        QTest::newRow("web link http") << "contentNoteWebLink" << "http://example.org/x" << "url:http://example.org/x";
        QTest::newRow("web link javascript") << "contentNoteWebLink" << "javascript:alert(1)" << "nothing";
        QTest::newRow("web link file") << "contentNoteWebLink" << "file:///etc/hostname" << "nothing";
        QTest::newRow("look-up ftp") << "google" << "ftp://example.org/" << "nothing";
    }

    // Sends one action to the reader and compares both the hand-over to the desktop and the alerts
    // with what the row expects. A row that opens something must raise no alert, and an "alert" or
    // "nothing" row must hand nothing over.
    void documentsAndLinks()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(QString, opened);
        // The files the rows name exist for every row, so a refusal is due to the rule the row is
        // about and not to an absent file; only docs/none.pdf is left out on purpose.
        QVERIFY(writeFile(book() + "/docs/notes.TXT", "x"));
        QVERIFY(writeFile(book() + "/docs/my sheet.pdf", "x"));
        QVERIFY(writeFile(book() + "/docs/a.rtf", "x"));
        QVERIFY(writeFile(data() + "/content/outside.pdf", "x"));
        QVERIFY(writeFile(book() + "/docs/run.pdf", "#!/bin/sh\nid > /tmp/owned\n"));
        QVERIFY(writeFile(book() + "/docs/viewer.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n"));
        // QFile::link() does not replace an existing file, so the link left by the row before has
        // to go first.
        QFile::remove(book() + "/docs/link.pdf");
        QVERIFY(QFile::link(data() + "/content/outside.pdf", book() + "/docs/link.pdf"));

        reader->callbackFromOrilla(action, argument);
        f.settle();
        const auto calls = f.workspace.calls();
        if (opened.startsWith("file:")) {
            QCOMPARE(calls.size(), 1);
            // "file:docs/a.rtf|TextEdit" without its first five characters splits into the path
            // docs/a.rtf and the application TextEdit.
            const QStringList parts = opened.mid(5).split(u'|');
            // The desktop must get the resolved absolute path, so the expected one is made
            // canonical too; a home or data folder reached through a link would otherwise fail the
            // comparison.
            QCOMPARE(calls.first().path, QFileInfo(book() + u'/' + parts.first()).canonicalFilePath());
            QCOMPARE(calls.first().application, parts.last());
        } else if (opened.startsWith("url:")) {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().url, QUrl(opened.mid(4)));
        } else {
            QVERIFY(calls.isEmpty());
        }
        QCOMPARE(f.alertMessages(), opened == QLatin1String("alert")
                                        ? QStringList{CustomLocalizedString(QStringLiteral("ID_CONTENT_NOTE_ALERT_MSG"))}
                                        : QStringList());
    }

    // A look-up does not go to the desktop's browser: it presents a second web screen over the
    // reader. The test serves the looked-up address itself, so it can see the request arrive and
    // the page's title come back.
    void aLookUpOpensTheWebFeatureScreenOnTheAddress()
    {
        fake::TenantServer server;
        QVERIFY(server.start());
        server.on("GET", "/define", fake::Response::text("<html><head><title>tide</title></head></html>", 200, "text/html"));
        reader->callbackFromOrilla(QStringLiteral("define"), QString(server.baseUrl() + "/define?q=tide%20pool"));
        // Waits a little longer than the presentation takes, so the new screen is in place before
        // it is searched for.
        f.settle(MyCustomAnimator::PresentationMs + 50);
        QPointer<OnlineFeaturesViewController> screen;
        // The callback returns nothing, so the screen is found among all widgets of the
        // application.
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *found = qobject_cast<OnlineFeaturesViewController *>(widget))
                screen = found;
        }
        QVERIFY(screen);
        QCOMPARE(screen->labelHeader->text(), QStringLiteral("DEFINE"));
        // The engine starts the load from the main thread: wait with the
        // event loop running, or a slow machine never sends the request.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/define") >= 1, kEngineWaitMs);
        // The query is compared decoded: "tide%20pool" must arrive as "tide pool", which a second
        // escaping on the way would turn into "tide%20pool".
        QCOMPARE(server.requests("/define").first().query.queryItemValue("q"), QStringLiteral("tide pool"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->webViewContent->page()->title(), QStringLiteral("tide"), kEngineWaitMs);
        QVERIFY(!reader->isClosed());
    }

    // Three launches in a row: the first finds no Downloads folder, the second finds two names
    // taken there, the third names a path outside the book. The folders are emptied first, so the
    // expected names do not depend on earlier runs.
    void zipResourcesAreCopiedUnderAFreeName()
    {
        QVERIFY(QDir().mkpath(book() + "/res"));
        QVERIFY(testzip::write(book() + "/res/unit.zip", {{QStringLiteral("lesson.txt"), "zip bytes"}}));
        // The source is made executable on purpose. A copy that took over its permissions would
        // carry these bits, which the permission check further down would notice.
        QFile::setPermissions(book() + "/res/unit.zip", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile zip(book() + "/res/unit.zip");
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const QByteArray zipBytes = zip.readAll();
        const QString downloads = QDir::homePath() + "/Downloads";
        QDir(downloads).removeRecursively();
        QDir(QDir::homePath() + "/Documents").removeRecursively();
        QVERIFY(QDir().mkpath(QDir::homePath() + "/Documents"));
        // No Downloads folder: the copy goes to Documents.
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "ZIP"}, {"path", "res/unit.zip"}}));
        QVERIFY(QFileInfo(QDir::homePath() + "/Documents/unit.zip").isFile());
        // With unit.zip and unit(1).zip taken, the next copy has to become unit(2).zip and leave
        // both in place. The type is also written "zip" here and "ZIP" above: its case must not
        // matter.
        QVERIFY(writeFile(downloads + "/unit.zip", "x"));
        QVERIFY(writeFile(downloads + "/unit(1).zip", "x"));
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "res/unit.zip"}}));
        QFile copy(downloads + "/unit(2).zip");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), zipBytes);
        // The user's copy is readable and never executable.
        QCOMPARE(int(QFileInfo(copy).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                     | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // What is handed to the desktop is the copy, not the archive inside the book.
        QCOMPARE(f.workspace.calls().last().path, downloads + "/unit(2).zip");
        // A path out of the book copies nothing.
        const int before = int(f.workspace.calls().size());
        QVERIFY(writeFile(data() + "/content/secret.zip", "x"));
        LogCapture log;
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "../secret.zip"}}));
        QCOMPARE(f.workspace.calls().size(), before);
        QVERIFY(!QFileInfo(downloads + "/secret.zip").exists());
        QCOMPARE(log.countContaining("Unable to copy File Error"), 1);
        // Holds for all three launches: the failed one is written to the log only.
        QCOMPARE(f.alertMessages(), QStringList());
    }

    // What the page calls a ZIP and is not one by its data (a script, a
    // desktop entry) is neither copied nor opened; the user is told.
    void aFakeZipIsRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("script") << QByteArray("#!/bin/sh\nid > /tmp/owned\n");
        QTest::newRow("desktop entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c id\n");
        // Starts with the two letters a ZIP archive starts with, so checking just those would not
        // be enough to refuse it.
        QTest::newRow("text") << QByteArray("PK but not an archive");
    }
    void aFakeZipIsRefused()
    {
        QFETCH(QByteArray, data);
        QVERIFY(writeFile(book() + "/res/fake.zip", data));
        const QString downloads = QDir::homePath() + "/Downloads";
        // Emptied so that archives copied by other tests do not count, and made again because
        // without the folder a copy would go to Documents, where the check below does not look.
        QDir(downloads).removeRecursively();
        QVERIFY(QDir().mkpath(downloads));
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "res/fake.zip"}}));
        f.settle();
        QVERIFY(f.workspace.calls().isEmpty());
        QVERIFY(QDir(downloads).isEmpty());
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString(QStringLiteral("ID_FILE_FORMAT_NOT_SUPPORTED_MSG"))});
    }

    // A desktop with no application for the document, the archive or the
    // link: the user is told instead of nothing happening.
    void aDesktopWithoutAnApplicationIsAFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        // How often the desktop is asked before the reader gives up; the number of alerts is one
        // in every row.
        QTest::addColumn<int>("handOvers");
        QTest::addColumn<QString>("reason"); // what is missing, by the alert's key
        const QString noProgram = QStringLiteral("ID_NO_APPLICATION_FOR_FILE_MSG");
        const QString noBrowser = QStringLiteral("ID_NO_BROWSER_MSG");
        QTest::newRow("document") << "contentNoteDoc" << "docs/notes.TXT" << 1 << noProgram;
        // The address is tried as given and then once more decoded, where %2520 becomes %20. Two
        // refusals must still end in a single alert.
        QTest::newRow("web document, then decoded") << "contentNoteDoc" << "https://example.org/a%2520b.pdf" << 2 << noBrowser;
        QTest::newRow("web link") << "contentNoteWebLink" << "https://example.org/x" << 1 << noBrowser;
        QTest::newRow("zip") << "launchExternalResource" << R"({"type":"zip","path":"res/unit.zip"})" << 1 << noProgram;
    }
    void aDesktopWithoutAnApplicationIsAFailure()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(int, handOvers);
        QFETCH(QString, reason);
        QVERIFY(writeFile(book() + "/docs/notes.TXT", "x"));
        QVERIFY(QDir().mkpath(book() + "/res"));
        QVERIFY(testzip::write(book() + "/res/unit.zip", {{QStringLiteral("lesson.txt"), "zip bytes"}}));
        QVERIFY(QDir().mkpath(QDir::homePath() + "/Downloads"));
        // From here on the workspace reports each hand-over as failed. The guard below sets it
        // back even when a check returns early, since the same workspace serves the tests that
        // follow.
        f.workspace.setAnswer(false);
        const auto restore = qScopeGuard([this] { f.workspace.setAnswer(true); });
        reader->callbackFromOrilla(action, argument);
        f.settle();
        QTRY_COMPARE(f.alertMessages(), QStringList{CustomLocalizedString(reason)});
        QCOMPARE(int(f.workspace.calls().size()), handOvers);
        QVERIFY(!reader->isClosed());
    }

    // ---- closing ----

    void closesOnceWhateverAsksTwice()
    {
        // Holding the upload keeps the reader in the middle of closing, which is when the second
        // request arrives.
        m_holdUploads = true;
        reader->callbackFromOrilla("closeBrowser", QVariant());
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QCOMPARE(m_uploads, 1);
        QCOMPARE(m_uploadCompletions.size(), 1);
        // The completion is called twice with opposite results; the second call must neither
        // reopen the reader nor start another closing.
        m_uploadCompletions.first()(true);
        m_uploadCompletions.first()(false);
        f.settle();
        // Closed is checked before and after the dismissal animation. By the second check the
        // reader may be deleted, which closed() counts as closed.
        QVERIFY(closed());
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QVERIFY(closed());
        QVERIFY(!AppDelegate::sharedDelegate()->mainNavigationController().contains(reader.data()));
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
    }

    // With no user name stored there is no statement composer: the reader
    // still closes, and no time-spent statement is made.
    void closesWithoutAStoredUserName()
    {
        const QString key = CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"));
        const QVariant stored = store()->appSetting(key);
        // The name is stored only once for the class, so later tests would run without a user if
        // it were not put back.
        const auto restore = qScopeGuard([&] { store()->setAppSetting(key, stored); });
        store()->setAppSetting(key, QVariant());
        send(QStringLiteral("closeBrowser"), QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kEngineWaitMs);
        QCOMPARE(m_uploads, 1);
        QTRY_COMPARE_WITH_TIMEOUT(page()->url().toString(), QStringLiteral("about:blank"), kEngineWaitMs);
    }

    // While the first link's upload is held, a second link and a close request arrive. The first
    // one wins: one upload, page 12 remembered and not 13, and one launch, although the upload's
    // completion is called twice.
    void anInternalLinkUploadsClosesAndLaunchesOnce()
    {
        auto shelf = BookshelfManager::singletonInstance();
        // Both products count as downloaded, extracted and not archived, so the link is not
        // refused because of the shelf's state.
        const QVariantMap ready{{"isProductDownloading", "true"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
                                {"isArchived", "false"}, {"productType", "ebook"}};
        shelf->setBookShelfProductIDList({"101", "102"});
        shelf->setBookShelfProductsData({{"101", ready}, {"102", ready}});
        m_holdUploads = true;
        send(QStringLiteral("launchPage"), jsonText({{"internalProductPageNo", "102/12"}}));
        send(QStringLiteral("launchPage"), jsonText({{"internalProductPageNo", "102/13"}}));
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QCOMPARE(m_uploads, 1);
        QCOMPARE(shelf->dicInternalLinkingInfo(), (QVariantMap{{"productID", "102"}, {"pageNo", "12"}}));
        m_uploadCompletions.first()(true);
        m_uploadCompletions.first()(true);
        f.settle();
        QVERIFY(closed());
        // The launch is counted after the dismissal has run its course, so a second one started by
        // the repeated completion would show as well.
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QCOMPARE(m_launches, 1);
        QCOMPARE(shelf->LaunchBookID(), QStringLiteral("102"));
    }

    // Product 555 is not in the shelf's list, so the link ends in one alert before anything is
    // uploaded or remembered. openForTest() cleared the linking info, so an empty map here means
    // this link left none.
    void aLinkToAProductNotOnTheShelfKeepsTheReaderOpen()
    {
        BookshelfManager::singletonInstance()->setBookShelfProductIDList({"101"});
        reader->callbackFromOrilla("launchPage", jsonText({{"internalProductPageNo", "555/2"}}));
        f.settle();
        QCOMPARE(m_uploads, 0);
        QVERIFY(!reader->isClosed());
        QCOMPARE(f.alertCount(), 1);
        QVERIFY(BookshelfManager::singletonInstance()->dicInternalLinkingInfo().isEmpty());
    }

    // Here the page goes blank first and the window follows, the reverse of a normal close. No
    // upload is made on this way.
    void aBlankPageClosesTheWindow()
    {
        page()->setUrl(QUrl(QStringLiteral("about:blank")));
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kEngineWaitMs);
        QCOMPARE(m_uploads, 0);
    }
};

// The .moc file is included below because a class with Q_OBJECT is declared in this .cpp, so its
// meta-object code has to be compiled along with it.
TAVRIX_TEST(ReaderLinksTest)
#include "ReaderLinksTest.moc"
