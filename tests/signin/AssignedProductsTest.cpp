// The assigned-products request against the fake tenant, the ids it stores,
// and the sign-in work and post-sign-in services that follow it.
#include "SignInFixture.h"
#include "TestMain.h"

#include "app/SSOLoginData.h"

#include <future>

using namespace signintest;

namespace {

// Sends the assigned-products request to a fake tenant and checks what each answer leaves behind:
// the ids held in WebServices, their copy in a plist, the signed-in flag and the services that
// start half a second later. The helpers capture the callback's arguments and read both copies of
// the ids back. Writes and the sign-in mark are queued, so the tests call drain() before looking
// at them, and they pass delays by advancing the Scheduler. All tests share one fixture, so init()
// finishes leftover work and resets the state before each of them.
struct Reply
{
    // Counted rather than flagged, so that comparing with 1 catches a callback that never ran as
    // well as one that ran twice.
    int calls = 0;
    bool hasProducts = false;
    bool success = false;
    qint64 code = 0;
};

// The callback writes into a local by reference, so it has to run before this function returns.
// The tests hold the service to that: they expect one call in the returned copy, for good answers
// and for failures.
Reply request()
{
    Reply reply;
    AssignedProductsService::getAssignedProductsForAction(1, [&reply](bool has, bool success, quint64, qint64 code) {
        ++reply.calls;
        reply.hasProducts = has;
        reply.success = success;
        reply.code = code;
    });
    return reply;
}

QVariantMap answerWith(const QVariant &productsIds)
{
    return {{"object", QVariantMap{{"code", 200}, {"productsIds", productsIds}}}};
}

// The assigned ids are kept beside the settings, in a file of their own.
QString assignedProductsPath()
{
    // Built from the directory of the settings file, so the path follows wherever the fixture
    // places the settings.
    return QFileInfo(settingsPath()).dir().filePath(".AssignedProducts.plist");
}

// A missing key also reads as an empty list, so an empty result does not prove that the file is
// gone. idsAreReplaced() checks the file's existence separately.
QStringList storedInFile()
{
    return readPlist(assignedProductsPath()).value("ASSIGNED_PRODUCTS").toStringList();
}

QStringList stored()
{
    return WebServices::singletonInstance()->arrUserProductIDs();
}

} // namespace

class AssignedProductsTest : public QObject
{
    Q_OBJECT

    SignInFixture f;

private slots:
    // Runs once for the class, so the token stored here serves every test. A test that expires it
    // has to store a new one before it ends.
    void initTestCase()
    {
        f.startAll();
        f.configure();
        f.storeValidToken();
    }

