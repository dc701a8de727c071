/*
 * Sends requests through URLSession to a fake tenant server over real connections and checks what
 * the caller gets back: response, data, error and the service code that
 * checkServiceResponseValidity derives from them. A test typically registers an answer for a path,
 * sends a request, then inspects the ServiceResponseInfo or what a handler recorded. The one
 * server object serves the whole class, so an answer stays registered until another for the same
 * path replaces it. The transfer window, the default time-out and the path configuration are
 * shared as well; the tests that change one of these set it again afterwards.
 */
#include "FakeTenantServer.h"
#include "ProcessMemory.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "server/ServiceRequest.h"
#include "server/URLSession.h"
#include "util/DispatchQueue.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <limits>
#include <functional>
#include <future>
#include <optional>

class URLSessionTest : public QObject
{
    Q_OBJECT

    fake::TenantServer server;

    // Leaves method, time-out and limits at the defaults of URLRequest. Answers registered for GET
    // are reached this way, so the tests depend on GET being the default method.
    URLRequest requestFor(const QString &path)
    {
        return URLRequest(server.url(path));
    }

    // Sends `request` against a held-back answer; how long it took, in ms.
    qint64 sendHeldBack(const URLRequest &request, ServiceResponseInfo *info)
    {
        // The clock covers the whole synchronous call, connection set-up included, so the callers'
        // upper bounds leave room for it.
        QElapsedTimer clock;
        clock.start();
        *info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
        // Read before the stalled answers are released, so that the release does not count towards
        // the bounds the callers check.
        const qint64 elapsed = clock.elapsed();
        server.releaseStalledAnswers();
        return elapsed;
    }

private slots:
    void initTestCase()
    {
        // The server must be listening before its URL is used: the next statement allows that URL
        // as an origin, and requestFor builds each address from it.
        QVERIFY(server.start());
        // Stands for a server elsewhere: no tenant is configured here.
        CurlAccessManager::setOriginsAllowedOnThisMachine({server.url()});
    }

