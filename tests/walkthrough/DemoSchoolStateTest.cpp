// The demo school keeps what clients send it across a restart: the tokens
// it issued, annotations, recordings, statements, pictures and read
// notifications, in its state folder, on the port it was given. Spoken to
// over HTTP as the client does.
#include "DemoSchool.h"
#include "TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

namespace demoschoolstatetest {

// One finished HTTP exchange, copied out of its reply so that it outlives it. A request that got
// no HTTP response leaves the status at 0, so a comparison with 200 fails on a dead connection as
// well as on a refusal.
struct Answer
{
    int status = 0;
    QByteArray body;
    QUrl url; // where the redirects ended
    // A body that is not a JSON object gives an empty map. The chained lookups in the tests then
    // fall through to an empty string, 0 or their own default instead of stopping halfway.
    QVariantMap json() const { return QJsonDocument::fromJson(body).toVariant().toMap(); }
};

// A blocking client: each request runs the event loop until its reply is in. One manager carries
// all requests, so a session cookie set by one answer goes out with the next, and redirects follow
// the manager's default policy, since no request sets one.
class Http
{
public:
    Answer get(const QUrl &url) { return wait(m_manager.get(QNetworkRequest(url))); }
    Answer postForm(const QUrl &url, const QByteArray &body)
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        return wait(m_manager.post(request, body));
    }
    // The manager takes ownership of the new jar and drops the old one, so there is nothing to
    // delete here.
    void forgetCookies() { m_manager.setCookieJar(new QNetworkCookieJar); }
    Answer postJson(const QUrl &url, const QVariant &body)
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return wait(m_manager.post(request, QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact)));
    }
    Answer postFile(const QUrl &url, const QString &fileName, const QByteArray &contentType, const QByteArray &bytes)
    {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        part.setBody(bytes);
        multiPart->append(part);
        QNetworkReply *reply = m_manager.post(QNetworkRequest(url), multiPart);
        // The upload is read from the multipart object while it is being sent, so that object has
        // to live as long as the reply. The reply does not exist before the post, which is why the
        // parent is set after it.
        multiPart->setParent(reply);
        return wait(reply);
    }

private:
    static Answer wait(QNetworkReply *reply)
    {
        // The spy is in place before the check, so a reply that finishes later is caught. One that
        // has already finished emits nothing more, and waiting for it would cost the whole 30
        // seconds.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(30000);
        // Everything is copied before the reply is given up. After a timeout this still returns,
        // with whatever had arrived by then, and the caller's checks on status or body have to
        // notice.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->url()};
        reply->deleteLater();
        return answer;
    }

    QNetworkAccessManager m_manager;
};

// Builds the address of a service call. The items replace any query the address already had, and
// names go in as they are, so they must be plain words.
QUrl withQuery(QUrl url, const QList<QPair<QString, QString>> &items)
{
    QUrlQuery query;
    // QUrlQuery would leave a plus sign alone, and a server reading form encoding takes that for a
    // space. Encoded first, the token "tk+99/never-issued=" travels as "tk%2B99%2Fnever-issued%3D"
    // and arrives as it was written.
    for (const auto &[name, value] : items)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

} // namespace demoschoolstatetest

using namespace demoschoolstatetest;

