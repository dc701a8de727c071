/*
 * Exercises the path of an attachment from the reader's page to the player service and back: a
 * file is picked, copied under a generated name, uploaded, and the reply handed to the page. Most
 * tests drive ReaderAttachments against a fake server, file panel and alert presenter; the last
 * two call UploadAttachmentServices directly. Outcomes are read from four places: the page probe,
 * the alerts, the requests the server received, and the files left on disk. The fakes and the
 * signed-in state are shared, so init() puts them back to a known start before every test row, and
 * counts that carry over are compared with a value taken beforehand.
 */
#include "../ui/UiTestHelpers.h"
#include "FakeAlertPresenter.h"
#include "FakeMediaDevices.h"
#include "FakePlayerService.h"
#include "FakeReachability.h"
#include "FakeTenantServer.h"
#include "ReaderHandlersFixture.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "account/BrowseMedia_VC.h"
#include "app/AppDelegate.h"
#include "net/CurlAccessManager.h"
#include "reader/ReaderAttachments.h"
#include "readerdata/UploadAttachmentServices.h"
#include "server/WebServices.h"
#include "ui/DZProgressView.h"
#include "app/Utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace readertest;

class AttachmentsTest : public QObject
{
    Q_OBJECT

    FakeReachability m_reachability{true};
    // Lives as long as the test object and is not reset between rows, which is why tests compare
    // with alertsBefore instead of a fixed count.
    fake::AlertPresenter m_alerts;
    fake::TenantServer m_server;
    // Built on m_server and declared after it, so it is destroyed first and never outlives the
    // server it refers to.
    std::unique_ptr<fake::PlayerService> m_player;
    // Made anew for each row, so the number of sheets starts at zero and can be compared with 0 or
    // 1 directly.
    std::unique_ptr<fake::FilePanel> m_panel;
    QWidget *m_main = nullptr;
    QTemporaryDir m_picked;

