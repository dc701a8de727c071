/*
 * Runs real syncs against a fake HTTP service and compares what is left behind: the request log,
 * the local rows, the files on disk, the server's recordings and the notices to the window. The
 * table behind sync() holds one closure per case that builds the starting state, and sync() runs
 * that closure, one sync and the same set of checks. The tests after it cover what a single
 * before-and-after picture cannot show, such as timing, threads, a change of user in mid-sync,
 * query encoding and the service addresses. All share one fixture, started once and reset before
 * each case, so no case may count on another's leftovers.
 */
#include "SyncFixture.h"
#include "TestMain.h"

#include <QScopeGuard>

#include <mutex>

using namespace synctest;

// The recordings sync against the fake recordings service: requests, rows,
// files and what the reader window is told.
class RecordingsSyncTest : public QObject
{
    Q_OBJECT

    SyncFixture f;

    // Sets a local row's checksum to its file's, as after a sync.
    QString fileChecksum(const QString &key) { return sha256(SyncFixture::bytesOf(key)); }

    // The fault stays set for later requests of the same call: with status 500 on uploads, two
    // pending rows give two refused uploads in one sync. A fault made with forNext(1), as in the
    // slow list test, covers a single request.
    void fail(Call call, const Fault &fault) { f.service->setFault(call, fault); }

private slots:
    // Qt Test calls initTestCase once for the whole class, but init before every test function and
    // again before every table row, so rows, files and server contents are rebuilt for each case.
    void initTestCase() { f.start(); }
    void init() { f.reset(); }