// A restart is played by letting one school go out of scope and starting another on the same
// folder. Most tests share that folder, and Qt Test runs them in the order they are declared, so
// state left by one is there for the next; a new test must not upset the counts a later one starts
// from.
class DemoSchoolStateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder{testsupport::isolatedHome() + QStringLiteral("/school-XXXXXX")};
    // Shared by all the tests, so its cookies outlive each school. A test that needs a visitor
    // without a session has to forget them first.
    Http m_http;

    // With port 0 the number is known only once the school has started, so tests read it back from
    // the server and pass it here to restart on the same one.
    demo::School::Setup setup(quint16 port = 0) const { return {m_folder.path(), port}; }

    // The user name doubles as the password, as it does for the demo users. Both are encrypted
    // with the key that is sent beside them. A refused sign-in returns an empty string, which
    // callers check before they use the token.
    QString signIn(demo::School &school, const QString &user)
    {
        const QString key = QStringLiteral("0123456789abcdef");
        const QVariantMap object{{QStringLiteral("key"), key},
                                 {QStringLiteral("userName"), fake::Tenant::encrypt(user, key)},
                                 {QStringLiteral("password"), fake::Tenant::encrypt(user, key)},
                                 {QStringLiteral("tenant"), school.tenant().tenantName().toLower()}};
        const Answer answer = m_http.postJson(school.server().url(QStringLiteral("/services/authenticate/getToken.json")),
                                              QVariantMap{{QStringLiteral("object"), object}});
        return answer.json().value(QStringLiteral("object")).toMap().value(QStringLiteral("token")).toString();
    }

    // Returns the code inside the JSON body, not the HTTP status. It is 0 when the answer holds no
    // such code, so a broken answer matches neither 200 nor 403.
    int validation(demo::School &school, const QString &token)
    {
        const Answer answer = m_http.get(withQuery(school.server().url(QStringLiteral("/services/secure/authenticate/validateToken.json")),
                                                   {{QStringLiteral("token"), token}}));
        return answer.json().value(QStringLiteral("object")).toMap().value(QStringLiteral("code")).toInt();
    }

