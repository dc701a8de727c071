/*
 * Sends recordings up and down through FileSyncManager against a loopback server and checks what
 * was requested, what was reported and what ended up on disk. A typical case builds Operation
 * records with transfer(), passes them to run() or runOne() and examines the calls that the
 * Recorder delegate kept. The server and the recordings folder last for the whole class, while
 * init() gives each case a new recorder and takes faults back. Files stay in the folder, so a case
 * that needs a free place removes its target first. Between two runs a case clears the recorder,
 * because run() compares the total.
 */
#include "../app/CoreFixture.h"
#include "FakeRecordings.h"
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "net/CurlAccessManager.h"
#include "recordings/FileSyncManager.h"
#include "server/ServiceRequest.h"
#include "net/TransferGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <memory>

using namespace core;
using recordings::FileSyncManager;
using recordings::Operation;
using recordings::OperationResponse;
using Fault = fake::RecordingTransfers::Fault;

namespace filesyncmanagertest {

// Keeps every delegate call, and whether it came on the main thread.
class Recorder : public recordings::OperationDelegate
{
public:
    struct Call
    {
        OperationResponse response;
        bool status = false;
        bool onMainThread = false;
    };
    // Has no lock: the calls are expected on the main thread, where the tests read the list, and
    // run() verifies that through onMainThread.
    QList<Call> calls;

    void completionCallbackForOperation(const OperationResponse &response, bool status) override
    {
        calls.append({response, status, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void putFile(const QString &path, const QByteArray &bytes)
{
    // Creates the folder too, as atMostFiveTransfersAtOnce writes into one that may not be there
    // yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Open descriptors of this process on files below `folder`.
int openFilesUnder(const QString &folder)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        // Linux shows each descriptor as a link to its file. The added slash keeps out folders
        // whose names merely begin alike: "/r/many" must not count "/r/many2/a.wav".
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(folder + u'/'))
            ++count;
    }
    return count;
}

} // namespace filesyncmanagertest

using namespace filesyncmanagertest;

// The transfer queue of the recording files against a loopback server.
class FileSyncManagerTest : public QObject
{
    Q_OBJECT

    fake::TenantServer m_server;
    std::unique_ptr<fake::RecordingTransfers> m_transfers;
    // Replaced in init(), so a late call for an earlier case's operation does not land among the
    // calls of the present one.
    std::shared_ptr<Recorder> m_recorder;
    QString m_folder; // ann's recordings folder of product P1

    std::shared_ptr<Operation> transfer(Operation::Category category, const QString &address, const QString &localPath)
    {
        auto operation = std::make_shared<Operation>();
        operation->userID = QStringLiteral("ann");
        operation->productID = QStringLiteral("P1");
        operation->objectID = QStringLiteral("o1");
        operation->category = category;
        // Holds the remote address for uploads as well, despite its name.
        operation->fileDownloadPath = address;
        operation->fileLocalPath = localPath;
        operation->delegate = m_recorder;
        return operation;
    }

    // Hands the records over on the recordings-database queue, as the sync
    // does, and waits for every delegate call.
    void run(const QList<std::shared_ptr<Operation>> &operations, int expectedCalls)
    {
        store()->annotationFileDatabaseQueue().async([operations] { FileSyncManager::sharedInstance()->addSyncOperations(operations); });
        // QTRY runs the event loop while it waits, which calls delivered to the main thread need.
        // The comparison after drain() catches calls beyond the expected number.
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->calls.size(), expectedCalls, 20000);
        drain();
        QCOMPARE(m_recorder->calls.size(), expectedCalls);
        for (const auto &call : m_recorder->calls)
            QVERIFY(call.onMainThread);
    }

    Recorder::Call runOne(const std::shared_ptr<Operation> &operation)
    {
        run({operation}, 1);
        // value(0) gives a default Call, with status false, if there is none; a failed check in
        // run() returns from run() alone.
        return m_recorder->calls.value(0);
    }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        QVERIFY(m_server.start());
        // Stands for the tenant, which is elsewhere.
        CurlAccessManager::setOriginsAllowedOnThisMachine({m_server.url()});
        m_transfers = std::make_unique<fake::RecordingTransfers>(m_server);
        // The user name has to be stored before the folder is asked for, since the path is that of
        // the signed-in user's data.
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
        m_folder = store()->setDirectoryPathForUserDataForProduct(QStringLiteral("P1"));
        QVERIFY(!m_folder.isEmpty());
    }

