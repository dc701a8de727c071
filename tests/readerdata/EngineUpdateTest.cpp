// The reader-engine update against the fake tenant: the request, every kind
// of answer, the question to the user, the download and install, and the
// start-up's update process with and without existing data.
#include "ReaderEngineFixture.h"
#include "TestMain.h"

#include "readerdata/ReaderEngineInstaller.h"
#include "readerdata/ReaderWebServices.h"
#include "server/TenantConfigurationServices.h"
#include "signin/UserLoginServices.h"
#include "ui/ViewController.h"

#include <QScopeGuard>

using namespace readerenginetest;

namespace {

// Tests take the request count for this path before they act and compare the difference
// afterwards, so earlier configuration requests do not disturb them.
const QString kConfigurationPath = QStringLiteral("/services/configuration/getDeviceConfigInfo.json");
// Table marker for a member to be left out. answers() swaps it for an invalid QVariant, which
// keeps "missing" apart from the row that sends an explicit null.
const QString kAbsent = QStringLiteral("<absent>");

// What the completion of one check saw. The defaults are values the tests do not expect, so a
// completion that never ran cannot pass for a good one: value starts true where false is expected,
// and -1 can be no count of alerts.
struct Check
{
    int calls = 0;
    bool value = true;
    bool onMainThread = false;
    int alertsAtCompletion = -1;
};

ReaderWebServices *engineServices()
{
    return ReaderWebServices::sharedInstance();
}

// A screen on top of the controller stack that counts its refreshes.
class CountingScreen : public ViewController
{
public:
    int refreshes = 0;
    void viewWillAppear() override { ++refreshes; }
};

// Counts the loaders put over a window, whenever they come.
class LoaderCounter : public QObject
{
public:
    // The counter has no parent and lives on the test's stack. Qt drops an event filter when its
    // object is destroyed, so nothing has to be removed by hand.
    explicit LoaderCounter(QWidget *window)
    {
        window->installEventFilter(this);
    }
    int created = 0;

protected:
    // Catches a loader that came and went inside one drain(), which a look at f.loaders()
    // afterwards would miss. Any child widget counts, not just loaders. ChildAdded can arrive
    // while the child is still being constructed, so nothing beyond isWidgetType() is asked of it.
    // Returning false lets the event go on to the window.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType())
            ++created;
        return false;
    }
};

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a function with a
// _data table around each row. The fixture f with its fake server, window and alerts is shared by
// all of them, so whatever a test changes there has to be put back by cleanup(), by the next
// init() or by the test itself.
class EngineUpdateTest : public QObject
{
    Q_OBJECT

    ReaderEngineFixture f;

    // Runs one check to its end and returns a copy of what the completion recorded. A question
    // raised by the answer is left pending for the caller to press.
    Check check(const QString &readerName = QStringLiteral("orilla"), bool existingData = true)
    {
        // Shared with the completion, so a call that comes after check() has returned still writes
        // to live memory. Such a late call does not show in the copy already returned.
        auto result = std::make_shared<Check>();
        auto *alerts = &f.alerts;
        engineServices()->getUpdatedReaderService(readerName, existingData, [result, alerts](bool value) {
            ++result->calls;
            result->value = value;
            result->onMainThread = DispatchQueue::isMainThread();
            result->alertsAtCompletion = alerts->pendingCount();
        });
        drain();
        return *result;
    }

    // An offer of the package "reader.zip" of version 102.5.
    void offerUpdate(const QByteArray &package = fake::ReaderEngine::enginePackage(QStringLiteral("102.5")))
    {
        // The package has to be registered under the same name the offer's address is built from.
        // The version goes out with a leading V, "V102.5", and the tests expect it back as
        // "102.50".
        f.engine->setPackage(QStringLiteral("reader.zip"), package);
        f.engine->offer(f.engine->packageUrl(QStringLiteral("reader.zip")), QStringLiteral("V102.5"));
    }

    // Checks, accepts the question and waits for the install.
    void checkAndAccept()
    {
        // A QCOMPARE that fails here returns from this helper only. The calling test goes on with
        // its own checks, though it is already marked as failed.
        const Check outcome = check();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(f.alerts.pendingCount(), 1);
        QVERIFY(f.alerts.press(TXAlert::DefaultButton));
        drain();
    }

    // Relies on placeOldEngine("101.4") having run, as init() does. The folder, the database and
    // the settings file are compared separately, because an update that stopped halfway could
    // change one and not the others.
    void verifyOldEngineKept()
    {
        QCOMPARE(installedEngine(), QStringLiteral("old"));
        QCOMPARE(recordedInDatabase(), QStringLiteral("101.4"));
        QCOMPARE(recordedInSettingsFile(), QStringLiteral("101.4"));
    }

