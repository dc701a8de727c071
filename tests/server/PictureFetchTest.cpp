/*
 * Sends picture requests through ServiceRequest::send to a fake server in the same process and
 * checks bytes, status, headers, cookies, redirects and the error of a cut transfer. A test
 * usually registers an answer, sends from a worker thread while the test thread blocks, and then
 * checks the returned ServiceResponseInfo on the test thread, often together with the requests the
 * server recorded. The server, the cookies of the shared network thread and the file transfer
 * speed time outlive a single test, so cleanup() resets them in between.
 */
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "server/ServiceRequest.h"
#include "server/URLSession.h"
#include "net/NetworkThread.h"

#include <QElapsedTimer>
#include <QTest>


#include <future>

// Runs `work` on a thread of its own, which ends with it.
template<typename Work>
auto onWorker(Work work)
{
    // The async policy forces a new thread; the default policy could run the work on the calling
    // thread inside get(). As get() blocks until the work has ended, lambdas may capture the
    // caller's locals by reference, and an exception thrown in the work comes out here.
    return std::async(std::launch::async, work).get();
}

// A picture's fetch under the session's rules by a caller that waits for
// the answer on a thread of its own (its request runs on a network lane).
ServiceResponseInfo fetchOnWorker(const URLRequest &request)
{
    return onWorker([request] { return ServiceRequest::send(request); });
}

// Qt Test calls the private slots in declared order: initTestCase() once at the start, cleanup()
// after each test function and each data row. A slot ending in _data supplies the rows for the
// slot of the same name without the ending.
class PictureFetchTest : public QObject
{
    Q_OBJECT

    fake::TenantServer server;

    URLRequest requestFor(const QString &path) { return URLRequest(server.url(path)); }

private slots:
    // A failed check here makes Qt Test skip the test functions, so none runs against a server
    // that did not start.
    void initTestCase() { QVERIFY(server.start()); }

    // Runs after a failed test too. A failed QVERIFY returns from the test at once, so resets
    // placed at the end of a test would be missed.
    void cleanup()
    {
        server.clearDeliveries();
        server.releaseStalledAnswers();
        server.clearRequests();
        NetworkThread::shared().clearCookies();
        // Takes back the 400 ms that limitsEndTheTransfer() sets, which would otherwise stay in
        // force for the tests after it.
        TransferLimits::setFileTransferSpeedTimeMs(0);
    }

    // Several pictures from one thread, one after the other, with their
    // status, headers and bytes; the request's own headers go along.
    void picturesArriveWhole()
    {
        const QByteArray png(70000, 'p');
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/a.png"), fake::Response::file(png, "image/png"));
        // The checks wait until the list is back on the test thread: QCOMPARE and QVERIFY leave a
        // function with a plain return, which does not fit a lambda that returns a list.
        const QList<ServiceResponseInfo> answers = onWorker([&] {
            QList<ServiceResponseInfo> infos;
            for (int i = 0; i < 3; ++i) {
                // The query differs in each round, rand=0 to rand=2, while the answer is
                // registered and the requests are looked up by the path alone, so all three count
                // for "/pictures/a.png".
                URLRequest request = requestFor(QStringLiteral("/pictures/a.png?rand=%1").arg(i));
                // The value comes first and the header's name second.
                request.setValue("tavrix", "X-Client");
                infos << ServiceRequest::send(request);
            }
            return infos;
        });
        for (const ServiceResponseInfo &info : answers) {
            QVERIFY(!info.error);
            QCOMPARE(ServiceRequest::httpStatus(info), 200);
            QCOMPARE(info.response->header("content-type"), QByteArray("image/png"));
            QCOMPARE(info.data.value_or(QByteArray()), png);
        }
        const QList<fake::Request> seen = server.requests(QStringLiteral("/pictures/a.png"));
        QCOMPARE(seen.size(), 3);
        // The sends follow one another on one thread, so the position in the list is the round:
        // index 2 holds rand=2.
        QCOMPARE(seen.at(2).query.queryItemValue(QStringLiteral("rand")), QStringLiteral("2"));
        QCOMPARE(seen.at(0).header(QStringLiteral("X-Client")), QStringLiteral("tavrix"));
    }

