// The shared JSON session: which answers are failures, and that its
// completions run on the main thread for data and upload tasks alike.
#include "ServerFixture.h"
#include "TestMain.h"

#include "server/URLSessionManager.h"
#include "util/DispatchQueue.h"

#include <QTemporaryDir>

using namespace servertest;

namespace {

// Builds a finished response without any network. An empty contentType leaves the header out
// altogether instead of setting an empty one, which the rows without a type rely on. No error is
// set, so serialize() judges by status, type and body alone.
ServiceResponseInfo answer(int status, const QByteArray &contentType, const QByteArray &body)
{
    ServiceResponseInfo info;
    ServiceResponseInfo::Response response;
    response.statusCode = status;
    if (!contentType.isEmpty())
        response.headers << qMakePair(QByteArray("Content-Type"), contentType);
    info.response = response;
    info.data = body;
    return info;
}

} // namespace

class JSONSessionTest : public QObject
{
    Q_OBJECT

    TenantFixture f;

private slots:
    void initTestCase() { f.start(); }

    // The rows pin both ends of the accepted status range: 200 and 299 pass, 199 and 300 fail with
    // the same kind of body. The type is matched without regard to case or parameters, so
    // "Text/JSON" and "text/javascript; charset=utf-8" pass.
    void rules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QVariant>("object");

        // An invalid QVariant stands for "no object". It differs from the valid but empty map that
        // "{}" gives, so the two outcomes cannot be mixed up in the comparison.
        const QVariant none;
        QTest::newRow("200 JSON") << 200 << QByteArray("application/json") << QByteArray("{\"code\":7}") << false
                                  << QVariant(QVariantMap{{"code", 7}});
        QTest::newRow("299 text/javascript with charset") << 299 << QByteArray("text/javascript; charset=utf-8")
                                                          << QByteArray("[1]") << false << QVariant(QVariantList{1});
        QTest::newRow("text/json") << 201 << QByteArray("Text/JSON") << QByteArray("{}") << false << QVariant(QVariantMap());
        QTest::newRow("empty, no type") << 204 << QByteArray() << QByteArray() << false << none;
        QTest::newRow("empty JSON") << 200 << QByteArray("application/json") << QByteArray() << false << none;
        // A missing type is tolerated only with an empty body, as in the 204 row. The same "{}"
        // that passes as text/json fails here.
        QTest::newRow("body without a type") << 200 << QByteArray() << QByteArray("{}") << true << none;
        QTest::newRow("HTML") << 200 << QByteArray("text/html") << QByteArray("<html/>") << true << none;
        QTest::newRow("bad JSON") << 200 << QByteArray("application/json") << QByteArray("{code:") << true << none;
        QTest::newRow("199") << 199 << QByteArray("application/json") << QByteArray("{}") << true << none;
        QTest::newRow("300") << 300 << QByteArray("application/json") << QByteArray("{}") << true << none;
        // Type and body are fine, so the status alone fails it, and the body is not handed over as
        // an object.
        QTest::newRow("500 JSON") << 500 << QByteArray("application/json") << QByteArray("{}") << true << none;
    }

    void rules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, failed);
        QFETCH(QVariant, object);
        const SessionTaskResult result = JSONSession::serialize(answer(status, contentType, body));
        QCOMPARE(result.failed, failed);
        QCOMPARE(result.responseObject, object);
        QCOMPARE(result.statusCode(), status); // the response is kept either way
    }

    // Only the error is set, with no response beside it: statusCode() then gives 0, and the
    // error's text comes through unchanged.
    void transportErrorFails()
    {
        ServiceResponseInfo info;
        info.error = ServiceResponseInfo::Error{QNetworkReply::ConnectionRefusedError, QStringLiteral("refused")};
        const SessionTaskResult result = JSONSession::serialize(info);
        QVERIFY(result.failed);
        QCOMPARE(result.statusCode(), 0);
        QCOMPARE(result.errorDescription, QStringLiteral("refused"));
    }

    void completionsOnTheMainThread()
    {
        f.server.on("GET", "/json", fake::Response::json(QVariantMap{{"ok", true}}));
        // The server echoes what it parsed from the upload. value(0) gives a default file when
        // none arrived, so a broken upload shows as a failed comparison and not as an out-of-range
        // access.
        f.server.on("POST", "/upload", [](const fake::Request &request) {
            return fake::Response::json(QVariantMap{{"parts", request.files.size()}, {"file", request.files.value(0).filename}});
        });
        // Both lists are declared ahead of the session and so outlive it. The callback appends to
        // them without a lock, which holds only while completions stay on one thread.
        QList<SessionTaskResult> results;
        QList<bool> onMain;
        const auto done = [&](const SessionTaskResult &result) {
            results << result;
            onMain << DispatchQueue::isMainThread();
        };
        JSONSession session;
        session.dataTask(URLRequest(f.server.url("/json")), done);
        QTemporaryDir folder;
        // The quotes would end the quoted file name in the multipart header early. They are
        // expected to arrive escaped, as a %22b%22.png.
        const QString path = folder.filePath("a \"b\".png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fake::Tenant::pngImage());
        // QFile buffers its writes, so the file is closed before the upload reads it from disk.
        file.close();
        URLRequest upload(f.server.url("/upload"));
        upload.method = "POST";
        session.uploadTask(upload, {path, "field", "a \"b\".png", QString()}, done);
        // This file is never created. The task must still complete, as a failure through the same
        // callback, or the wait for three results would time out.
        session.uploadTask(upload, {folder.filePath("missing.png"), "field", "missing.png", QString()}, done);
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(onMain, (QList<bool>{true, true, true}));
        int failures = 0;
        // The three tasks may finish in any order, so results are told apart by content and not by
        // position. A failure other than the unreadable file trips the text check.
        for (const SessionTaskResult &result : results) {
            if (result.failed) {
                ++failures;
                QVERIFY(result.errorDescription.contains("cannot be read"));
            } else if (result.responseObject.toMap().contains("ok")) {
                QCOMPARE(result.responseObject.toMap().value("ok"), QVariant(true));
            } else {
                QCOMPARE(result.responseObject.toMap().value("parts").toInt(), 1);
                QCOMPARE(result.responseObject.toMap().value("file").toString(), QStringLiteral("a %22b%22.png"));
            }
        }
        QCOMPARE(failures, 1);
        // The missing file sent nothing.
        QCOMPARE(f.server.requestCount("/upload"), 1);
    }
};

TAVRIX_TEST(JSONSessionTest)
#include "JSONSessionTest.moc"
