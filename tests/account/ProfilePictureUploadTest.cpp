// The profile picture upload against the fake tenant: the multipart body,
// each answer's files, alerts and header refreshes, a sign-out before the
// send and before the answer, and the sign-out step's deletions.
#include "AccountFixture.h"
#include "TestMain.h"

#include <QDir>
#include <QUuid>

using namespace accounttest;

namespace {

// The two pictures are made from different values, so a byte comparison tells whether the stored
// file was kept or replaced.
const QByteArray kStoredPicture = fake::Tenant::pngImage(0xff112233);
const QByteArray kNewPicture = fake::Tenant::pngImage(0xff44aa66);

// Builds the alert text expected for an error without a message of its own. The number goes in
// before the localized text is joined on, so generic(201) gives "COD 201: " followed by that text.
QString generic(int code)
{
    return QStringLiteral("COD %1: ").arg(code) + CustomLocalizedString(QStringLiteral("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG"));
}

} // namespace

// Each test sets the tenant's answer, queues an upload, waits for a header refresh or a log line,
// drains the remaining work and then compares the files, the alerts and the request the tenant
// received. The refresh count is the usual sign that an upload has ended, on success and on
// failure alike.
class ProfilePictureUploadTest : public QObject
{
    Q_OBJECT

    AccountFixture f;

    // Runs the upload through the store's operations queue, so callers have to wait and drain
    // before they look at results. The path is captured by value because the queued block must not
    // depend on the caller's string.
    void upload(const QString &path)
    {
        store()->operationsQueue().async([path] { ProfileImageServices().uploadProfileImage(path); });
    }

private slots:
    void initTestCase()
    {
        // The sign-out step is registered here and not in init(), which runs before every test and
        // data row and would add it again each time.
        f.startSignedIn();
        store()->addSignOutStep(TavrixManager::SignOutStage::DeleteProfilePicture, QStringLiteral("profile picture"),
                                ProfileImageServices::deleteProfilePictures);
    }

    void init()
    {
        f.resetCase();
        f.alerts.setAutoAnswer(1000);
        // A successful upload replaces the first file and removes the second, so both are written
        // afresh; otherwise a row would start from what the previous one left.
        QVERIFY(writeFile(ProfileImageServices::profileImagePath(), kStoredPicture));
        QVERIFY(writeFile(ProfileImageServices::uploadImagePath(), kNewPicture));
    }

    void answers_data()
    {
        // The rows fall into groups. Wherever the upload file stays there is one refresh and a
        // generic alert; two refreshes go with a removed upload file and a generic alert.
        QTest::addColumn<fake::Response>("answer");
        QTest::addColumn<bool>("replaced");     // the new picture is the stored one
        QTest::addColumn<bool>("uploadStays");  // the upload file is still there
        QTest::addColumn<QString>("message");   // the alert, empty: none
        QTest::addColumn<int>("refreshes");

        using R = fake::TenantProfilePictures;
        const QString large = CustomLocalizedString(QStringLiteral("ID_LARGE_PROFILE_IMAGE_MSG"));
        const QString format = CustomLocalizedString(QStringLiteral("ID_INCORRECT_FORMAT_PROFILE_IMAGE_MSG"));
        QTest::newRow("code 200") << R::uploadCode(200) << true << false << QString() << 1;
        QTest::newRow("code \"200\"") << R::uploadCode("200") << true << false << QString() << 1;
        // Codes 1004 and 1005 have messages of their own and refresh once. Another error code,
        // such as 3000 below, falls back to the generic text and refreshes twice.
        QTest::newRow("code 1004") << R::uploadCode(1004) << false << false << large << 1;
        QTest::newRow("code 1005") << R::uploadCode(1005) << false << false << format << 1;
        QTest::newRow("code 3000") << R::uploadCode(3000) << false << false << generic(3000) << 2;
        // A code of 200 in the body is not enough: with HTTP 201 the stored picture is kept, the
        // upload file stays, and the alert shows 201, the HTTP status, not the body's code.
        QTest::newRow("HTTP 201") << R::uploadCode(200, 201) << false << true << generic(201) << 1;
        QTest::newRow("HTTP 500") << R::uploadCode(500, 500) << false << false << generic(500) << 2;
        QTest::newRow("not JSON") << fake::Response::text("<html>busy</html>", 200, "text/html") << false << false
                                  << generic(200) << 2;
        // The body is one that would mean success as JSON, but the content type decides: it ends
        // just like the HTML page above, with the HTTP status 200 in an error alert.
        QTest::newRow("JSON as text/plain") << fake::Response::text("{\"code\":200}", 200, "text/plain") << false << false
                                            << generic(200) << 2;
        fake::Response emptyJson = fake::Response::empty(200);
        // Only the content type separates this row from "empty text body". Declared as JSON, the
        // empty body gives code 104 and the upload file stays; otherwise the alert shows 200 and
        // the file goes.
        emptyJson.contentType = "application/json";
        QTest::newRow("empty JSON body") << emptyJson << false << true << generic(104) << 1;
        QTest::newRow("empty text body") << fake::Response::empty(200) << false << false << generic(200) << 2;
        // Valid JSON without a code, whether an object or an array, gives 103 and leaves the
        // upload file in place.
        QTest::newRow("no code") << fake::Response::json(QVariantMap{{"status", "ok"}}) << false << true << generic(103) << 1;
        QTest::newRow("an array") << fake::Response::json(QVariantList{200}) << false << true << generic(103) << 1;
        // The status line came before the connection closed.
        QTest::newRow("dropped") << fake::Response::dropped() << false << false << generic(200) << 2;
    }