    // (user type, activity, local rows, server, fault) → service calls in
    // order, rows, files and server afterwards; the reader window is told
    // once, after everything, on the main thread.
    void sync_data()
    {
        // This function runs to its end before the first row is tested, and init resets the
        // fixture after that. Anything a case needs from the fixture must therefore happen inside
        // its Arrange closure, which sync() calls; done directly here, it would be gone before the
        // sync starts.
        QTest::addColumn<QString>("userType");
        QTest::addColumn<int>("activity");
        QTest::addColumn<Arrange>("arrange");
        // Requests in the order logged: "up" an upload, "upd" a submit state, "page" and "hot" the
        // two lists, "get" an audio download, "del:1" and "del:2" the deletion of a page recording
        // and of a submission. Neighbours of one kind are joined, so three downloads in a row read
        // "get×3".
        QTest::addColumn<QString>("calls");
        // One text for each local row: object, or object/hotspot for a submission, then the
        // uploaded flag, the action, the submit state for submissions, and the checksum. "=file"
        // means that the checksum is that of the row's file; "c0" is what the fixture's rows carry
        // until a sync or the case gives them another.
        QTest::addColumn<QStringList>("rows");
        // Names of the local files: "o1.wav" for a page recording and "o1-h1.wav" for a
        // submission, unless the server's address gives another name.
        QTest::addColumn<QStringList>("files");
        // The server's recordings: "o1" for a page recording and "o1/h1:SUBMIT" for a submission
        // with its state. User and product are added only where they differ from the test's own,
        // as in "o1 (bob, P1)".
        QTest::addColumn<QStringList>("server");

        const QString L = kLearner;
        const QString T = kTeacher;
        const auto none = [] {};
        const QStringList nothing;

        // ---- opening a book: uploads, lists, merge, downloads ----
        QTest::newRow("open, nothing anywhere") << L << 1 << Arrange(none) << "page hot" << nothing << nothing << nothing;
        // The flag "false" makes the row pending. A successful upload turns "false insert c0" into
        // "true update =file", and since the list that follows names the same checksum, the
        // recording just sent is not downloaded again: there is no "get".
        QTest::newRow("open, a pending page recording goes up")
            << L << 1 << Arrange([this] { f.page("o1", "false", ACTION_TYPE_INSERT); }) << "up page hot"
            << QStringList{"o1 true update =file"} << QStringList{"o1.wav"} << QStringList{"o1"};
        // The upload alone carries the state to the server; no separate "upd" request follows,
        // because that one is for rows already uploaded.
        QTest::newRow("open, a hand-in goes up with its status")
            << L << 1 << Arrange([this] { f.submission("o1", "h1", "false", "NOTSUBMIT", ACTION_TYPE_INSERT); }) << "up page hot"
            << QStringList{"o1/h1 true update NOTSUBMIT =file"} << QStringList{"o1-h1.wav"} << QStringList{"o1/h1:NOTSUBMIT"};
        // With an empty hotspot the key still has its separator, so the server shows "o1/:SUBMIT"
        // and not "o1". Telling the two kinds apart by whether the hotspot is empty would turn
        // this row into a page recording.
        QTest::newRow("open, a submission without a hotspot stays a submission")
            << L << 1 << Arrange([this] { f.submission("o1", "", "false", "SUBMIT", ACTION_TYPE_INSERT); }) << "up page hot"
            << QStringList{"o1/ true update SUBMIT =file"} << QStringList{"o1-.wav"} << QStringList{"o1/:SUBMIT"};
        QTest::newRow("open, a title with & and = stays one value")
            << L << 1 << Arrange([this] {
                   // The row is written a second time with the new title and replaces the first,
                   // so one row is expected. Sent unescaped, the title would add a second
                   // product_id of 9; the server listing "o1" without a product in brackets shows
                   // that the product stayed the test's own.
                   VO r = f.page("o1", "false", ACTION_TYPE_INSERT);
                   r.pageTitle = "x&product_id=9 +y";
                   Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
               })
            << "up page hot" << QStringList{"o1 true update =file"} << QStringList{"o1.wav"} << QStringList{"o1"};
        // Only a learner's page recordings take part: for a teacher, and just as much for a role
        // the program does not know, there is neither a page upload nor a "page" list request. The
        // single "up" is the submission's.
        for (const QString &type : {T, QStringLiteral("NO SUCH ROLE")}) {
            QTest::addRow("open, %s: page recordings stay pending", qPrintable(type))
                << type << 1 << Arrange([this] {
                       f.page("o1", "false", ACTION_TYPE_INSERT);
                       f.submission("o2", "h2", "false", "SUBMIT", ACTION_TYPE_INSERT);
                   })
                << "up hot" << QStringList{"o1 false insert c0", "o2/h2 true update SUBMIT =file"} << QStringList{"o1.wav", "o2-h2.wav"}
                << QStringList{"o2/h2:SUBMIT"};
        }
        // Both lists are asked for before the first download starts, hence "page hot get×3" and
        // not a "get" between the lists.
        QTest::newRow("open, the server's recordings come down")
            << L << 1 << Arrange([this] {
                   f.serverPage("o5");
                   f.serverPage("o6");
                   f.serverSubmission("o7", "h7", "SUBMIT");
               })
            << "page hot get×3" << QStringList{"o5 true update =file", "o6 true update =file", "o7/h7 true update SUBMIT =file"}
            << QStringList{"o5.wav", "o6.wav", "o7-h7.wav"} << QStringList{"o5", "o6", "o7/h7:SUBMIT"};
        // The row is synced but its checksum "stale" differs from the one the server lists, and
        // that difference alone causes the download. The file keeps its name and the row takes the
        // new checksum.
        QTest::newRow("open, a changed file comes down again")
            << L << 1 << Arrange([this] {
                   f.page("o1", "true", ACTION_TYPE_UPDATE, "stale");
                   f.serverPage("o1");
               })
            << "page hot get" << QStringList{"o1 true update =file"} << QStringList{"o1.wav"} << QStringList{"o1"};
        // A list that arrives in good order and does not name a synced row means that the
        // recording is gone, so row and file are both removed. Code 2607, further down, removes
        // the rows but leaves the files.
        QTest::newRow("open, synced recordings the server lost go, row and file")
            << L << 1 << Arrange([this] {
                   f.page("o1", "true");
                   f.submission("o2", "h2", "true", "SUBMIT");
               })
            << "page hot" << nothing << nothing << nothing;
        // Rows are matched by object and hotspot together. o1/h1 already has the listed checksum,
        // so the one "get" is for o2/h1; matched by hotspot alone, one of the two would overwrite
        // the other.
        QTest::newRow("open, the same hotspot under two objects stays two recordings")
            << L << 1 << Arrange([this] {
                   f.submission("o1", "h1", "true", "SUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "SUBMIT");
                   f.serverSubmission("o2", "h1", "NOTSUBMIT");
               })
            << "page hot get" << QStringList{"o1/h1 true update SUBMIT =file", "o2/h1 true update NOTSUBMIT =file"}
            << QStringList{"o1-h1.wav", "o2-h1.wav"} << QStringList{"o1/h1:SUBMIT", "o2/h1:NOTSUBMIT"};
        // Uploads are made to fail so that o1 and o3 are still unsent when the lists arrive. The
        // server holds all three with checksums other than "c0", which would normally bring a
        // download and, for o3, the state SUBMIT; a pending or archived row takes neither.
        QTest::newRow("open, unsent changes are never overwritten")
            << L << 1 << Arrange([this] {
                   f.page("o1", "false", ACTION_TYPE_INSERT);
                   f.page("o2", "true", "DELETE");
                   f.submission("o3", "h3", "false", "NOTSUBMIT", ACTION_TYPE_INSERT);
                   fail(Call::Upload, Fault::httpStatus(500));
                   f.serverPage("o1");
                   f.serverPage("o2");
                   f.serverSubmission("o3", "h3", "SUBMIT");
               })
            << "up×2 page hot" << QStringList{"o1 false insert c0", "o2 true DELETE c0", "o3/h3 false insert NOTSUBMIT c0"}
            << QStringList{"o1.wav", "o2.wav", "o3-h3.wav"} << QStringList{"o1", "o2", "o3/h3:SUBMIT"};
        // The single "up" is for o1. The flag "True" on o3 is not taken for "false", so nothing is
        // uploaded, and not for "true" either, so no "upd" is sent; still the row counts as unsent
        // and outlives a list that lacks it.
        QTest::newRow("open, unsent recordings the server lacks stay")
            << L << 1 << Arrange([this] {
                   f.page("o1", "false", ACTION_TYPE_INSERT);
                   f.page("o2", "true", "DELETE");
                   f.submission("o3", "h3", "True", "PENDINGSUBMIT");
                   fail(Call::Upload, Fault::dropped());
               })
            << "up page hot" << QStringList{"o1 false insert c0", "o2 true DELETE c0", "o3/h3 True update PENDINGSUBMIT c0"}
            << QStringList{"o1.wav", "o2.wav", "o3-h3.wav"} << nothing;
        // The server's o2 claims the file name of the pending o1. Downloading it would replace the
        // only copy of a recording that has not been sent, so the entry is passed over entirely:
        // no "get" and no row for o2.
        QTest::newRow("open, a download never takes an unsent recording's file")
            << L << 1 << Arrange([this] {
                   f.page("o1", "false", ACTION_TYPE_INSERT);
                   fail(Call::Upload, Fault::serverCode(2607));
                   auto other = f.serverPage("o2");
                   other.fileName = "o1.wav";
                   f.service->put(other);
               })
            << "up page hot" << QStringList{"o1 false insert c0"} << QStringList{"o1.wav"} << QStringList{"o2"};
        // Two rows sharing one file would leave one of them with a checksum that does not fit it.
        // The entry met first gets the file, and o2 gets neither a download nor a row.
        QTest::newRow("open, two entries naming one file: the first only")
            << L << 1 << Arrange([this] {
                   f.serverPage("o1");
                   auto b = f.serverPage("o2");
                   b.fileName = "o1.wav";
                   f.service->put(b);
               })
            << "page hot get" << QStringList{"o1 true update =file"} << QStringList{"o1.wav"} << QStringList{"o1", "o2"};

        // ---- hand-ins (submit state) ----
        QTest::newRow("open, a hand-in is sent as a submit state")
            << L << 1 << Arrange([this] {
                   // Uploaded flag "true" together with PENDINGSUBMIT means that the file is
                   // already on the server and only the state has to go, so the call is "upd" and
                   // no audio is sent. The matching checksum keeps the list from causing a
                   // download.
                   f.submission("o1", "h1", "true", "PENDINGSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "NOTSUBMIT");
               })
            << "upd page hot" << QStringList{"o1/h1 true update SUBMIT =file"} << QStringList{"o1-h1.wav"} << QStringList{"o1/h1:SUBMIT"};
        // Code 2607 to a submit state means that there is no such recording to mark. The flag goes
        // back to "false" and the state to SUBMIT, which makes the row an ordinary pending upload
        // for the next sync, and being pending also protects it from the list that lacks it.
        QTest::newRow("open, a hand-in the server lacks (2607) is kept for upload")
            << L << 1 << Arrange([this] { f.submission("o1", "h1", "true", "PENDINGSUBMIT"); })
            << "upd page hot" << QStringList{"o1/h1 false update SUBMIT c0"} << QStringList{"o1-h1.wav"} << nothing;
        QTest::newRow("open, a hand-in in any letter case keeps its state against the list")
            << L << 1 << Arrange([this] {
                   // Two comparisons differ here. The choice of rows to send takes the state
                   // letter for letter, so "pendingSubmit" causes no "upd"; the merge with the
                   // list ignores case and still sees a waiting hand-in, so the server's NOTSUBMIT
                   // does not replace it.
                   f.submission("o1", "h1", "true", "pendingSubmit", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "NOTSUBMIT");
               })
            << "page hot" << QStringList{"o1/h1 true update pendingSubmit =file"} << QStringList{"o1-h1.wav"}
            << QStringList{"o1/h1:NOTSUBMIT"};
        // Unlike 2607, code 404 leaves the row as it was, still PENDINGSUBMIT, so the hand-in can
        // be sent again. The list then offers NOTSUBMIT for an equal file, which a waiting hand-in
        // does not take.
        QTest::newRow("open, a hand-in refused (404) keeps its state against the list")
            << L << 1 << Arrange([this] {
                   f.submission("o1", "h1", "true", "PENDINGSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "NOTSUBMIT");
                   fail(Call::SubmitState, Fault::serverCode(404));
               })
            << "upd page hot" << QStringList{"o1/h1 true update PENDINGSUBMIT =file"} << QStringList{"o1-h1.wav"}
            << QStringList{"o1/h1:NOTSUBMIT"};
        // The service marks o1/h1 as handed in but its answer names h9. Neither row may change: h9
        // was not asked about, and h1 was not confirmed. The row stays waiting although the server
        // already says SUBMIT, because a waiting hand-in also ignores the list.
        QTest::newRow("open, a submit-state answer naming another hotspot changes nothing")
            << L << 1 << Arrange([this] {
                   f.submission("o1", "h1", "true", "PENDINGSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.submission("o1", "h9", "true", "NOTSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h9"));
                   f.serverSubmission("o1", "h1", "NOTSUBMIT");
                   f.serverSubmission("o1", "h9", "NOTSUBMIT");
                   f.service->setAnswerChanges(Call::SubmitState, {{"hotspotId", "h9"}});
               })
            << "upd page hot" << QStringList{"o1/h1 true update PENDINGSUBMIT =file", "o1/h9 true update NOTSUBMIT =file"}
            << QStringList{"o1-h1.wav", "o1-h9.wav"} << QStringList{"o1/h1:SUBMIT", "o1/h9:NOTSUBMIT"};
        for (const QString &left : {QStringLiteral("hotspotId"), QStringLiteral("object_id")}) {
            QTest::addRow("open, a submit-state answer without its %s changes nothing", qPrintable(left))
                << L << 1 << Arrange([this, left] {
                       f.submission("o1", "h1", "true", "PENDINGSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                       f.serverSubmission("o1", "h1", "NOTSUBMIT");
                       // A code 200 alone is not enough: the answer must name both object and
                       // hotspot before a row is marked. The custom answer takes the place of the
                       // service's own handling, so the server's state stays NOTSUBMIT.
                       QVariantMap object{{"code", 200}, {"hotspotId", "h1"}, {"object_id", "o1"}};
                       object.remove(left);
                       fail(Call::SubmitState, Fault::make(Fault::Custom, 0, fake::Response::json(QVariantMap{{"object", object}})));
                   })
                << "upd page hot" << QStringList{"o1/h1 true update PENDINGSUBMIT =file"} << QStringList{"o1-h1.wav"}
                << QStringList{"o1/h1:NOTSUBMIT"};
        }
        // The state is merged apart from the audio: equal checksums spare the download, and the
        // row still goes from NOTSUBMIT to SUBMIT.
        QTest::newRow("open, equal files: the server's submit state is taken")
            << L << 1 << Arrange([this] {
                   f.submission("o1", "h1", "true", "NOTSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "SUBMIT");
               })
            << "page hot" << QStringList{"o1/h1 true update SUBMIT =file"} << QStringList{"o1-h1.wav"} << QStringList{"o1/h1:SUBMIT"};
        // The server has stored o1, but the row is marked as sent only when the answer names the
        // object that was sent. It stays "false insert", and the list naming o1 does not change it
        // either, since it still counts as unsent.
        QTest::newRow("open, an upload answer naming another object leaves the row pending")
            << L << 1 << Arrange([this] {
                   f.page("o1", "false", ACTION_TYPE_INSERT);
                   f.service->setAnswerChanges(Call::Upload, {{"object_id", "o9"}});
               })
            << "up page hot" << QStringList{"o1 false insert c0"} << QStringList{"o1.wav"} << QStringList{"o1"};

        // ---- list answers ----
        QTest::newRow("open, page list 2607: only synced page rows go, files stay")
            << L << 1 << Arrange([this] {
                   // Code 2607 from a list stands for an empty list, but only for that list's own
                   // kind. o1 loses its row and keeps its file; o2 is pending, o3 is archived and
                   // o4 belongs to the other list, so all three stay.
                   f.page("o1", "true");
                   f.page("o2", "false", ACTION_TYPE_INSERT);
                   f.page("o3", "true", "DELETE");
                   f.submission("o4", "h4", "true", "SUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o4-h4"));
                   f.serverSubmission("o4", "h4", "SUBMIT");
                   fail(Call::Upload, Fault::httpStatus(500));
                   fail(Call::PageList, Fault::serverCode(2607));
               })
            << "up page hot" << QStringList{"o2 false insert c0", "o3 true DELETE c0", "o4/h4 true update SUBMIT =file"}
            << QStringList{"o1.wav", "o2.wav", "o3.wav", "o4-h4.wav"} << QStringList{"o4/h4:SUBMIT"};
        QTest::newRow("open, hotspot list 2607: only synced submissions go, files stay")
            << L << 1 << Arrange([this] {
                   // One row for each reason to stay or go: o1 is synced and goes, o2 is pending,
                   // o3 waits as a hand-in and o4 is archived. The faults on upload and submit
                   // state keep o2 and o3 from being settled before the list arrives. The
                   // hand-in's request is expected ahead of o2's upload although o2 was set up
                   // first.
                   f.submission("o1", "h1", "true", "SUBMIT");
                   f.submission("o2", "h2", "false", "NOTSUBMIT", ACTION_TYPE_INSERT);
                   f.submission("o3", "h3", "true", "PENDINGSUBMIT");
                   f.submission("o4", "h4", "true", "NOTSUBMIT", "DELETE");
                   fail(Call::Upload, Fault::notJson());
                   fail(Call::SubmitState, Fault::serverCode(403));
                   fail(Call::HotspotList, Fault::serverCode(2607));
               })
            << "upd up page hot"
            << QStringList{"o2/h2 false insert NOTSUBMIT c0", "o3/h3 true update PENDINGSUBMIT c0", "o4/h4 true DELETE NOTSUBMIT c0"}
            << QStringList{"o1-h1.wav", "o2-h2.wav", "o3-h3.wav", "o4-h4.wav"} << nothing;
        // Shared by the page list cases below and the deletion cases further on. None of these
        // answers says anything reliable about the recordings, so in both places the local rows
        // must come through unchanged.
        const QList<QPair<const char *, Fault>> listFaults{{"500", Fault::httpStatus(500)}, {"not JSON", Fault::notJson()},
                                                           {"empty", Fault::emptyBody()},  {"no code", Fault::noCode()},
                                                           {"silent", Fault::silent(3000)}, {"dropped", Fault::dropped()},
                                                           {"code 403", Fault::serverCode(403)}};
        for (const auto &[name, fault] : listFaults) {
            // The closure takes its own copy of the fault, because the list and the loop variables
            // are gone by the time sync() runs it. The name can stay a plain pointer, as addRow
            // builds its text at once.
            QTest::addRow("open, page list %s: nothing is lost, the hotspot list still asked", name)
                << L << 1 << Arrange([this, fault = fault] {
                       f.page("o1", "true");
                       f.serverSubmission("o2", "h2", "SUBMIT");
                       fail(Call::PageList, fault);
                       // Shorter than the 3000 ms for which the "silent" fault holds its answer,
                       // so the request gives up first. For the other faults the limit makes no
                       // difference to the expected result.
                       ServiceRequest::setRequestTimeoutMs(400);
                   })
                << "page hot get" << QStringList{"o1 true update c0", "o2/h2 true update SUBMIT =file"} << QStringList{"o1.wav", "o2-h2.wav"}
                << QStringList{"o2/h2:SUBMIT"};
        }
        QTest::newRow("open, entries of another user or product are skipped")
            << L << 1 << Arrange([this] {
                   // Put into the list by hand, these entries reach the client although they
                   // belong elsewhere. The product is compared letter for letter: "p1" is not
                   // "P1". The synced o4 goes, since no entry for this user and product names it.
                   f.service->addListEntry(Call::PageList, f.service->listEntry(f.serverPage("o1", "bob")));
                   f.service->addListEntry(Call::PageList, f.service->listEntry(f.serverPage("o2", kUser, "P2")));
                   f.service->addListEntry(Call::PageList, f.service->listEntry(f.serverPage("o3", kUser, "p1")));
                   f.page("o4", "true");
               })
            << "page hot" << nothing << nothing << QStringList{"o1 (bob, P1)", "o2 (ann, P2)", "o3 (ann, p1)"};
        // The server may spell the user's name otherwise; another name,
        // even one that begins with it, is still another user.
        QTest::newRow("open, the user's name in another case or with blanks is the user")
            << L << 1 << Arrange([this] {
                   // The recording is stored under another user, so it is in the list only through
                   // the entry added here, whose userName is then replaced by the spelling under
                   // test. The test's user is "ann": " Ann " and a tab before "ANN" match once
                   // trimmed and compared without case, "anna" does not.
                   const auto entry = [this](const QString &object, const QString &userName) {
                       QVariantMap e = f.service->listEntry(f.serverPage(object, "elsewhere"));
                       e.insert("userName", userName);
                       f.service->addListEntry(Call::PageList, e);
                   };
                   entry("o1", " Ann ");
                   entry("o2", "\tANN");
                   entry("o3", "anna");
                   entry("o4", "bob");
               })
            << "page hot get×2" << QStringList{"o1 true update =file", "o2 true update =file"} << QStringList{"o1.wav", "o2.wav"}
            << QStringList{"o1 (elsewhere, P1)", "o2 (elsewhere, P1)", "o3 (elsewhere, P1)", "o4 (elsewhere, P1)"};
        QTest::newRow("open, hostile file addresses go nowhere else")
            << L << 1 << Arrange([this] {
                   const auto entry = [this](const QString &object, const QString &audioPath) {
                       QVariantMap e{{"userName", "ANN"}, {"product_id", kProduct}, {"object_id", object}, {"page_title", "t"},
                                     {"audioPath", audioPath}, {"checksum", "x"}};
                       f.service->addListEntry(Call::PageList, e);
                   };
                   // An ordinary recording among the odd entries: its download shows that a
                   // skipped entry does not end the work on the list.
                   f.serverPage("o9");
                   entry("o1", "../x");
                   entry("o2", "file:///etc/passwd");
                   // This address leads to a real file, so it is fetched. Its text after the last
                   // "/" is "evil.wav", and that plain name is used in the recordings folder; the
                   // "../.." before it has no effect. The row's checksum "x" shows that the listed
                   // value is stored, not one worked out from the received bytes.
                   entry("o3", f.service->audioUrl(f.serverPage("o3b", "bob")) + "?file=../../evil.wav");
                   // This one and the next two leave no usable name after the last "/": "..", the
                   // same in escaped form, and nothing at all. They are skipped without a request,
                   // as are "(null)" and the entry without an audioPath.
                   entry("o4", f.server.baseUrl() + "/recordings/1/..");
                   entry("o5", f.server.baseUrl() + "/recordings/1/%2e%2e");
                   entry("o6", f.server.baseUrl() + "/recordings/");
                   entry("o7", "(null)");
                   f.service->addListEntry(Call::PageList, QVariantMap{{"userName", kUser}, {"product_id", kProduct}, {"object_id", "o8"}});
               })
            << "page hot get×2" << QStringList{"o3 true update x", "o9 true update =file"} << QStringList{"evil.wav", "o9.wav"}
            << QStringList{"o3b (bob, P1)", "o9"};
        // The name is the address's text after its last "/", escapes and all.
        QTest::newRow("open, a downloaded file is named by its address as it stands")
            << L << 1 << Arrange([this] {
                   auto r = f.serverPage("o5");
                   // The blank appears in the address as "%20" and is not turned back, so the
                   // local file is "o%205.wav".
                   r.fileName = "o 5.wav";
                   f.service->put(r);
               })
            << "page hot get" << QStringList{"o5 true update =file"} << QStringList{"o%205.wav"} << QStringList{"o5"};
        // Dots side by side inside a name climb nowhere.
        QTest::newRow("open, a name with two dots inside is downloaded")
            << L << 1 << Arrange([this] {
                   auto r = f.serverPage("o5");
                   r.fileName = "take..2.wav";
                   f.service->put(r);
               })
            << "page hot get" << QStringList{"o5 true update =file"} << QStringList{"take..2.wav"} << QStringList{"o5"};
        // The row is written only after the file has arrived. A row without its file would look
        // synced; with no row, the next list offers the recording again as a new one.
        QTest::newRow("open, a failed download writes no row")
            << L << 1 << Arrange([this] {
                   f.serverPage("o5");
                   fail(Call::Audio, Fault::httpStatus(404));
               })
            << "page hot get" << nothing << nothing << QStringList{"o5"};
        // The transfer starts well and breaks off after 100 bytes. No partial file may remain
        // under the final name, as it would pass for a whole recording, and none elsewhere either,
        // which the check for stray files in sync() covers.
        QTest::newRow("open, a download cut short writes no row")
            << L << 1 << Arrange([this] {
                   f.serverPage("o5");
                   fail(Call::Audio, Fault::cutAfter(100));
               })
            << "page hot get" << nothing << nothing << QStringList{"o5"};

        // ---- closing a book: uploads, then deletions ----
        QTest::newRow("close, nothing to do") << L << 2 << Arrange(none) << "" << nothing << nothing << nothing;
        // The submission is set up first to show that the order comes from the sync and not from
        // the table. The local files stay after a deletion; only the rows and the server's
        // recordings go. Closing a book asks for no lists.
        QTest::newRow("close, deletions go, page recordings first")
            << L << 2 << Arrange([this] {
                   f.submission("o2", "h2", "true", "SUBMIT", "DELETE");
                   f.page("o1", "true", "DELETE");
                   f.serverPage("o1");
                   f.serverSubmission("o2", "h2", "SUBMIT");
               })
            << "del:1 del:2" << nothing << QStringList{"o1.wav", "o2-h2.wav"} << nothing;
        // An empty hotspot must still lead to "del:2". As "del:1" the request would name a page
        // recording, and the submission would stay on the server.
        QTest::newRow("close, an archived submission without a hotspot is deleted as a submission")
            << L << 2 << Arrange([this] {
                   f.submission("o2", "", "true", "SUBMIT", "DELETE");
                   f.serverSubmission("o2", "", "SUBMIT");
               })
            << "del:2" << nothing << QStringList{"o2-.wav"} << nothing;
        // The upload of o1 comes first even though the deletion of o2 needs nothing from it. o1
        // ends as a synced row and is not touched by the deletions.
        QTest::newRow("close, pending uploads go before deletions")
            << L << 2 << Arrange([this] {
                   f.page("o1", "false", ACTION_TYPE_INSERT);
                   f.page("o2", "true", "DELETE");
                   f.serverPage("o2");
               })
            << "up del:1" << QStringList{"o1 true update =file"} << QStringList{"o1.wav", "o2.wav"} << QStringList{"o1"};
        // A recording deleted before it was sent has no row any more: a
        // pending row is a kept recording, whatever action text it carries.
        // The hand-in query leaves out rows marked "DELETE"; the deletion
        // phase takes them.
        QTest::newRow("close, every pending page recording goes up, whatever its action")
            << L << 2 << Arrange([this] {
                   // After its upload this row is "true update", so the deletion phase that
                   // follows no longer finds it marked "DELETE", and the recording is kept on both
                   // sides.
                   f.page("o1", "false", "DELETE");
                   f.page("o3", "false", "delete");
                   // The submission's "DELETE" takes the other way: no upload in spite of the flag
                   // "false", then "del:2". The server holds no such recording, and the row goes
                   // all the same.
                   f.submission("o2", "h2", "false", "NOTSUBMIT", "DELETE");
               })
            << "up×2 del:2" << QStringList{"o1 true update =file", "o3 true update =file"}
            << QStringList{"o1.wav", "o2-h2.wav", "o3.wav"} << QStringList{"o1", "o3"};
        // The row keeps both its flag and its "DELETE", which is all the next close needs to ask
        // again.
        QTest::newRow("close, refused deletion (404) stays archived")
            << L << 2 << Arrange([this] {
                   f.page("o1", "true", "DELETE");
                   f.serverPage("o1");
                   fail(Call::Deletion, Fault::serverCode(404));
               })
            << "del:1" << QStringList{"o1 true DELETE c0"} << QStringList{"o1.wav"} << QStringList{"o1"};
        // These three codes are treated like a success: there is nothing left for a later deletion
        // to do, so the archived row goes although the request was not answered with 200.
        for (const int code : {2042, 2602, 2607}) {
            QTest::addRow("close, deletion answered %d drops the row", code)
                << L << 2 << Arrange([this, code] {
                       f.page("o1", "true", "DELETE");
                       f.submission("o2", "h2", "true", "SUBMIT", "DELETE");
                       fail(Call::Deletion, Fault::serverCode(code));
                   })
                << "del:1 del:2" << nothing << QStringList{"o1.wav", "o2-h2.wav"} << nothing;
        }
        for (const auto &[name, fault] : listFaults) {
            QTest::addRow("close, deletion %s: the row stays archived", name)
                << L << 2 << Arrange([this, fault = fault] {
                       // The row must stay for each of these faults, since the client cannot tell
                       // whether the deletion took place. In the silent case it did: the service
                       // removes o1 and only the answer comes too late, so the server is expected
                       // to be empty while the row is still archived.
                       f.page("o1", "true", "DELETE");
                       f.serverPage("o1");
                       fail(Call::Deletion, fault);
                       ServiceRequest::setRequestTimeoutMs(400);
                   })
                << "del:1" << QStringList{"o1 true DELETE c0"} << QStringList{"o1.wav"}
                << QStringList{QString::fromLatin1(name) == QLatin1String("silent") ? nothing : QStringList{"o1"}};
        }
        // The code in the body decides, whatever the HTTP status says.
        QTest::newRow("close, a deletion answered 200 under HTTP 500 drops the row")
            << L << 2 << Arrange([this] {
                   // The custom answer replaces the service's own handling, so o1 is still on the
                   // server afterwards. Only the local row shows how the answer was read.
                   f.page("o1", "true", "DELETE");
                   f.serverPage("o1");
                   fail(Call::Deletion,
                        Fault::make(Fault::Custom, 0, fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}, 500)));
               })
            << "del:1" << nothing << QStringList{"o1.wav"} << QStringList{"o1"};
        // The role limits deletions as it limits uploads and lists: a teacher's submission is
        // deleted with "del:2", while the archived page row is left alone and causes no request.
        QTest::newRow("close, a teacher's archived page recordings stay")
            << T << 2 << Arrange([this] {
                   f.page("o1", "true", "DELETE");
                   f.submission("o2", "h2", "true", "SUBMIT", "DELETE");
                   f.serverSubmission("o2", "h2", "SUBMIT");
               })
            << "del:2" << QStringList{"o1 true DELETE c0"} << QStringList{"o1.wav", "o2-h2.wav"} << nothing;
        // Submit states belong to the upload phase, which runs in full before the first deletion,
        // so "upd" comes first on closing a book as well.
        QTest::newRow("close, a hand-in is sent before the deletions")
            << L << 2 << Arrange([this] {
                   f.submission("o1", "h1", "true", "PENDINGSUBMIT", ACTION_TYPE_UPDATE, fileChecksum("o1-h1"));
                   f.serverSubmission("o1", "h1", "NOTSUBMIT");
                   f.page("o2", "true", "DELETE");
               })
            << "upd del:1" << QStringList{"o1/h1 true update SUBMIT =file"} << QStringList{"o1-h1.wav", "o2.wav"}
            << QStringList{"o1/h1:SUBMIT"};
    }

    // Runs one table row: sets the role, builds the starting state, syncs once, then compares
    // every result. The sync has ended when f.sync returns, so the checks need no waiting of their
    // own.
    void sync()
    {
        // QFETCH finds a column by its name and type, so these declarations must agree with the
        // addColumn calls above.
        QFETCH(QString, userType);
        QFETCH(int, activity);
        QFETCH(Arrange, arrange);
        QFETCH(QString, calls);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, files);
        QFETCH(QStringList, server);

        SyncFixture::setUserType(userType);
        arrange();
        // Drops whatever was logged while the case was being arranged, so that the calls compared
        // below are the sync's own.
        f.service->clearLog();

        FakeReaderWindow window;
        // The window takes a copy of the rows at the moment it is told. Comparing that copy with
        // the final rows at the end shows that nothing was written after the notice.
        window.snapshot = &SyncFixture::rows;
        f.sync(quint64(activity), &window);

        QCOMPARE(f.calls(), calls);
        // Expected texts are sorted here, so a case may list them in whatever order reads best.
        // The calls above are compared as they stand, because there the order is the point.
        QCOMPARE(SyncFixture::rows(), sorted(rows));
        QCOMPARE(f.files(), sorted(files));
        QCOMPARE(f.serverRecordings(), sorted(server));
        // Checked for every row, so the cases with climbing addresses and the broken download are
        // covered without a column of their own.
        QCOMPARE(f.strayFiles(), QStringList());
        QCOMPARE(window.told.size(), 1);
        QCOMPARE(window.told.first().activity, quint64(activity));
        QVERIFY(window.told.first().onMainThread);
        QCOMPARE(window.told.first().rows, SyncFixture::rows());
    }

    // Activities other than 1 and 2 send nothing and tell nobody.
    void otherActivitiesDoNothing()
    {
        // One row for each phase that might wrongly run: a pending upload, an archived deletion
        // and a server recording waiting to be downloaded.
        f.page("o1", "false", ACTION_TYPE_INSERT);
        f.page("o2", "true", "DELETE");
        f.serverPage("o3");
        const QStringList before = SyncFixture::rows();
        // The values on either side of 1 and 2, and the largest a quint64 can hold.
        for (const quint64 activity : {quint64(0), quint64(3), ~quint64(0)}) {
            FakeReaderWindow window;
            f.sync(activity, &window);
            QVERIFY(window.told.isEmpty());
        }
        QCOMPARE(f.service->log().size(), 0);
        QCOMPARE(SyncFixture::rows(), before);
    }

    // A caller that does not take the end, or that is gone before it, is
    // not told; the sync still runs every phase.
    void delegateThatCannotBeTold()
    {
        f.page("o1", "false", ACTION_TYPE_INSERT);
        // A plain QObject does not implement the window's interface, so there is nobody to tell;
        // the calls show that uploads and both lists run all the same.
        QObject plain;
        f.sync(AnnotationDataServices::BookOpens, &plain);
        QCOMPARE(f.calls(), QStringLiteral("up page hot"));

        f.service->clearLog();
        f.serverPage("o2");
        // Held by a pointer so that it can be destroyed while the sync is still under way.
        auto window = std::make_unique<FakeReaderWindow>();
        AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(AnnotationDataServices::BookOpens, kProduct,
                                                                                       window.get());
        // Destroyed after the start and before the wait, so the sync has to notice by itself that
        // its caller is gone. The download of o2 and its row show that the work was still carried
        // through.
        window.reset();
        QVERIFY(IdleRegistry::waitForAll(30000));
        QCOMPARE(f.calls(), QStringLiteral("page hot get"));
        QCOMPARE(SyncFixture::rows(), (QStringList{"o1 true update =file", "o2 true update =file"}));
    }

    // A fake installed in place of the tenant sync takes the window's start
    // and nothing reaches the server; removing it brings the tenant sync back.
    void theWindowsSyncCanBeReplaced()
    {
        struct FakeSync : RecordingsSync
        {
            QList<QPair<quint64, QString>> started;
            void startSyncForBookActivity(quint64 bookActivity, const QString &productID, QObject *delegate) override
            {
                started << qMakePair(bookActivity, productID);
                // The caller arrives as a QObject, and the cast gives null if it does not
                // implement the window's interface.
                if (auto *window = dynamic_cast<AnnotationDataServicesDelegate *>(delegate))
                    window->audioRecordingsSyncingCompletedForBookActivity(bookActivity);
            }
        } fake;
        f.page("o1", "false", ACTION_TYPE_INSERT);
        FakeReaderWindow window;
        RecordingsSync::setCurrent(&fake);
        f.sync(AnnotationDataServices::BookCloses, &window);
        // The current sync is a bare pointer to a local object, so it must be taken back before
        // this function ends. No check stands between the two setCurrent calls, because a failing
        // QCOMPARE returns at once and would skip this line.
        RecordingsSync::setCurrent(nullptr);
        QCOMPARE(fake.started, (QList<QPair<quint64, QString>>{{2, kProduct}}));
        QCOMPARE(window.told.size(), 1);
        QCOMPARE(f.service->log().size(), 0);

        // The same pending row and the same window again: this time the upload reaches the server,
        // and the window's count goes from 1 to 2.
        f.sync(AnnotationDataServices::BookCloses, &window);
        QCOMPARE(f.calls(), QStringLiteral("up"));
        QCOMPARE(window.told.size(), 2);
    }

    // The addresses are read from the server configuration once, at their
    // first read.
    void addressesAreFixedAtTheirFirstRead()
    {
        auto sync = AnnotationDataServices::create();
        const QString base = f.server.baseUrl() + "/services/secure/reader/resource/";
        // These four reads fix four addresses. The deletion address is left unread on purpose, so
        // that the change of domain below can still affect it.
        QCOMPARE(sync->strGetAnnotationDataServices(), base + "get-page-audio.json");
        QCOMPARE(sync->strGetAnnotationDataTeacherSubmissionServices(), base + "get-page-hotspot.json");
        QCOMPARE(sync->strUploadAnnotationDataServices(), base + "save-page-audio.json");
        QCOMPARE(sync->strUpdateAnnotationDataTeacherSubmissionServices(), base + "update-page-audio.json");

        auto *services = WebServices::singletonInstance();
        services->webServicesConfigurationWithData(QVariantMap{{"object", QVariantMap{{"tenantPrimaryDomain", "http://moved.example"}}}});
        // Already read, so it keeps the old domain. The deletion address on the next line is read
        // for the first time and takes the new one, as does the list address of a fresh object.
        QCOMPARE(sync->strGetAnnotationDataServices(), base + "get-page-audio.json");
        QCOMPARE(sync->strDeleteAnnotationDataServices(), "http://moved.example/services/secure/reader/resource/delete-page-audio.json");
        QCOMPARE(AnnotationDataServices::create()->strGetAnnotationDataServices(),
                 "http://moved.example/services/secure/reader/resource/get-page-audio.json");
        // A value set by hand replaces even an address that was already fixed.
        sync->setStrGetAnnotationDataServices("http://other.example/list.json");
        QCOMPARE(sync->strGetAnnotationDataServices(), QStringLiteral("http://other.example/list.json"));
        // The configuration is shared by the whole program, so the fake server's address is put
        // back for the tests that follow.
        services->webServicesConfigurationWithData(QVariantMap{{"object", QVariantMap{{"tenantPrimaryDomain", f.server.baseUrl()}}}});
    }

    // The list and upload addresses get the server URL and their path
    // appended once more; the others stay.
    void configureAppendsToTheListAndUploadAddresses()
    {
        auto sync = AnnotationDataServices::create();
        const QString base = f.server.baseUrl() + "/services/secure/reader/resource/";
        // The upload address is read before the call and the list address is not. Both come out
        // doubled below, so having been read makes no difference to the appending.
        QCOMPARE(sync->strUploadAnnotationDataServices(), base + "save-page-audio.json");
        sync->configureAnnotationFilesDataService();
        // The result is the full address twice in a row: server URL and path, then server URL and
        // path again.
        QCOMPARE(sync->strGetAnnotationDataServices(), base + "get-page-audio.json" + base + "get-page-audio.json");
        QCOMPARE(sync->strUploadAnnotationDataServices(), base + "save-page-audio.json" + base + "save-page-audio.json");
        QCOMPARE(sync->strGetAnnotationDataTeacherSubmissionServices(), base + "get-page-hotspot.json");
        QCOMPARE(sync->strUpdateAnnotationDataTeacherSubmissionServices(), base + "update-page-audio.json");
        QCOMPARE(sync->strDeleteAnnotationDataServices(), base + "delete-page-audio.json");
    }

    // Every query value travels on its own: a title holding "&", "=" and
    // "+" neither adds a key nor changes the product, and a token holding
    // "+", "/" and "=" reaches the server as it is.
    void queryValuesAreEncodedOneByOne()
    {
        // The "%20" is part of the title and must arrive as those three characters; decoding twice
        // would make it a blank. The "é" covers text outside ASCII.
        const QString title = QStringLiteral("x&product_id=9 +y%20é");
        VO pending = f.submission("o1", "h&1", "false", "NOTSUBMIT", ACTION_TYPE_INSERT);
        pending.pageTitle = title;
        Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(pending);
        VO archived = f.page("o2", "true", "DELETE");
        archived.pageTitle = title;
        Pages::addAudioRecordingInfoInAnnotationFilesTable(archived);
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookCloses, &window);

        // Closing with one pending and one archived row gives one upload and one deletion, so a
        // single sync covers the encoding of both kinds of request.
        QCOMPARE(f.calls(), QStringLiteral("up del:1"));
        for (const QString &path : {Service::path(Call::Upload), Service::path(Call::Deletion)}) {
            const auto requests = f.server.requests(path);
            QCOMPARE(requests.size(), 1);
            const fake::Request &request = requests.first();
            QCOMPARE(fake::formValue(request, "page_title"), title);
            QCOMPARE(fake::formValue(request, "product_id"), kProduct);
            QCOMPARE(fake::formValue(request, "token"), kToken);
            // Comparing values alone would miss an extra key. A title split at its "&" would raise
            // the number of items above the 8 of an upload or the 6 of a deletion.
            QCOMPARE(request.query.queryItems().size(), path == Service::path(Call::Upload) ? 8 : 6);
        }
        QCOMPARE(f.serverRecordings(), QStringList{"o1/h&1:NOTSUBMIT"});
        QCOMPARE(f.service->find(kUser, kProduct, "o1", "h&1", true)->pageTitle, title);
    }

    // A successful upload's row takes the page title the server answers
    // with; an answer without one keeps the title that was sent.
    void anUploadedRowTakesTheAnsweredPageTitle()
    {
        f.page("o1", "false", ACTION_TYPE_INSERT);
        // Alters only what the service answers, not what it stores, so a row titled "Renamed" can
        // have the name only from the answer.
        f.service->setAnswerChanges(Call::Upload, {{"page_title", "Renamed"}});
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 true update =file"});
        QCOMPARE(Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(kUser, kProduct, "o1").pageTitle, QStringLiteral("Renamed"));

        f.page("o2", "false", ACTION_TYPE_INSERT);
        f.service->setAnswerChanges(Call::Upload, {{"page_title", QVariant()}});
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(kUser, kProduct, "o2").pageTitle, QStringLiteral("Page o2"));
    }

