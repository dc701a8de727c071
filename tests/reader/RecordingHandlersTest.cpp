/*
 * Drives the reader's recording requests (start, stop, delete, list and hand-in) and checks the
 * answers against their traces: the calls a fake microphone logs, the files in the recordings
 * folder, and the rows of two database tables. A request goes into ReaderRecordings as a map like
 * the page's own, and its answer reaches the PageProbe only after drain(), so a test drains before
 * it reads a reply. Work on the recorder itself is done within the call and can be checked at
 * once. The tests share the signed-in user and the recordings folder, and init() clears the
 * database and the folder before each test, so whole tables can be compared.
 */
#include "FakeAlertPresenter.h"
#include "FakeMicrophone.h"
#include "FakeRecordings.h"
#include "ReaderHandlersFixture.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/Sqlite.h"
#include "app/Language.h"
#include "reader/ReaderRecordings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace readertest;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

namespace {

// The rows of a table as "objectID|hotspotID|stored path|isDirty|actionType|resourceStatus|checksum".
QStringList rows(const QString &table)
{
    // A database that cannot be opened gives one odd row instead of none. A test that expects an
    // empty table therefore fails when there is no database at all, rather than passing by
    // accident.
    sqlite::Database db;
    if (!db.open(Pages::connectToDatabase(), sqlite::OpenMode::ReadOnly))
        return {QStringLiteral("no database")};
    const bool submissions = table == QLatin1String("AnnotationFilesDataTeacherSubmission");
    // The page table gets empty literals for the hotspot and the status, so both tables give seven
    // fields in the same places. The table name is pasted into the SQL, which is fine for the two
    // fixed names below but not for text from elsewhere. The order by objectID keeps comparisons
    // of several rows stable.
    sqlite::Statement statement(db, QStringLiteral("SELECT objectID, %1, fileLocalPath, isDirty, actionType, %2, fileChecksum FROM %3 ORDER BY objectID")
                                        .arg(submissions ? "hotspotID" : "''", submissions ? "resourceStatus" : "''", table));
    QStringList out;
    while (statement.next()) {
        QStringList fields;
        for (int c = 0; c < 7; ++c)
            fields << statement.text(c);
        out << fields.join(u'|');
    }
    return out;
}

QStringList pageRows() { return rows(QStringLiteral("AnnotationFilesData")); }
QStringList submissionRows() { return rows(QStringLiteral("AnnotationFilesDataTeacherSubmission")); }

// An invalid QVariant leaves its key out, while an empty string puts the key in with an empty
// value. The tests need both: a missing hotspot is accepted, an empty one is refused. The same map
// serves start, stop and delete, because each of them works out the file name from the title, type
// and hotspot again.
QVariantMap recording(const QVariant &title, const QVariant &type = QVariant(), const QVariant &hotspot = QVariant())
{
    QVariantMap request{{"responseFunction", "done"}, {"objectID", "o1"}, {"actionType", "insert"}, {"status", "NOTSUBMIT"}};
    if (title.isValid())
        request.insert("pageTitle", title);
    if (type.isValid())
        request.insert("resourceType", type);
    if (hotspot.isValid())
        request.insert("hotspotId", hotspot);
    return request;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the test named before it. The folder member is set anew by init(),
// so it is valid in each test but not in initTestCase().
class RecordingHandlersTest : public QObject
{
    Q_OBJECT

    QString m_folder;

    QString folderFile(const QString &name) const { return m_folder + u'/' + name; }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
    }

    void init()
    {
        // The order matters: the recordings path contains the user's name, so the sign-in comes
        // first, and the folder is asked for last because the line before it removes the whole
        // download tree. The database is removed by its path, which is what connectToDatabase()
        // returns.
        signIn();
        QFile::remove(Pages::connectToDatabase());
        QDir(store()->productDownloadPath()).removeRecursively();
        m_folder = store()->setDirectoryPathForUserDataForProduct(kProduct);
        QVERIFY(!m_folder.isEmpty());
    }

    // Runs after failed tests too, where a QCOMPARE may have returned before the test reached its
    // own drain().
    void cleanup() { drain(); }

    // ---- start ----

    void start_data()
    {
        // A reply is written as code/message. The file column is the bare name expected in the
        // recordings folder, and it is empty for a start that must be refused before anything is
        // recorded.
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QVariantMap>("request");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("file"); // recorded into, "" none

        QTest::newRow("page recording") << true << recording("Page 5", "1") << "200/Success" << "Page 5.wav";
        QTest::newRow("no resource type is a page recording") << true << recording("Page 5") << "200/Success" << "Page 5.wav";
        QTest::newRow("teacher submission") << true << recording("Page 5", "2", "h3") << "200/Success" << "Page 5-h3.wav";
        QTest::newRow("type 2 as a number") << true << recording("Page 5", 2, "h3") << "200/Success" << "Page 5-h3.wav";
        // Two rules in one row: the type is read as a number, so "2.0" counts as 2, and a hotspot
        // missing from the request turns into the literal text (null), which gives "Page 5" + "-"
        // + "(null)" + ".wav".
        QTest::newRow("type 2 without hotspot") << true << recording("Page 5", "2.0") << "200/Success" << "Page 5-(null).wav";
        QTest::newRow("no microphone") << false << recording("Page 5", "1") << "404/Failure" << "";
        // Separators of both kinds, the two dot names and the empty title are refused outright,
        // not cleaned up into some other name.
        for (const char *hostile : {"", "../x", "a/b", "a\\b", "..", "."})
            QTest::newRow(qPrintable(QStringLiteral("title \"%1\"").arg(hostile))) << true << recording(hostile, "1") << "404/Failure" << "";
        QTest::newRow("hotspot ../p") << true << recording("Page", "2", "../p") << "404/Failure" << "";
        // Unlike the missing hotspot above, one that is present but empty is refused and does not
        // become (null).
        QTest::newRow("hotspot empty") << true << recording("Page", "2", "") << "404/Failure" << "";
    }

    void start()
    {
        QFETCH(bool, microphone);
        QFETCH(QVariantMap, request);
        QFETCH(QString, reply);
        QFETCH(QString, file);
        // The fakes and the probe are declared before the recordings object, so they are destroyed
        // after it. Keep that order, as the recordings object is built over the page's factory.
        fake::Microphone mic;
        mic.setHasInput(microphone);
        fake::AlertPresenter alerts;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.startAudioRecording(request);
        // The answer must not arrive inside the request; drain() is what lets it through.
        QCOMPARE(page.count(), 0);
        drain();
        QCOMPARE(page.count(), 1);
        QCOMPARE(page.last().function, QStringLiteral("done"));
        QCOMPARE(status(page.last().text), reply);
        // The page only hears "failure": a missing microphone is named to
        // the user; a refused name is no fault of theirs to fix.
        QTRY_COMPARE(alerts.count(), microphone ? 0 : 1);
        // The text is looked up by the same key as in the program, so the check holds in whatever
        // language the test runs.
        if (!microphone)
            QCOMPARE(alerts.last().message, CustomLocalizedString(QStringLiteral("ID_NO_MICROPHONE_MSG")));
        // The reason goes with a failure the alert already told, so that the
        // page does not say it a second time.
        QCOMPARE(json(page.last().text).value("object").toMap().value("reason").toString(),
                 microphone ? QString() : QStringLiteral("noMicrophone"));
        // The log holds full paths. For a refused start it must be empty, which shows that the
        // microphone was not even touched, not merely stopped again.
        QCOMPARE(mic.calls(), file.isEmpty() ? QStringList() : QStringList{"record:" + folderFile(file)});
        // Nothing lands outside the recordings folder.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), file.isEmpty() ? QStringList() : QStringList{file});
        // Also called after a refused start, when nothing is being recorded, and it must cope with
        // that.
        recordings.endRecording();
        QCOMPARE(mic.running(), 0);
    }

    void secondStartReplacesTheRecorderAndCompletesTheFirst()
    {
        // The log's order is the point: A is stopped before B is recorded, so two recorders never
        // run side by side. No drain() is needed, since only the replies are delayed, not the
        // recorder's work.
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.startAudioRecording(recording("A", "1"));
        recordings.startAudioRecording(recording("B", "1"));
        QCOMPARE(mic.calls(), (QStringList{"record:" + folderFile("A.wav"), "stop:" + folderFile("A.wav"), "record:" + folderFile("B.wav")}));
        QCOMPARE(mic.running(), 1);
        recordings.endRecording(); // the window closes
        QCOMPARE(mic.running(), 0);
        QVERIFY(!recordings.currentRecorder());
    }

    // A start that fails, for whatever reason, still ends the recording
    // before it: the microphone does not go on recording the earlier page.
    // A folder that cannot be made and a failing record() answer 404.
    void aFailedStartEndsTheEarlierRecording_data()
    {
        QTest::addColumn<QVariantMap>("request");
        QTest::addColumn<QString>("product"); // the open product at the second start
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("blocked");  // a folder standing where this file would go
        QTest::newRow("unsafe title") << recording("../B", "1") << kProduct << true << "";
        QTest::newRow("unsafe hotspot") << recording("B", "2", "a/b") << kProduct << true << "";
        // The product becomes part of the folder's path, so ".." as the open book leaves no folder
        // to record into.
        QTest::newRow("no recordings folder") << recording("B", "1") << ".." << true << "";
        QTest::newRow("no microphone") << recording("B", "1") << kProduct << false << "";
        // Here the name, the folder and the microphone are all in order. The start gets as far as
        // record(), which fails because a folder named B.wav stands in the file's place.
        QTest::newRow("record() fails") << recording("B", "1") << kProduct << true << "B.wav";
    }

    void aFailedStartEndsTheEarlierRecording()
    {
        QFETCH(QVariantMap, request);
        QFETCH(QString, product);
        QFETCH(bool, microphone);
        QFETCH(QString, blocked);
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        // This first start runs with a microphone and the usual book. The row's conditions are set
        // only afterwards, so they touch the second start alone.
        recordings.startAudioRecording(recording("A", "1"));
        QCOMPARE(mic.running(), 1);
        mic.setHasInput(microphone);
        if (!blocked.isEmpty())
            QVERIFY(QDir().mkpath(folderFile(blocked)));
        BookshelfManager::singletonInstance()->setLaunchBookID(product);
        recordings.startAudioRecording(request);
        drain();
        QCOMPARE(page.count(), 2);
        QCOMPARE(status(page.calls().at(0).text), QStringLiteral("200/Success"));
        QCOMPARE(status(page.last().text), QStringLiteral("404/Failure"));
        QCOMPARE(mic.running(), 0);
        // The log ends with A's stop. No entry for B may follow, not even in the row where
        // record() itself is reached and fails.
        QCOMPARE(mic.calls(), (QStringList{"record:" + folderFile("A.wav"), "stop:" + folderFile("A.wav")}));
        // Whether a recorder object is left after the failure is not laid down, only that it does
        // not record.
        QVERIFY(!recordings.currentRecorder() || !recordings.currentRecorder()->isRecording());
        // The earlier file is complete and stays.
        QVERIFY(QFileInfo(folderFile("A.wav")).isFile());
    }

    // ---- stop ----

    void stop_data()
    {
        // The save flag may come as a bool, a string or a number, hence the QVariant column. The
        // text "false" must count as false although it is not empty, and a missing flag means the
        // recording is not saved.
        QTest::addColumn<QVariant>("save");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("stored");
        QTest::newRow("true") << QVariant(true) << "200/Success" << true;
        QTest::newRow("\"true\"") << QVariant("true") << "200/Success" << true;
        QTest::newRow("1") << QVariant(1) << "200/Success" << true;
        QTest::newRow("false") << QVariant(false) << "202/Unsaved" << false;
        QTest::newRow("\"false\"") << QVariant("false") << "202/Unsaved" << false;
        QTest::newRow("missing") << QVariant() << "202/Unsaved" << false;
    }

    void stop()
    {
        QFETCH(QVariant, save);
        QFETCH(QString, reply);
        QFETCH(bool, stored);
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        // Start and stop get the same title and type, since the stop names the file from its own
        // request.
        recordings.startAudioRecording(recording("Page 5", "1"));
        QVariantMap request = recording("Page 5", "1");
        if (save.isValid())
            request.insert("save", save);
        recordings.stopAudioRecording(request);
        // Checked before drain(): the recorder is let go within the call, whatever the save flag
        // says and before the page hears of it.
        QVERIFY(!recordings.currentRecorder());
        QCOMPARE(mic.running(), 0);
        drain();
        QCOMPARE(page.count(), 2);
        QCOMPARE(status(page.last().text), reply);
        if (!stored) {
            // The whole text is compared, so the order of the keys and the code being a string are
            // fixed too. Not saving means no row; it does not delete the file.
            QCOMPARE(page.last().text, QStringLiteral("{\"audio\":{\"diagMessage\":\"Unsaved\",\"code\":\"202\"}}"));
            QCOMPARE(pageRows(), QStringList());
            QVERIFY(QFile::exists(folderFile("Page 5.wav"))); // the file stays
            return;
        }
        // The row holds the path from /UserData on, not the full path, and isDirty starts as
        // "false". The two fields left empty at the end are the status, which page rows do not
        // show, and the checksum.
        QCOMPARE(pageRows(), QStringList{"o1||/UserData/Users/ann/P1/AudioRecordings/Page 5.wav|false|insert||"});
        const QVariantMap object = page.lastJson().value("audio").toMap().value("pageLevelResponseSOList").toList().value(0).toMap();
        // The page gets a percent-encoded file URL, so "Page 5.wav" must appear as "Page%205.wav".
        QCOMPARE(object.value("audioPath").toString(), QString::fromUtf8(QUrl::fromLocalFile(folderFile("Page 5.wav")).toEncoded()));
        QVERIFY(object.value("audioPath").toString().contains(QStringLiteral("Page%205.wav")));
        QCOMPARE(object.value("userName"), QVariant("ann"));
        QCOMPARE(object.value("product_id"), QVariant("P1"));
        QCOMPARE(object.value("checksum"), QVariant(""));
        QVERIFY(!object.contains("hotspotId"));
    }

    void stopKeepsTeacherSubmissions()
    {
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        QVariantMap request = recording("Page 5", "2", "h3");
        recordings.startAudioRecording(request);
        request.insert("save", true);
        // The status changes from NOTSUBMIT to PENDINGSUBMIT between start and stop. The row and
        // the reply must both show the second, so it is the stop's request that counts.
        request.insert("status", "PENDINGSUBMIT");
        recordings.stopAudioRecording(request);
        drain();
        QCOMPARE(submissionRows(), QStringList{"o1|h3|/UserData/Users/ann/P1/AudioRecordings/Page 5-h3.wav|false|insert|PENDINGSUBMIT|"});
        QCOMPARE(pageRows(), QStringList());
        const QVariantMap object = page.lastJson().value("audio").toMap().value("pageLevelResponseSOList").toList().value(0).toMap();
        // The resource name is the title and the hotspot joined by a hyphen, without the ".wav" of
        // the file.
        QCOMPARE(object.value("resourceName"), QVariant("Page 5-h3"));
        QCOMPARE(object.value("status"), QVariant("PENDINGSUBMIT"));
    }

    void stopRefusals_data()
    {
        QTest::addColumn<QVariantMap>("request");
        QTest::addColumn<bool>("makeFile");
        // Each request asks for saving, so the expected 404 comes from the name or the absent file
        // and cannot be mixed up with the 202 of an unsaved stop.
        QVariantMap hostile = recording("../../evil", "1");
        hostile.insert("save", true);
        QVariantMap slash = recording("Page", "2", "a/b");
        slash.insert("save", true);
        QVariantMap noFile = recording("Never recorded", "1");
        noFile.insert("save", true);
        QTest::newRow("hostile title") << hostile << false;
        QTest::newRow("hostile hotspot") << slash << false;
        QTest::newRow("no file was recorded") << noFile << false;
    }

    void stopRefusals()
    {
        // No start goes before the stop, so there is no recorder to end and the answer rests on
        // the request alone. Neither table may gain a row.
        QFETCH(QVariantMap, request);
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.stopAudioRecording(request);
        drain();
        QCOMPARE(page.last().text, QStringLiteral("{\"audio\":{\"diagMessage\":\"Failure\",\"code\":\"404\"}}"));
        QCOMPARE(pageRows(), QStringList());
        QCOMPARE(submissionRows(), QStringList());
    }

    void titleWithAQuoteStaysValidJson()
    {
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        // Quotes are allowed in a title, unlike slashes, so the recording is made and the quotes
        // have to be escaped in the reply.
        const QString title = QStringLiteral("Say \"hi\" now");
        QVariantMap request = recording(title, "1");
        recordings.startAudioRecording(request);
        request.insert("save", "true");
        recordings.stopAudioRecording(request);
        drain();
        const QVariantMap object = page.lastJson().value("audio").toMap().value("pageLevelResponseSOList").toList().value(0).toMap();
        QCOMPARE(object.value("page_title").toString(), title);
    }

    // The list keeps the escapes its JSON needs: a quote or a backslash in a
    // title reaches the page as it was stored.
    void listWithAQuotedTitleStaysValidJson()
    {
        // The row is written straight into the table and q1.wav is never created: the list is
        // built from rows and does not ask for the files.
        VO row;
        row.userID = kUser;
        row.productID = kProduct;
        row.objectID = "q1";
        row.pageTitle = QStringLiteral("Say \"hi\" \\ now");
        row.actionType = "update";
        row.isDirty = "true";
        row.resourceType = "1";
        row.fileLocalPath = folderFile("q1.wav");
        Pages::addAudioRecordingInfoInAnnotationFilesTable(row);
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.getProductResourcesData({{"product_id", kProduct}, {"resourceType", "1"}, {"userName", kUser}, {"responseFunction", "list"}},
                                           ReaderRecordings::PageRecordings);
        drain();
        QJsonParseError error;
        // Parsed here directly, so that broken JSON shows up as a parse error and not just as an
        // empty map.
        const QJsonDocument reply = QJsonDocument::fromJson(page.last().text.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray list = reply.object().value("audio").toObject().value("pageLevelResponseSOList").toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value("page_title").toString(), row.pageTitle);
    }

    void recordingAgainUpdatesTheOneRow()
    {
        fake::Microphone mic;
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        QVariantMap request = recording("Page 5", "1");
        request.insert("save", true);
        recordings.startAudioRecording(request);
        recordings.stopAudioRecording(request);
        drain();
        // Makes the stored row look synced: isDirty "true" (which stands for synced here, despite
        // its name), a checksum and a transaction. Recording the page again must bring all of it
        // back to a new recording's values, in the same row, or the new sound would pass for the
        // one already synced.
        VO synced = Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(kUser, kProduct, "o1");
        synced.isDirty = "true";
        synced.fileChecksum = "abc";
        synced.transactionID = "t9";
        synced.fileLocalPath = folderFile("Page 5.wav");
        Pages::addAudioRecordingInfoInAnnotationFilesTable(synced);
        recordings.startAudioRecording(request);
        recordings.stopAudioRecording(request);
        drain();
        QCOMPARE(pageRows(), QStringList{"o1||/UserData/Users/ann/P1/AudioRecordings/Page 5.wav|false|insert||"});
        QCOMPARE(Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(kUser, kProduct, "o1").transactionID, QString(""));
    }

    // ---- deleting ----

    void deletion_data()
    {
        // The file decides the answer and the sync state decides the row. With a file, a synced
        // row stays and is marked DELETE, and one never uploaded is removed. Without a file the
        // answer is 404 and the row keeps its "update". The state is compared without regard to
        // case, and "TRUE" is left as written.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("isDirty"); // "" no row
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("rowAfter"); // isDirty|actionType, "" no row

        for (const char *type : {"1", "2"}) {
            const QString t = QString::fromLatin1(type);
            QTest::newRow(qPrintable(t + " synced true")) << t << "true" << true << "200/Success" << "true|DELETE";
            QTest::newRow(qPrintable(t + " synced TRUE")) << t << "TRUE" << true << "200/Success" << "TRUE|DELETE";
            QTest::newRow(qPrintable(t + " never uploaded")) << t << "false" << true << "200/Success" << "";
            QTest::newRow(qPrintable(t + " no row")) << t << "" << true << "200/Success" << "";
            QTest::newRow(qPrintable(t + " no file")) << t << "true" << false << "404/Failure" << "true|update";
        }
    }

    void deletion()
    {
        QFETCH(QString, type);
        QFETCH(QString, isDirty);
        QFETCH(bool, file);
        QFETCH(QString, reply);
        QFETCH(QString, rowAfter);
        const bool submission = type == QLatin1String("2");
        const QString path = folderFile(submission ? "Page 5-h3.wav" : "Page 5.wav");
        if (file)
            QVERIFY(writeFile(path, fake::wavTone(20)));
        // The row is added by hand and not through a recording, so that each sync state can be set
        // up. An empty isDirty adds no row, leaving a file the database knows nothing of.
        if (!isDirty.isEmpty()) {
            VO row;
            row.userID = kUser;
            row.productID = kProduct;
            row.objectID = "o1";
            row.pageTitle = "Page 5";
            row.fileLocalPath = path;
            row.actionType = "update";
            row.isDirty = isDirty;
            row.resourceType = type;
            if (submission) {
                row.hotspotID = "h3";
                Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(row);
            } else {
                Pages::addAudioRecordingInfoInAnnotationFilesTable(row);
            }
        }
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        QVariantMap request = recording("Page 5", type, submission ? QVariant("h3") : QVariant());
        recordings.deleteRecordedAudio(request);
        drain();
        QCOMPARE(page.count(), 1);
        QCOMPARE(status(page.last().text), reply);
        QVERIFY(!QFile::exists(path));
        const QStringList left = submission ? submissionRows() : pageRows();
        if (rowAfter.isEmpty()) {
            QCOMPARE(left, QStringList());
        } else {
            QCOMPARE(left.size(), 1);
            const QStringList fields = left.first().split(u'|');
            // The split keeps empty fields, so the places are the same for both tables:
            // "o1|h3|path|true|DELETE|..." has isDirty at 3 and the action at 4, giving
            // "true|DELETE".
            QCOMPARE(fields.at(3) + u'|' + fields.at(4), rowAfter);
        }
        // A second delete finds no file and changes nothing.
        recordings.deleteRecordedAudio(request);
        drain();
        QCOMPARE(status(page.last().text), QStringLiteral("404/Failure"));
        QCOMPARE(submission ? submissionRows() : pageRows(), left);
    }

    void deletionRefusesHostileNames()
    {
        // A file the hostile name would reach stays.
        const QString outside = TavrixManager::usersDataFolder(store()->productDownloadPath()) + QStringLiteral("/ann/P1/secret.wav");
        // The file lies one level above the recordings folder, just where the title "../secret"
        // with ".wav" added would lead.
        QVERIFY(writeFile(outside, "keep"));
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.deleteRecordedAudio(recording("../secret", "1"));
        recordings.deleteRecordedAudio(recording("x", "2", "../../secret"));
        drain();
        QCOMPARE(page.count(), 2);
        QCOMPARE(status(page.calls().at(0).text), QStringLiteral("404/Failure"));
        QCOMPARE(status(page.calls().at(1).text), QStringLiteral("404/Failure"));
        QVERIFY(QFile::exists(outside));
    }

    // ---- lists and hand-ins ----

    void resourceLists()
    {
        // An empty hotspot selects the page table, and the status is then ignored. Each title
        // starts with "Title ", which the refusal check at the end of the test relies on.
        auto add = [this](const QString &object, const QString &hotspot, const QString &user, const QString &action,
                          const QString &status) {
            VO row;
            row.userID = user;
            row.productID = kProduct;
            row.objectID = object;
            row.pageTitle = "Title " + object;
            row.actionType = action;
            row.isDirty = "true";
            row.fileChecksum = "sum-" + object;
            if (hotspot.isEmpty()) {
                row.resourceType = "1";
                row.fileLocalPath = folderFile(row.pageTitle + ".wav");
                Pages::addAudioRecordingInfoInAnnotationFilesTable(row);
            } else {
                row.resourceType = "2";
                row.hotspotID = hotspot;
                row.resourceStatus = status;
                row.fileLocalPath = folderFile(row.pageTitle + u'-' + hotspot + ".wav");
                Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(row);
            }
        };
        add("p1", "", kUser, "update", "");
        // User names match without regard to case: rows for "ann" and "ANN" both answer the
        // request for "Ann", so p1 and p2 make up the expected two.
        add("p2", "", "ANN", "insert", "");
        add("p3", "", kUser, "DELETE", "");   // archived: not listed
        add("p4", "", "bob", "update", "");   // another user
        add("s1", "h1", kUser, "update", "NOTSUBMIT");
        add("s2", "h2", kUser, "DELETE", "NOTSUBMIT");

        PageProbe page;
        ReaderRecordings recordings(page.factory());
        const QVariantMap pages{{"product_id", kProduct}, {"resourceType", 1}, {"userName", "Ann"}, {"responseFunction", "list"}};
        recordings.getProductResourcesData(pages, ReaderRecordings::PageRecordings);
        drain();
        QCOMPARE(page.last().function, QStringLiteral("list"));
        // None of these titles needs an escape, so a backslash could only come from slashes
        // written as \/, which the page must not get.
        QVERIFY(!page.last().text.contains(u'\\'));
        QVariantMap audio = page.lastJson().value("audio").toMap();
        QCOMPARE(audio.value("code"), QVariant("200"));
        QVariantList list = audio.value("pageLevelResponseSOList").toList();
        QCOMPARE(list.size(), 2);
        // QVariantMap sorts its keys, so this checks which fields are present, not their order in
        // the reply.
        QCOMPARE(list.at(0).toMap().keys(), (QStringList{"audioPath", "checksum", "object_id", "page_title", "product_id", "userName"}));
        QCOMPARE(list.at(0).toMap().value("object_id"), QVariant("p1"));
        QCOMPARE(list.at(0).toMap().value("audioPath").toString(),
                 QString::fromUtf8(QUrl::fromLocalFile(folderFile("Title p1.wav")).toEncoded()));
        QCOMPARE(list.at(1).toMap().value("checksum"), QVariant("sum-p2"));

        // Submissions, then a hand-in, then the list again.
        QVariantMap submissions = pages;
        submissions.insert("resourceType", "2");
        recordings.getProductResourcesData(submissions, ReaderRecordings::TeacherSubmissions);
        drain();
        list = page.lastJson().value("audio").toMap().value("pageLevelResponseSOList").toList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toMap().value("resourceName"), QVariant("Title s1-h1"));
        QCOMPARE(list.at(0).toMap().value("status"), QVariant("NOTSUBMIT"));
        // A submission's path is sent plain, with its space, unlike the encoded URL in the list of
        // page recordings.
        QCOMPARE(list.at(0).toMap().value("audioPath"), QVariant(folderFile("Title s1-h1.wav")));

        // The list is asked for without a drain() in between: it must already show the hand-in,
        // and the replies must come in the order of the requests, so the hand-in's is the last but
        // one.
        recordings.updateTeacherAudioRecordingResourceSubmitStatus({{"hotspotId", "h1"}, {"objectID", "s1"}, {"responseFunction", "sent"}});
        recordings.getProductResourcesData(submissions, ReaderRecordings::TeacherSubmissions);
        drain();
        QCOMPARE(page.calls().at(page.count() - 2).function, QStringLiteral("sent"));
        QCOMPARE(status(page.calls().at(page.count() - 2).text), QStringLiteral("200/Success"));
        QCOMPARE(page.lastJson().value("audio").toMap().value("pageLevelResponseSOList").toList().value(0).toMap().value("status"),
                 QVariant("SUBMIT"));

        // A hand-in of nothing still ran; empty lists.
        recordings.updateTeacherAudioRecordingResourceSubmitStatus({{"hotspotId", "none"}, {"objectID", "none"}, {"responseFunction", "sent"}});
        drain();
        QCOMPARE(status(page.last().text), QStringLiteral("200/Success"));
        // A type that no row has is not an error: the answer is 200 with an empty list.
        submissions.insert("resourceType", "9");
        recordings.getProductResourcesData(submissions, ReaderRecordings::TeacherSubmissions);
        drain();
        audio = page.lastJson().value("audio").toMap();
        QCOMPARE(audio.value("code"), QVariant("200"));
        QCOMPARE(audio.value("pageLevelResponseSOList").toList(), QVariantList());

        // Only the signed-in user's lists of the open book: a request for
        // anyone or anything else gets the failure answer and no row.
        const auto refused = [&](const char *key, const QVariant &value, ReaderRecordings::OperationType type) {
            // Starts from a request that is known to work and changes a single key, so the refusal
            // can only be due to that key. The type is set again because the submissions map now
            // holds "9". An invalid value removes the key, which tests a request that leaves it
            // out.
            QVariantMap request = type == ReaderRecordings::PageRecordings ? pages : submissions;
            request.insert("resourceType", type == ReaderRecordings::PageRecordings ? "1" : "2");
            if (value.isValid())
                request.insert(key, value);
            else
                request.remove(key);
            recordings.getProductResourcesData(request, type);
            drain();
            return page.last().function == "list" && status(page.last().text) == "404/Failure" && !page.last().text.contains("Title");
        };
        for (const auto type : {ReaderRecordings::PageRecordings, ReaderRecordings::TeacherSubmissions}) {
            // Bob does have a row, p4, so a page list that let him through would show a title.
            QVERIFY(refused("userName", "bob", type));
            QVERIFY(refused("userName", QVariant(), type));
            QVERIFY(refused("product_id", "P2", type));
            QVERIFY(refused("product_id", QVariant(), type));
        }
    }

    void submitStatusFailsWithoutADatabase()
    {
        // A folder where the database file should be: it cannot be opened.
        const QString database = Pages::connectToDatabase();
        // The file has to go first, as mkpath() cannot make a folder where a file stands. This 404
        // is the counterpart of the hand-in that matched no row and still got 200.
        QFile::remove(database);
        QVERIFY(QDir().mkpath(database));
        PageProbe page;
        ReaderRecordings recordings(page.factory());
        recordings.updateTeacherAudioRecordingResourceSubmitStatus({{"hotspotId", "h1"}, {"objectID", "s1"}, {"responseFunction", "sent"}});
        drain();
        QCOMPARE(status(page.last().text), QStringLiteral("404/Failure"));
        // QFile::remove() in init() does not take away a folder, so the test clears its own.
        QDir(database).removeRecursively();
    }
};

TAVRIX_TEST(RecordingHandlersTest)

#include "RecordingHandlersTest.moc"