    // A status other than 200 comes back with its body and no error, as
    // the session gives it.
    void otherStatusKeepsItsBody()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/missing.png"), fake::Response::text("gone", 404));
        const ServiceResponseInfo info = fetchOnWorker(requestFor(QStringLiteral("/pictures/missing.png")));
        // An HTTP status is no transfer error. Code that needs a real picture has to look at
        // httpStatus() as well as at the error.
        QVERIFY(!info.error);
        QCOMPARE(ServiceRequest::httpStatus(info), 404);
        QCOMPARE(info.data.value_or(QByteArray()), QByteArray("gone"));
    }

    // Pictures carry the cookies the service answers set, and the cookies
    // their own answers set reach the service requests.
    void picturesShareTheSessionsCookies()
    {
        fake::Response login = fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 200}}}});
        // "Path=/" makes the cookie valid for the whole server. Without it the path would default
        // to /services, and a request under /pictures would not carry the cookie.
        login.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/")));
        server.on(QStringLiteral("GET"), QStringLiteral("/services/cookie-login.json"), login);
        fake::Response picture = fake::Response::file("png", "image/png");
        picture.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("edge=xyz; Path=/")));
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/cookie.png"), picture);
        server.on(QStringLiteral("GET"), QStringLiteral("/services/after.json"), fake::Response::empty());
        auto session = URLSession::defaultSessionConfigurationWithDelegate();

        // The order of the three requests matters: the login sets "session", the picture sends it
        // and sets "edge", and the last request sends "edge".
        QCOMPARE(ServiceRequest::httpStatus(session->sendSynchronousRequest(requestFor(QStringLiteral("/services/cookie-login.json")))), 200);
        QCOMPARE(fetchOnWorker(requestFor(QStringLiteral("/pictures/cookie.png"))).data.value_or(QByteArray()), QByteArray("png"));
        // Answered on the shared network thread, the pictures on threads of their own.
        std::promise<ServiceResponseInfo> after;
        // The callback runs on another thread and hands its answer over through the promise, on
        // which the next line waits.
        session->dataTask(requestFor(QStringLiteral("/services/after.json")), [&after](ServiceResponseInfo info) { after.set_value(std::move(info)); });
        QCOMPARE(ServiceRequest::httpStatus(after.get_future().get()), 200);

        QVERIFY(server.requests(QStringLiteral("/pictures/cookie.png")).last().header(QStringLiteral("Cookie")).contains(QStringLiteral("session=abc")));
        QVERIFY(server.requests(QStringLiteral("/services/after.json")).last().header(QStringLiteral("Cookie")).contains(QStringLiteral("edge=xyz")));

        // Sign-out's clearing reaches the pictures too.
        NetworkThread::shared().clearCookies();
        // The answer is ignored; the request is sent just so that the server records its headers.
        // It is the second one for this path, hence last() below.
        fetchOnWorker(requestFor(QStringLiteral("/pictures/cookie.png")));
        QVERIFY(server.requests(QStringLiteral("/pictures/cookie.png")).last().header(QStringLiteral("Cookie")).isEmpty());
    }

    // "arrives" tells whether the target's bytes are expected. An errorCode of 0 means that no
    // error is expected, which holds for the refused scheme as well as for the successful rows.
    void redirects_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("arrives");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("relative") << QStringLiteral("/pictures/target.png") << 302 << true << 0;
        QTest::newRow("absolute, 301") << server.url(QStringLiteral("/pictures/target.png")).toString() << 301 << true << 0;
        // Has no leading slash, so it resolves against the folder of /pictures/moved.png and gives
        // /pictures/target.png.
        QTest::newRow("307") << QStringLiteral("target.png") << 307 << true << 0;
        // moved.png names itself as its target, so following it never reaches a picture and ends
        // at the limit on the number of redirects.
        QTest::newRow("to itself, without end") << QStringLiteral("/pictures/moved.png") << 302 << false
                                                << int(QNetworkReply::TooManyRedirectsError);
        QTest::newRow("to a file") << QStringLiteral("file:///etc/passwd") << 302 << false << 0;
    }
    void redirects()
    {
        QFETCH(QString, location);
        QFETCH(int, status);
        QFETCH(bool, arrives);
        QFETCH(int, errorCode);
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/moved.png"), fake::Response::redirect(location, status));
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/target.png"), fake::Response::file("target", "image/png"));
        const ServiceResponseInfo info = fetchOnWorker(requestFor(QStringLiteral("/pictures/moved.png")));
        if (arrives) {
            QVERIFY(!info.error);
            QCOMPARE(ServiceRequest::httpStatus(info), 200);
            QCOMPARE(info.data.value_or(QByteArray()), QByteArray("target"));
            // The response carries the address that was reached in the end, not the one that was
            // asked for.
            QCOMPARE(info.response->url, server.url(QStringLiteral("/pictures/target.png")));
        } else {
            // The redirect's own answer is no picture; a redirect to
            // another scheme is not followed at all.
            QVERIFY(info.error.has_value() == (errorCode != 0));
            if (info.error)
                QCOMPARE(int(info.error->code), errorCode);
            QVERIFY(ServiceRequest::httpStatus(info) != 200);
            QVERIFY(info.data.value_or(QByteArray()).isEmpty());
        }
    }

    // Each limit ends the transfer with an error and keeps no bytes; none
    // waits for the server to give up.
    void limitsEndTheTransfer_data()
    {
        // "why" is a part of the error's description that names the limit, so a row cannot pass
        // because another limit struck first. "hasResponse" is false only for the silent server;
        // in the other rows the answer had begun before the transfer was cut.
        QTest::addColumn<fake::Delivery>("delivery");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("hasResponse");
        // 50 * 1024 * 1024 is 52,428,800 bytes against the cap of 10,485,760 set in the test. The
        // two oversized rows differ in whether the length is announced, so the cap has to work
        // from the header and from the bytes counted.
        QTest::newRow("announced past the cap") << fake::Delivery::oversized(50 * 1024 * 1024, true) << 0
                                                << QStringLiteral("larger than") << true;
        QTest::newRow("past the cap, length unknown") << fake::Delivery::oversized(50 * 1024 * 1024, false) << 0
                                                      << QStringLiteral("larger than") << true;
        QTest::newRow("below the throughput rule") << fake::Delivery::trickle(10, 100) << 0 << QStringLiteral("bytes a second") << true;
        QTest::newRow("past the deadline") << fake::Delivery::trickle(4000, 50) << 600 << QStringLiteral("did not end within") << true;
        QTest::newRow("silent") << fake::Delivery::silent() << 0 << QString() << false;
    }
    void limitsEndTheTransfer()
    {
        QFETCH(fake::Delivery, delivery);
        QFETCH(int, deadlineMs);
        QFETCH(QString, why);
        QFETCH(bool, hasResponse);
        const QString path = QStringLiteral("/pictures/hostile.png");
        server.on(QStringLiteral("GET"), path, fake::Response::file(QByteArray(400000, 'h'), "image/png"));
        server.setDelivery(path, delivery);
        TransferLimits::setFileTransferSpeedTimeMs(400);
        URLRequest request = requestFor(path);
        request.timeoutMs = 1500;
        // Assigns the whole set of limits, so the cap and the deadline have to be set after it or
        // they would be overwritten.
        request.limits = TransferLimits::fileTransfer();
        request.limits.maxBytes = 10 * 1024 * 1024;
        request.limits.deadlineMs = deadlineMs;
        QElapsedTimer clock;
        clock.start();
        const ServiceResponseInfo info = fetchOnWorker(request);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(info.error && !info.data);
        QCOMPARE(info.response.has_value(), hasResponse);
        QVERIFY2(info.error->description.contains(why), qPrintable(info.error->description));
        // The longest wait set above is the 1500 ms time-out, so ten seconds leave ample room for
        // a slow machine.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed))); // far below the server's own end
    }

    // A server that holds back its status line is cut off at the deadline,
    // although no read waits as long as the silence time-out.
    void deadlineCutsAHeldBackAnswer()
    {
        server.on(QStringLiteral("GET"), QStringLiteral("/pictures/late.png"), fake::Response::slow(fake::Response::file("late", "image/png"), 4000));
        URLRequest request = requestFor(QStringLiteral("/pictures/late.png"));
        // Of the three times only the deadline can explain an early end: the server answers after
        // 4000 ms and the time-out is 10000 ms, while the deadline is 300 ms. The bound of 3500 ms
        // below shows that the answer was not waited for.
        request.timeoutMs = 10000;
        request.limits.deadlineMs = 300;
        struct Outcome
        {
            ServiceResponseInfo cut;
            qint64 elapsed = 0;
            ServiceResponseInfo next;
        };
        // Both sends run on the same worker thread, so the second also shows that a cut transfer
        // leaves the thread able to fetch again.
        const Outcome outcome = onWorker([&] {
            Outcome o;
            QElapsedTimer clock;
            clock.start();
            o.cut = ServiceRequest::send(request);
            o.elapsed = clock.elapsed();
            // The next picture goes through.
            server.on(QStringLiteral("GET"), QStringLiteral("/pictures/late.png"), fake::Response::file("late", "image/png"));
            // The request is used again, so its 300 ms deadline has to be switched off for the
            // second send.
            request.limits.deadlineMs = 0;
            o.next = ServiceRequest::send(request);
            return o;
        });
        // The status line never came, so there is no response part either, unlike the transfers
        // cut in the middle of a body.
        QVERIFY(outcome.cut.error && !outcome.cut.data && !outcome.cut.response);
        QVERIFY2(outcome.cut.error->description.contains(QStringLiteral("did not end within 300 ms")), qPrintable(outcome.cut.error->description));
        QVERIFY2(outcome.elapsed < 3500, qPrintable(QString::number(outcome.elapsed)));
        QCOMPARE(outcome.next.data.value_or(QByteArray()), QByteArray("late"));
    }

    // Starting and stopping a second server yields an address on which nothing listens any more.
    // The address is taken while that server still runs.
    void unreachableServer()
    {
        fake::TenantServer closed;
        QVERIFY(closed.start());
        const QUrl url = closed.url(QStringLiteral("/pictures/x.png"));
        closed.stop();
        const ServiceResponseInfo info = fetchOnWorker(URLRequest(url));
        QVERIFY(info.error && !info.response && !info.data);
        QCOMPARE(info.error->code, QNetworkReply::ConnectionRefusedError);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the .moc file has to be included below it,
// where the generated code can see the class.
TAVRIX_TEST(PictureFetchTest)
#include "PictureFetchTest.moc"