    // Holds after success and failure alike: no loader over the window, and neither the working
    // package nor its ".part" file on disk.
    void verifyNothingLeft()
    {
        QVERIFY(f.loaders().isEmpty());
        QVERIFY(!QFile::exists(workingPackage()));
        QVERIFY(!QFile::exists(workingPackage() + ".part"));
    }

private slots:
    // Runs once, before the first init(). The base URL check makes sure the update address points
    // at the fake server before a test sends anything.
    void initTestCase()
    {
        f.startAll();
        QVERIFY(engineServices()->strUpdatedReaderService().startsWith(f.server.baseUrl()));
    }

    // Gives each test and row the same start, an engine "old" recorded as 101.4. Tests that need a
    // device without an engine call f.reset() again and leave out the second step.
    void init()
    {
        f.reset();
        placeOldEngine(QStringLiteral("101.4"));
    }

    // Also runs after a failed test, so a shortened time-out or an open question does not leak
    // into the next row. Stalled answers are released first and the queues drained last, when
    // nothing is held back any more.
    void cleanup()
    {
        f.server.releaseStalledAnswers();
        ServiceRequest::setRequestTimeoutMs(URLSession::DefaultTimeoutMs);
        auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        // The tests append screens that are local variables, so the stack must let go of them
        // before drain() lets further work run.
        stack.clear();
        // press() answers one question at a time. Cancel is used so that clearing leftovers starts
        // no download.
        while (f.alerts.press(TXAlert::AlternateButton)) {
        }
        drain();
    }

    void addresses()
    {
        const QString server = WebServices::singletonInstance()->strServerURL();
        QCOMPARE(engineServices()->strUpdatedReaderService(), server + "/services/download/reader.json");
    }

    // A recorded version goes out with two decimals, so "101.4" is sent as "101.40". With nothing
    // recorded the request carries "52.90".
    void requestBody_data()
    {
        QTest::addColumn<QString>("recorded"); // null: no row value
        QTest::addColumn<QString>("readerName");
        QTest::addColumn<QString>("sentVersion");
        QTest::addColumn<QString>("sentType");
        QTest::newRow("nothing recorded") << QString() << "orilla" << "52.90" << "orilla";
        QTest::newRow("resource version") << "101.4" << "orilla" << "101.40" << "orilla";
        QTest::newRow("an update's version") << "102.50" << "orilla" << "102.50" << "orilla";
        // Text that is no number becomes "0.00" and not the "52.90" used when nothing is recorded.
        QTest::newRow("not a number") << "abc" << "orilla" << "0.00" << "orilla";
        // The version is recorded under "orilla" but the check asks with an empty name. The
        // request then carries "52.90" in place of the recorded 101.4, while the type still goes
        // out as "orilla".
        QTest::newRow("empty name") << "101.4" << "" << "52.90" << "orilla";
    }