    // One table over HTTP status x body x code, answered by a real server.
    void responseCheck_data()
    {
        // Each row pairs one answer with the code expected for it. The json helper answers with
        // status 200 unless a row passes another.
        QTest::addColumn<fake::Response>("answer");
        QTest::addColumn<qint64>("code");
        auto json = [](const QByteArray &body, int status = 200) { return fake::Response::text(body, status, "application/json"); };
        QTest::newRow("code 200") << json("{\"object\":{\"code\":200}}") << qint64(200);
        // The code may come as a JSON number or as text; "3001" and 3001 give the same result.
        QTest::newRow("code as text") << json("{\"object\":{\"code\":\"3001\"}}") << qint64(3001);
        QTest::newRow("further keys") << json("{\"object\":{\"code\":3003,\"message\":\"locked\"},\"x\":1}") << qint64(3003);
        // Text that holds no number at all reads as 0, whereas a missing, null or out-of-range
        // code gives 103. A caller can therefore see 0 for a code that was present.
        QTest::newRow("text not a number") << json("{\"object\":{\"code\":\"abc\"}}") << qint64(0);
        // From here 103 stands for a body that is a JSON object or array but has no usable code at
        // object.code. A code at the top level does not count, even when it is 200.
        QTest::newRow("empty object") << json("{\"object\":{}}") << qint64(103);
        QTest::newRow("empty dictionary") << json("{}") << qint64(103);
        QTest::newRow("array") << json("[]") << qint64(103);
        QTest::newRow("code outside object") << json("{\"code\":200}") << qint64(103);
        QTest::newRow("object not a dictionary") << json("{\"object\":5}") << qint64(103);
        QTest::newRow("code null") << json("{\"object\":{\"code\":null}}") << qint64(103);
        // A code no 64-bit number holds exactly is no code.
        QTest::newRow("code 1e300") << json("{\"object\":{\"code\":1e300}}") << qint64(103);
        QTest::newRow("code -1e300") << json("{\"object\":{\"code\":-1e300}}") << qint64(103);
        // 2^63 is one more than the largest qint64, and a double holds it exactly. A range check
        // that lets the upper bound itself through would accept it and overflow in the conversion.
        QTest::newRow("code 2^63") << json("{\"object\":{\"code\":9223372036854775808}}") << qint64(103);
        // A fraction counts by the whole part, as a text's does.
        QTest::newRow("code with a fraction") << json("{\"object\":{\"code\":200.5}}") << qint64(200);
        QTest::newRow("code with a large fraction") << json("{\"object\":{\"code\":3001.9}}") << qint64(3001);
        // Conversion cuts towards zero and does not round: -2.7 becomes -2, not -3, just as 3001.9
        // becomes 3001 and not 3002.
        QTest::newRow("negative code with a fraction") << json("{\"object\":{\"code\":-2.7}}") << qint64(-2);
        QTest::newRow("code whole in decimals") << json("{\"object\":{\"code\":3001.0}}") << qint64(3001);
        QTest::newRow("code negative") << json("{\"object\":{\"code\":-2}}") << qint64(-2);
        // The largest qint64 has no exact double; the nearest one is 2^63, which the row above
        // refuses. This row passes only while whole numbers are kept as integers on their way
        // through the parser.
        QTest::newRow("code 2^63 - 1") << json("{\"object\":{\"code\":9223372036854775807}}") << std::numeric_limits<qint64>::max();
        // The lower bound is itself a valid code: -2^63 fits a qint64, so the range is closed
        // below and open above at 2^63.
        QTest::newRow("code -2^63") << json("{\"object\":{\"code\":-9223372036854775808}}") << qint64(std::numeric_limits<qint64>::min());
        // Twenty digits exceed 64 bits. Unlike "abc", which gives 0, text holding a number that is
        // too large counts as no code.
        QTest::newRow("code as text too large") << json("{\"object\":{\"code\":\"99999999999999999999\"}}") << qint64(103);
        QTest::newRow("code as text with decimals") << json("{\"object\":{\"code\":\"3001.7\"}}") << qint64(3001);
        // No bytes at all gives 104, kept apart from 107 for bytes that are neither a JSON object
        // nor an array. A valid JSON null or 42 falls under 107 too.
        QTest::newRow("empty body") << fake::Response::empty(200) << qint64(104);
        QTest::newRow("null") << json("null") << qint64(107);
        QTest::newRow("bare number") << json("42") << qint64(107);
        QTest::newRow("html") << fake::Response::text("<html>oops</html>", 200, "text/html") << qint64(107);
        // The HTTP status is looked at before the body: with a status of 403 the 200 inside the
        // body is never reported.
        QTest::newRow("403 with good body") << json("{\"object\":{\"code\":200}}", 403) << qint64(403);
        QTest::newRow("404") << fake::Response::empty(404) << qint64(404);
        QTest::newRow("400") << fake::Response::empty(400) << qint64(400);
        QTest::newRow("401") << fake::Response::empty(401) << qint64(401);
        QTest::newRow("500") << json("{\"object\":{\"code\":200}}", 500) << qint64(500);
    }
    void responseCheck()
    {
        QFETCH(fake::Response, answer);
        QFETCH(qint64, code);
        // The star stands for any method. Registering again for each row replaces the answer of
        // the row before.
        server.on(QStringLiteral("*"), QStringLiteral("/services/check.json"), answer);
        auto session = URLSession::defaultSessionConfigurationWithDelegate();
        const ServiceResponseInfo info = session->sendSynchronousRequest(requestFor(QStringLiteral("/services/check.json")));
        // Also holds for the rows with status 400 to 500: an HTTP error is a complete response and
        // leaves no transport error behind.
        QVERIFY(info.response.has_value());
        QVERIFY(!info.error.has_value());
        QCOMPARE(checkServiceResponseValidity(info), code);
    }

