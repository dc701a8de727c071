/*
 * Drives the fake tenant server with real HTTP requests and checks both ends: what the client
 * received and what the server recorded. A case registers routes, may add a delivery that changes
 * how an answer is sent, then makes requests through its own access manager or the shared network
 * thread. One server serves all cases, so init clears routes, deliveries and records before each.
 * Where the order of events matters, a gated route holds its decision back until the case has seen
 * the request arrive.
 */
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "util/DispatchQueue.h"
#include "net/NetworkThread.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <future>

namespace {

// What a case needs of a reply, copied out so that the reply itself can go. A status of 0 means
// that no HTTP status arrived.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentRange;
};

// Sends one request and waits up to ten seconds while the event loop runs. Given a multipart, it
// always posts, ignoring `verb` and `body`, and the multipart remains the caller's.
Answer fetch(QNetworkAccessManager &nam, QNetworkRequest request, const QByteArray &verb = "GET",
             const QByteArray &body = QByteArray(), QHttpMultiPart *multipart = nullptr)
{
    QNetworkReply *reply = multipart ? nam.post(request, multipart) : nam.sendCustomRequest(request, verb, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished will not signal again, and waiting for it would cost the
    // full ten seconds.
    if (!reply->isFinished())
        finished.wait(10000);
    // A missing status attribute converts to 0, which the timeout cases compare against. An
    // aborted reply may be closed, and reading a closed device prints a warning.
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
             reply->isOpen() ? reply->readAll() : QByteArray(), reply->rawHeader("Content-Range")};
    reply->deleteLater();
    return a;
}

// bounded(256) excludes its upper end, so values run from 0 to 255. Every byte is overwritten,
// which is why the array may start uninitialized.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    auto *gen = QRandomGenerator::global();
    for (int i = 0; i < size; ++i)
        data[i] = char(gen->bounded(256));
    return data;
}

} // namespace

class FakeTenantServerTest : public QObject
{
    Q_OBJECT

    fake::TenantServer server;
    // Declared after the server and so destroyed before it: the client's connections go while the
    // server still exists.
    QNetworkAccessManager nam;

    // A GET route whose answer is decided only once the returned gate is set.
    std::promise<void> gatedRoute(const QString &path, const char *text)
    {
        // The handler blocks in wait(), so it has to run on another thread than the case that sets
        // the gate. The shared future lets the handler be copied. A case that returns early
        // destroys its promise, which also ends the wait. `text` is kept as a pointer and must
        // outlive the route, as a literal does.
        std::promise<void> gate;
        server.on(QStringLiteral("GET"), path, [open = gate.get_future().share(), text](const fake::Request &) {
            open.wait();
            return fake::Response::text(text);
        });
        return gate;
    }

private slots:
    // Qt Test calls this before each test function and each data row, so rows that use the same
    // path start with no records of the row before.
    void init()
    {
        QVERIFY(server.start());
        server.removeRoutes();
        server.clearDeliveries();
        server.clearRequests();
    }

    // The faults of a hostile server reshape the answer of whatever route
    // matches: a trickle, filler of any size, or silence.
    void deliveriesReshapeAnyRoute()
    {
        const QByteArray body = "{\"object\":{\"code\":200}}";
        server.on(QStringLiteral("GET"), QStringLiteral("^/any/.+"), fake::Response::text(body, 200, "application/json"));

        server.setDelivery(QStringLiteral("/any/trickle"), fake::Delivery::trickle(5, 40));
        QNetworkReply *reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/any/trickle"))));
        QSignalSpy readyRead(reply, &QNetworkReply::readyRead);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        // The length header still announces the whole body, though it arrives slowly.
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(body.size()));
        QCOMPARE(reply->readAll(), body);
        // The body is 23 bytes. The check asks for a minimum and not an exact number, because the
        // network may join pieces before the client reads them.
        QVERIFY2(readyRead.count() >= 3, qPrintable(QString::number(readyRead.count()))); // in pieces
        reply->deleteLater();