    void init()
    {
        m_recorder = std::make_shared<Recorder>();
        m_server.clearRequests();
        // An empty fault means the normal answer. This and the calls below undo what a case before
        // may have set, including one that stopped at a failed check.
        m_transfers->setUploadFault({});
        m_transfers->setAudioFault({});
        m_transfers->holdUploads(0);
        ServiceRequest::setRequestTimeoutMs(0);
    }

    void transferRecord()
    {
        const Operation fresh;
        QCOMPARE(static_cast<const DataObjectAnnotationFilesVO &>(fresh), DataObjectAnnotationFilesVO());
        // Neither Upload (0) nor Download (1), so a record nobody has filled in starts no
        // transfer; see otherCategoriesDoNothing.
        QCOMPARE(fresh.category, quint64(2));
        QCOMPARE(fresh.resourceOperationType, qint8(0));
        QVERIFY(!fresh.delegate);
        QVERIFY(fresh.params.isEmpty());

        DataObjectAnnotationFilesVO record;
        record.objectID = QStringLiteral("o1");
        record.hotspotID = QStringLiteral("h1");
        record.isDirty = QStringLiteral("true");
        Operation operation;
        operation.category = Operation::Download;
        operation.resourceOperationType = 1;
        operation.delegate = m_recorder;
        // record has no page title, so the copy must also carry empty fields over and wipe this
        // text.
        operation.pageTitle = QStringLiteral("overwritten by the copy");
        operation.copyDataFromObject(record);
        // The cast picks the comparison of the base record, whose fields are the ones copied;
        // category, resourceOperationType and delegate belong to Operation and must survive.
        QCOMPARE(static_cast<const DataObjectAnnotationFilesVO &>(operation), record);
        QCOMPARE(operation.category, quint64(Operation::Download));
        QCOMPARE(operation.resourceOperationType, qint8(1));
        QCOMPARE(operation.delegate, m_recorder);

        operation.fileLocalPath = QStringLiteral("/x.wav");
        DataObjectAnnotationFilesVO back;
        // The other direction: hotspotID was set by the copy before, so it shows that the fields
        // travel through both.
        operation.copyDataToObject(back);
        QCOMPARE(back.fileLocalPath, QStringLiteral("/x.wav"));
        QCOMPARE(back.hotspotID, QStringLiteral("h1"));
    }

    // One form part named after the file, holding it; the address goes out
    // with its query as the sync built it.
    void uploadSendsTheFileAsOneFormPart()
    {
        const QByteArray wav = fake::wavTone(300);
        // The quotes and the blank make the name awkward both in the query and in the header of
        // the form part.
        const QString path = m_folder + QStringLiteral("/Page \"1\".wav");
        putFile(path, wav);
        // Mixes raw and escaped text: the title's blank and quotes need escaping, while the %2B of
        // the token must not be escaped again.
        const QString query = QStringLiteral("product_id=P1&object_id=o1&page_title=Page \"1\"&resource_type=1&action=insert&token=tok%2B1");
        const auto call = runOne(transfer(Operation::Upload, m_transfers->uploadUrl(query), path));

        QVERIFY(call.status);
        QCOMPARE(call.response.statusCode(), 200);
        QVERIFY(!call.response.error());
        QCOMPARE(call.response.responseObject().toMap().value("object").toMap().value("diagMessage"), QVariant("Success"));
        QCOMPARE(call.response.request.method, QByteArray("POST"));
        QCOMPARE(call.response.operation->fileLocalPath, path);

        const auto uploads = m_transfers->uploads();
        QCOMPARE(uploads.size(), 1);
        const auto &upload = uploads.first();
        QCOMPARE(upload.query.queryItemValue("page_title", QUrl::FullyDecoded), QStringLiteral("Page \"1\""));
        // One decoding gives tok+1; had the percent sign been escaped again, it would give
        // tok%2B1.
        QCOMPARE(upload.query.queryItemValue("token", QUrl::FullyDecoded), QStringLiteral("tok+1"));
        // product_id, object_id, page_title, resource_type, action and token: an ampersand lost or
        // added on the way would change the number.
        QCOMPARE(upload.query.queryItems().size(), 6);
        QVERIFY(upload.contentType.startsWith("multipart/form-data; boundary="));
        QCOMPARE(upload.parts.size(), 1);
        // A quote in the name travels percent-encoded, as browsers send it.
        QCOMPARE(upload.parts.first().name, QStringLiteral("Page %221%22.wav"));
        QCOMPARE(upload.parts.first().filename, QStringLiteral("Page %221%22.wav"));
        QVERIFY2(upload.parts.first().contentType.startsWith("audio/"), qPrintable(upload.parts.first().contentType));
        QCOMPARE(upload.parts.first().content, wav);
    }