    // A result with nothing in it and one that carries only an error both give 105, so the check
    // depends on the missing response and not on an error being present.
    void noResponse()
    {
        QCOMPARE(checkServiceResponseValidity(ServiceResponseInfo{}), qint64(105));

        // A port nobody listens on: "Error" only.
        fake::TenantServer closed;
        // Starting a second server and stopping it again yields a port that was just free to use,
        // so nothing answers there. The URL is taken while the server still runs.
        QVERIFY(closed.start());
        const QUrl url = closed.url(QStringLiteral("/x"));
        closed.stop();
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(URLRequest(url));
        QVERIFY(!info.response && !info.data && info.error);
        QCOMPARE(checkServiceResponseValidity(info), qint64(105));
    }

    // The server waits 1500 ms and the request only 200 ms, so the time-out comes before the
    // status line. With no response recorded the code is 105; the trickle test below has a status
    // line and gets 104.
    void silentServerTimesOut()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/services/silent.json"),
                  fake::Response::slow(fake::Response::json(QVariantMap{}), 1500));
        URLRequest request = requestFor(QStringLiteral("/services/silent.json"));
        request.timeoutMs = 200;
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
        QVERIFY(info.error && !info.response);
        QCOMPARE(checkServiceResponseValidity(info), qint64(105));
    }

    // A 200 whose body is cut short is not a complete answer.
    void cutBodyIsNotSuccess()
    {
        // 100000 bytes are prepared but the connection ends after 1000. The status line said 200,
        // so only the transport error tells the caller that the body is incomplete, and the code
        // becomes 104 and not 105.
        fake::Response cut = fake::Response::text(QByteArray(100000, 'x'), 200, "application/json");
        cut.cutAfterBytes = 1000;
        server.on(QStringLiteral("GET"), QStringLiteral("/services/cut.json"), cut);
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(requestFor(QStringLiteral("/services/cut.json")));
        QVERIFY(info.error.has_value());
        QCOMPARE(checkServiceResponseValidity(info), qint64(104));
    }

    // However often a byte arrives, a request ends after four times its
    // time-out, as a time-out after the status line does.
    void trickleEndsAtTheDeadline()
    {
        const QString path = QStringLiteral("/services/trickle.json");
        server.on(QStringLiteral("GET"), path, fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}, {"pad", QString(400, u'p')}}}}));
        // One byte every 100 ms is never silent for the 300 ms time-out, and at that pace the body
        // of more than 400 bytes needs over 40 seconds. Only the limit on the whole request can
        // end it.
        server.setDelivery(path, fake::Delivery::trickle(1, 100));
        URLRequest request = requestFor(path);
        request.timeoutMs = 300;
        ServiceResponseInfo info;
        const qint64 elapsed = sendHeldBack(request, &info);
        // The bytes that did arrive are not handed over: a request that fails midway keeps its
        // response but has no data.
        QVERIFY(info.response && info.error && !info.data);
        QCOMPARE(checkServiceResponseValidity(info), qint64(104));
        // Four times 300 ms is 1200 ms. The lower bound allows 100 ms of timer slack, and the
        // upper bound lies far below the 40 seconds of a full delivery.
        QVERIFY2(elapsed >= 1100 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    }

    // The file transfers' throughput rule, here with a window of half a second.
    void slowTransferFailsUnderTheThroughputRule()
    {
        const QString path = QStringLiteral("/pictures/slow.png");
        server.on(QStringLiteral("GET"), path, fake::Response::file(QByteArray(4000, 'p'), "image/png"));
        // At this rate the 4000 bytes take about 8 seconds, so an end within the 4 seconds checked
        // below means the transfer was broken off.
        server.setDelivery(path, fake::Delivery::trickle(50, 100)); // 500 bytes a second
        // Set before fileTransfer() is called, so that the limits handed to the request carry the
        // short window.
        TransferLimits::setFileTransferSpeedTimeMs(500);
        URLRequest request = requestFor(path);
        request.limits = TransferLimits::fileTransfer();
        ServiceResponseInfo info;
        const qint64 elapsed = sendHeldBack(request, &info);
        QVERIFY(info.response && info.error && !info.data);
        // The wording tells this failure from an ordinary time-out, which would leave the same
        // combination of response, error and no data.
        QVERIFY2(info.error->description.contains(QStringLiteral("bytes a second")), qPrintable(info.error->description));
        QVERIFY2(elapsed >= 450 && elapsed < 4000, qPrintable(QString::number(elapsed)));

        // A healthy transfer under the rule arrives whole. Its window is one
        // that no pause of a loaded machine fills: half a second is shorter
        // than a thread of a busy machine may wait for its turn.
        TransferLimits::setFileTransferSpeedTimeMs(10000);
        const QByteArray picture(3 * 1024 * 1024, 'q');
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/fast.png"), fake::Response::file(picture, "image/png"));
        URLRequest fast = requestFor(QStringLiteral("/pictures/fast.png"));
        fast.limits = TransferLimits::fileTransfer();
        const auto whole = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(fast);
        // Set back ahead of the checks, because a failing QVERIFY returns from the test at once
        // and would leave the window in place for later tests.
        TransferLimits::setFileTransferSpeedTimeMs(0);
        QVERIFY(!whole.error);
        QCOMPARE(whole.data.value_or(QByteArray()), picture);
    }

    // An answer past the limit is refused as soon as its announced length or
    // its bytes pass it, and never held whole: the peak resident size rises
    // by less than twice the limit.
    void oversizedAnswerIsRefused_data()
    {
        // The two rows cover the two ways of noticing the excess: from the length in the header
        // before any body is read, or by counting bytes while they arrive.
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("length unknown") << false;
    }
    void oversizedAnswerIsRefused()
    {
        QFETCH(bool, announced);
        const QString path = QStringLiteral("/services/huge.json");
        server.on(QStringLiteral("GET"), path, fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}));
        const qint64 limit = URLSession::serviceAnswerLimit();
        QCOMPARE(limit, URLSession::DefaultServiceAnswerLimit);
        // Eight times the limit is sent. Buffering it whole would raise memory by about eight
        // limits, well clear of the bound of two checked below.
        server.setDelivery(path, fake::Delivery::oversized(8 * limit, announced));
        // Earlier tests may have left a higher peak, which would hide the rise of this request, so
        // the peak is reset before the first reading.
        QVERIFY(processmemory::resetPeak());
        const qint64 before = processmemory::residentBytes();
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(requestFor(path));
        const qint64 rise = processmemory::residentBytes() - before;
        // A delivery belongs to its path and would stay for the next row and the tests after it.
        server.clearDeliveries();
        QVERIFY(info.response && info.error && !info.data);
        // The status was 200, yet the code is 104: a refused body counts like one that never came.
        QCOMPARE(checkServiceResponseValidity(info), qint64(104));
        QVERIFY2(info.error->description.contains(QStringLiteral("larger than")), qPrintable(info.error->description));
        // Where the platform gives no usable peak figure, the refusal itself is still checked and
        // only the memory bound is left out.
        if (processmemory::peaksAreMeaningful)
            QVERIFY2(rise < 2 * limit, qPrintable(QStringLiteral("peak rose by %1 MB").arg(rise / 1048576.0)));
    }

    // The counterpart to the refusal: a body slightly over 12 MiB must pass under the default
    // limit. Lowering DefaultServiceAnswerLimit below that size makes this test fail.
    void answerUnderTheLimitArrivesWhole()
    {
        const QByteArray body = "{\"object\":{\"code\":200,\"pad\":\"" + QByteArray(12 * 1024 * 1024, 'p') + "\"}}";
        server.on(QStringLiteral("GET"), QStringLiteral("/services/large.json"), fake::Response::text(body, 200, "application/json; charset=utf-8"));
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(requestFor(QStringLiteral("/services/large.json")));
        QVERIFY(!info.error);
        // Comparing sizes is enough, as the next check parses the body and finds code 200 only in
        // intact JSON.
        QCOMPARE(info.data.value_or(QByteArray()).size(), body.size());
        QCOMPARE(checkServiceResponseValidity(info), qint64(200));
    }

    // The limit is a setting of the path configuration.
    void limitFromThePathConfiguration()
    {
        TavrixManager *store = TavrixManager::singletonInstance();
        // Kept so that the configuration can be put back at the end; the other tests expect the
        // default limit.
        const QVariantMap shipped = store->dicParseXMLElements();
        QVariantMap elements = shipped;
        elements.insert(QStringLiteral("ServiceAnswerLimitMB"), QStringLiteral("1"));
        store->setDicParseXMLElements(elements);
        // The setting counts in units of 1024 * 1024 bytes, so the text "1" gives 1048576. It
        // takes effect with the next call, without a new session or a restart.
        QCOMPARE(URLSession::serviceAnswerLimit(), qint64(1024 * 1024));
        // Leading spaces are legal JSON, so without the limit this body would parse as an empty
        // object and give 103. The 104 below can therefore only come from the refusal.
        server.on(QStringLiteral("GET"), QStringLiteral("/services/two.json"),
                  fake::Response::text(QByteArray(2 * 1024 * 1024, ' ') + "{}", 200, "application/json; charset=utf-8"));
        const auto refused = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(requestFor(QStringLiteral("/services/two.json")));
        QCOMPARE(checkServiceResponseValidity(refused), qint64(104));
        // Text that is not a number falls back to the default limit; it neither turns the limit
        // off nor makes it zero.
        elements.insert(QStringLiteral("ServiceAnswerLimitMB"), QStringLiteral("none"));
        store->setDicParseXMLElements(elements);
        QCOMPARE(URLSession::serviceAnswerLimit(), URLSession::DefaultServiceAnswerLimit);
        store->setDicParseXMLElements(shipped);
    }

    // A POST goes out whole, an empty one as well.
    void sendsMethodHeadersAndBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("with a body") << QByteArray("{\"a\":1}");
        QTest::newRow("empty") << QByteArray();
    }
    void sendsMethodHeadersAndBody()
    {
        QFETCH(QByteArray, body);
        server.on(QStringLiteral("POST"), QStringLiteral("/services/token.json"), fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}));
        // Both rows post to the same path, and the count of one below is meant for this row alone.
        // That count also shows that the request was not sent twice.
        server.clearRequests();
        URLRequest request = requestFor(QStringLiteral("/services/token.json"));
        request.method = "POST";
        request.body = body;
        // The value comes first and the header name second.
        request.setValue("application/json", "Content-Type");
        const auto info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
        QCOMPARE(checkServiceResponseValidity(info), qint64(200));
        const auto recorded = server.requests(QStringLiteral("/services/token.json"));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0].body, body);
        // Looked up in lower case although it was set as Content-Type, since HTTP header names
        // ignore case. The exact match also shows that nothing was added to the value.
        QCOMPARE(recorded[0].header(QStringLiteral("content-type")), QStringLiteral("application/json"));
    }

    // Made on the main thread and on a serial queue alike, without deadlock.
    void synchronousFromMainThreadAndQueue()
    {
        // The first request blocks the main thread itself, and the second blocks a queue while the
        // main thread waits for it.
        server.on(QStringLiteral("GET"), QStringLiteral("/services/ok.json"), fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}));
        auto session = URLSession::defaultSessionConfigurationWithDelegate();
        QCOMPARE(checkServiceResponseValidity(session->sendSynchronousRequest(requestFor(QStringLiteral("/services/ok.json")))), qint64(200));

        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        std::promise<qint64> code;
        // The block captures local variables by reference, which holds because the main thread
        // waits on the future below. No event loop runs during that wait, so a request that needed
        // the main thread to finish would hang here.
        queue.async([&] { code.set_value(checkServiceResponseValidity(session->sendSynchronousRequest(requestFor(QStringLiteral("/services/ok.json"))))); });
        QCOMPARE(code.get_future().get(), qint64(200));
    }

    // A body that a server sends after a 204 or 304 anyway never reads as
    // the start of the next answer on the same connection.
    void bodyAfterNoContentSpoilsNoNextAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("204") << 204;
        QTest::newRow("304") << 304;
    }

    void bodyAfterNoContentSpoilsNoNextAnswer()
    {
        QFETCH(int, status);
        // HTTP gives 204 and 304 no body, so a client stops reading after the headers. The 200000
        // bytes sent anyway are still on the connection, where the next request could take them
        // for its status line.
        server.on(QStringLiteral("GET"), QStringLiteral("/services/nothing.json"),
                  fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}, {"pad", QString(200000, u'p')}}}}, status));
        server.on(QStringLiteral("GET"), QStringLiteral("/services/next.json"), fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}));
        auto session = URLSession::defaultSessionConfigurationWithDelegate();
        // The two paths alternate over one session, so a kept connection gets several chances to
        // be reused right after the unwanted body.
        for (int round = 0; round < 5; ++round) {
            QCOMPARE(session->sendSynchronousRequest(requestFor(QStringLiteral("/services/nothing.json"))).statusCode(), status);
            QCOMPARE(checkServiceResponseValidity(session->sendSynchronousRequest(requestFor(QStringLiteral("/services/next.json")))), qint64(200));
        }
    }

    // Data tasks chained from their handlers, as a queue of requests runs:
    // kept connections wait between answers, closed ones give their
    // descriptors to new ones, and every answer arrives whole.
    void chainedTasksOverKeptAndClosedConnections()
    {
        const QVariantMap answer{{"object", QVariantMap{{"code", 200}, {"pad", QString(3000, u'k')}}}};
        server.on(QStringLiteral("GET"), QStringLiteral("/services/kept.json"), fake::Response::json(answer));
        fake::Response closing = fake::Response::json(answer);
        // Makes the server end the connection after this answer, which forces later requests to
        // open a new one while others are kept.
        closing.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
        server.on(QStringLiteral("GET"), QStringLiteral("/services/closing.json"), closing);
        auto session = URLSession::defaultSessionConfigurationWithDelegate();
        constexpr int kTasks = 60;
        std::atomic<int> issued{0};
        std::atomic<int> whole{0};
        std::atomic<int> done{0};
        std::promise<void> finished;
        // The function calls itself again from the handlers and captures everything by reference.
        // This is valid because the test waits until the last handler has reported before these
        // variables go away.
        std::function<void()> next = [&] {
            const int n = issued.fetch_add(1);
            // Three starts and 59 continuing handlers make 62 calls for 60 tasks; the numbers 60
            // and 61 return here without sending anything.
            if (n >= kTasks)
                return;
            // Every third number goes to the closing path: 20 of the 60 tasks close their
            // connection and 40 keep it.
            const QString path = n % 3 == 0 ? QStringLiteral("/services/closing.json") : QStringLiteral("/services/kept.json");
            session->dataTask(requestFor(path), [&](ServiceResponseInfo info) {
                // The padding alone is 3000 characters and the JSON around it adds more, so a
                // complete body is longer than 3000 bytes.
                if (checkServiceResponseValidity(info) == 200 && info.data && info.data->size() > 3000)
                    ++whole;
                // The atomic increment lets exactly one handler see 60, so the promise is set
                // once; a second set_value would throw. The count of whole answers is raised
                // before this, so it is complete when the wait ends.
                if (++done == kTasks)
                    finished.set_value();
                else
                    next();
            });
        };
        for (int i = 0; i < 3; ++i)
            next();
        // Blocks without an event loop, which works because this session's handlers do not run on
        // the main thread.
        finished.get_future().wait();
        QCOMPARE(whole.load(), kTasks);
    }

    void dataTaskCallsBackOffTheCallersThread()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/services/async.json"), fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}}));
        // Carries the code and the thread check out of the handler together. The main thread
        // blocks on the future, so a handler delivered there would never run.
        std::promise<std::pair<qint64, bool>> result;
        URLSession::defaultSessionConfigurationWithDelegate()->dataTask(requestFor(QStringLiteral("/services/async.json")), [&](ServiceResponseInfo info) {
            result.set_value({checkServiceResponseValidity(info), DispatchQueue::isMainThread()});
        });
        const auto [code, onMain] = result.get_future().get();
        QCOMPARE(code, qint64(200));
        QVERIFY(!onMain);
    }

    // A session that delivers on the main thread lists its running tasks by
    // their URL; a cancel takes a task off the list at once, and its handler
    // runs once, on the main thread, with the cancel code.
    void runningTasksAreListedAndCancelled()
    {
        // Thirty seconds keep this task running for the whole test, so only the cancel can end it.
        server.on(QStringLiteral("GET"), QStringLiteral("/services/held.json"),
                  fake::Response::slow(fake::Response::json(QVariantMap{{"a", 1}}), 30000));
        server.on(QStringLiteral("GET"), QStringLiteral("/services/quick.json"), fake::Response::json(QVariantMap{{"b", 2}}));
        // With delivery on the main thread the handlers run only while the event loop turns,
        // inside the QTRY macros and qWait below. Plain variables are therefore enough, with no
        // lock or atomic.
        URLSession session(URLSession::Delivery::MainQueue);
        QList<std::pair<qint64, bool>> held;
        int quickCalls = 0;
        bool quickOnMain = false;
        const auto heldTask = session.dataTask(requestFor(QStringLiteral("/services/held.json?x=a%20b")), [&](ServiceResponseInfo info) {
            held.append({URLSession::errorCode(info), DispatchQueue::isMainThread()});
        });
        const auto quickTask = session.dataTask(requestFor(QStringLiteral("/services/quick.json")), [&](ServiceResponseInfo) {
            ++quickCalls;
            quickOnMain = DispatchQueue::isMainThread();
        });
        // No event loop has run since the two tasks were started, so neither handler has been
        // called and both still count as running.
        QCOMPARE(session.dataTasks().size(), 2);
        QCOMPARE(session.dataTasks().first()->urlText(), server.url(QStringLiteral("/services/held.json?x=a%20b")).toString(QUrl::FullyEncoded));

        QTRY_COMPARE(quickCalls, 1);
        QVERIFY(quickOnMain);
        QCOMPARE(quickTask->state(), URLSessionDataTask::State::Completed);
        QCOMPARE(session.dataTasks(), QList<std::shared_ptr<URLSessionDataTask>>{heldTask});

        // Waits until the server has the request, so that the cancel meets a task in the middle of
        // its exchange and not one still waiting to be sent.
        QVERIFY(server.waitForRequests(QStringLiteral("/services/held.json"), 1));
        heldTask->cancel();
        // The list is empty at once, while the state stays Canceling until the handler has run.
        // Code that looks only at the list does not see a cancel still being delivered.
        QVERIFY(session.dataTasks().isEmpty());
        QCOMPARE(heldTask->state(), URLSessionDataTask::State::Canceling);
        // A second cancel during Canceling must not lead to a second call of the handler, which
        // the count below confirms.
        heldTask->cancel();
        quickTask->cancel(); // ended already: nothing happens
        QTRY_COMPARE(held.size(), 1);
        QCOMPARE(held.first(), std::make_pair(URLSession::CancelledErrorCode, true));
        QCOMPARE(heldTask->state(), URLSessionDataTask::State::Completed);
        // Turns the event loop a little longer, so that a wrongly repeated handler call would show
        // before the counts are compared again.
        QTest::qWait(50);
        QCOMPARE(held.size(), 1);
        QCOMPARE(quickCalls, 1);
    }

    // The JSON GET: what is an answer and what is a failure, and its code.
    void jsonRequest_data()
    {
        // A code of 0 marks a row that expects success, where parsed is compared; any other value
        // is the expected error code, and parsed is ignored.
        QTest::addColumn<fake::Response>("answer");
        QTest::addColumn<QVariant>("parsed"); // for a success
        QTest::addColumn<qint64>("code");     // for a failure
        auto json = [](const QByteArray &body, int status = 200) { return fake::Response::text(body, status, "application/json"); };
        // A null inside an array stays in the list as a null pointer value, so positions are kept.
        QTest::newRow("object") << json("{\"a\":[1,null]}") << QVariant(QVariantMap{{"a", QVariantList{1, QVariant::fromValue(nullptr)}}})
                                << qint64(0);
        QTest::newRow("array") << json("[\"x\"]") << QVariant(QVariantList{"x"}) << qint64(0);
        // Here an empty body is a success with an invalid QVariant, while the service check gives
        // 104 for the same answer.
        QTest::newRow("empty body") << fake::Response::empty(200) << QVariant() << qint64(0);
        QTest::newRow("not JSON") << fake::Response::text("<html/>", 200, "text/html") << QVariant() << URLSession::CannotParseResponseErrorCode;
        // The status decides before the body is parsed: good JSON under a 500 is still a failure.
        QTest::newRow("HTTP 500") << json("{\"a\":1}", 500) << QVariant() << URLSession::BadServerResponseErrorCode;
        QTest::newRow("HTTP 404") << fake::Response::empty(404) << QVariant() << URLSession::BadServerResponseErrorCode;
        QTest::newRow("dropped") << fake::Response::dropped() << QVariant() << URLSession::ConnectionLostErrorCode;
    }
    void jsonRequest()
    {
        QFETCH(fake::Response, answer);
        QFETCH(QVariant, parsed);
        QFETCH(qint64, code);
        server.on(QStringLiteral("GET"), QStringLiteral("/services/json.json"), answer);
        URLSession session(URLSession::Delivery::MainQueue);
        // Being optional, these show which handler ran and not just what it passed. An empty body
        // succeeds with an invalid QVariant, which a plain variable could not tell from no call at
        // all.
        std::optional<QVariant> success;
        std::optional<URLSessionError> failure;
        session.GET(server.url(QStringLiteral("/services/json.json")).toString(), [&](const QVariant &v) { success = v; },
                    [&](const URLSessionError &e) { failure = e; });
        QTRY_VERIFY(success || failure);
        if (code == 0) {
            QVERIFY(success && !failure);
            QCOMPARE(*success, parsed);
        } else {
            QVERIFY(failure && !success);
            QCOMPARE(failure->code, code);
            QVERIFY(!failure->isCancelled());
        }
    }

    // A server that goes silent ends the request as a time-out, never as the
    // cancel that a caller would take for its own and ignore.
    void jsonRequestTimeOutIsNoCancel()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/services/slow-json.json"),
                  fake::Response::slow(fake::Response::json(QVariantMap{}), 1500));
        // The default must be set before the session is built, because the session takes it over
        // at that moment. It can then be set back on the next line while the request still runs
        // with 200 ms.
        URLSession::setDefaultTimeoutMs(200);
        URLSession session(URLSession::Delivery::MainQueue);
        URLSession::setDefaultTimeoutMs(0);
        std::optional<URLSessionError> failure;
        session.GET(server.url(QStringLiteral("/services/slow-json.json")).toString(), [](const QVariant &) {},
                    [&](const URLSessionError &e) { failure = e; });
        QTRY_VERIFY(failure);
        // The server answers after 1500 ms at the earliest, so the failure comes from the client's
        // own limit of 200 ms.
        QCOMPARE(failure->code, URLSession::TimedOutErrorCode);
        QVERIFY(!failure->isCancelled());
    }
};

TAVRIX_TEST(URLSessionTest)
#include "URLSessionTest.moc"