    // Feeds the tenant configuration as if the server had sent it, with the fake server and fake
    // player as the domains. Tests that need other bucket data call it again; init() brings back
    // the store1 bucket for the next row.
    void configurePlayer(const QString &bucketData)
    {
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{
            {"object", QVariantMap{{"tenantPrimaryDomain", m_server.baseUrl()}, {"tenatName", "Demo"}, {"appId", "A1"},
                                   {"zenthoBucketData", bucketData}, {"zenthoDomain", m_player->domain()},
                                   {"zenthoPass", "pass"}, {"zenthoRealm", "realm"}}}});
        QCOMPARE(WebServices::singletonInstance()->strZenthoBucketData(), bucketData);
    }

    // Creates the file the user is supposed to have chosen, in a folder apart from the app's own
    // data, and returns its path.
    QString pick(const QString &name, qint64 size)
    {
        const QString path = m_picked.filePath(name);
        QByteArray bytes(int(size), Qt::Uninitialized);
        // Fills the buffer, which starts uninitialized, with a repeatable pattern: bytes 3, 10, 17
        // and so on, 255 at index 36, then 6 at index 37 after wrapping. A shifted or truncated
        // upload therefore differs from the original.
        for (qint64 i = 0; i < size; ++i)
            bytes[int(i)] = char((i * 7 + 3) & 0xff);
        writeFile(path, bytes);
        return path;
    }

    QString folder() const { return ReaderAttachments::attachmentFolder(); }
    // Counts the progress loaders on the main window; a finished or refused upload must bring this
    // back to 0.
    int loaders() const { return int(Utility::allDZLoadersForView(m_main).size()); }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        Language::setLanguage(QStringLiteral("en"));
        store()->setStrAppName(QStringLiteral("Tavrix"));
        m_alerts.setAutoAnswer(1000);
        // The server has to be running before its address is used for the allowed origins, for the
        // player service and, in init(), for the tenant configuration.
        QVERIFY(m_server.start());
        // The tenant's server and player service stand for ones elsewhere:
        // no configuration endpoint is set.
        CurlAccessManager::setOriginsAllowedOnThisMachine({m_server.url()});
        m_player = std::make_unique<fake::PlayerService>(m_server);
        QVERIFY(m_picked.isValid());
    }

    void init()
    {
        signIn(QStringLiteral("learner1"), QStringLiteral("42"));
        configurePlayer(QStringLiteral("{\"bucket\":\"store1\"}"));
        m_player->clearFaults();
        // Lets the tests expect a request count of exactly 0 for the upload path. The list of
        // bucket uploads is not relied on to be empty, so tests that count it remember its size
        // first.
        m_server.clearRequests();
        m_reachability.setOnline(true);
        m_main = new QWidget;
        m_main->resize(800, 600);
        m_main->show();
        AppDelegate::sharedDelegate()->setMainWindow(m_main);
        m_panel = std::make_unique<fake::FilePanel>();
        // Starts from an empty data folder, so a leftover copy from an earlier row cannot be
        // mistaken for one made by the current row.
        QDir(store()->userDataPath()).removeRecursively();
        QDir().mkpath(store()->userDataPath());
    }

    void cleanup()
    {
        BrowseMedia_VC::releaseSharedInstance();
        // Queued work runs while the panel and the main window still exist; they are taken down
        // afterwards.
        drain();
        m_panel.reset();
        uitest::deleteAllWindows();
        // Objects handed to deleteLater() are destroyed here, before the next init() builds a new
        // window, instead of waiting for an event loop to get to them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The page asks, the user picks, the copy goes up, the page hears back.
    void pickedFileIsCopiedUploadedAndAnswered_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("uploaded");
        // The limit is inclusive and counted in binary units: 10 * 1024 * 1024 = 10485760 bytes
        // still goes up, 10485761 is refused.
        QTest::newRow("exactly 10 MB") << qint64(10485760) << true;
        QTest::newRow("one byte more") << qint64(10485761) << false;
        QTest::newRow("small") << qint64(1000) << true;
    }

    void pickedFileIsCopiedUploadedAndAnswered()
    {
        QFETCH(qint64, size);
        QFETCH(bool, uploaded);
        const QString path = pick(QStringLiteral("Photo.PNG"), size);
        const int alertsBefore = m_alerts.count();
        const int uploadsBefore = int(m_player->bucketUploads().size());
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        m_panel->answerNextWith(path);
        attachments.openAttachmentsPanelForZenthoWithData({{"responseFunction", "attached"}});
        QCOMPARE(m_panel->sheets().size(), 0); // opens from the main queue
        if (uploaded) {
            QTRY_COMPARE(page.count(), 1);
            // Lets anything still queued run after the first answer, so a second reply, a late
            // alert or a loader left behind would show in the checks below.
            drain();
            QCOMPARE(m_player->bucketUploads().size(), uploadsBefore + 1);
            const fake::PlayerService::BucketUpload upload = m_player->bucketUploads().last();
            QCOMPARE(upload.partName, QStringLiteral("file"));
            // The copy is named from the product, the user and two groups of six digits, as in
            // COLLAB-42_learner1_123456_123456.PNG. The picked name is dropped, but its extension
            // is kept with its case.
            QVERIFY2(QRegularExpression(QStringLiteral("^COLLAB-42_learner1_\\d{6}_\\d{6}\\.PNG$")).match(upload.fileName).hasMatch(),
                     qPrintable(upload.fileName));
            QCOMPARE(upload.bytes, readFile(path));
            QCOMPARE(upload.rawQuery, QStringLiteral("bucket=store1"));
            QCOMPARE(page.last().function, QStringLiteral("attached"));
            QVERIFY(page.last().text.contains(u'\n')); // indented
            const QVariantMap answer = page.lastJson();
            // The page learns the generated name, not Photo.PNG, since that is the name the file
            // has on the server.
            QCOMPARE(answer.value("fileName").toString(), upload.fileName);
            QCOMPARE(answer.value("size").toLongLong(), size);
            QCOMPARE(m_alerts.count(), alertsBefore);
        } else {
            // A refused file gives the page no answer to wait for, so the queue is run empty
            // before checking that one alert, and nothing else, came of it.
            drain();
            QCOMPARE(m_alerts.count(), alertsBefore + 1);
            QCOMPARE(m_alerts.last().message, QStringLiteral("File upload size cannot exceed 10 MB. Please try again."));
            QCOMPARE(m_server.requestCount(fake::PlayerService::uploadPath()), 0);
            QCOMPARE(page.count(), 0);
        }
        // Holds for both outcomes: the size is judged after the pick, so the panel opens even for
        // a file that turns out too large.
        QCOMPARE(m_panel->sheets().size(), 1);
        QCOMPARE(loaders(), 0);
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QFile::exists(path)); // the user's own file stays
    }

    void uploadOutcomes_data()
    {
        QTest::addColumn<fake::Response>("answer");
        QTest::addColumn<bool>("success");
        // One body serves three rows, so the HTTP status alone separates them. Its code of 500
        // must not turn a 200 into a failure.
        const QVariantMap failing{{"code", 500}, {"diagMessage", "Failure"}, {"url", "x"}};
        QTest::newRow("200 whose code says failure is still success") << fake::Response::json(failing, 200) << true;
        // Success means exactly 200 with a body: another 2xx status fails, and so does the empty
        // 200 in the last row.
        QTest::newRow("201") << fake::Response::json(failing, 201) << false;
        QTest::newRow("500") << fake::Response::json(failing, 500) << false;
        QTest::newRow("dropped") << fake::Response::dropped() << false;
        QTest::newRow("200 without a body") << fake::Response::empty(200) << false;
    }

    void uploadOutcomes()
    {
        QFETCH(fake::Response, answer);
        QFETCH(bool, success);
        // Held a little, so the loader can be seen while it runs.
        m_player->setUploadAnswer(fake::Response::slow(answer, 300));
        const int alertsBefore = m_alerts.count();
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        // Enters after the panel, with the path already chosen, so no sheet has to be answered.
        attachments.captureManagerToCollaborationAttach(pick(QStringLiteral("clip.mp3"), 2000), QStringLiteral("attached"));
        QTRY_COMPARE(loaders(), 1);
        QCOMPARE(Utility::allDZLoadersForView(m_main).first()->labelProgressMessage()->text(),
                 CustomLocalizedString("ID_ZENTHO_ATTACHMENT_UPLOAD_MESSAGE"));
        QTRY_COMPARE(page.count(), 1);
        drain();
        QCOMPARE(loaders(), 0);
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());
        if (success) {
            // On success the server's body reaches the page as it came, including a code that
            // speaks of failure.
            QCOMPARE(page.lastJson().value("code"), QVariant(500));
            QCOMPARE(page.lastJson().value("url"), QVariant("x"));
            QCOMPARE(m_alerts.count(), alertsBefore);
        } else {
            // Every failure looks the same to the page: 404 and "Failure", whether the server said
            // 201 or 500 or dropped the connection. The user gets one alert besides.
            QCOMPARE(page.last().text, ReaderReplies::baseReply("404", "Failure"));
            QCOMPARE(m_alerts.count(), alertsBefore + 1);
            QCOMPARE(m_alerts.last().message, CustomLocalizedString("ID_ATTACHMENT_UPLOAD_FAILURE_MESSAGE"));
        }
    }

    // Two uploads overlap and finish in reverse order. Each must remove its own copy and answer
    // its own page function, even though both share one folder and one ReaderAttachments.
    void twoInFlightKeepEachOthersCopies()
    {
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        m_player->setUploadAnswer(fake::Response::slow(fake::Response::json(QVariantMap{{"which", "slow"}}), 1500));
        const int uploadsBefore = int(m_player->bucketUploads().size());
        attachments.captureManagerToCollaborationAttach(pick(QStringLiteral("a.png"), 3000), QStringLiteral("first"));
        // The first upload must have reached the server before the answer is swapped, or it could
        // receive the fast reply and the overlap would be lost.
        QTRY_COMPARE(m_player->bucketUploads().size(), uploadsBefore + 1);
        m_player->setUploadAnswer(fake::Response::json(QVariantMap{{"which", "fast"}}));
        attachments.captureManagerToCollaborationAttach(pick(QStringLiteral("b.png"), 3000), QStringLiteral("second"));
        QTRY_COMPARE(page.count(), 1);
        QCOMPARE(page.last().function, QStringLiteral("second"));
        // The slow upload's copy is still there.
        const QStringList left = QDir(folder()).entryList(QDir::Files);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().endsWith(QStringLiteral(".png")));
        // The survivor is checked by name, which shows that the finished upload removed its own
        // copy and not the other one.
        QCOMPARE(m_player->bucketUploads().at(uploadsBefore).fileName, left.first());
        QTRY_COMPARE(page.count(), 2);
        QCOMPARE(page.last().function, QStringLiteral("first"));
        QCOMPARE(page.lastJson().value("which"), QVariant("slow"));
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());
    }

    void offlineShowsTheNetworkAlertOnly()
    {
        m_reachability.setOnline(false);
        const int alertsBefore = m_alerts.count();
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        attachments.openAttachmentsPanelForZenthoWithData({{"responseFunction", "attached"}});
        drain();
        QCOMPARE(m_alerts.count(), alertsBefore + 1);
        // The network is checked before the panel opens, so the user is not asked to pick a file
        // that cannot be sent; the page hears nothing.
        QCOMPARE(m_panel->sheets().size(), 0);
        QCOMPARE(page.count(), 0);
    }

    void cancelledPanelDoesNothing()
    {
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        // An empty path stands for a panel closed without a choice.
        m_panel->answerNextWith(QString());
        attachments.openAttachmentsPanelForZenthoWithData({{"responseFunction", "attached"}});
        drain();
        QCOMPARE(m_panel->sheets().size(), 1);
        QCOMPARE(page.count(), 0);
        QCOMPARE(loaders(), 0);
        QCOMPARE(m_server.requestCount(fake::PlayerService::uploadPath()), 0);
    }

    void unsafeNamesNameNoCopy_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("product");
        QTest::newRow("no user") << "" << "42";
        QTest::newRow("user ..") << ".." << "42";
        // User and product become part of the copy's name, so a slash would turn it into a path.
        // Under a folder F, F/COLLAB-a/../../b_learner1 resolves to an entry beside F, outside the
        // attachments' folder.
        QTest::newRow("product with a slash") << "learner1" << "a/../../b";
    }

    void unsafeNamesNameNoCopy()
    {
        QFETCH(QString, user);
        QFETCH(QString, product);
        // Replaces the sign-in made by init(), which signs learner1 in again for the next row.
        signIn(user, product);
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        attachments.captureManagerToCollaborationAttach(pick(QStringLiteral("a.png"), 100), QStringLiteral("attached"));
        drain();
        QCOMPARE(page.count(), 0);
        QCOMPARE(loaders(), 0);
        QCOMPARE(m_server.requestCount(fake::PlayerService::uploadPath()), 0);
        // Looks at the whole data folder, so even an empty attachments' folder created before the
        // names were refused would fail the test.
        QCOMPARE(QDir(store()->userDataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A link in place of the attachments' folder, or of the folder above
    // it, takes no copy: nothing lands where it points, nothing goes up.
    void linkOnTheAttachmentsWayTakesNoCopy_data()
    {
        QTest::addColumn<bool>("above");
        QTest::newRow("the user's folder") << false;
        QTest::newRow("the users' folder") << true;
    }

    void linkOnTheAttachmentsWayTakesNoCopy()
    {
        QFETCH(bool, above);
        const QString link = above ? store()->userDataPath() : folder();
        QTemporaryDir outside;
        // Creating a link fails when something already has that name, so the real folder goes
        // first.
        QDir(link).removeRecursively();
        QVERIFY(QFile::link(outside.path(), link));
        // Runs even when a check returns early. It is declared after the outside folder and so
        // runs before that is deleted; QFile::remove() takes away the link itself, not what it
        // points to.
        const auto restore = qScopeGuard([link] {
            QFile::remove(link);
            QDir().mkpath(store()->userDataPath());
        });
        PageProbe page;
        ReaderAttachments attachments(page.factory());
        attachments.captureManagerToCollaborationAttach(pick(QStringLiteral("b.png"), 100), QStringLiteral("attached"));
        drain();
        // Hidden entries are listed too, so a temporary dot file written through the link would
        // also be caught.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The link must still be a link: replacing it with a real folder and carrying on would not
        // count as refusing the copy.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(page.count(), 0);
        QCOMPARE(loaders(), 0);
        QCOMPARE(m_server.requestCount(fake::PlayerService::uploadPath()), 0);
    }

    // ---- the upload service alone ----

    void bucketQuery_data()
    {
        QTest::addColumn<QString>("bucketData");
        QTest::addColumn<QString>("query"); // "-": none
        QTest::newRow("plain") << "{\"bucket\":\"store1\"}" << "bucket=store1";
        QTest::newRow("a colon is encoded") << "{\"bucket\":\"a:b\"}" << "bucket=a%3Ab";
        // Once the C++ and JSON escapes are undone the value is x"{}\y, and each of its special
        // characters is percent-encoded on its own.
        QTest::newRow("quotes, braces, backslashes") << "{\"bucket\":\"x\\\"{}\\\\y\"}" << "bucket=x%22%7B%7D%5Cy";
        // The blank becomes %20 and the plus %2B, so a receiver that reads a plus as a blank still
        // gets the right value; & and = are encoded so that they cannot split the query.
        QTest::newRow("delimiters and blanks") << "{\"bucket\":\"a&b=c d+e#\"}" << "bucket=a%26b%3Dc%20d%2Be%23";
        QTest::newRow("two members") << "{\"bucket\":\"b\",\"region\":\"eu\"}" << "bucket=b&region=eu";
        QTest::newRow("not JSON") << "bucket=store1" << "-";
        QTest::newRow("an array") << "[\"store1\"]" << "-";
    }

    void bucketQuery()
    {
        QFETCH(QString, bucketData);
        QFETCH(QString, query);
        const std::optional<QString> made = UploadAttachmentServices::bucketQuery(bucketData);
        // No query at all is distinct from an empty one; the dash stands for the missing value,
        // and those rows end here with nothing to send.
        QCOMPARE(made.value_or(QStringLiteral("-")), query);
        if (query == QLatin1String("-"))
            return;
        // What arrives is what was meant.
        configurePlayer(bucketData);
        const QString copy = pick(QStringLiteral("q.png"), 10);
        bool called = false;
        auto service = UploadAttachmentServices::create([&](bool failed, const QVariant &, const QString &) { called = !failed; });
        service->manageAttachmentSyncingWithServer({QVariantMap{{"attachmentType", 1}, {"attachmentURL", copy}, {"responseFunction", "f"}}});
        QTRY_VERIFY(called);
        // Checked twice: the raw query shows the encoding survived the network layer without being
        // undone or applied again, and the decoded value equals the one in the JSON.
        QCOMPARE(m_player->bucketUploads().last().rawQuery, query);
        QCOMPARE(m_player->bucketUploads().last().query.queryItemValue("bucket", QUrl::FullyDecoded),
                 QJsonDocument::fromJson(bucketData.toUtf8()).object().value("bucket").toString());
        // The service deletes the file it was given once the upload is through. Here that is the
        // picked file itself, whereas ReaderAttachments hands over its own copy and so spares the
        // user's.
        QVERIFY(!QFile::exists(copy));
    }

    void otherTypesAndBadBucketData()
    {
        const int alertsBefore = m_alerts.count();
        int calls = 0;
        bool failed = false;
        const QString copy = pick(QStringLiteral("t.png"), 10);
        auto service = UploadAttachmentServices::create([&](bool f, const QVariant &, const QString &function) {
            ++calls;
            failed = f;
            QCOMPARE(function, QStringLiteral("f"));
        });
        // An attachment of type 2 is passed over silently: no callback, no alert, and its file
        // stays where it was.
        service->manageAttachmentSyncingWithServer({QVariantMap{{"attachmentType", 2}, {"attachmentURL", copy}, {"responseFunction", "f"}}});
        drain();
        QCOMPARE(calls, 0);
        QCOMPARE(m_alerts.count(), alertsBefore);
        QVERIFY(QFile::exists(copy));

        configurePlayer(QStringLiteral("not json"));
        // The type arrives as text this time and is still taken as 1. With bucket data that gives
        // no query, the upload fails before any request is made, but the callback and the alert
        // still come, once each.
        service->manageAttachmentSyncingWithServer({QVariantMap{{"attachmentType", "1"}, {"attachmentURL", copy}, {"responseFunction", "f"}}});
        drain();
        QCOMPARE(calls, 1);
        QVERIFY(failed);
        QCOMPARE(m_alerts.count(), alertsBefore + 1);
        QCOMPARE(m_server.requestCount(fake::PlayerService::uploadPath()), 0);
    }
};

TAVRIX_TEST(AttachmentsTest)

#include "AttachmentsTest.moc"