    // The user, token and folder are those of the moment the sync started:
    // after a change of user its requests still carry the first user's
    // token, and nothing lands in the new user's folder or rows.
    void theSyncKeepsTheUserItStartedFor()
    {
        f.page("o1", "false", ACTION_TYPE_INSERT);
        f.serverPage("o5");
        FakeReaderWindow window;
        // Started directly and not through f.sync, which would return only after the end and leave
        // no time to change the user in between.
        AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(AnnotationDataServices::BookOpens, kProduct, &window);
        // Everything that tells who is signed in changes at once: name, both places that hold the
        // token, and the role. A phase that read one of them afresh would send the wrong token, or
        // leave out the page list as it does for a teacher.
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), "bob");
        store()->setAppSetting(CustomLocalizedString("ID_TOKEN"), "tok-bob");
        store()->setStrToken("tok-bob");
        SyncFixture::setUserType(kTeacher);
        QVERIFY(IdleRegistry::waitForAll(30000));
        // The tokens are put back ahead of the comparisons, since a failing QCOMPARE returns at
        // once.
        store()->setStrToken(kToken);
        store()->setAppSetting(CustomLocalizedString("ID_TOKEN"), kToken);

        // There is no "get" although the server lists o5: once the user has changed, no download
        // is begun. The upload's result is still written to the first user's row.
        QCOMPARE(f.calls(), QStringLiteral("up page hot"));
        for (const fake::Request &request : f.server.requests())
            QCOMPARE(fake::formValue(request, "token"), kToken);
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 true update =file"});
        QCOMPARE(Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID("bob", kProduct).size(), 0);
        QCOMPARE(f.files(), QStringList{"o1.wav"});
        QCOMPARE(f.strayFiles(), QStringList());
        QCOMPARE(window.told.size(), 1);
    }

    // The requests carry the token the session holds; without one they go
    // with an empty token, not with one read from the settings.
    void theSessionsTokenGoesOut()
    {
        f.page("o1", "false", ACTION_TYPE_INSERT);
        f.page("o2", "true", "DELETE");
        store()->setStrToken(QString());
        // The guard puts the token back on every way out, a failing check included.
        const auto undo = qScopeGuard([] { store()->setStrToken(kToken); });
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookCloses, &window);
        QCOMPARE(window.told.size(), 1);
        const auto requests = f.server.requests();
        // One upload and one deletion, so both kinds of request are looked at.
        QCOMPARE(requests.size(), 2);
        for (const fake::Request &request : requests) {
            // Asked for separately, because a missing key and an empty value could both read back
            // as an empty string.
            QVERIFY(request.query.hasQueryItem("token"));
            QCOMPARE(fake::formValue(request, "token"), QString());
        }
    }

    // A hand-in whose recording the server lacks goes up, file and hand-in
    // together, with the next sync.
    void aHandInTheServerLacksGoesUpWithTheNextSync()
    {
        f.submission("o1", "h1", "true", "PENDINGSUBMIT");
        // In the first round the server answers the submit state with 2607 and the row becomes a
        // pending upload; the second round sends it. The log runs on over both, so the expected
        // calls are "upd page hot" followed by "up page hot".
        for (int round = 0; round < 2; ++round) {
            FakeReaderWindow window;
            f.sync(AnnotationDataServices::BookOpens, &window);
            QCOMPARE(window.told.size(), 1);
        }
        QCOMPARE(f.calls(), QStringLiteral("upd page hot up page hot"));
        QCOMPARE(SyncFixture::rows(), QStringList{"o1/h1 true update SUBMIT =file"});
        QCOMPARE(f.serverRecordings(), QStringList{"o1/h1:SUBMIT"});
    }

    // A server that turns an upload away with a redirect before it reads the
    // body, and closes the connection: the send breaks off (a broken pipe,
    // or the redirect followed into the same refusal), the recording stays
    // pending, whole, and goes up with the next sync.
    void anUploadTurnedAwayBeforeItsBodyGoesWithTheNextSync_data()
    {
        // Both statuses require the client to repeat the same method with the same body at the new
        // address, unlike the older redirects, which may turn into a GET without a body.
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void anUploadTurnedAwayBeforeItsBodyGoesWithTheNextSync()
    {
        QFETCH(int, status);
        // Larger than what the connection's buffers hold, so the client is
        // still sending when the server closes.
        static const QByteArray recording = fake::wavTone(8 * 60 * 1000, 3);
        const VO row = f.page("o1", "false", ACTION_TYPE_INSERT);
        // Replaces the small file the fixture made, under the same path, so the row itself stays
        // an ordinary pending one.
        makeFile(row.fileLocalPath, recording);
        f.server.setDelivery(Service::path(Call::Upload), fake::Delivery::redirectBeforeBody(status, QString()));
        const auto normal = qScopeGuard([this] { f.server.clearDeliveries(); });
        {
            // The capture lives only in this block, so the second sync's messages are not counted.
            LogCapture log;
            FakeReaderWindow window;
            f.sync(AnnotationDataServices::BookOpens, &window);
            QCOMPARE(window.told.size(), 1);
            QCOMPARE(log.countContaining("Recording upload failed, kept for the next sync"), 1);
        }
        // At least one and not exactly one, because a client that follows the redirect asks again.
        QVERIFY(f.server.requestCount(Service::path(Call::Upload)) >= 1);
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 false insert c0"});
        QCOMPARE(f.serverRecordings(), QStringList());

        f.server.clearDeliveries();
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(SyncFixture::rows(), QStringList{"o1 true update =file"});
        QCOMPARE(f.serverRecordings(), QStringList{"o1"});
        // Size and checksum together show that the second attempt sent the recording from its
        // first byte and not the rest of a broken transfer.
        QCOMPARE(f.service->recordings().first().bytes.size(), recording.size());
        QCOMPARE(f.service->recordings().first().checksum(), sha256(recording));
    }

    // An accepted hand-in is marked "SUBMIT" once the upload phase has gone
    // through every row: the second hand-in's request still finds the
    // first one pending.
    void submitStatesAreWrittenAfterTheLoop()
    {
        f.submission("o1", "h1", "true", "PENDINGSUBMIT");
        f.submission("o2", "h2", "true", "PENDINGSUBMIT");
        f.serverSubmission("o1", "h1", "NOTSUBMIT");
        f.serverSubmission("o2", "h2", "NOTSUBMIT");
        // The mutex covers the observer being called on another thread than this function's. The
        // shared pointer lets the observer hold the object itself, so a late call does not reach a
        // local that is gone.
        struct Seen
        {
            std::mutex mutex;
            QList<QStringList> rows;
        };
        auto seen = std::make_shared<Seen>();
        const QString path = Service::path(Call::SubmitState);
        f.server.setAnswerObserver([seen, path](const fake::Request &request) {
            if (request.path != path)
                return;
            // Read before the lock is taken, so that the lock covers only the short append.
            const QStringList rows = SyncFixture::rows();
            std::lock_guard lock(seen->mutex);
            seen->rows << rows;
        });
        const auto undo = qScopeGuard([this] { f.server.setAnswerObserver({}); });
        FakeReaderWindow window;
        f.sync(AnnotationDataServices::BookOpens, &window);
        QCOMPARE(window.told.size(), 1);
        // Expected twice, once for each submit-state request. Were each state written as soon as
        // it was accepted, the second picture would already show o1/h1 as SUBMIT.
        const QStringList pending{"o1/h1 true update PENDINGSUBMIT c0", "o2/h2 true update PENDINGSUBMIT c0"};
        std::lock_guard lock(seen->mutex);
        QCOMPARE(seen->rows, (QList<QStringList>{pending, pending}));
        QCOMPARE(SyncFixture::rows(), (QStringList{"o1/h1 true update SUBMIT =file", "o2/h2 true update SUBMIT =file"}));
    }

    // Uploads are handed to the transfer queue as they are met, not behind
    // the hand-ins' submit-state requests; the phase still ends only after
    // the last row, and after the last upload.
    void uploadsGoWhileAHandInWaitsForItsAnswer()
    {
        f.page("o1", "false", ACTION_TYPE_INSERT);
        f.submission("o2", "h2", "true", "PENDINGSUBMIT");
        f.submission("o3", "h3", "false", "NOTSUBMIT", ACTION_TYPE_INSERT);
        f.serverSubmission("o2", "h2", "NOTSUBMIT");
        // The submit-state answer is held back until releaseStalledAnswers, which stops the phase
        // at a known point between o1 and o3.
        f.server.setDelivery(Service::path(Call::SubmitState), fake::Delivery::silent());
        const auto undo = qScopeGuard([this] { f.server.clearDeliveries(); });
        FakeReaderWindow window;
        AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(AnnotationDataServices::BookOpens, kProduct, &window);
        // These checks poll with the event loop running, so the sync can go on while the test
        // waits for the requests to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(Service::path(Call::SubmitState)), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(Service::path(Call::Upload)), 1, 10000);
        // The page recording's upload has gone and been answered; the
        // phase waits for the rows after the hand-in.
        QTRY_VERIFY_WITH_TIMEOUT(f.service->find(kUser, kProduct, "o1").has_value(), 10000);
        // The lists belong to the next phase, and with the hand-in still open that phase must not
        // have begun.
        QCOMPARE(f.server.requestCount(Service::path(Call::PageList)), 0);
        QVERIFY(window.told.isEmpty());
        f.server.releaseStalledAnswers();
        QVERIFY(IdleRegistry::waitForAll(60000));
        // How the log reads depends on where the hand-in's entry falls. Between the two uploads it
        // parts them and the text ends in "up page hot"; otherwise they stand side by side and are
        // joined as "up×2". Both endings are accepted below.
        QCOMPARE(f.server.requestCount(Service::path(Call::Upload)), 2);
        // Both uploads answered before the lists were asked for.
        QVERIFY2(f.calls().endsWith(QStringLiteral("up page hot")) || f.calls().endsWith(QStringLiteral("up×2 page hot")), qPrintable(f.calls()));
        QCOMPARE(window.told.size(), 1);
        // The unanswered hand-in waits for the next sync.
        QCOMPARE(SyncFixture::rows(), (QStringList{"o1 true update =file", "o2/h2 true update PENDINGSUBMIT c0",
                                                   "o3/h3 true update NOTSUBMIT =file"}));
    }

    // The list and deletion requests wait on the recordings queue: the main
    // thread goes on while a list is slow, and the reader window is told
    // only afterwards.
    void aSlowListLeavesTheMainThreadFree()
    {
        f.serverPage("o5");
        // Only the first page list is delayed, by 1500 ms, and it is then answered as usual, so o5
        // still comes down at the end.
        f.service->setFault(Call::PageList, Fault::silent(1500).forNext(1));
        FakeReaderWindow window;
        AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(AnnotationDataServices::BookOpens, kProduct, &window);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(Service::path(Call::PageList)), 1, 10000);
        bool mainThreadRan = false;
        // The block can run only if the main thread is not waiting for the list. The 1000 ms
        // allowed for it below are less than the 1500 ms of the delay, so a blocked main thread
        // would fail the check.
        DispatchQueue::main().async([&mainThreadRan] { mainThreadRan = true; });
        QTRY_VERIFY_WITH_TIMEOUT(mainThreadRan, 1000);
        // The second list is asked for only after the first has been answered.
        QCOMPARE(f.server.requestCount(Service::path(Call::HotspotList)), 0);
        QVERIFY(window.told.isEmpty());
        QVERIFY(IdleRegistry::waitForAll(30000));
        QCOMPARE(window.told.size(), 1);
        QCOMPARE(SyncFixture::rows(), QStringList{"o5 true update =file"});
    }
};

// The class with its Q_OBJECT is declared in a .cpp file, so the generated .moc file has to be
// included after it, as the next line does.
TAVRIX_TEST(RecordingsSyncTest)
#include "RecordingsSyncTest.moc"