    void requestBody()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, readerName);
        QFETCH(QString, sentVersion);
        QFETCH(QString, sentType);
        // Overwrites the 101.4 that init() recorded. The null string of the first row stands for a
        // row without a value.
        DatabaseConnect::updateReaderVersionToDatabase(QStringLiteral("orilla"), recorded);
        const Check outcome = check(readerName);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(f.engine->updateRequestCount(), 1);
        const QVariantMap argument = f.engine->updateRequests().first().value("downloadSrvArg").toMap();
        // The whole map is compared, so an extra member fails the test just as a missing or wrong
        // one does.
        QCOMPARE(argument,
                 (QVariantMap{{"readerVersion", sentVersion},
                              {"deviceVersion", store()->strDeviceType()},
                              {"readerType", sentType},
                              {"tenant", WebServices::singletonInstance()->strTenantID()},
                              {"version", "1"}}));
        const fake::Request request = f.server.requests(fake::ReaderEngine::UpdatePath).first();
        QCOMPARE(request.header("Content-Type"), QStringLiteral("application/json"));
        QVERIFY(!request.query.hasQueryItem("token"));
    }

    // The last three columns vary independently: an offer can be stored without a question, and a
    // question can be accepted without a download. Each row changes one thing about the good
    // offer, so a failure points at that member or fault.
    void answers_data()
    {
        QTest::addColumn<QVariantMap>("members"); // changes to a downloadable offer of V102.5
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<QString>("offered");     // "untouched": not stored
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("downloads");

        const fake::Tenant::Fault none;
        QTest::newRow("offer") << QVariantMap{} << none << "102.50" << true << true;
        // The code may be the number 200 or the text "200". The next rows show that 201, a word or
        // no code at all ends the check before anything is stored.
        QTest::newRow("code as text") << QVariantMap{{"code", "200"}} << none << "102.50" << true << true;
        QTest::newRow("code 201") << QVariantMap{{"code", 201}} << none << "untouched" << false << false;
        QTest::newRow("code a word") << QVariantMap{{"code", "OK"}} << none << "untouched" << false << false;
        QTest::newRow("code missing") << QVariantMap{{"code", kAbsent}} << none << "untouched" << false << false;
        // The offered version is stored even when there is nothing to download; only the question
        // is left out.
        QTest::newRow("latest in use") << QVariantMap{{"isDownloadable", false}} << none << "102.50" << false << false;
        QTest::newRow("downloadable YES") << QVariantMap{{"isDownloadable", "YES"}} << none << "102.50" << true << true;
        QTest::newRow("downloadable 0") << QVariantMap{{"isDownloadable", 0}} << none << "102.50" << false << false;
        QTest::newRow("downloadable missing") << QVariantMap{{"isDownloadable", kAbsent}} << none << "102.50" << false << false;
        QTest::newRow("version V103.1") << QVariantMap{{"readerVersion", "V103.1"}} << none << "103.10" << true << true;
        QTest::newRow("version a number") << QVariantMap{{"readerVersion", 103}} << none << "103.00" << true << true;
        // A capital V is stripped, so "V103.1" gives "103.10", but a small v is not. "v103"
        // therefore reads as 0.00, and that brings no question although the offer says
        // downloadable.
        QTest::newRow("version v103") << QVariantMap{{"readerVersion", "v103"}} << none << "0.00" << false << false;
        QTest::newRow("version missing") << QVariantMap{{"readerVersion", kAbsent}} << none << "0.00" << false << false;
        // In this row and the four after it the question still comes, because an unusable address
        // does not stop it. Pressing OK then sends no package request and leaves the old engine in
        // place.
        QTest::newRow("file address") << QVariantMap{{"readerPath", "file:///etc/hostname"}} << none << "102.50" << true << false;
        QTest::newRow("ftp address") << QVariantMap{{"readerPath", "ftp://127.0.0.1/reader.zip"}} << none << "102.50" << true << false;
        QTest::newRow("address missing") << QVariantMap{{"readerPath", kAbsent}} << none << "102.50" << true << false;
        QTest::newRow("address (null)") << QVariantMap{{"readerPath", "(null)"}} << none << "102.50" << true << false;
        QTest::newRow("address null") << QVariantMap{{"readerPath", QVariant::fromValue(nullptr)}} << none << "102.50" << true << false;

        const QVariantMap offer;
        QTest::newRow("HTTP 500") << offer << fake::Tenant::Fault::httpStatus(500) << "untouched" << false << false;
        QTest::newRow("not JSON") << offer << fake::Tenant::Fault::notJson() << "untouched" << false << false;
        QTest::newRow("empty body") << offer << fake::Tenant::Fault::emptyBody() << "untouched" << false << false;
        QTest::newRow("dropped") << offer << fake::Tenant::Fault::dropped() << "untouched" << false << false;
        // One body for the next two rows, so that the content type alone decides: text/plain is
        // refused and text/javascript is read. It has no readerPath, which is why the accepted row
        // asks but downloads nothing.
        const QByteArray json = "{\"downloadServiceResponse\":{\"code\":200,\"isDownloadable\":true,\"readerVersion\":\"102.5\"}}";
        QTest::newRow("JSON as plain text") << offer << fake::Tenant::Fault::custom(fake::Response::text(json, 200, "text/plain"))
                                            << "untouched" << false << false;
        QTest::newRow("JSON as script") << offer << fake::Tenant::Fault::custom(fake::Response::text(json, 200, "text/javascript"))
                                        << "102.50" << true << false;
        QTest::newRow("top-level array") << offer << fake::Tenant::Fault::custom(fake::Response::json(QVariantList{1, 2}))
                                         << "untouched" << false << false;
        // The wrapper member is there but holds text instead of an object, so no code can be read
        // from it and nothing is stored.
        QTest::newRow("wrapper not an object")
            << offer << fake::Tenant::Fault::custom(fake::Response::json(QVariantMap{{"downloadServiceResponse", "200"}}))
            << "untouched" << false << false;
    }

    void answers()
    {
        QFETCH(QVariantMap, members);
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(QString, offered);
        QFETCH(bool, asks);
        QFETCH(bool, downloads);
        offerUpdate();
        // Laid over the offer made just above, so members a row does not name keep their good
        // values.
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            f.engine->setAnswerMember(it.key(), it.value() == kAbsent ? QVariant() : it.value());
        f.engine->setFault(fault);
        // A caller's loader, which every ending takes down.
        Utility::startDZLoaderInView(f.window.get(), QStringLiteral("checking"));

        const Check outcome = check();
        QCOMPARE(outcome.calls, 1);
        // False for a good offer as well as for a failed request. The value does not tell a caller
        // whether an update was found.
        QCOMPARE(outcome.value, false);
        QVERIFY(outcome.onMainThread);
        QCOMPARE(outcome.alertsAtCompletion, 0); // the check is over before any question
        QVERIFY(f.loaders().isEmpty());
        QCOMPARE(store()->strReaderUpdateVersion(), offered);
        QCOMPARE(f.alerts.pendingCount(), asks ? 1 : 0);
        if (asks) {
            const AlertRequest alert = f.alerts.last();
            QCOMPARE(alert.title, settingKey("ID_READER_UPDATE_TITLE"));
            QCOMPARE(alert.message, settingKey("ID_READER_UPDATE_MESSAGE"));
            QCOMPARE(alert.defaultButton, settingKey("ID_ALERT_BUTTON_TITLE_OK"));
            QCOMPARE(alert.alternateButton, settingKey("ID_ALERT_BUTTON_TITLE_CANCEL"));
            QVERIFY(f.alerts.press(TXAlert::DefaultButton));
            drain();
        }
        // An exact count, so a package fetched twice fails too.
        QCOMPARE(f.engine->packageRequestCount(QStringLiteral("reader.zip")), downloads ? 1 : 0);
        if (downloads) {
            QCOMPARE(installedEngine(), QStringLiteral("package 102.5"));
            QCOMPARE(recordedInDatabase(), offered);
            QCOMPARE(recordedInSettingsFile(), offered);
        } else {
            // Rows that asked and were accepted but had no usable address end here as well, not
            // only those without a question.
            verifyOldEngineKept();
        }
        verifyNothingLeft();
    }

    // A server that does not answer ends the check after the time-out.
    void silentServerEndsTheCheck()
    {
        // Short enough for the check to end inside the drain() of check(). cleanup() puts the
        // default time-out back.
        ServiceRequest::setRequestTimeoutMs(300);
        offerUpdate();
        // Far longer than the wait for the queues to drain.
        f.engine->setFault(fake::Tenant::Fault::silent(30000));
        Utility::startDZLoaderInView(f.window.get(), QStringLiteral("checking"));
        const Check outcome = check();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(f.loaders().isEmpty());
        QCOMPARE(f.alerts.pendingCount(), 0);
        QCOMPARE(store()->strReaderUpdateVersion(), QStringLiteral("untouched"));
    }

    void cancelKeepsTheEngine_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        // OK comes first here: Esc must still answer Cancel.
        QTest::newRow("Esc") << true;
    }

    void cancelKeepsTheEngine()
    {
        QFETCH(bool, escape);
        offerUpdate();
        const Check outcome = check();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(escape ? f.alerts.pressEscape() : f.alerts.press(TXAlert::AlternateButton));
        drain();
        QCOMPARE(f.engine->packageRequestCount(QStringLiteral("reader.zip")), 0);
        verifyOldEngineKept();
        // The offered version is stored when the answer arrives, not when the user accepts. After
        // Cancel it reads 102.50 while both records still say 101.4.
        QCOMPARE(store()->strReaderUpdateVersion(), QStringLiteral("102.50"));
    }

    // Each row spoils the transfer or the content of the package, never the offer, so the question
    // is asked and accepted in all of them.
    void install_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("packageFault");
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("installs");

        const fake::Tenant::Fault whole;
        const QByteArray good = fake::ReaderEngine::enginePackage(QStringLiteral("102.5"));
        QTest::newRow("200") << whole << good << true;
        // A 206 that brings the whole package counts as a success like 200.
        QTest::newRow("206") << fake::Tenant::Fault::httpStatus(206) << good << true;
        QTest::newRow("404") << fake::Tenant::Fault::httpStatus(404) << good << false;
        // Both this row and the next send half of the package. A cut transfer ends by itself; a
        // stalled one stays open until the time-out set in install() ends it.
        QTest::newRow("cut") << fake::Tenant::Fault::cutAfter(good.size() / 2) << good << false;
        QTest::newRow("stall") << fake::Tenant::Fault::stallAfter(good.size() / 2) << good << false;
        QTest::newRow("dropped") << fake::Tenant::Fault::dropped() << good << false;
        // The transfer itself succeeds, so only unpacking can find the damage. The 30 missing
        // bytes include the end-of-central-directory record of at least 22 bytes, without which a
        // zip cannot be listed.
        QTest::newRow("damaged") << whole << good.left(good.size() - 30) << false;
        // The package holds a complete engine plus a file named like the settings file. Unpacked
        // over the data folder it would replace the app's own settings, so the whole package is
        // refused and not just that entry.
        QTest::newRow("settings file at the top")
            << whole
            << fake::ReaderEngine::enginePackage(QStringLiteral("102.5"), {{".Settings.plist", "<plist><dict><key>Hijacked</key><string>yes</string></dict></plist>"}})
            << false;
        // The path starts in the engine folder, so a check of its first part alone would accept
        // it. The first ".." leads back to the folder being unpacked into and the second one
        // leaves it.
        QTest::newRow("path out of the folder")
            << whole << fake::ReaderEngine::enginePackage(QStringLiteral("102.5"), {{"orilla/../../escaped.txt", "x"}}) << false;
        // The third value marks the entry as a link. It lies inside the engine folder but leads
        // out of it, and that is enough to refuse the package.
        QTest::newRow("link") << whole
                              << fake::ReaderEngine::enginePackage(QStringLiteral("102.5"), {{"orilla/web/build/link", "/etc/passwd", true}})
                              << false;
        // The files are at the top instead of under "orilla", so there is no folder that could
        // take the place of the old engine.
        QTest::newRow("no engine folder") << whole << fake::zipPackage({{"web/build/index.html", "<html></html>"}}) << false;
    }

    // The new engine replaces the old one only once it arrived and unpacked
    // whole; otherwise the old engine and both records stay.
    void install()
    {
        QFETCH(fake::Tenant::Fault, packageFault);
        QFETCH(QByteArray, package);
        QFETCH(bool, installs);
        ServiceRequest::setRequestTimeoutMs(400); // the stalled transfer ends
        // Shows that recording a version leaves other settings alone. The value must survive a
        // good install and a refused package alike.
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert(QStringLiteral("Marker"), QStringLiteral("kept")); });
        offerUpdate(package);
        f.engine->setPackageFault(packageFault);
        // Has to exist before the acceptance, since the message it counts is written during the
        // install.
        LogCapture log;
        checkAndAccept();
        if (installs) {
            QCOMPARE(installedEngine(), QStringLiteral("package 102.5"));
            // The full list of files shows that the folder was replaced and not merged with what
            // the old engine left there.
            QCOMPARE(filesUnder(engineFolder()), (QStringList{"version.xml", "web/build/index.html"}));
            QCOMPARE(recordedInDatabase(), QStringLiteral("102.50"));
            QCOMPARE(recordedInSettingsFile(), QStringLiteral("102.50"));
        } else {
            verifyOldEngineKept();
            // One failed install writes one message, whatever the reason for the failure.
            QCOMPARE(log.countContaining(QStringLiteral("The reader engine was not")), 1);
        }
        const QVariantMap settings = readPlist(settingsPath());
        QCOMPARE(settings.value(QStringLiteral("Marker")).toString(), QStringLiteral("kept"));
        QVERIFY(!settings.contains(QStringLiteral("Hijacked")));
        QVERIFY(!QFile::exists(store()->dataDownloadPath() + "/escaped.txt"));
        verifyNothingLeft();
    }

    // The address is repaired where it can be and refused where it is not http or https with a
    // host. A refused address comes back as an empty URL.
    void packageAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("requested"); // empty: refused
        QTest::newRow("plain") << "http://127.0.0.1:8/reader/a.zip" << "http://127.0.0.1:8/reader/a.zip";
        QTest::newRow("blank") << "http://127.0.0.1:8/reader/new engine.zip" << "http://127.0.0.1:8/reader/new%20engine.zip";
        // Existing escapes stay as they are; escaping the percent sign again would give
        // "new%2520engine.zip", another file.
        QTest::newRow("already escaped") << "http://127.0.0.1:8/reader/new%20engine.zip" << "http://127.0.0.1:8/reader/new%20engine.zip";
        // A percent sign that starts no escape becomes %25, unlike the one in the row above.
        QTest::newRow("stray percent") << "http://127.0.0.1:8/reader/100%.zip" << "http://127.0.0.1:8/reader/100%25.zip";
        // Turning %2B into a plain plus would change the value of the query, so it has to pass
        // through untouched.
        QTest::newRow("query kept") << "https://cdn.example/r.zip?sig=a%2Bb" << "https://cdn.example/r.zip?sig=a%2Bb";
        QTest::newRow("capital scheme") << "HTTPS://cdn.example/r.zip" << "https://cdn.example/r.zip";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("no host") << "http:///reader.zip" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
        QTest::newRow("relative") << "reader/a.zip" << "";
        QTest::newRow("(null)") << "(null)" << "";
    }

    void packageAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, requested);
        const QUrl url = ReaderWebServices::packageURL(address);
        // The encoded form is what goes over the wire. The readable form of a QUrl may decode
        // escapes and hide the differences these rows are about.
        QCOMPARE(QString::fromLatin1(url.toEncoded()), requested);
    }

    // An address that already carries escapes is fetched as it is.
    void escapedAddressIsFetchedOnce()
    {
        for (const QString &name : {QStringLiteral("new engine.zip"), QStringLiteral("new%20engine.zip")}) {
            // Each pass needs its own start: the count of 1 must come from this pass, and after
            // the first one the installed engine would already read "package 103".
            f.reset();
            placeOldEngine(QStringLiteral("101.4"));
            f.engine->setPackage(QStringLiteral("new engine.zip"), fake::ReaderEngine::enginePackage(QStringLiteral("103")));
            f.engine->offer(f.engine->packageUrl(name), QStringLiteral("103"));
            checkAndAccept();
            // Both spellings of the address must reach the one package registered under the name
            // with a blank.
            QCOMPARE(f.engine->packageRequestCount(QStringLiteral("new engine.zip")), 1);
            QCOMPARE(installedEngine(), QStringLiteral("package 103"));
        }
    }

    void progressTexts_data()
    {
        QTest::addColumn<qint64>("written");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("text");
        QTest::newRow("three quarters") << qint64(1536) << qint64(2048) << "75";
        // Rounded down: 2047 of 2048 bytes is 99.95 percent and shows as 99, so 100 appears only
        // when everything has arrived.
        QTest::newRow("almost") << qint64(2047) << qint64(2048) << "99";
        QTest::newRow("whole") << qint64(2048) << qint64(2048) << "100";
        QTest::newRow("nothing yet") << qint64(0) << qint64(2048) << "0";
        // A length of -1 or 0 gives no percentage to work out, so the text stays empty; zero would
        // also be a division by zero.
        QTest::newRow("unknown length") << qint64(500) << qint64(-1) << "";
        QTest::newRow("zero length") << qint64(500) << qint64(0) << "";
    }

    void progressTexts()
    {
        QFETCH(qint64, written);
        QFETCH(qint64, expected);
        QFETCH(QString, text);
        QCOMPARE(ReaderWebServices::downloadPercentage(written, expected), text);
    }

    // While the package arrives the loader shows the download and how much
    // of it came.
    void loaderFollowsTheDownload()
    {
        const QByteArray big = fake::ReaderEngine::enginePackage(
            QStringLiteral("102.5"), {{"orilla/web/build/big.bin", QByteArray(400000, 'x'), false, false}});
        offerUpdate(big);
        // Stalling halfway holds the download open long enough to look at the loader while part of
        // the package has arrived.
        f.engine->setPackageFault(fake::Tenant::Fault::stallAfter(big.size() / 2));
        const Check outcome = check();
        QCOMPARE(outcome.calls, 1);
        QVERIFY(f.alerts.press(TXAlert::DefaultButton));
        // No drain() after the press, as that would wait for the download to end. The loader is
        // polled for instead.
        QTRY_COMPARE(f.loaderMessage(), settingKey("ID_READER_DOWNLOAD_MESSAGE"));
        // The list is tested first because first() must not be called on an empty one.
        QTRY_VERIFY(!f.loaders().isEmpty() && !f.loaders().first()->labelDownloadPercentage()->text().isEmpty());
        // Released only once the server holds it: a release before that
        // would leave the answer stalled until the time-out.
        QTRY_COMPARE(f.server.stalledAnswerCount(), 1);
        f.server.releaseStalledAnswers();
        drain();
        // The released answer does not complete the package, so the download counts as failed and
        // the old engine stays.
        verifyOldEngineKept();
        verifyNothingLeft();
    }

    // Each acceptance installs the package of its own answer and records its
    // own version, whatever a later check stored meanwhile.
    void overlappingChecksRecordTheAcceptedVersion_data()
    {
        QTest::addColumn<bool>("acceptBothAtOnce");
        QTest::newRow("one after the other") << false;
        QTest::newRow("both at once") << true;
    }

    void overlappingChecksRecordTheAcceptedVersion()
    {
        QFETCH(bool, acceptBothAtOnce);
        f.engine->setPackage(QStringLiteral("a.zip"), fake::ReaderEngine::enginePackage(QStringLiteral("102.5")));
        f.engine->setPackage(QStringLiteral("b.zip"), fake::ReaderEngine::enginePackage(QStringLiteral("103.1")));
        f.engine->offer(f.engine->packageUrl(QStringLiteral("a.zip")), QStringLiteral("102.5"));
        // The question of this check is left open on purpose, so that the second check stores its
        // version before the first is answered.
        QCOMPARE(check().calls, 1);
        f.engine->offer(f.engine->packageUrl(QStringLiteral("b.zip")), QStringLiteral("V103.1"));
        QCOMPARE(check().calls, 1);
        QCOMPARE(f.alerts.pendingCount(), 2);
        QCOMPARE(store()->strReaderUpdateVersion(), QStringLiteral("103.10"));
        // count() is the index just past the newest question, and the two of this test are the
        // last. With a count of 5 they have the indexes 3 and 4.
        const int first = f.alerts.count() - 2;

        // The later question is accepted first.
        QVERIFY(f.alerts.pressAt(first + 1, TXAlert::DefaultButton));
        // Without the drain in between, the second acceptance comes while the first install may
        // still be running. Both orders must end the same way.
        if (!acceptBothAtOnce) {
            drain();
            QCOMPARE(installedEngine(), QStringLiteral("package 103.1"));
            QCOMPARE(recordedInDatabase(), QStringLiteral("103.10"));
        }
        QVERIFY(f.alerts.pressAt(first, TXAlert::DefaultButton));
        drain();
        // The question accepted last wins, although its version is the lower one. The record says
        // 102.50 while the store still held 103.10 from the later check, so the version must
        // travel with the question.
        QCOMPARE(installedEngine(), QStringLiteral("package 102.5"));
        QCOMPARE(recordedInDatabase(), QStringLiteral("102.50"));
        QCOMPARE(recordedInSettingsFile(), QStringLiteral("102.50"));
        QCOMPARE(f.engine->packageRequestCount(QStringLiteral("a.zip")), 1);
        QCOMPARE(f.engine->packageRequestCount(QStringLiteral("b.zip")), 1);
        verifyNothingLeft();
    }

    // Existing data: the install check, then a quiet check; no loader, no
    // configuration request, no refresh.
    void updateProcessWithExistingData()
    {
        CountingScreen screen;
        AppDelegate::sharedDelegate()->mainNavigationController().append(&screen);
        LoaderCounter loaders(f.window.get());
        const int configurations = f.server.requestCount(kConfigurationPath);
        offerUpdate();
        // Without this the offer would bring up a question, and the check would not be a quiet
        // one.
        f.engine->setAnswerMember(QStringLiteral("isDownloadable"), false);
        store()->operationsQueue().async([] { store()->initiateReaderUpdateProcessWithExistingData(true); });
        drain();
        QCOMPARE(f.engine->updateRequestCount(), 1);
        QCOMPARE(f.server.requestCount(kConfigurationPath), configurations);
        QCOMPARE(loaders.created, 0);
        QCOMPARE(screen.refreshes, 0);
        // Proof that the check ran and its answer was read, since nothing on the screen shows it.
        QCOMPARE(store()->strReaderUpdateVersion(), QStringLiteral("102.50"));
        QVERIFY(engineServices()->isExistingDataUpdate());
    }

    void updateProcessForTheLoginScreen_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("application id of the path configuration") << true;
        QTest::newRow("stored tenant configuration's id") << false;
    }

    // No existing data: the update-check loader over a fresh tenant
    // configuration and the check, then the screen on top refreshes.
    void updateProcessForTheLoginScreen()
    {
        CountingScreen screen;
        AppDelegate::sharedDelegate()->mainNavigationController().append(&screen);
        const QString appID = f.tenant->appId();
        QFETCH(bool, embedded);
        // With an empty embedded id the process has to take the id from the stored tenant
        // configuration. Both rows must send the same appId.
        store()->setStrEmbeddedAppID(embedded ? appID : QString());
        const int configurations = f.server.requestCount(kConfigurationPath);
        offerUpdate();
        f.engine->setAnswerMember(QStringLiteral("isDownloadable"), false);
        // Holds back the answer to the check, so the loader can be seen and the screen is found
        // not yet refreshed.
        f.engine->setFault(fake::Tenant::Fault::silent(400));

        store()->operationsQueue().async([] { store()->initiateReaderUpdateProcessWithExistingData(false); });
        QTRY_COMPARE(f.engine->updateRequestCount(), 1);
        // No waiting is needed here: the configuration is fetched before the check, so once the
        // update request has arrived this one has too.
        QCOMPARE(f.server.requestCount(kConfigurationPath), configurations + 1);
        QCOMPARE(f.server.requests(kConfigurationPath).last().query.queryItemValue("appId"), appID);
        QTRY_COMPARE(f.loaderMessage(), settingKey("ID_READER_UPDATE_CHECK_AVAILABILITY"));
        QCOMPARE(screen.refreshes, 0);
        drain();
        QVERIFY(f.loaders().isEmpty());
        QCOMPARE(screen.refreshes, 1);
        QVERIFY(!engineServices()->isExistingDataUpdate());
        store()->setStrEmbeddedAppID(QString());
    }

    // Before a school is named (no application id anywhere) the check asks
    // nobody and puts no loader of its own over the school-name card; an
    // install's loader goes when the install ends.
    void updateProcessBeforeASchoolIsNamed_data()
    {
        QTest::addColumn<bool>("installFirst");
        QTest::newRow("engine installed") << false;
        QTest::newRow("engine to install") << true;
    }

    void updateProcessBeforeASchoolIsNamed()
    {
        QFETCH(bool, installFirst);
        // Takes away the engine init() placed, so the process has to install one before it gets to
        // the check.
        if (installFirst)
            f.reset();
        CountingScreen screen;
        AppDelegate::sharedDelegate()->mainNavigationController().append(&screen);
        LoaderCounter loaders(f.window.get());
        const QVariantMap saved = store()->dicTenantConfigSettings();
        // A QCOMPARE that fails leaves the function at once. The guard puts the tenant
        // configuration back on that way out too, so later tests still have an application id.
        const auto restore = qScopeGuard([&saved] {
            WebServices::singletonInstance()->webServicesConfigurationWithData(saved);
            drain();
        });
        // Takes only appId out of the saved configuration and leaves the rest as it was, so a
        // missing id is the one difference.
        QVariantMap noSchool = saved;
        QVariantMap object = noSchool.value(QStringLiteral("object")).toMap();
        object.remove(QStringLiteral("appId"));
        noSchool.insert(QStringLiteral("object"), object);
        WebServices::singletonInstance()->webServicesConfigurationWithData(noSchool);
        store()->setStrEmbeddedAppID(QString());
        // Checks the starting point: neither the embedded id nor the stored configuration may
        // supply one, or the counts below would prove nothing.
        QCOMPARE(TenantConfigurationServices::applicationID(), QString());
        const int configurations = f.server.requestCount(kConfigurationPath);
        const int updates = f.engine->updateRequestCount();

        store()->operationsQueue().async([] { store()->initiateReaderUpdateProcessWithExistingData(false); });
        drain();
        QCOMPARE(f.server.requestCount(kConfigurationPath), configurations);
        QCOMPARE(f.engine->updateRequestCount(), updates);
        // The single loader allowed is the one of the install. With the engine in place none may
        // appear, not even for a moment, which is why creations are counted.
        QCOMPARE(loaders.created, installFirst ? 1 : 0);
        QVERIFY(f.loaders().isEmpty());
        if (installFirst)
            QCOMPARE(installedEngine(), QStringLiteral("resource 101.4"));
    }

    void updateProcessWithoutConfiguration()
    {
        CountingScreen screen;
        AppDelegate::sharedDelegate()->mainNavigationController().append(&screen);
        f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::httpStatus(500));
        store()->operationsQueue().async([] { store()->initiateReaderUpdateProcessWithExistingData(false); });
        drain();
        // Cleared before the comparisons, so that one failing does not leave the fault set for the
        // following tests.
        f.tenant->clearFaults();
        // A failed configuration request ends the process before the check, yet the loader is gone
        // and the screen refreshes once, as after a normal run.
        QCOMPARE(f.engine->updateRequestCount(), 0);
        QVERIFY(f.loaders().isEmpty());
        QCOMPARE(screen.refreshes, 1);
        verifyOldEngineKept();
    }

    // An engine that had to be installed first: installed, then checked.
    void updateProcessInstallsFirst()
    {
        f.reset();
        CountingScreen screen;
        AppDelegate::sharedDelegate()->mainNavigationController().append(&screen);
        store()->operationsQueue().async([] { store()->initiateReaderUpdateProcessWithExistingData(false); });
        drain();
        QCOMPARE(installedEngine(), QStringLiteral("resource 101.4"));
        QCOMPARE(recordedInDatabase(), QStringLiteral("101.4"));
        // Shows the order of the steps: the request carries the version just installed, "101.40".
        // A check sent before the install would have found nothing recorded and sent "52.90".
        QCOMPARE(f.engine->updateRequests().first().value("downloadSrvArg").toMap().value("readerVersion").toString(),
                 QStringLiteral("101.40"));
        QVERIFY(f.loaders().isEmpty());
        QCOMPARE(screen.refreshes, 1);
    }

    // The resync's package checks reach the engine update through the hook.
    void signInChainRunsTheCheck()
    {
        store()->setIsSynchingInProgress(true);
        offerUpdate();
        f.engine->setAnswerMember(QStringLiteral("isDownloadable"), false);
        QList<bool> results;
        // The list is captured by reference, so the drain() below must let the completion run
        // before the test returns.
        UserLoginServices::callAssessmentToDownloadWithCompletionBlock([&results](bool ok) { results << ok; });
        drain();
        store()->setIsSynchingInProgress(false);
        // Called exactly once, and with false even though the check itself went well, as with a
        // direct check.
        QCOMPARE(results, QList<bool>{false});
        QCOMPARE(f.engine->updateRequestCount(), 1);
        QVERIFY(engineServices()->isExistingDataUpdate());
        QVERIFY(f.loaders().isEmpty());
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header; without it the meta-object code would not be linked.
TAVRIX_TEST(EngineUpdateTest)

#include "EngineUpdateTest.moc"