        // This pattern has no end anchor and fits "/any/big-chunked" as well. The missing
        // Content-Length checked below shows that the second delivery, set for that exact path, is
        // the one used there.
        server.setDelivery(QStringLiteral("^/any/big"), fake::Delivery::oversized(300000, true));
        server.setDelivery(QStringLiteral("/any/big-chunked"), fake::Delivery::oversized(300000, false));
        reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/any/big"))));
        // No event loop runs between get() and the making of this spy, so the finish cannot slip
        // past it.
        QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(10000));
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(300000));
        QCOMPARE(reply->readAll().size(), 300000);
        reply->deleteLater();
        reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/any/big-chunked"))));
        QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(10000));
        // Without a Content-Length the client learns the end of the body from the transfer itself,
        // and must still count all 300000 bytes.
        QVERIFY(!reply->header(QNetworkRequest::ContentLengthHeader).isValid());
        QCOMPARE(reply->readAll().size(), 300000);
        reply->deleteLater();

        server.setDelivery(QStringLiteral("/any/silent"), fake::Delivery::silent());
        QNetworkRequest silent(server.url(QStringLiteral("/any/silent")));
        // The silent answer never ends by itself; the client's 300 ms limit ends the request.
        silent.setTransferTimeout(300);
        const Answer a = fetch(nam, silent);
        // The client has given up by now; this lets go of the answer that the server still holds.
        server.releaseStalledAnswers();
        QCOMPARE(a.status, 0);
        QVERIFY(a.error != QNetworkReply::NoError);

        server.clearDeliveries();
        // The route was registered once, at the top. Getting its own body back shows that a
        // delivery changes the sending and leaves the route as it was.
        QCOMPARE(fetch(nam, QNetworkRequest(server.url(QStringLiteral("/any/big")))).body, body);
    }

    void answersByRouteAndRecordsRequests_data()
    {
        QTest::addColumn<fake::Response>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Bodies are compared byte for byte, so JSON has to come out compact, without spaces or a
        // final line break.
        QTest::newRow("json") << fake::Response::json(QVariantMap{{"code", 200}}) << 200 << QByteArray("{\"code\":200}");
        QTest::newRow("server error") << fake::Response::json(QVariantMap{{"code", 500}}, 500) << 500 << QByteArray("{\"code\":500}");
        QTest::newRow("empty body") << fake::Response::empty(200) << 200 << QByteArray();
        QTest::newRow("not json") << fake::Response::text("<html>oops</html>", 200, "text/html") << 200 << QByteArray("<html>oops</html>");
        QTest::newRow("forbidden") << fake::Response::empty(403) << 403 << QByteArray();
    }
    void answersByRouteAndRecordsRequests()
    {
        QFETCH(fake::Response, response);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server.on(QStringLiteral("POST"), QStringLiteral("/services/token.json"), response);

        // The query has to be split at "&" before it is decoded: "a%26b" then gives "a&b", while
        // decoding first would cut the tenant down to "a". The route names the path alone and must
        // match with a query behind it.
        QNetworkRequest request(server.url(QStringLiteral("/services/token.json?tenant=a%26b&x=1")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Test", "yes");
        const Answer a = fetch(nam, request, "POST", "{\"action\":1}");
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, body);

        const auto recorded = server.requests(QStringLiteral("/services/token.json"));
        // Exactly one record, though each row posts to this same path: init emptied the list
        // before the row.
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0].method, QStringLiteral("POST"));
        QCOMPARE(recorded[0].param(QStringLiteral("tenant")), QStringLiteral("a&b"));
        QCOMPARE(recorded[0].header(QStringLiteral("X-Test")), QStringLiteral("yes"));
        QCOMPARE(recorded[0].json().toMap().value(QStringLiteral("action")).toInt(), 1);
    }

    void unknownPathIs404AndRegexRoutesMatch()
    {
        // A route is registered here, so the 404 for "/nothing" comes from a path that fits no
        // route and not from an empty server.
        server.on(QStringLiteral("GET"), QStringLiteral("^/product/[0-9]+\\.png$"), fake::Response::file("PNG", "image/png"));
        QCOMPARE(fetch(nam, QNetworkRequest(server.url(QStringLiteral("/nothing")))).status, 404);
        QCOMPARE(fetch(nam, QNetworkRequest(server.url(QStringLiteral("/product/42.png")))).body, QByteArray("PNG"));
    }

    void slowAnswerHitsTheClientTimeout()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/slow"), fake::Response::slow(fake::Response::json(QVariantMap{}), 3000));
        QNetworkRequest request(server.url(QStringLiteral("/slow")));
        // 200 ms against an answer held for 3000 ms leaves a wide margin, so a slow machine does
        // not turn the timeout into a success.
        request.setTransferTimeout(200);
        const Answer a = fetch(nam, request);
        QCOMPARE(a.status, 0);
        // Either error is accepted as the client's timeout; the status of 0 shows that no answer
        // came before it.
        QVERIFY(a.error == QNetworkReply::OperationCanceledError || a.error == QNetworkReply::TimeoutError);
    }

    // A request counts as arrived before its route has decided; as answered
    // only once it has (a test that spends a fault on it waits for that).
    void answersAreCountedOnceTheRouteDecided()
    {
        const QString path = QStringLiteral("/deciding");
        std::promise<void> gate = gatedRoute(path, "decided");
        QNetworkReply *reply = nam.get(QNetworkRequest(server.url(path)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Polls with the event loop running, which the client needs to send the request at all.
        QTRY_COMPARE(server.requestCount(path), 1);
        // The gate is still shut, so this has to run out its 100 ms: the request is recorded but
        // not answered.
        QVERIFY(!server.waitForAnswers(path, 1, 100));

        gate.set_value();
        QVERIFY(server.waitForAnswers(path, 1));
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->readAll(), QByteArray("decided"));
        reply->deleteLater();
        server.clearRequests();
        // Clearing the requests also resets the count of answers. A wait of 0 looks at the count
        // without giving a late answer time to arrive.
        QVERIFY(!server.waitForAnswers(path, 1, 0));
    }

    // A test that saw the request arrive and then releases held answers ends
    // this one too, even when its route decides only after the release.
    void aReleaseAfterArrivalEndsTheHeldAnswer_data()
    {
        QTest::addColumn<fake::Delivery>("delivery");
        QTest::newRow("silent") << fake::Delivery::silent();
        QTest::newRow("trickling") << fake::Delivery::trickle(1, 1000);
    }
    void aReleaseAfterArrivalEndsTheHeldAnswer()
    {
        // The order is the point: the request arrives, held answers are released, and only then
        // does the route decide. A release that reached only answers already being held would miss
        // this one, and the wait below would fail.
        QFETCH(fake::Delivery, delivery);
        const QString path = QStringLiteral("/held");
        std::promise<void> gate = gatedRoute(path, "the whole answer");
        server.setDelivery(path, delivery);
        QNetworkReply *reply = nam.get(QNetworkRequest(server.url(path)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QTRY_COMPARE(server.requestCount(path), 1);

        // Finish asks for the held answer to be completed, so the client must get the full text
        // and not a broken connection.
        server.releaseStalledAnswers(fake::TenantServer::Release::Finish);
        gate.set_value();
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->readAll(), QByteArray("the whole answer"));
        reply->deleteLater();
        server.clearDeliveries();
        server.clearRequests();
    }

    void droppedConnectionIsAnError()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/drop"), fake::Response::dropped());
        const Answer a = fetch(nam, QNetworkRequest(server.url(QStringLiteral("/drop"))));
        QVERIFY(a.error != QNetworkReply::NoError);
    }

    void multipartUploadArrivesWhole()
    {
        server.on(QStringLiteral("POST"), QStringLiteral("/upload/picture"), fake::Response::json(QVariantMap{{"code", 200}}));
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart field;
        field.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"userId\"");
        field.setBody("u-17");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
        file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"me.png\"");
        // Random data of this size almost surely holds zero bytes and line breaks, which a parser
        // that treats parts as text would damage.
        const QByteArray picture = randomBytes(70000);
        file.setBody(picture);
        multipart->append(field);
        multipart->append(file);
        const Answer a = fetch(nam, QNetworkRequest(server.url(QStringLiteral("/upload/picture"))), "POST", {}, multipart);
        // post() does not take ownership, and the upload reads from the multipart while it runs.
        // It is therefore deleted after fetch has returned, not before.
        delete multipart;
        QCOMPARE(a.status, 200);

        const auto recorded = server.requests(QStringLiteral("/upload/picture"));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0].param(QStringLiteral("userId")), QStringLiteral("u-17"));
        // The comparisons sit inside the loop and would not run if the file part were missing; the
        // flag makes that case fail.
        bool found = false;
        for (const auto &part : recorded[0].files) {
            if (part.name == QLatin1String("file")) {
                found = true;
                QCOMPARE(part.filename, QStringLiteral("me.png"));
                QCOMPARE(part.content, picture);
            }
        }
        QVERIFY(found);
    }

    // A transfer cut in the middle, then resumed with a Range request, gives
    // the same bytes as the file.
    void cutTransferResumesWithRange()
    {
        const QByteArray package = randomBytes(300000);
        const qint64 cut = 120000;
        fake::Response first = fake::Response::file(package);
        first.cutAfterBytes = cut;
        // The Range header picks the answer: a request without one gets the transfer that breaks
        // off after 120000 bytes, a request with one gets a file answer that can serve the rest.
        server.on(QStringLiteral("GET"), QStringLiteral("/pkg.zip"), [first, package](const fake::Request &r) {
            return r.ranges.isEmpty() ? first : fake::Response::file(package);
        });

        QNetworkRequest request(server.url(QStringLiteral("/pkg.zip")));
        QNetworkReply *reply = nam.get(request);
        QByteArray partial;
        // Disconnected when the case returns, even early: the reply may outlive it.
        QObject caseScope;
        // Bytes are taken as they arrive, and the read after the finish adds what is left. Their
        // sum is the point to resume from.
        connect(reply, &QNetworkReply::readyRead, &caseScope, [&] { partial += reply->readAll(); });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        partial += reply->readAll();
        // Qt 6.4 sometimes reports a connection closed mid-body as success:
        // only the byte count against Content-Length tells the transfer was cut.
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(package.size()));
        reply->deleteLater();
        // The client may have received less than the server sent before the cut, so the size is a
        // range and not exactly 120000. None at all would make the resume a plain full download.
        QVERIFY(partial.size() > 0 && partial.size() <= cut);

        QNetworkRequest resume(server.url(QStringLiteral("/pkg.zip")));
        // Starts at the number of bytes held, which is the index of the first missing one. With
        // 120000 held this is "bytes=120000-", and the answer must say "bytes
        // 120000-299999/300000": the last index is the size less one.
        resume.setRawHeader("Range", "bytes=" + QByteArray::number(partial.size()) + "-");
        const Answer rest = fetch(nam, resume);
        QCOMPARE(rest.status, 206);
        QCOMPARE(rest.contentRange, "bytes " + QByteArray::number(partial.size()) + "-" + QByteArray::number(package.size() - 1) + "/" + QByteArray::number(package.size()));
        // Comparing digests keeps a failure message short, where the data itself is 300000 bytes.
        QCOMPARE(QCryptographicHash::hash(partial + rest.body, QCryptographicHash::Sha256),
                 QCryptographicHash::hash(package, QCryptographicHash::Sha256));
        // The cut request may be recorded after the resumed one.
        const auto requests = server.requests(QStringLiteral("/pkg.zip"));
        QCOMPARE(std::count_if(requests.begin(), requests.end(), [](const auto &r) { return r.ranges.size() == 1; }), 1);
    }

    // A serial queue's task waits for an answer without an event loop of its
    // own; the network thread runs the transfer.
    void blockingRequestFromSerialQueue()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/services/config.json"), fake::Response::json(QVariantMap{{"code", 200}}));
        server.on(QStringLiteral("GET"), QStringLiteral("/services/late.json"),
                  fake::Response::slow(fake::Response::json(QVariantMap{}), 2000));
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        std::promise<NetworkThread::Result> ok;
        std::promise<NetworkThread::Result> late;
        // Both requests run in one task, so the late one starts only after the first result is
        // set. Its limit of 150 ms ends well before the answer, which is held for 2000 ms.
        queue.async([&] {
            ok.set_value(NetworkThread::shared().blockingRequest(QNetworkRequest(server.url(QStringLiteral("/services/config.json")))));
            late.set_value(NetworkThread::shared().blockingRequest(QNetworkRequest(server.url(QStringLiteral("/services/late.json"))), "GET", {}, 150));
        });
        // get() blocks the test's thread without running its event loop, so this also shows that
        // neither the transfer nor the server's answer depends on that loop.
        const auto first = ok.get_future().get();
        QCOMPARE(first.statusCode, 200);
        QCOMPARE(first.body, QByteArray("{\"code\":200}"));
        QCOMPARE(first.header("content-type"), QByteArray("application/json"));
        const auto second = late.get_future().get();
        QVERIFY(second.timedOut);
        QCOMPARE(second.statusCode, 0);
        // The task refers to the local promises and may still be leaving set_value when get()
        // returns. Waiting here keeps them alive until it is done.
        queue.waitUntilIdle();
    }
};

TAVRIX_TEST(FakeTenantServerTest)
#include "FakeTenantServerTest.moc"
