// The profile picture download against the fake tenant: which switches and
// user names send it, the query as the server decodes it, what each answer
// does to the stored picture and the header, and a sign-out in between.
#include "AccountFixture.h"
#include "TestMain.h"

using namespace accounttest;

namespace {

// Differs from both served pictures, so the bytes on disk tell whether a download replaced it.
const QByteArray kOldPicture = fake::Tenant::pngImage(0xff112233);
const QByteArray kPng = fake::Tenant::pngImage(0xff3366cc);
const QByteArray kJpeg = fake::jpegImage();

} // namespace

// One fixture signs in once for the run and is reset before each case. The answers table crosses
// switches, users, answers and library position, and answers() works out the expected result from
// these values instead of listing it.
class ProfilePictureDownloadTest : public QObject
{
    Q_OBJECT

    AccountFixture f;

    // Starts a download and waits for its completion's log line.
    void download(LogCapture &log, bool expectRequest)
    {
        // The service object is a temporary and is gone when this statement ends, so the download
        // must not depend on it to finish.
        ProfileImageServices().getProfileImage();
        // Waits only if a request is due. Otherwise the completion line would not come, and the
        // drain alone has to show that nothing happens.
        if (expectRequest)
            QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("GetProfileImage")) > 0, 10000);
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.resetCase(); }

    void answers_data()
    {
        QTest::addColumn<bool>("nameAndPicture");
        QTest::addColumn<bool>("headerPicture");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("libraryOnTop");

        // Three pairs of switches, 3 users, 6 answers and 2 library positions make 108 rows.
        const QList<QPair<bool, bool>> switches{{true, false}, {false, true}, {false, false}};
        // The empty name must send nothing. "a+b c" tests the encoding: a plus sign sent as it is
        // can be decoded as a space.
        const QStringList users{QStringLiteral("ann"), QString(), QStringLiteral("a+b c")};
        const QStringList answers{"png", "jpeg", "png, status 500", "html", "empty", "dropped"};
        for (const auto &[nameAndPicture, headerPicture] : switches) {
            for (const QString &user : users) {
                for (const QString &answer : answers) {
                    for (const bool onTop : {true, false}) {
                        const QString name = QStringLiteral("switches %1%2, user '%3', %4, library %5")
                                                 .arg(int(nameAndPicture))
                                                 .arg(int(headerPicture))
                                                 .arg(user, answer, onTop ? "on top" : "below");
                        QTest::newRow(qPrintable(name)) << nameAndPicture << headerPicture << user << answer << onTop;
                    }
                }
            }
        }
    }

    void answers()
    {
        QFETCH(bool, nameAndPicture);
        QFETCH(bool, headerPicture);
        QFETCH(QString, user);
        QFETCH(QString, answer);
        QFETCH(bool, libraryOnTop);

        AccountFixture::setSwitches(nameAndPicture, headerPicture);
        AccountFixture::signIn(user);
        f.setLibraryOnTop(libraryOnTop);
        // An old picture is put in place first, so that "left alone" can be told from "deleted" or
        // "overwritten".
        QVERIFY(writeFile(ProfileImageServices::profileImagePath(), kOldPicture));
        const QByteArray served = answer == QLatin1String("jpeg") ? kJpeg : kPng;
        f.pictures->setPicture(user, served, answer == QLatin1String("jpeg") ? "image/jpeg" : "image/png");
        if (answer == QLatin1String("png, status 500")) {
            fake::Response failed = fake::Response::file(kPng, "image/png");
            // The body is still a valid picture, the same bytes as served. It is expected to be
            // stored despite the status.
            failed.status = 500;
            f.pictures->setDownloadAnswer(failed);
        } else if (answer == QLatin1String("html")) {
            f.pictures->setDownloadAnswer(fake::Response::text("<html><body>Error</body></html>", 200, "text/html"));
        } else if (answer == QLatin1String("empty")) {
            f.pictures->setDownloadAnswer(fake::Response::empty(200));
        } else if (answer == QLatin1String("dropped")) {
            f.pictures->setDownloadAnswer(fake::Response::dropped());
        }

        // One switch is enough to send the request, but never without a user name.
        const bool requested = (nameAndPicture || headerPicture) && !user.isEmpty();
        const bool picture = answer == QLatin1String("png") || answer == QLatin1String("jpeg")
            || answer == QLatin1String("png, status 500");
        // An HTML page counts as an answer though not as a picture: the library on top is
        // refreshed while the old picture stays. An empty or dropped answer does neither.
        const bool answered = picture || answer == QLatin1String("html");

        LogCapture log;
        download(log, requested);

        const QList<fake::TenantProfilePictures::Call> calls = f.pictures->downloads();
        // sentOnce() is told when the connection was dropped, as that case is judged differently
        // from a plain single request.
        QVERIFY2(requested ? fake::sentOnce(int(calls.size()), answer == QLatin1String("dropped")) : calls.isEmpty(),
                 qPrintable(QString::number(calls.size())));
        if (requested) {
            const QMap<QString, QString> query = calls.first().query;
            QCOMPARE(query.value("userName"), user);
            QCOMPARE(query.value("tenant"), tenant()->tenantName().toLower());
            QCOMPARE(query.value("wd"), QStringLiteral("200"));
            QCOMPARE(query.value("ht"), QStringLiteral("200"));
            // QMap returns its keys sorted, hence the alphabetical list. Comparing all of them
            // also shows that no further parameter is sent.
            QCOMPARE(QStringList(query.keys()), (QStringList{"ht", "tenant", "userName", "wd"}));
        }
        // A received picture is stored byte for byte, whatever its encoding.
        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), requested && picture ? served : kOldPicture);
        // For "ann" with one switch on and the html answer, this expects 1 with the library on top
        // and 0 with it below.
        QCOMPARE(f.library->refreshes, requested && answered && libraryOnTop ? 1 : 0);
    }

    void offlineSendsNothing()
    {
        f.reachability.setOnline(false);
        LogCapture log;
        // Called directly, without waiting for a completion line, since no request is expected to
        // go out.
        ProfileImageServices().getProfileImage();
        drain();
        QVERIFY(f.pictures->downloads().isEmpty());
        QCOMPARE(f.library->refreshes, 0);
    }

    // An answer that arrives after a sign-out, and after the next user has
    // signed in, is not written as the next user's picture.
    void answerAfterSignOutIsDropped()
    {
        f.pictures->setPicture(QStringLiteral("ann"), kPng);
        // The delay leaves time to sign out and in again while the answer is still on its way.
        f.pictures->setDownloadAnswer(fake::Response::slow(fake::Response::file(kPng, "image/png"), 400));
        LogCapture log;
        ProfileImageServices().getProfileImage();
        // Without this wait the sign-out could come before the request was sent, and no late
        // answer would be tested.
        QVERIFY(f.server.waitForRequests(fake::TenantProfilePictures::downloadPath(), 1));
        // Removes the stored pictures, so a file found at the end could only come from the late
        // answer.
        ProfileImageServices::deleteProfilePictures();
        store()->setIsUserLoggedIn(false);
        AccountFixture::signIn(QStringLiteral("tom"));
        // Waits until the late answer has been handled. Checking for the file earlier would pass
        // merely because nothing had arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("signed out; dropped")) == 1, 10000);
        drain();
        QVERIFY(!QFile::exists(ProfileImageServices::profileImagePath()));
        QCOMPARE(f.library->refreshes, 0);
    }

private:
    fake::Tenant *tenant() { return f.tenant.get(); }
};

TAVRIX_TEST(ProfilePictureDownloadTest)
#include "ProfilePictureDownloadTest.moc"