    void uploadMovedByItsServerLandsWhole_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    // Its own server moves the upload with a redirect that keeps the
    // method: the form goes again, whole, to the new address.
    void uploadMovedByItsServerLandsWhole()
    {
        QFETCH(int, status);
        const QByteArray wav = fake::wavTone(2000, status);
        const QString path = m_folder + QStringLiteral("/moved.wav");
        putFile(path, wav);
        const QString query = QStringLiteral("product_id=P1&object_id=o1&resource_type=1&action=insert&token=t1");
        // The redirect target carries the query, so the object_id checked below shows that the
        // second request went to the full address.
        m_server.on(QStringLiteral("POST"), QStringLiteral("/moved/upload"), fake::Response::redirect(m_transfers->uploadUrl(query), status));
        // Counted from here, so uploads of earlier cases do not matter.
        const qsizetype before = m_transfers->uploads().size();

        const auto call = runOne(transfer(Operation::Upload, m_server.url(QStringLiteral("/moved/upload")).toString(), path));
        QVERIFY2(call.status, qPrintable(call.response.error() ? call.response.error()->description : QString()));
        QCOMPARE(call.response.statusCode(), 200);
        QCOMPARE(m_server.requestCount(QStringLiteral("/moved/upload")), 1);
        const auto uploads = m_transfers->uploads();
        QCOMPARE(uploads.size(), before + 1);
        QCOMPARE(uploads.last().query.queryItemValue(QStringLiteral("object_id")), QStringLiteral("o1"));
        QCOMPARE(uploads.last().parts.size(), 1);
        // The form must start again from its first byte for the second request, or the content
        // would come up short.
        QCOMPARE(uploads.last().parts.first().content, wav);
    }

    // (answer) → outcome and the keys of the result.
    void uploadOutcomes_data()
    {
        // The rule behind the rows: a 2xx status with JSON or with no body is a success, and a
        // body that is not JSON or is cut short fails even with 200. Response is there as soon as
        // a status came, ResponseObject if the body could be read as JSON.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("hasResponse");
        QTest::addColumn<bool>("hasResponseObject");

        QTest::newRow("200, JSON") << Fault() << true << true << true;
        // An error code inside the JSON does not count: the transfer itself went through.
        QTest::newRow("200, JSON with an error code") << Fault::serverCode(2607) << true << true << true;
        QTest::newRow("200, empty body") << Fault::emptyBody() << true << true << false;
        QTest::newRow("204") << Fault::httpStatus(204) << true << true << false;
        QTest::newRow("200, not JSON") << Fault::notJson() << false << true << false;
        // A failure with readable JSON carries Error and ResponseObject together.
        QTest::newRow("404, JSON") << Fault::httpStatus(404) << false << true << true;
        QTest::newRow("500, JSON") << Fault::httpStatus(500) << false << true << true;
        QTest::newRow("500, not JSON") << Fault::custom(fake::Response::text("oops", 500)) << false << true << false;
        QTest::newRow("cut in mid-body")
            << Fault::custom([] {
                   fake::Response r = fake::Response::json(QVariantMap{{"object", QVariantMap{{"diagMessage", "Success"}}}});
                   // Ten bytes end inside the JSON text, after the status has arrived, which is
                   // why Response is there but ResponseObject is not.
                   r.cutAfterBytes = 10;
                   return r;
               }())
            << false << true << false;
        QTest::newRow("silent") << Fault::silent(3000) << false << false << false;
    }