private slots:
    void whatClientsSentOutlivesARestart()
    {
        QVERIFY(m_folder.isValid());
        const QByteArray audio = QByteArrayLiteral("RIFF-a-page-recording");
        const QByteArray picture = fake::Tenant::pngImage(0xff112233);
        QString token;
        // Declared outside the block, like the token, because both must survive the first school:
        // the second is started on this port and asked about that token.
        quint16 port = 0;
        {
            demo::School school(setup());
            QVERIFY(school.start());
            QVERIFY(school.keepsState());
            port = school.server().port();
            token = signIn(school, demo::School::learner());
            QVERIFY(!token.isEmpty());
            QCOMPARE(validation(school, token), 200);

            const QString tenant = school.tenant().tenantName().toLower();
            // The note holds a letter outside ASCII, so the comparison after the restart also
            // shows that the text encoding survives being stored.
            QCOMPARE(m_http
                         .postJson(withQuery(school.server().url(fake::TenantAnnotations::path(fake::TenantAnnotations::Service::Sync)),
                                             {{"content_id", "101"}, {"userName", "learner"}, {"tenant", tenant}}),
                                   QVariantList{QVariantMap{{"transactionId", "t1"}, {"note", QStringLiteral("Ask about limpets ü")}}})
                         .status,
                     200);
            // The upload names no user. The recording is later looked up under "learner", so the
            // school has to work out the owner from the token.
            QCOMPARE(m_http
                         .postFile(withQuery(school.server().url(fake::RecordingsService::path(fake::RecordingsService::Call::Upload)),
                                             {{"token", token}, {"product_id", "101"}, {"object_id", "cover"}, {"resource_type", "1"},
                                              {"page_title", "The Tide Pool"}}),
                                   QStringLiteral("cover.wav"), "audio/wav", audio)
                         .status,
                     200);
            QCOMPARE(m_http.postJson(school.server().url(QString::fromLatin1(fake::StatementReceiver::Path)),
                                     QVariantMap{{"id", "statement-1"}, {"verb", "read"}})
                         .status,
                     200);
            QCOMPARE(m_http
                         .postFile(withQuery(school.server().url(fake::TenantProfilePictures::uploadPath()),
                                             {{"userName", "learner"}, {"tenant", tenant}}),
                                   QStringLiteral("me.png"), "image/png", picture)
                         .status,
                     200);
            QCOMPARE(school.recordings().recordings().size(), 1);
            // Kept as it arrived: nothing waits for the school to stop.
            QVERIFY(QFileInfo::exists(m_folder.filePath(QStringLiteral("state.json"))));
        }

        // The first school is gone by now. Were it still running, this one would get neither its
        // port nor its folder, as a later test shows.
        demo::School school(setup(port));
        QVERIFY(school.start());
        QCOMPARE(school.server().port(), port);
        QCOMPARE(validation(school, token), 200);
        // The counterpart to the check above: without it, a restarted school that accepted every
        // token would pass.
        QCOMPARE(validation(school, QStringLiteral("tk+99/never-issued=")), 403);
        const QVariantList notes = school.annotations().items(QStringLiteral("learner"), QStringLiteral("101"));
        // Checked before first() is called, which must not be used on an empty list; a failed
        // comparison leaves the test here.
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().toMap().value("note").toString(), QStringLiteral("Ask about limpets ü"));
        const auto recording = school.recordings().find(QStringLiteral("learner"), QStringLiteral("101"), QStringLiteral("cover"));
        QVERIFY(recording);
        QCOMPARE(recording->bytes, audio);
        QCOMPARE(recording->pageTitle, QStringLiteral("The Tide Pool"));
        // The page list still names it, so a client's recordings sync keeps it.
        const Answer list = m_http.get(withQuery(school.server().url(fake::RecordingsService::path(fake::RecordingsService::Call::PageList)),
                                                 {{"token", token}, {"product_id", "101"}}));
        QCOMPARE(list.json().value("audio").toMap().value("pageLevelResponseSOList").toList().size(), 1);
        QCOMPARE(school.statements().storedIds(), QStringList{QStringLiteral("statement-1")});
        const Answer download = m_http.get(withQuery(school.server().url(fake::TenantProfilePictures::downloadPath()),
                                                     {{"userName", "learner"}, {"tenant", school.tenant().tenantName().toLower()}}));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, picture);
        // A token issued now is a new one, never one handed out before.
        const QString second = signIn(school, demo::School::teacher());
        QVERIFY(!second.isEmpty());
        QVERIFY(second != token);
    }

    // A notification marked read stays read when the school restarts: the
    // header's badge counts what the count service says is unread.
    void readNotificationsStayReadAfterARestart()
    {
        using Service = fake::TenantNotifications::Service;
        // The default of -1 keeps an answer without a count from passing as "nothing unread",
        // which is the very value expected of the teacher below.
        const auto unread = [this](demo::School &school, const QString &token) {
            const Answer answer = m_http.get(withQuery(school.server().url(fake::TenantNotifications::path(Service::Counts)),
                                                       {{QStringLiteral("token"), token}}));
            return answer.json().value(QStringLiteral("object")).toMap().value(QStringLiteral("notificationcount"), -1).toInt();
        };
        QString learnerToken;
        QString teacherToken;
        quint16 port = 0;
        {
            demo::School school(setup());
            QVERIFY(school.start());
            port = school.server().port();
            learnerToken = signIn(school, demo::School::learner());
            teacherToken = signIn(school, demo::School::teacher());
            QCOMPARE(unread(school, learnerToken), 2);
            QCOMPARE(unread(school, teacherToken), 1);
            const QVariantMap one{{"userName", "learner"}, {"notificationId", "9001"}, {"isRead", "true"}};
            // One entry is marked for the learner, taking the count from 2 to 1; the call below
            // marks all of the teacher's, from 1 to 0. The different results show that neither
            // call touches the other user's entries.
            const Answer marked = m_http.postJson(withQuery(school.server().url(fake::TenantNotifications::path(Service::MarkOne)),
                                                            {{"token", learnerToken}}),
                                                  QVariantMap{{"object", one}});
            QCOMPARE(marked.json().value("object").toMap().value("code").toInt(), 200);
            const Answer all = m_http.postForm(withQuery(school.server().url(fake::TenantNotifications::path(Service::MarkAll)),
                                                         {{"userName", "teacher"}}),
                                               QByteArray());
            QCOMPARE(all.json().value("object").toMap().value("code").toInt(), 200);
            QCOMPARE(unread(school, learnerToken), 1);
            QCOMPARE(unread(school, teacherToken), 0);
        }

        demo::School school(setup(port));
        QVERIFY(school.start());
        QCOMPARE(unread(school, learnerToken), 1);
        QCOMPARE(unread(school, teacherToken), 0);
        // The count alone would not tell which entry was kept as read, so the ids are compared
        // too.
        QStringList read;
        for (const QVariant &entry : school.notifications().notifications(demo::School::learner()).toList()) {
            if (entry.toMap().value("isread").toBool())
                read << entry.toMap().value("notificationId").toString();
        }
        QCOMPARE(read, QStringList{QStringLiteral("9001")});
    }

    // What the school keeps (issued tokens, what clients sent) is readable
    // by its owner alone, also in a folder an older version left open.
    void theStateIsItsOwnersAlone()
    {
        // A folder of its own, made before the school starts and opened to others on purpose. The
        // explicit chmod makes the starting mode 0755 whatever the umask, so the school has
        // something to tighten.
        const QString folder = m_folder.filePath(QStringLiteral("private"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/files")));
        for (const QString &made : {folder, folder + QStringLiteral("/files")})
            QCOMPARE(::chmod(QFile::encodeName(made).constData(), 0755), 0);
        demo::School school({folder, 0});
        QVERIFY(school.start());
        QVERIFY(school.keepsState());
        const QString token = signIn(school, demo::School::learner());
        QVERIFY(!token.isEmpty());
        QCOMPARE(m_http
                     .postFile(withQuery(school.server().url(fake::RecordingsService::path(fake::RecordingsService::Call::Upload)),
                                         {{"token", token}, {"product_id", "101"}, {"object_id", "cover"}, {"resource_type", "1"},
                                          {"page_title", "The Tide Pool"}}),
                               QStringLiteral("cover.wav"), "audio/wav", QByteArrayLiteral("RIFF-kept"))
                     .status,
                 200);

        QStringList seen;
        // Uses lstat so that a link is judged itself and not its target. The mask drops the file
        // type: a regular file's 0100600 becomes 0600. A failed call gives -1, which matches no
        // expected mode.
        const auto modeOf = [](const QString &path) {
            struct stat st;
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        // The iterator below lists what is inside the folder but not the folder itself, so that is
        // checked here.
        QCOMPARE(modeOf(folder), 0700);
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            seen << QDir(folder).relativeFilePath(path);
            QCOMPARE(modeOf(path), it.fileInfo().isDir() ? 0700 : 0600);
        }
        // The loop above would pass on an empty folder. These checks prove that it met the state
        // file and at least one stored upload; the "files" folder itself has no slash and does not
        // count.
        QVERIFY2(seen.contains(QStringLiteral("state.json")) && seen.contains(QStringLiteral("serving.txt")), qPrintable(seen.join(u' ')));
        QVERIFY2(seen.filter(QStringLiteral("files/")).size() > 0, qPrintable(seen.join(u' ')));
    }

    void aSecondSchoolNeitherSharesThePortNorTheFolder()
    {
        demo::School first(setup());
        QVERIFY(first.start());
        demo::School second(setup(first.server().port()));
        QVERIFY(second.start());
        QVERIFY(second.server().port() != first.server().port());
        QVERIFY(first.keepsState());
        QVERIFY(!second.keepsState());
        // Every request still reaches the first school on its port.
        const QString token = signIn(first, demo::School::learner());
        // Asked several times because, on a shared port, a single good answer could be luck.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(validation(first, token), 200);
    }

    // Restarted on its port, the school names the same player address, so
    // the configuration a signed-in client holds has not changed, even when
    // the port next to the school was another program's at the first start.
    void aRestartedSchoolNamesTheSamePlayer_data()
    {
        QTest::addColumn<bool>("nextPortTaken");
        QTest::newRow("port next to it free") << false;
        QTest::newRow("port next to it taken at the first start") << true;
    }
    void aRestartedSchoolNamesTheSamePlayer()
    {
        QFETCH(bool, nextPortTaken);
        quint16 port = 0;
        {
            // Started just to learn a port that can be had, and stopped again at the end of the
            // block.
            demo::School probe(setup());
            QVERIFY(probe.start());
            port = probe.server().port();
        }
        QString player;
        {
            // Holds the neighbouring port while the first school starts and frees it at the end of
            // the block, so the restart meets different conditions. The range check matters: 65535
            // + 1 would wrap to 0, which asks for any free port.
            QTcpServer other;
            // Another program of a busy machine may hold that port already:
            // taken is taken, whoever holds it.
            if (nextPortTaken)
                QVERIFY(port < 65535
                        && (other.listen(QHostAddress::LocalHost, quint16(port + 1))
                            || other.serverError() == QAbstractSocket::AddressInUseError));
            demo::School school(setup(port));
            QVERIFY(school.start());
            QCOMPARE(school.server().port(), port);
            player = school.player().domain();
        }
        demo::School again(setup(port));
        QVERIFY(again.start());
        QCOMPARE(again.server().port(), port);
        QCOMPARE(again.player().domain(), player);
    }

    void theWebApplicationLetsOnlyItsUsersIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("landing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("seen");
        QTest::newRow("learner, homework") << "learner" << "learner" << "kestovine/index.html&landingPageParam=isNative%3Dtrue%7Ctenant%3Dx%23%2Fassignments"
                                           << "/kestovine/index.html" << "<h1>Homework</h1>";
        QTest::newRow("teacher, administration") << "teacher" << "teacher" << "" << "/admin/home.htm" << "<h1>School administration</h1>";
        QTest::newRow("account") << "learner" << "learner" << "accountdetail.htm" << "/accountdetail.htm" << "<h1>Your account</h1>";
        QTest::newRow("wrong password") << "learner" << "teacher" << "accountdetail.htm" << "/login.htm" << "Please sign in";
        QTest::newRow("no such user") << "nobody" << "nobody" << "" << "/login.htm" << "Please sign in";
    }

    void theWebApplicationLetsOnlyItsUsersIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, landing);
        QFETCH(QString, path);
        QFETCH(QString, seen);
        demo::School school(setup());
        QVERIFY(school.start());
        // Cookies are not tied to a port, so a session from the row before would be sent to this
        // new school and spoil the check that follows.
        m_http.forgetCookies();
        // Without a session the pages send the user to sign in.
        const Answer before = m_http.get(school.server().url(QStringLiteral("/accountdetail.htm")));
        QCOMPARE(before.url.path(), QStringLiteral("/login.htm"));

        QByteArray form = "j_username=" + QUrl::toPercentEncoding(user) + "&j_password=" + QUrl::toPercentEncoding(password)
            + "&hideHeaderFooter=true";
        // The landing text is appended unencoded, so rows must bring it encoded. In the homework
        // row its bare "&" starts a second field: landingPage is "kestovine/index.html" and
        // landingPageParam decodes to "isNative=true|tenant=x#/assignments".
        if (!landing.isEmpty())
            form += "&landingPage=" + landing.toUtf8();
        const Answer answer = m_http.postForm(school.server().url(QStringLiteral("/j_spring_security_check")), form);
        // This is the status of the page where the redirects ended, so a refused sign-in gives 200
        // as well. The path and the text tell the two apart.
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.url.path(), path);
        QVERIFY2(answer.body.contains(seen.toUtf8()), answer.body.constData());
    }

    void anUnreadableStateIsSetAsideNotOverwritten()
    {
        QVERIFY(QDir().mkpath(m_folder.path()));
        QFile broken(m_folder.filePath(QStringLiteral("state.json")));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{\"version\": 1, \"tokens\": {\"serial\": 3, \"tok"); // cut off mid-write
        // Closing flushes the buffered text to disk, which has to happen before the school starts
        // and reads it.
        broken.close();
        demo::School school(setup());
        QVERIFY(school.start());
        QFile aside(m_folder.filePath(QStringLiteral("state.json.unreadable")));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The cut-off ending shows that the damaged text itself was moved aside, not a repaired or
        // empty copy.
        QVERIFY(aside.readAll().endsWith("\"tok"));
        QVERIFY(!signIn(school, demo::School::learner()).isEmpty());
        // Read after the sign-in, which gave the school a token to store. If the file cannot be
        // opened, the empty bytes parse to a null document and the check fails.
        QVERIFY(QJsonDocument::fromJson([&] {
                    QFile state(m_folder.filePath(QStringLiteral("state.json")));
                    return state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray();
                }())
                    .isObject());
    }
};

TAVRIX_TEST(DemoSchoolStateTest)
#include "DemoSchoolStateTest.moc"