    void init()
    {
        // Order matters: work queued by the previous test runs first, then 1000 ms pass, which is
        // beyond the 500 ms wait of the post-sign-in services. Only afterwards are the
        // observations cleared, so late calls do not count for the next test.
        drain();
        Scheduler::shared().advance(1000);
        f.tenant->clearFaults();
        f.reachability.setOnline(true);
        f.clearObservations();
        // Starts signed out, so a flag found true later was set during the test itself.
        store()->setIsUserLoggedIn(false);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    void idsOfAnAnswer_data()
    {
        QTest::addColumn<QVariant>("productsIds");
        QTest::addColumn<QStringList>("ids");
        auto list = [](const QVariant &value) { return QVariant(QVariantMap{{"listProductId", value}}); };
        QTest::newRow("texts") << list(QVariantList{"101", "102"}) << QStringList{"101", "102"};
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the row fails if whole
        // numbers are converted through one. The double 102.0 has to come out as "102", without a
        // decimal part.
        QTest::newRow("numbers") << list(QVariantList{101, 102.0, qlonglong(9007199254740993)})
                                 << QStringList{"101", "102", "9007199254740993"};
        QTest::newRow("one text") << list("101, 102") << QStringList{"101", "102"};
        // The empty piece after the last comma is kept as a third id, whereas a wholly empty text
        // gives no ids at all.
        QTest::newRow("trailing comma") << list("101,102,") << QStringList{"101", "102", ""};
        // Parentheses, line breaks and indentation around the numbers have to go, leaving the same
        // two ids as the plain text "101, 102".
        QTest::newRow("a printed list") << list("(\n    101,\n    102\n)") << QStringList{"101", "102"};
        QTest::newRow("one number") << list(7) << QStringList{"7"};
        // The null and the nested list are passed over without ending the walk, so "102" behind
        // them is still read.
        QTest::newRow("nulls and nesting skipped") << list(QVariantList{"101", QVariant::fromValue(nullptr), QVariantList{"x"}, "102"})
                                                  << QStringList{"101", "102"};
        QTest::newRow("empty list") << list(QVariantList()) << QStringList{};
        QTest::newRow("empty text") << list("") << QStringList{};
        QTest::newRow("null text") << list("NULL") << QStringList{};
        // Nothing remains once the parentheses and blanks are gone. The result has to be an empty
        // list, not a list with one empty id.
        QTest::newRow("only blanks") << list(" ( ) ") << QStringList{};
        QTest::newRow("JSON null") << list(QVariant::fromValue(nullptr)) << QStringList{};
        QTest::newRow("no list") << QVariant(QVariantMap{{"other", "1"}}) << QStringList{};
        // The same text is split into ids when it stands under "listProductId", but it is not
        // accepted in place of the record.
        QTest::newRow("not a record") << QVariant("101,102") << QStringList{};
        QTest::newRow("absent") << QVariant() << QStringList{};
    }
    void idsOfAnAnswer()
    {
        QFETCH(QVariant, productsIds);
        QFETCH(QStringList, ids);
        // An invalid variant stands for an answer without the "productsIds" key, so the key is
        // left out instead of being added with an invalid value.
        const QVariantMap answer = productsIds.isValid() ? answerWith(productsIds) : QVariantMap{{"object", QVariantMap{{"code", 200}}}};
        QCOMPARE(AssignedProductsService::assignedProductIDs(answer), ids);
    }

    void answerWithProducts()
    {
        f.tenant->setAssignedProducts("ann", QVariantList{"101", 102});
        const Reply reply = request();
        QCOMPARE(reply.calls, 1);
        QVERIFY(reply.hasProducts);
        QVERIFY(reply.success);
        QCOMPARE(reply.code, 200);
        // The ids in memory are compared before drain() and the file after it: the first have to
        // be there when the request returns, while the file may be written by queued work.
        QCOMPARE(stored(), (QStringList{"101", "102"}));
        drain();
        QCOMPARE(storedInFile(), (QStringList{"101", "102"}));
        QVERIFY(store()->isUserLoggedIn());
        // The token went out whole.
        const auto requests = f.server.requests(AssignedProductsService::servicePath());
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests.first(), "token"), f.tenant->lastIssuedToken());
    }

    // Each answer replaces the ids of the one before, also one without ids.
    void idsAreReplaced()
    {
        f.tenant->setAssignedProducts("ann", QVariantList{"101", "102", "103"});
        QVERIFY(request().hasProducts);
        f.tenant->setAssignedProducts("ann", QStringLiteral("104"));
        QVERIFY(request().hasProducts);
        drain();
        QCOMPARE(stored(), QStringList{"104"});
        QCOMPARE(storedInFile(), QStringList{"104"});

        // An invalid variant makes the tenant answer without ids. That still counts as success
        // with code 200, only without products, and the user is signed in all the same.
        f.tenant->setAssignedProducts("ann", QVariant());
        const Reply reply = request();
        QVERIFY(!reply.hasProducts);
        QVERIFY(reply.success);
        QCOMPARE(reply.code, 200);
        drain();
        QVERIFY(stored().isEmpty());
        QVERIFY(!readPlist(settingsPath()).contains("ASSIGNED_PRODUCTS"));
        // With no ids left the file has to be removed, not kept with an empty list.
        QVERIFY(!QFile::exists(assignedProductsPath()));
        QVERIFY(store()->isUserLoggedIn());
    }

    void failures_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<bool>("online");
        QTest::addColumn<qint64>("code");
        // The fault is the default one, so the failure comes from the reachability switch alone.
        // Code 111 is reported and no request reaches the server.
        QTest::newRow("offline") << fake::Tenant::Fault() << false << qint64(111);
        // The server's own code and the HTTP status are passed on unchanged, while the three rows
        // after them expect codes that the client assigns.
        QTest::newRow("server code") << fake::Tenant::Fault::serverCode(4001) << true << qint64(4001);
        QTest::newRow("HTTP 500") << fake::Tenant::Fault::httpStatus(500) << true << qint64(500);
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson() << true << qint64(107);
        QTest::newRow("no code") << fake::Tenant::Fault::noCode() << true << qint64(103);
        QTest::newRow("dropped") << fake::Tenant::Fault::dropped() << true << qint64(104);
    }
    // A failure stores nothing and does not sign the user in.
    void failures()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(bool, online);
        QFETCH(qint64, code);
        // A good answer stores 201 first and the tenant then offers 202, so a failure that touched
        // the stored ids would show up as 202 or as an empty list.
        f.tenant->setAssignedProducts("ann", QVariantList{"201"});
        QVERIFY(request().hasProducts);
        drain();
        // Reset only after drain(), because the first request's sign-in mark is queued and would
        // otherwise set the flag again. With the flag false, that request's delayed services also
        // stay away when the 1000 ms below pass.
        store()->setIsUserLoggedIn(false);
        f.clearObservations();

        f.tenant->setFault(fake::Tenant::Service::AssignedProducts, fault);
        f.tenant->setAssignedProducts("ann", QVariantList{"202"});
        f.reachability.setOnline(online);
        const Reply reply = request();
        QCOMPARE(reply.calls, 1);
        QVERIFY(!reply.success);
        QVERIFY(!reply.hasProducts);
        QCOMPARE(reply.code, code);
        QCOMPARE(f.assignedRequests(), online ? 1 : 0);
        Scheduler::shared().advance(1000);
        drain();
        QCOMPARE(stored(), QStringList{"201"});
        QCOMPARE(storedInFile(), QStringList{"201"});
        QVERIFY(!store()->isUserLoggedIn());
        QCOMPARE(f.rec->profilePictures, 0);
    }

    void expiredTokenIsRefused()
    {
        f.tenant->expireAllTokens();
        const Reply reply = request();
        QVERIFY(!reply.success);
        QCOMPARE(reply.code, 403);
        // Replaces the expired token for the tests that follow, since init() does not store one.
        f.storeValidToken();
    }

    // The sign-in is marked on the main queue, the cached single-sign-on
    // data are kept and a new unpacking session starts; half a second later
    // the post-sign-in services start.
    void signInWorkAndPostSignInServices()
    {
        SSOLoginData::sharedInstance()->cacheSSOData({{"accessToken", "hw-code-1"}}, 5);
        const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
        // The two ids start out different, so finding them equal afterwards shows that the sign-in
        // work assigned them anew.
        shelf->setPrimaryPreProcessingSessionID(1);
        shelf->setSecondryPreProcessingSessionID(2);

        AssignedProductsService::manageAssignedProductsLoginSuccess();
        QVERIFY(!store()->isUserLoggedIn()); // queued, not done on the caller's thread
        drain();
        QVERIFY(store()->isUserLoggedIn());
        // The access token goes to the keychain, and the settings entry under the same key holds
        // the login type and nothing else.
        QCOMPARE(f.keychain.secret(SSOLoginData::savedEntryKey()), QStringLiteral("{\"accessToken\":\"hw-code-1\"}"));
        QCOMPARE(store()->appSetting(SSOLoginData::savedEntryKey()).toMap(), (QVariantMap{{"LoginType", 5}}));
        QCOMPARE(shelf->secondryPreProcessingSessionID(), shelf->primaryPreProcessingSessionID());
        QVERIFY(shelf->primaryPreProcessingSessionID() <= 0xffffffffu);

        // 499 ms pass without a call and one more starts the services, which pins the delay to 500
        // ms.
        Scheduler::shared().advance(499);
        QCOMPARE(f.rec->profilePictures, 0);
        Scheduler::shared().advance(1);
        drain();
        QCOMPARE(f.rec->profilePictures, 1);
        QVERIFY(f.rec->profilePictureOnMain);
        QCOMPARE(f.rec->notificationCounts, 1);
        QCOMPARE(f.rec->notificationPages, QStringList{"ann"});
        QVERIFY(f.rec->notificationsOnOperationsQueue);
        // The single-sign-on data live in a shared instance, so they are cleared here to keep them
        // out of later tests.
        SSOLoginData::sharedInstance()->clearAllSSOData();
    }

    void signOutSkipsPostSignInServices()
    {
        AssignedProductsService::manageAssignedProductsLoginSuccess();
        drain();
        Scheduler::shared().advance(300);
        // Signed out 300 ms into the wait. The next 700 ms carry the clock past 500, so the
        // services have to look at the flag when the delay ends and not when it begins.
        store()->setIsUserLoggedIn(false);
        Scheduler::shared().advance(700);
        drain();
        QCOMPARE(f.rec->profilePictures, 0);
        QCOMPARE(f.rec->notificationCounts, 0);
        QVERIFY(f.rec->notificationPages.isEmpty());
    }

    // Signed out while the services wait behind the product-database queue:
    // the picture was asked for, the notifications are not.
    void signOutBehindTheDatabaseQueue()
    {
        store()->setIsUserLoggedIn(true);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Blocks the database queue until the promise is fulfilled, which holds back the work
        // miscServicesInit() places behind it. The picture does not wait there and is counted at
        // once.
        store()->databaseQueue().async([released] { released.wait(); });
        AssignedProductsService::miscServicesInit();
        QCOMPARE(f.rec->profilePictures, 1);
        // The sign-out has to come before the release. The other way round, the waiting step could
        // run while the user still counts as signed in.
        store()->setIsUserLoggedIn(false);
        release.set_value();
        drain();
        QCOMPARE(f.rec->notificationCounts, 0);
    }
};

TAVRIX_TEST(AssignedProductsTest)
#include "AssignedProductsTest.moc"