    void uploadOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, success);
        QFETCH(bool, hasResponse);
        QFETCH(bool, hasResponseObject);
        m_transfers->setUploadFault(fault);
        // Shorter than the 3000 ms that the server stays silent, so the client's time-out ends the
        // transfer.
        if (fault.kind == Fault::Silent)
            ServiceRequest::setRequestTimeoutMs(300);
        const QString path = m_folder + QStringLiteral("/outcome.wav");
        putFile(path, fake::wavTone(50));
        const auto call = runOne(transfer(Operation::Upload, m_transfers->uploadUrl("token=t"), path));

        QCOMPARE(call.status, success);
        QCOMPARE(call.response.response.contains("Response"), hasResponse);
        // Error is present exactly when the upload failed; downloads differ, see the 204 row of
        // downloadOutcomes_data.
        QCOMPARE(call.response.response.contains("Error"), !success);
        QCOMPARE(call.response.response.contains("ResponseObject"), hasResponseObject);
        if (hasResponseObject)
            QCOMPARE(call.response.responseObject().typeId(), QMetaType::QVariantMap);
        if (fault.kind == Fault::HttpStatus)
            QCOMPARE(call.response.statusCode(), fault.value);
        // Lets go of the answer the server is still holding, so it does not reach into the next
        // case.
        if (fault.kind == Fault::Silent)
            m_server.releaseStalledAnswers();
    }

    void uploadToAClosedPort()
    {
        fake::TenantServer closed;
        QVERIFY(closed.start());
        // Taken while the server still runs; after stop() the address names a port that this
        // server no longer listens on.
        const QString address = closed.baseUrl() + QStringLiteral("/save-page-audio.json?token=secret-token");
        closed.stop();
        const QString path = m_folder + QStringLiteral("/closed.wav");
        putFile(path, fake::wavTone(50));
        const auto call = runOne(transfer(Operation::Upload, address, path));
        QVERIFY(!call.status);
        QVERIFY(!call.response.response.contains("Response"));
        QVERIFY(call.response.error());
        // The address with the token may be part of an error, but the token must not get into the
        // text for the log.
        QVERIFY(!call.response.errorForLog().contains("secret-token"));
    }

    // (answer) → outcome; the file at the target changes only on success.
    void downloadOutcomes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("success");
        // Kept apart from success because of 204: nothing came to store, so the download fails,
        // yet there is no Error.
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<int>("status");

        QTest::newRow("200") << Fault() << true << false << 200;
        fake::Response partial = fake::Response::file(fake::wavTone(120, 1));
        partial.status = 206;
        // A range over the whole file: n bytes give "bytes 0-(n-1)/n", for example 0-99/100.
        partial.headers.append({"Content-Range", QByteArray("bytes 0-") + QByteArray::number(partial.body.size() - 1) + '/'
                                                      + QByteArray::number(partial.body.size())});
        QTest::newRow("206") << Fault::custom(partial) << true << false << 206;
        // The content is not examined, so an HTML page with status 200 is stored as the recording.
        QTest::newRow("200, not audio") << Fault::notJson() << true << false << 200;
        QTest::newRow("204") << Fault::httpStatus(204) << false << false << 204;
        QTest::newRow("404") << Fault::httpStatus(404) << false << true << 404;
        QTest::newRow("500") << Fault::httpStatus(500) << false << true << 500;
        QTest::newRow("cut in mid-body") << Fault::cutAfter(1000) << false << true << 200;
        QTest::newRow("dropped") << Fault::dropped() << false << true << 200;
        // Status 0 stands for no answer at all.
        QTest::newRow("silent") << Fault::silent(3000) << false << true << 0;
    }

    void downloadOutcomes()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, success);
        QFETCH(bool, hasError);
        QFETCH(int, status);
        m_transfers->setAudioFault(fault);
        if (fault.kind == Fault::Silent)
            ServiceRequest::setRequestTimeoutMs(300);
        // A custom answer brings its own body, so that is what the target file is compared with.
        const QByteArray served = fault.kind == Fault::Custom ? fault.answer.body : fake::wavTone(120, 1);
        m_transfers->setAudio(QStringLiteral("server.wav"), served);
        const QString target = m_folder + QStringLiteral("/server.wav");
        // Different from what is served, so the target shows whether it was kept or replaced.
        const QByteArray old = fake::wavTone(80, 2);
        putFile(target, old);

        const auto call = runOne(transfer(Operation::Download, m_transfers->audioUrl("server.wav") + "?token=t", target));
        if (fault.kind == Fault::Silent)
            m_server.releaseStalledAnswers();

        QCOMPARE(call.status, success);
        QCOMPARE(call.response.statusCode(), status);
        QCOMPARE(call.response.response.contains("Error"), hasError);
        QVERIFY(!call.response.response.contains("ResponseObject"));
        QCOMPARE(call.response.request.method, QByteArray("GET"));
        if (!success) {
            QCOMPARE(fileBytes(target), old);
        } else if (fault.kind == Fault::NotJson) {
            QVERIFY(fileBytes(target).startsWith("<html>"));
        } else {
            QCOMPARE(fileBytes(target), served);
        }
        // No temporary file is left beside the target.
        QCOMPARE(QDir(m_folder).entryList({"server.wav*"}, QDir::Files | QDir::Hidden), QStringList{"server.wav"});
    }

    // A recording address naming another service of this machine is never
    // asked, directly or behind the server's redirect.
    void downloadFromALocalServiceIsRefused_data()
    {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("directly") << false;
        QTest::newRow("behind a redirect") << true;
    }
    void downloadFromALocalServiceIsRefused()
    {
        QFETCH(bool, redirected);
        // A second server on this machine whose address is not among the allowed origins;
        // initTestCase allows that of m_server alone.
        fake::TenantServer local;
        QVERIFY(local.start());
        // Answers any path with a recording, so a request that got through would succeed and the
        // test would notice.
        local.on(QStringLiteral("GET"), QStringLiteral("^/.*"), fake::Response::file(fake::wavTone(60, 3), "audio/wav"));
        QString address = local.url(QStringLiteral("/local.wav")).toString();
        if (redirected) {
            // The first hop is allowed and gives the forbidden address, so the check must be made
            // again for a redirect's target.
            m_server.on(QStringLiteral("GET"), QStringLiteral("/moved/local.wav"), fake::Response::redirect(address, 302));
            address = m_server.url(QStringLiteral("/moved/local.wav")).toString();
        }
        const QString target = m_folder + QStringLiteral("/local.wav");
        QFile::remove(target);
        QVERIFY(!runOne(transfer(Operation::Download, address, target)).status);
        QCOMPARE(local.requestCount(), 0);
        QVERIFY(!QFile::exists(target));
    }

    void downloadIntoAnEmptyPlace()
    {
        m_transfers->setAudio(QStringLiteral("new.wav"), fake::wavTone(60, 3));
        const QString target = m_folder + QStringLiteral("/new.wav");
        QFile::remove(target);
        // The failing run comes first to show that a 404 does not leave an empty or partial file
        // where there was none.
        m_transfers->setAudioFault(Fault::httpStatus(404));
        QVERIFY(!runOne(transfer(Operation::Download, m_transfers->audioUrl("new.wav"), target)).status);
        QVERIFY(!QFile::exists(target));
        m_transfers->setAudioFault({});
        // Without this the list would hold two calls after the next run, and runOne() expects one.
        m_recorder->calls.clear();
        QVERIFY(runOne(transfer(Operation::Download, m_transfers->audioUrl("new.wav"), target)).status);
        QCOMPARE(fileBytes(target), fake::wavTone(60, 3));
        // A recording is its owner's alone.
        QCOMPARE(QFile::permissions(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    // A server that trickles a recording or answers an upload with far too
    // much ends the transfer as a time-out does; nothing partial is kept.
    void hostileServer()
    {
        // Shortens the time that a slow transfer is put up with, so the test need not wait long.
        TransferLimits::setFileTransferSpeedTimeMs(500);
        m_transfers->setAudio(QStringLiteral("trickle.wav"), fake::wavTone(60, 4));
        m_server.setDelivery(QUrl(m_transfers->audioUrl("trickle.wav")).path(), fake::Delivery::trickle(1, 100));
        const QString target = m_folder + QStringLiteral("/trickle.wav");
        QFile::remove(target);
        const auto trickled = runOne(transfer(Operation::Download, m_transfers->audioUrl("trickle.wav"), target));
        m_server.releaseStalledAnswers();
        // Set back before the checks, because a failed QVERIFY leaves the method and init() does
        // not reset this limit.
        TransferLimits::setFileTransferSpeedTimeMs(0);
        QVERIFY(!trickled.status);
        QVERIFY(trickled.response.error());
        QVERIFY(!QFile::exists(target));

        m_recorder->calls.clear();
        m_server.setDelivery(QUrl(m_transfers->uploadUrl("token=t")).path(),
                             fake::Delivery::oversized(4 * URLSession::serviceAnswerLimit(), false));
        const QString path = m_folder + QStringLiteral("/answered.wav");
        putFile(path, fake::wavTone(50));
        const auto answered = runOne(transfer(Operation::Upload, m_transfers->uploadUrl("token=t"), path));
        m_server.clearDeliveries();
        QVERIFY(!answered.status);
        // The status had arrived before the transfer was ended, so Response is there without a
        // ResponseObject.
        QVERIFY(answered.response.response.contains("Response"));
        QVERIFY(answered.response.error());
        QVERIFY(!answered.response.response.contains("ResponseObject"));
    }

    // A valid escape stays as it is; a blank is encoded once.
    void downloadAddressesAreReadTolerantly_data()
    {
        QTest::addColumn<QString>("name");
        // Escaped a second time, this would become Page%25201.wav and the server would be asked
        // for "Page%201.wav" instead of "Page 1.wav".
        QTest::newRow("escaped blank") << "Page%201.wav";
        QTest::newRow("raw blank") << "Page 1.wav";
    }

    void downloadAddressesAreReadTolerantly()
    {
        QFETCH(QString, name);
        m_transfers->setAudio(QStringLiteral("Page 1.wav"), fake::wavTone(40, 4));
        const QString target = m_folder + QStringLiteral("/Page 1.wav");
        const auto call = runOne(transfer(Operation::Download, m_server.baseUrl() + "/audio/" + name, target));
        QVERIFY(call.status);
        QCOMPARE(m_server.requests().last().path, QStringLiteral("/audio/Page 1.wav"));
        QCOMPARE(fileBytes(target), fake::wavTone(40, 4));
    }

    // Refused at once: no request, a failure with an error, nothing written.
    void hostileTransfersAreRefused_data()
    {
        // The number becomes an Operation::Category: 1 is a download, 0 an upload.
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("address"); // "<server>" stands for the server's base address
        QTest::addColumn<QString>("localPath"); // "<folder>" stands for the recordings folder

        const QString good = "<server>/audio/a.wav";
        QTest::newRow("download from a local file") << 1 << "file:///etc/hostname?token=secret" << "<folder>/a.wav";
        QTest::newRow("download over ftp") << 1 << "ftp://127.0.0.1/a.wav" << "<folder>/a.wav";
        QTest::newRow("download, no address") << 1 << "" << "<folder>/a.wav";
        QTest::newRow("download, no host") << 1 << "http:///a.wav" << "<folder>/a.wav";
        QTest::newRow("download outside the folder") << 1 << good << "/tmp/a.wav";
        // Begins with the text of the folder but resolves to a place above it, so comparing the
        // beginnings of the paths is not enough.
        QTest::newRow("download climbing out") << 1 << good << "<folder>/../a.wav";
        QTest::newRow("download into a sub-folder") << 1 << good << "<folder>/sub/a.wav";
        QTest::newRow("download, relative target") << 1 << good << "a.wav";
        // Resolves to a folder of another product of the same user, so staying within the user's
        // data is not enough either.
        QTest::newRow("download into another product") << 1 << good << "<folder>/../../P2/AudioRecordings/a.wav";
        QTest::newRow("download onto the folder") << 1 << good << "<folder>";
        QTest::newRow("upload of a missing file") << 0 << "<server>/services/secure/reader/resource/save-page-audio.json"
                                                  << "<folder>/missing.wav";
        QTest::newRow("upload without a file") << 0 << "<server>/services/secure/reader/resource/save-page-audio.json" << "";
        // up.wav exists, so the address alone is the reason for the refusal.
        QTest::newRow("upload to a local file") << 0 << "file:///tmp/x?token=secret" << "<folder>/up.wav";
    }

    void hostileTransfersAreRefused()
    {
        QFETCH(int, category);
        QFETCH(QString, address);
        QFETCH(QString, localPath);
        address.replace("<server>", m_server.baseUrl());
        localPath.replace("<folder>", m_folder);
        putFile(m_folder + "/up.wav", fake::wavTone(20));
        m_transfers->setAudio("a.wav", fake::wavTone(20));
        // Nothing is made in the user's folders either.
        const QString userData = QDir::cleanPath(m_folder + "/../..");
        // Lists the user's folder and that of the product. A P2 made for the row "download into
        // another product" would appear in the first, an a.wav that climbed out in the second.
        auto entries = [&] {
            return QDir(userData).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                + QDir(m_folder + "/..").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        };
        const QStringList before = entries();

        LogCapture log;
        const auto call = runOne(transfer(Operation::Category(category), address, localPath));
        QVERIFY(!call.status);
        QVERIFY(call.response.error());
        QVERIFY(!call.response.response.contains("Response"));
        QCOMPARE(m_server.requestCount(), 0);
        // One line per refusal, so the transfer is neither refused silently nor tried again.
        QCOMPARE(log.countContaining("Recording transfer refused:"), 1);
        QVERIFY(!log.all().contains("secret"));
        // Holds if no other program has left a file of that name in /tmp.
        QVERIFY(!QFile::exists("/tmp/a.wav"));
        QVERIFY(!QFile::exists(m_folder + "/sub"));
        QCOMPARE(entries(), before);
    }

    // A new record (category 2), or any other category: no request, no call.
    void otherCategoriesDoNothing()
    {
        putFile(m_folder + "/up.wav", fake::wavTone(20));
        const QString address = m_transfers->uploadUrl();
        // Not built with transfer(), which sets a category; this one keeps the default. It still
        // has a delegate, so a wrong call would be recorded.
        auto fresh = std::make_shared<Operation>();
        fresh->delegate = m_recorder;
        fresh->fileDownloadPath = address;
        fresh->fileLocalPath = m_folder + "/up.wav";
        auto odd = transfer(Operation::Category(7), address, m_folder + "/up.wav");
        store()->annotationFileDatabaseQueue().async([fresh, odd] {
            FileSyncManager::sharedInstance()->addSyncOperation(fresh);
            FileSyncManager::sharedInstance()->addSyncOperation(odd);
        });
        // There is no call to wait for, so drain() has to let the queued work finish before the
        // empty list means anything.
        drain();
        QVERIFY(m_recorder->calls.isEmpty());
        QCOMPARE(m_server.requestCount(), 0);
    }

    // A cancel changes nothing: the held upload still ends in success.
    void cancelLeavesTheTransferRunning()
    {
        putFile(m_folder + "/cancelled.wav", fake::wavTone(20));
        // Keeps the upload open long enough for the cancel to meet it.
        m_transfers->holdUploads(300);
        auto upload = transfer(Operation::Upload, m_transfers->uploadUrl(), m_folder + "/cancelled.wav");
        // Both calls sit in one job, so the cancel follows the start directly.
        store()->annotationFileDatabaseQueue().async([upload] {
            FileSyncManager::sharedInstance()->addSyncOperation(upload);
            FileSyncManager::sharedInstance()->cancelSyncOperation(upload);
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->calls.size(), 1, 20000);
        drain();
        QCOMPARE(m_recorder->calls.size(), 1);
        QVERIFY(m_recorder->calls.first().status);
    }

    void requestStartedLogsTheTransfer_data()
    {
        QTest::addColumn<quint64>("category");
        QTest::addColumn<QString>("line");
        QTest::newRow("upload") << quint64(Operation::Upload) << QStringLiteral("\nUPLOAD INITIALIZE : /r/page.wav\n");
        QTest::newRow("download") << quint64(Operation::Download) << QStringLiteral("\nDOWNLOAD INITIALIZE : /r/page.wav\n");
        QTest::newRow("new record") << quint64(Operation::NoTransfer) << QString();
    }
    void requestStartedLogsTheTransfer()
    {
        QFETCH(quint64, category);
        QFETCH(QString, line);
        auto operation = transfer(Operation::Category(category), QString(), QStringLiteral("/r/page.wav"));
        CustomURLRequest request(QUrl(QStringLiteral("http://127.0.0.1/")));
        // requestStarted() finds the operation under this key; the request itself is not sent, as
        // the count of 0 at the end shows.
        request.userInfo = QVariantMap{{QStringLiteral("operationInfo"), QVariant::fromValue(operation)}};
        LogCapture log;
        FileSyncManager::sharedInstance()->requestStarted(request);
        QCOMPARE(log.countContaining(QStringLiteral("INITIALIZE")), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY(log.all().contains(line.trimmed()));
        QCOMPARE(m_server.requestCount(), 0);
    }

    void httpBodyForParameters()
    {
        const QVariantMap parameters{{QStringLiteral("product_id"), QStringLiteral("P 1")}, {QStringLiteral("count"), 3}};
        // QVariantMap sorts by key, so count comes before product_id whatever the order above.
        // Values go in as they are: the blank in "P 1" is not escaped.
        QCOMPARE(FileSyncManager::sharedInstance()->httpBodyForParameters(parameters), QByteArray("count=3&product_id=P 1"));
        QCOMPARE(FileSyncManager::sharedInstance()->httpBodyForParameters({}), QByteArray());
    }

    // The setting is kept but not applied: three held uploads still run side by side.
    void maxConcurrentOperationCountIsNotApplied()
    {
        FileSyncManager *manager = FileSyncManager::sharedInstance();
        QCOMPARE(manager->maxConcurrentOperationCount(), quint64(0));
        manager->setMaxConcurrentOperationCount(1);
        QCOMPARE(manager->maxConcurrentOperationCount(), quint64(1));
        m_transfers->holdUploads(300);
        QList<std::shared_ptr<Operation>> operations;
        for (int i = 0; i < 3; ++i) {
            const QString path = m_folder + QStringLiteral("/side%1.wav").arg(i);
            putFile(path, fake::wavTone(20, i));
            operations << transfer(Operation::Upload, m_transfers->uploadUrl(QStringLiteral("object_id=s%1").arg(i)), path);
        }
        run(operations, 3);
        // With a limit of 1 in force this would be 1. It does not ask for 3, as the overlap of the
        // third depends on timing.
        QVERIFY(m_transfers->mostUploadsAtOnce() >= 2);
        // The shared instance outlives the case, so the setting goes back to its first value.
        manager->setMaxConcurrentOperationCount(0);
    }

    // After a release the next caller gets a new instance, which transfers
    // as the first did.
    void releaseSharedInstance()
    {
        FileSyncManager *first = FileSyncManager::sharedInstance();
        QCOMPARE(FileSyncManager::sharedInstance(), first);
        FileSyncManager::releaseSharedInstance();
        FileSyncManager *second = FileSyncManager::sharedInstance();
        // first is used as a bare address here and must not be dereferenced after the release.
        QVERIFY(second != first);
        QCOMPARE(FileSyncManager::sharedInstance(), second);
        putFile(m_folder + "/after.wav", fake::wavTone(20));
        QVERIFY(runOne(transfer(Operation::Upload, m_transfers->uploadUrl(), m_folder + "/after.wav")).status);
    }

    // Many uploads at once: at most five run at a time, and a waiting one
    // holds no open file.
    void atMostFiveTransfersAtOnce()
    {
        // Well above five, so some uploads have to wait.
        constexpr int kUploads = 14;
        const qsizetype uploadsBefore = m_transfers->uploads().size();
        m_transfers->holdUploads(120);
        // A folder of its own, so openFilesUnder() counts the files of this case alone.
        const QString folder = m_folder + QStringLiteral("/many");
        QList<std::shared_ptr<Operation>> operations;
        for (int i = 0; i < kUploads; ++i) {
            const QString path = folder + QStringLiteral("/page%1.wav").arg(i);
            putFile(path, fake::wavTone(200, i));
            operations << transfer(Operation::Upload, m_transfers->uploadUrl(QStringLiteral("object_id=%1").arg(i)), path);
        }
        // run() is not used, because the open files have to be counted during the wait.
        store()->annotationFileDatabaseQueue().async([operations] { FileSyncManager::sharedInstance()->addSyncOperations(operations); });
        int mostOpen = 0;
        // The comma expression is evaluated at each poll: it first raises mostOpen to the present
        // count, then tests for the end. A peak between two polls can be missed, so mostOpen is a
        // lower bound.
        QTRY_VERIFY_WITH_TIMEOUT((mostOpen = std::max(mostOpen, openFilesUnder(folder)), m_recorder->calls.size() == kUploads), 30000);
        drain();

        QVERIFY2(mostOpen <= 5, qPrintable(QString::number(mostOpen)));
        QVERIFY(m_transfers->mostUploadsAtOnce() <= 5);
        // Guards against a queue that would pass the upper limit by sending one at a time.
        QVERIFY(m_transfers->mostUploadsAtOnce() >= 2);
        QCOMPARE(openFilesUnder(folder), 0);
        QSet<QString> sent;
        for (const auto &call : m_recorder->calls) {
            QVERIFY(call.status);
            QVERIFY(call.onMainThread);
            sent << call.response.operation->fileLocalPath;
        }
        // As many different paths as uploads: none was reported twice in place of another.
        QCOMPARE(sent.size(), kUploads);
        QCOMPARE(m_transfers->uploads().size() - uploadsBefore, kUploads);
    }
};

TAVRIX_TEST(FileSyncManagerTest)
#include "FileSyncManagerTest.moc"