    void answers()
    {
        QFETCH(fake::Response, answer);
        QFETCH(bool, replaced);
        QFETCH(bool, uploadStays);
        QFETCH(QString, message);
        QFETCH(int, refreshes);

        f.pictures->setUploadAnswer(answer);
        // Earlier rows may have raised alerts, so the check further down uses the difference from
        // this count.
        const int alertsBefore = f.alerts.count();
        upload(ProfileImageServices::uploadImagePath());
        // Waiting for "at least" lets a surplus refresh through to the exact comparison after
        // drain(), where it fails with both numbers shown.
        QTRY_VERIFY_WITH_TIMEOUT(f.library->refreshes >= refreshes, 10000);
        drain();

        // Exactly one request is expected even for the failing rows, so an automatic second try
        // would fail here.
        const QList<fake::TenantProfilePictures::Call> calls = f.pictures->uploads();
        QCOMPARE(calls.size(), 1);
        const auto &call = calls.first();
        QCOMPARE(call.parts, 1);
        QCOMPARE(call.partName, QStringLiteral("ProfileImage_Upload.png"));
        QCOMPARE(call.fileName, QStringLiteral("ProfileImage_Upload.png"));
        QCOMPARE(call.contentType, QStringLiteral("image/png"));
        QCOMPARE(call.bytes, kNewPicture);
        QCOMPARE(call.query.value("userName"), QStringLiteral("ann"));
        // The client sends the tenant name in lower case, whatever its spelling in the
        // configuration.
        QCOMPARE(call.query.value("tenant"), f.tenant->tenantName().toLower());

        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), replaced ? kNewPicture : kStoredPicture);
        QCOMPARE(QFile::exists(ProfileImageServices::uploadImagePath()), uploadStays);
        QCOMPARE(f.library->refreshes, refreshes);
        QCOMPARE(f.alerts.count() - alertsBefore, message.isEmpty() ? 0 : 1);
        // The last alert is read only when one is expected; without a message it could belong to
        // an earlier row.
        if (!message.isEmpty()) {
            const AlertRequest shown = f.alerts.last();
            QCOMPARE(shown.title, QStringLiteral("Tavrix"));
            QCOMPARE(shown.message, message);
            QCOMPARE(shown.defaultButton, CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")));
            QVERIFY(shown.alternateButton.isEmpty());
        }
    }

    void answerIsLogged()
    {
        // The capture has to exist before the upload is queued, or the line could be written
        // before anyone listens.
        LogCapture log;
        upload(ProfileImageServices::uploadImagePath());
        QTRY_VERIFY_WITH_TIMEOUT(f.library->refreshes >= 1, 10000);
        drain();
        QCOMPARE(log.count(QStringLiteral("dictionaryData={\"code\":200,\"message\":\"answer\"}")), 1);
    }

    // The header keeps each waiting picture under a name of its own; the
    // server is always told the contract's name.
    void contractNameWhateverTheLocalName_data()
    {
        QTest::addColumn<QString>("localName");
        // Id128 writes the UUID as 32 hex digits without braces or hyphens, so the name stays a
        // plain file name with a unique tail.
        QTest::newRow("the header's waiting name")
            << QStringLiteral("ProfileImage_Upload_") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".png");
        QTest::newRow("another name") << QStringLiteral("chosen picture.png");
    }

    void contractNameWhateverTheLocalName()
    {
        QFETCH(QString, localName);
        const QString path = QDir(store()->dataDownloadPath()).filePath(localName);
        QVERIFY(writeFile(path, kNewPicture));
        upload(path);
        QTRY_VERIFY_WITH_TIMEOUT(f.library->refreshes == 1, 10000);
        drain();
        const QList<fake::TenantProfilePictures::Call> calls = f.pictures->uploads();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().partName, QStringLiteral("ProfileImage_Upload.png"));
        QCOMPARE(calls.first().fileName, QStringLiteral("ProfileImage_Upload.png"));
        QCOMPARE(calls.first().contentType, QStringLiteral("image/png"));
        QCOMPARE(calls.first().bytes, kNewPicture);
        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), kNewPicture);
        // The file that was passed in is removed after success, not just one with the usual upload
        // name.
        QVERIFY(!QFile::exists(path));
    }

    // A success with no earlier picture, and each query value encoded on its
    // own: "+" and a blank arrive as sent.
    void firstPictureOfAnOddName()
    {
        // Takes away the picture init() wrote, so the upload has to create the stored file instead
        // of replacing one.
        QFile::remove(ProfileImageServices::profileImagePath());
        // Left raw, the "&" would end the user name at "a+b c" and start a separate parameter x
        // with the value y.
        AccountFixture::signIn(QStringLiteral("a+b c&x=y"));
        upload(ProfileImageServices::uploadImagePath());
        QTRY_VERIFY_WITH_TIMEOUT(f.library->refreshes == 1, 10000);
        QCOMPARE(f.pictures->uploads().first().query.value("userName"), QStringLiteral("a+b c&x=y"));
        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), kNewPicture);
        QVERIFY(!QFile::exists(ProfileImageServices::uploadImagePath()));
    }

    // Nothing answers at all: the code is 0.
    void noServer()
    {
        // The working configuration is kept so that it can be put back below; the tests that
        // follow need the fake tenant again.
        const QVariantMap configuration = store()->dicTenantConfigSettings();
        WebServices::singletonInstance()->webServicesConfigurationWithData(QVariantMap{
            {"object", QVariantMap{{"tenantPrimaryDomain", "127.0.0.1:1"}, {"tenatName", "DemoTenant"}, {"httpsEnabled", false}}}});
        upload(ProfileImageServices::uploadImagePath());
        // No answer follows the same road as the generic failures in answers_data(): two
        // refreshes, an alert, the upload file gone and the stored picture kept.
        QTRY_VERIFY_WITH_TIMEOUT(f.library->refreshes == 2, 10000);
        QCOMPARE(f.alerts.last().message, generic(0));
        QVERIFY(!QFile::exists(ProfileImageServices::uploadImagePath()));
        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), kStoredPicture);
        WebServices::singletonInstance()->webServicesConfigurationWithData(configuration);
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), f.server.baseUrl());
    }

    void signOutBeforeSendingSendsNothing()
    {
        LogCapture log;
        store()->logOutUser();
        upload(ProfileImageServices::uploadImagePath());
        drain();
        QCOMPARE(log.countContaining(QStringLiteral("no user is signed in")), 1);
        QVERIFY(f.pictures->uploads().isEmpty());
        // The sign-out step deletes this file too, so the check fixes the end state and not which
        // of the two removed it.
        QVERIFY(!QFile::exists(ProfileImageServices::uploadImagePath()));
    }

    void signOutBeforeTheAnswerWritesNothing()
    {
        // The delay leaves room for the sign-out and the next sign-in between the request and its
        // answer.
        f.pictures->setUploadAnswer(fake::Response::slow(fake::TenantProfilePictures::uploadCode(200), 400));
        // The next user's picture is in place when ann's answer arrives.
        const int alertsBefore = f.alerts.count();
        LogCapture log;
        upload(ProfileImageServices::uploadImagePath());
        // Signing out before the request has arrived would test the case above instead, where
        // nothing is sent.
        QVERIFY(f.server.waitForRequests(fake::TenantProfilePictures::uploadPath(), 1));
        store()->logOutUser();
        AccountFixture::signIn(QStringLiteral("tom"));
        // Written after the sign-out because that step deletes the stored picture. It differs from
        // the uploaded one, so a late write would show.
        QVERIFY(writeFile(ProfileImageServices::profileImagePath(), kStoredPicture));
        // No refresh is due on this road, so the log line is what tells that the answer has been
        // handled.
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("signed out; dropped")) == 1, 10000);
        drain();
        QCOMPARE(readFile(ProfileImageServices::profileImagePath()), kStoredPicture);
        QCOMPARE(f.alerts.count(), alertsBefore);
        QCOMPARE(f.library->refreshes, 0);
    }

    // The sign-out deletes the stored picture and every waiting one, and
    // nothing else.
    void signOutDeletesThePictures()
    {
        const QDir folder(store()->dataDownloadPath());
        // A second waiting name shows that the deletion goes by pattern and is not limited to the
        // usual upload path.
        QVERIFY(writeFile(folder.filePath("ProfileImage_Upload-2.png"), kNewPicture));
        QVERIFY(writeFile(folder.filePath("keep.png"), kNewPicture));
        store()->logOutUser();
        drain();
        QVERIFY(!QFile::exists(ProfileImageServices::profileImagePath()));
        QVERIFY(!QFile::exists(ProfileImageServices::uploadImagePath()));
        QVERIFY(!folder.exists("ProfileImage_Upload-2.png"));
        QVERIFY(folder.exists("keep.png"));
        // The sign-out leaves this file alone, so the test has to clear it away itself.
        QFile::remove(folder.filePath("keep.png"));
    }
};

TAVRIX_TEST(ProfilePictureUploadTest)
#include "ProfilePictureUploadTest.moc"
