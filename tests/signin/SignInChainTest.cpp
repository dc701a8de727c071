// The whole sign-in chain against the fake tenant, one scenario per row:
// from the tenant configuration to a shelf of products with thumbnails in the
// database and on disk, and every failing step with what the user is shown.
#include "SignInFixture.h"
#include "TestMain.h"

#include "app/SSOLoginData.h"
#include "platform/CredentialStore.h"
#include "shelf/SyncManager.h"
#include "util/RecordHelpers.h"

#include <QFileInfo>

using namespace signintest;

namespace {

// One scenario and what it must leave behind.
struct Row
{
    QString name;
    // Runs before scenario() clears the recorders and takes its baselines, so requests, alerts and
    // thumbnails that the set-up itself causes are not counted against the row. It may stay empty.
    std::function<void(SignInFixture &)> setup;
    // What starts it: a sign-in of user and password in `mode`, or `start`.
    QString user = QStringLiteral("ann");
    QString password = kAnnPassword;
    // Rows use 1 for a name and password and 4 for a provider's code; mode 3 appears only in the
    // dispatcher's text of a resync.
    quint64 mode = 1;
    // When set, this replaces the plain sign-in, and user, password and mode above are then not
    // read by scenario().
    std::function<void(SignInFixture &)> start;

    // Texts in the form that call() builds. The default empty list is a check too: no attempt may
    // then have been logged as ended through the dispatcher.
    QStringList dispatched;       // the failure dispatcher's arguments, in order
    QStringList alerts;           // messages of the alerts shown
    QList<qint64> loginTold;      // codes the login screen was given
    QString top = QStringLiteral("SignInLibraryScreen");
    // Counts only segues made after the set-up. Resync rows expect 0, since their set-up has
    // already led from the login screen to the library.
    int seguesToLibrary = 1;
    // Compared as a list, so the order counts. Each id must also have the title "Book <id>" in the
    // record and in the database row.
    QStringList shelf;            // the shelf's product ids (records, rows and thumbnails for each)
    // Also compared with the ids held in WebServices. It can differ from the shelf: when the
    // catalogue fails, the id is assigned while the shelf stays empty.
    QStringList assigned;         // "ASSIGNED_PRODUCTS" in its file beside the settings
    // A difference between two readings of the tenant's counter. A new product costs two requests,
    // one for the grid picture and one for the list picture.
    int thumbnailsFetched = 0;    // pictures requested
    int playerChecks = 0;         // release requests of the player service
    QStringList readerChecks;
    // One inner list per call of the resumer, so {{"201", "202", "203"}} means a single call with
    // three ids, not three calls.
    QList<QStringList> unzips;
    int themeSyncs = 0;
    // One flag for three recorders: true expects exactly one call of each, false expects none.
    bool postSignIn = false;      // profile picture, counts and first notification page
    bool signedIn = true;
    std::function<void(SignInFixture &)> more;
};

// Must match the logged wording character for character, because SignInFixture::dispatched()
// returns the raw text behind the log line's prefix. For example call(4, 200, false, true, 1)
// gives "step 4, code 200, success false, valid user true, mode 1".
QString call(int step, int code, bool success, bool valid, int mode)
{
    return QStringLiteral("step %1, code %2, success %3, valid user %4, mode %5")
        .arg(step)
        .arg(code)
        .arg(success ? "true" : "false")
        .arg(valid ? "true" : "false")
        .arg(mode);
}

// Puts each product in the catalogue before assigning it, so that the later detail request has
// something to find. To enlarge an assignment, pass the whole list again, old ids included, as the
// resync row does.
void assign(SignInFixture &f, const QString &user, const QStringList &ids)
{
    for (const QString &id : ids)
        f.tenant->addCatalogueProduct(id);
    f.tenant->setAssignedProducts(user, ids);
}

// A user of the tenant whose name and password are a provider's code.
void providerUser(SignInFixture &f, const QString &code, const QString &id)
{
    fake::Tenant::User user;
    // Both are the code because a sign-in in mode 4 passes the code as name and as password; a
    // different password here would have the tenant refuse it.
    user.userName = user.password = code;
    user.id = id;
    f.tenant->addUser(user);
}

// Reads the settings file on disk, not the settings in memory, so an entry that was only cached
// does not count. A missing entry gives an empty map.
QVariantMap savedEntryInFile()
{
    return readPlist(settingsPath()).value(SSOLoginData::savedEntryKey()).toMap();
}

// A first sign-in of ann with `ids`, settled, the library on top.
void signedInWith(SignInFixture &f, const QStringList &ids)
{
    assign(f, QStringLiteral("ann"), ids);
    UserLogin::loginWithUsername(QStringLiteral("ann"), kAnnPassword, 1);
    // The chain runs on queues and on a manual clock, so nothing delayed happens until settle()
    // advances it. Without this the library would not be on top yet and a following resync would
    // overlap the first sign-in.
    f.settle();
    QCOMPARE(SignInFixture::topName(), QStringLiteral("SignInLibraryScreen"));
    QCOMPARE(shelf()->bookShelfProductIDList(), ids);
}

// What a sign-in that reaches the library with new products leaves.
void expectLibraryWith(Row &r, const QStringList &ids)
{
    r.shelf = r.assigned = ids;
    // Grid and list picture for each id: two ids give 4. Rows whose products already have their
    // pictures must set the count themselves.
    r.thumbnailsFetched = 2 * int(ids.size());
    r.playerChecks = 1;
    // The braces wrap the list once more: one call that carries the ids together.
    r.unzips = {ids};
    r.themeSyncs = 1;
    r.postSignIn = true;
}

// A provider's answer cached, then the sign-in in mode 4 with its code (a
// user of the tenant) as name and password, to a library with one product.
void singleSignOn(Row &r, const QVariantMap &data, qint64 type, const QString &code, const QString &product,
                  const QString &userId = QStringLiteral("1001"))
{
    // Captures copies, because the lambda runs in scenario() long after this function and its
    // reference parameters are gone.
    r.setup = [=](SignInFixture &f) {
        providerUser(f, code, userId);
        assign(f, code, {product});
        // Has to be cached before the sign-in starts, since the sign-in call itself carries only
        // the code; the rows then look for this answer in the token request.
        SSOLoginData::sharedInstance()->cacheSSOData(data, type);
    };
    r.user = r.password = code;
    r.mode = 4;
    expectLibraryWith(r, {product});
}

// Called once to name the test rows and again in each run of scenario(), which picks its row by
// position. The list must therefore come out the same every time, and anything that touches the
// tenant, the store or the disk belongs in the lambdas, not in the code that builds the row.
QList<Row> rows()
{
    QList<Row> all;
    {
        Row r;
        r.name = QStringLiteral("products");
        r.setup = [](SignInFixture &f) { assign(f, "ann", {"101", "102"}); };
        expectLibraryWith(r, {"101", "102"});
        r.more = [](SignInFixture &f) {
            // Each step asked the tenant in turn.
            const QStringList steps{"/services/configuration/getDeviceConfigInfo.json", "/services/configuration/getDeviceConfigAppInfo.json",
                                    "/services/authenticate/getToken.json", AssignedProductsService::servicePath(),
                                    "/services/catalog/productdetaillist.json"};
            // Requests outside the five steps, such as those for pictures, are skipped. Comparing
            // what is left with the list proves the order and also that each step was asked
            // exactly once.
            QStringList asked;
            for (const fake::Request &request : f.server.requests()) {
                if (steps.contains(request.path))
                    asked << request.path;
            }
            QCOMPARE(asked, steps);
            QVERIFY(f.rec->profilePictureOnMain);
            QVERIFY(f.rec->notificationsOnOperationsQueue);
            QCOMPARE(f.rec->notificationPages, QStringList{"ann"});
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("a pending unzip and its theme");
        r.setup = [](SignInFixture &f) {
            // Downloaded before, not unpacked yet: its row, thumbnails and package are there.
            f.themes->setTheme("7", "1");
            assign(f, "ann", {"131"});
            // Downloaded but not extracted is what makes the product a pending unzip. The theme id
            // and version in the row match the theme offered above, which the last check expects
            // to be requested.
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
                {{"productId", "131"}, {"productType", "ebook"}, {"title", "Book 131"}, {"thumbnailVersion", "1"},
                 {"isAvlToTeachers", "0"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "false"},
                 {"isArchived", "false"}, {"readerThemeId", "7"}, {"readerThemeVersion", "1"}},
                "131", {}));
            // The same bytes that scenario() compares with at the end, so the files written here
            // must pass as the product's thumbnails without being fetched.
            writeFile(thumbnailFile("131", "_GRID_THUMBNAIL"), fake::Tenant::pngImage());
            writeFile(thumbnailFile("131", "_LIST_THUMBNAIL"), fake::Tenant::pngImage());
            // The entries carry the product id as their folder, so unpacking into the download
            // path yields 131/OPS/content.opf, the file checked below.
            QVERIFY(testzip::write(store()->productDownloadPath() + "/131.zip",
                                   {{"131/mimetype", "application/epub+zip"}, {"131/OPS/content.opf", "<package/>"}}));
        };
        // Set by hand instead of through expectLibraryWith(), which would expect two fetched
        // thumbnails; here the count stays 0.
        r.shelf = r.assigned = {"131"};
        r.playerChecks = 1;
        r.unzips = {{"131"}};
        r.themeSyncs = 1;
        r.postSignIn = true;
        r.more = [](SignInFixture &f) {
            // The recorder passes the ids on to PendingUnzips, so the package is really unpacked
            // and the record really changes, not just the call noted.
            QVERIFY(QFileInfo::exists(store()->productDownloadPath() + "/131/OPS/content.opf"));
            QCOMPARE(shelf()->productRecord("131").value("isProductExtracted").toString(), QStringLiteral("true"));
            QCOMPARE(f.themes->requestedThemes(), QStringList{"7"});
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("no products");
        r.setup = [](SignInFixture &f) { f.tenant->setAssignedProducts("ann", QVariantList()); };
        // An empty assignment ends the chain at step 4 as not successful, yet with a valid user:
        // the library is still shown, no alert appears and the user stays signed in.
        r.dispatched = {call(4, 200, false, true, 1)};
        r.postSignIn = true;
        r.more = [](SignInFixture &f) {
            // With no ids there is nothing to look up, so the chain must not reach the catalogue.
            QCOMPARE(f.server.requestCount("/services/catalog/productdetaillist.json"), 0);
            QVERIFY(WebServices::singletonInstance()->arrUserProductIDs().isEmpty());
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("offline");
        r.setup = [](SignInFixture &f) { f.reachability.setOnline(false); };
        // Step 13 stands outside the numbered steps of the other rows: the attempt ends before a
        // single request leaves, which the last check of this row confirms.
        r.dispatched = {call(13, 111, false, false, 1)};
        r.alerts = {text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")};
        r.loginTold = {111};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        r.more = [](SignInFixture &f) { QCOMPARE(f.server.requests().size(), 0); };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("tenant configuration fails");
        r.setup = [](SignInFixture &f) { f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::serverCode(3503)); };
        r.dispatched = {call(0, 3503, false, true, 1)};
        // This code has a text of its own. Codes 500 and 4001 in other rows have none and get the
        // general message with the number in front, for example "COD 500: ".
        r.alerts = {text("ID_ERROR_CODE_3503")};
        r.loginTold = {3503};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("module configuration fails");
        r.setup = [](SignInFixture &f) { f.tenant->setFault(fake::Tenant::Service::ModuleConfiguration, fake::Tenant::Fault::httpStatus(500)); };
        r.dispatched = {call(1, 500, false, true, 1)};
        r.alerts = {noInformation(500)};
        r.loginTold = {500};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        // A failure of the second configuration step must stop the chain before the name and
        // password are sent.
        r.more = [](SignInFixture &f) { QCOMPARE(f.tenant->tokenRequests().size(), 0); };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("wrong password");
        // Only the password differs from the default row; ann exists in each fresh tenant, so the
        // refusal comes from the password alone.
        r.password = QStringLiteral("wrong");
        r.dispatched = {call(2, 3001, false, false, 1)};
        r.alerts = {text("ID_ERROR_CODE_3001")};
        r.loginTold = {3001};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        r.more = [](SignInFixture &f) { QCOMPARE(f.assignedRequests(), 0); };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("assigned products fail");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"101"});
            f.tenant->setFault(fake::Tenant::Service::AssignedProducts, fake::Tenant::Fault::serverCode(4001));
        };
        // The same step as in the row without products, but with valid user false: here the user
        // gets an alert, stays on the login screen and is not signed in.
        r.dispatched = {call(4, 4001, false, false, 1)};
        r.alerts = {noInformation(4001)};
        r.loginTold = {4001};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("catalogue fails");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"101"});
            f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::httpStatus(500));
        };
        // The library is shown and the packages checked before the failure.
        r.dispatched = {call(5, 500, false, true, 1)};
        r.alerts = {noInformation(500)};
        // The ids are kept as assigned although no product reached the shelf. Unzips and theme
        // syncs keep their defaults, since the chain ends before them.
        r.assigned = {"101"};
        r.playerChecks = 1;
        r.postSignIn = true;
        all << r;
    }
    {
        // An answer that cannot be read is not a lost connection.
        Row r;
        r.name = QStringLiteral("catalogue answer unreadable");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"101"});
            f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::notJson());
        };
        // The three catalogue rows differ only in the code: 500 for the HTTP status, 107 for a
        // body that is not JSON, 104 for a dropped connection.
        r.dispatched = {call(5, 107, false, true, 1)};
        r.alerts = {noInformation(107)};
        r.assigned = {"101"};
        r.playerChecks = 1;
        r.postSignIn = true;
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("catalogue answer broke off");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"101"});
            f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::dropped());
        };
        r.dispatched = {call(5, 104, false, true, 1)};
        // The network itself is up, so the user gets the general message with the code and not the
        // one about a missing internet connection.
        r.alerts = {noInformation(104)};
        r.assigned = {"101"};
        r.playerChecks = 1;
        r.postSignIn = true;
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("signed out during the thumbnails");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"121"});
            // Holds back the pictures so that the sign-out below falls while they are still
            // outstanding.
            f.tenant->setFault(fake::Tenant::Service::Thumbnails, fake::Tenant::Fault::silent(300));
        };
        r.start = [](SignInFixture &f) {
            UserLogin::loginWithUsername("ann", kAnnPassword, 1);
            // Waits until the chain has really reached the thumbnails. Signing out straight after
            // the call would end it at some earlier step and test something else.
            QTRY_VERIFY(f.tenant->thumbnailRequestCount() > 0);
            store()->logOutUser();
        };
        // The chain still ends, with the loader gone, and leaves the
        // signed-out user's shelf alone.
        r.top = QStringLiteral("SignInLoginScreen");
        // Both pictures of 121 were requested before the sign-out. The shelf and the assigned ids
        // keep their empty defaults, so a late answer that put the product back would fail the
        // row. The one segue to the library still counts.
        r.thumbnailsFetched = 2;
        r.signedIn = false;
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("117 web sign-in");
        r.setup = [](SignInFixture &f) {
            fake::Tenant::User ada;
            ada.userName = QStringLiteral("ada");
            ada.password = QStringLiteral("admin");
            ada.type = QStringLiteral("SCHOOL_ADMIN");
            ada.screenType = QStringLiteral("AdminScreen");
            f.tenant->addUser(ada);
            // The user has a product, so the missing request for assigned products below comes
            // from the chain stopping and not from an empty assignment.
            f.tenant->setAssignedProducts("ada", QVariantList{"101"});
        };
        r.user = QStringLiteral("ada");
        r.password = QStringLiteral("admin");
        // The user is valid but does not get into the library: no alert is expected, the login
        // screen is told 117 and the tenant's web page opens instead.
        r.dispatched = {call(2, 117, false, true, 1)};
        r.loginTold = {117};
        r.top = QStringLiteral("SignInLoginScreen");
        r.seguesToLibrary = 0;
        r.signedIn = false;
        r.more = [](SignInFixture &f) {
            QCOMPARE(f.workspace.openedURLs(), QList<QUrl>{QUrl(f.server.baseUrl() + "/login.htm?tenant=demotenant")});
            // The stored user is forgotten.
            QVERIFY(store()->appSetting(settingKey("ID_TOKEN")).isNull());
            // Token and user name are both checked, because the automatic sign-in would start from
            // a name left behind.
            QVERIFY(store()->appSetting(settingKey("ID_USERDETAIL_USER_NAME")).isNull());
            QCOMPARE(f.assignedRequests(), 0);
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("110 changed tenant");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"111"});
            // A signed-in user whose stored configuration is another tenant's.
            store()->setIsUserLoggedIn(true);
            store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), "ann");
            // Name and password are what the handler installed in initTestCase() reads; without
            // them the second chain would have nothing to sign in with.
            CredentialStore::setPassword(kAnnPassword);
            // The application id "old" differs from the fake tenant's, which is what ends the
            // first chain with 110.
            store()->setDicTenantConfigSettings({{"object", QVariantMap{{"appId", "old"}, {"tenantPrimaryDomain", "old.example"}}}});
        };
        // The first chain stops without a word; the automatic sign-in the
        // tenant change starts runs the chain again, which succeeds.
        r.dispatched = {call(0, 110, false, true, 1)};
        expectLibraryWith(r, {"111"});
        r.more = [](SignInFixture &f) {
            // One request for two chains: the first stopped at step 0, before the token step.
            QCOMPARE(f.tenant->tokenRequests().size(), 1);
            QVERIFY(!store()->isAppUpdatingProcess());
            QCOMPARE(store()->dicTenantConfigSettings().value("object").toMap().value("appId").toString(), f.tenant->appId());
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("resync mode 3");
        r.setup = [](SignInFixture &f) {
            signedInWith(f, {"201", "202"});
            // Done after the first sign-in has settled, so that 203 is new to the resync while 201
            // and 202 are already on the shelf with their pictures.
            assign(f, "ann", {"201", "202", "203"});
        };
        r.start = [](SignInFixture &) { SyncManager::beginSyncOperation(); };
        r.seguesToLibrary = 0;
        r.shelf = r.assigned = {"201", "202", "203"};
        r.thumbnailsFetched = 2; // only the new product's
        r.playerChecks = 1;
        r.readerChecks = {"orilla existing"};
        // The resumer is given the whole shelf and not only the product that was added.
        r.unzips = {{"201", "202", "203"}};
        r.themeSyncs = 1;
        r.postSignIn = true;
        r.more = [](SignInFixture &f) {
            // clearObservations() does not reset this counter, so 1 also says that the sign-in of
            // the set-up caused no reload.
            QCOMPARE(f.library()->featureReloads, 1);
            QVERIFY(!f.library()->animating);
            QVERIFY(!store()->isSynchingInProgress());
            QVERIFY(store()->appSetting("SYNCDATETIME").toDateTime().isValid());
            // The stored token was still valid: no new one was asked for.
            QCOMPARE(f.tenant->tokenRequests().size(), 1);
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("resync, assigned products fail");
        r.setup = [](SignInFixture &f) {
            signedInWith(f, {"211", "212"});
            // Set after the first sign-in, which needs this service to work. The same holds for
            // the faults in the resync rows below.
            f.tenant->setFault(fake::Tenant::Service::AssignedProducts, fake::Tenant::Fault::serverCode(4001));
        };
        r.start = [](SignInFixture &) { SyncManager::beginSyncOperation(); };
        // The user is told, stays signed in and gets the shelf back.
        r.dispatched = {call(4, 4001, false, false, 3)};
        r.alerts = {noInformation(4001)};
        r.seguesToLibrary = 0;
        // scenario() checks records, rows and thumbnails for these ids as well, so a resync that
        // emptied the shelf and brought back only the list would fail.
        r.shelf = r.assigned = {"211", "212"};
        r.more = [](SignInFixture &f) {
            QVERIFY(!store()->isSynchingInProgress());
            QVERIFY(!f.library()->animating);
            // The resync began: a failed one is not due again at once.
            QVERIFY(store()->appSetting("SYNCDATETIME").toDateTime().isValid());
        };
        all << r;
    }
    // A resync whose sign-in gets no answer from the school: "no internet
    // connection" only when the network is down by then; with it up, that
    // the school's server is not answering.
    for (const bool online : {true, false}) {
        Row r;
        r.name = online ? QStringLiteral("resync, the school's server silent")
                        : QStringLiteral("resync, the network gone while the school's server is silent");
        // Takes the flag by value, since the loop variable is gone when the set-up runs.
        r.setup = [online](SignInFixture &f) {
            signedInWith(f, {"241", "242"});
            // Makes the client give up long before a silent service would answer. cleanup() takes
            // this back for the next row.
            ServiceRequest::setRequestTimeoutMs(300);
            f.tenant->setFault(fake::Tenant::Service::Validation, fake::Tenant::Fault::silent(3000));
            // With both services silent the resync can neither have its stored token confirmed nor
            // get a new one.
            f.tenant->setFault(fake::Tenant::Service::Token, fake::Tenant::Fault::silent(3000));
            if (!online) {
                // The network goes down only when the token request has reached the server. The
                // resync thus begins online and fails for lack of an answer, and the state at that
                // later moment decides the alert.
                f.server.setAnswerObserver([&f](const fake::Request &request) {
                    if (request.path == QLatin1String("/services/authenticate/getToken.json"))
                        f.reachability.setOnline(false);
                });
            }
        };
        r.start = [](SignInFixture &) { SyncManager::beginSyncOperation(); };
        // The dispatcher gets the same step and code in both variants; only the alert tells them
        // apart.
        r.dispatched = {call(2, 105, false, false, 3)};
        r.alerts = {online ? noAnswer() : text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")};
        r.seguesToLibrary = 0;
        r.shelf = r.assigned = {"241", "242"};
        r.more = [](SignInFixture &f) {
            QVERIFY(!store()->isSynchingInProgress());
            // The set-up's own token request was cleared from the server's list, so this counts
            // the resync alone: one attempt, not repeated after the timeout.
            QCOMPARE(f.server.requestCount("/services/authenticate/getToken.json"), 1);
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("resync, a catalogue batch fails");
        r.setup = [](SignInFixture &f) {
            f.themes->setTheme("7", "1");
            signedInWith(f, {"231", "232"});
            // 231 has been downloaded and unpacked since.
            const QVariantMap ready{{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"isArchived", "false"},
                                    {"productProgess", "1.0"}};
            // The state is kept twice, in the table and in the shelf's records, under different
            // column and key names. This statement and the update below have to agree, or the row
            // would start from a state that contradicts itself.
            execSql("UPDATE Products SET isProductDownloaded = 'true', isProductExtracted = 'true', isArchived = 'false', "
                    "Downloaded = '1.0' WHERE ProductId = '231'");
            shelf()->updateBookShelfProductsData([ready](QVariantMap &records) {
                // This is a copy of the nested map, so the changed record has to be inserted again
                // below to take effect.
                QVariantMap record = records.value("231").toMap();
                record.insert(ready);
                records.insert("231", record);
            });
            writeFile(store()->productDownloadPath() + "/231/OPS/content.opf", "<package/>");
            // The user's own resource still arrives; the assigned products' batch does not.
            f.tenant->setFeature("MyResourcesVisibility", true);
            // The resource gives the resync something that succeeds. It arrives although the
            // detail service, which fails next, delivers nothing for the assigned products.
            f.tenant->setMyResources({f.tenant->addCatalogueProduct("239")});
            f.tenant->setFault(fake::Tenant::Service::ProductDetail, fake::Tenant::Fault::emptyBody());
        };
        r.start = [](SignInFixture &) { SyncManager::beginSyncOperation(); };
        // The sign-in succeeds with the resource, and the assigned products
        // stay on the shelf as they were.
        r.seguesToLibrary = 0;
        // Product 239 is on neither list; its record is looked up separately below, since a
        // resource does not join the assigned products.
        r.shelf = r.assigned = {"231", "232"};
        r.thumbnailsFetched = 2; // the resource's
        r.playerChecks = 1;
        r.readerChecks = {"orilla existing"};
        r.unzips = {{"231", "232"}};
        r.themeSyncs = 1;
        r.postSignIn = true;
        r.more = [](SignInFixture &) {
            QCOMPARE(shelf()->productRecord("239").value("title").toString(), QStringLiteral("Book 239"));
            const QVariantMap record = shelf()->productRecord("231");
            QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
            QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
            // The download state must survive in the table as well as in the record; a resync that
            // rewrote the row with defaults would lose it.
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("231").value("isProductDownloaded").toString(),
                     QStringLiteral("true"));
            QVERIFY(QFileInfo::exists(store()->productDownloadPath() + "/231/OPS/content.opf"));
            QVERIFY(!store()->isSynchingInProgress());
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("Harwick single sign-on");
        singleSignOn(r, {{"accessToken", "hw-token-1"}}, 5, "hw-token-1", "401");
        r.more = [](SignInFixture &f) {
            const QVariantMap sent = f.tenant->tokenRequests().last().object;
            QCOMPARE(sent.value("harwickSO").toMap(), (QVariantMap{{"accessToken", "hw-token-1"}}));
            QCOMPARE(f.rec->notificationPages, QStringList{"hw-token-1"});
            // Kept for the next start once the products arrived.
            QCOMPARE(savedEntryInFile(), (QVariantMap{{"LoginType", 5}}));
            // The access token goes to the keychain as compact JSON. The comparison of the whole
            // map above shows that the settings file holds the login type and nothing else, so no
            // token is written there.
            QCOMPARE(f.keychain.secret(SSOLoginData::savedEntryKey()), QStringLiteral("{\"accessToken\":\"hw-token-1\"}"));
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("Clever single sign-on");
        // The user id 4711 is deliberately unlike the code, so the password check below can tell
        // which of the two was stored.
        singleSignOn(r, {{"code", "clever-code-1"}, {"state", "s1"}}, 1, "clever-code-1", "402", "4711");
        r.more = [](SignInFixture &f) {
            const QVariantMap sent = f.tenant->tokenRequests().last().object;
            QCOMPARE(sent.value("cleverinstantlogin").toMap(), (QVariantMap{{"code", "clever-code-1"}, {"state", "s1"}}));
            // A renewal sends the user's id, not the one-time code.
            QCOMPARE(CredentialStore::password().value_or(QString()), QStringLiteral("4711"));
            QCOMPARE(savedEntryInFile(), (QVariantMap{{"LoginType", 1}}));
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("resync of a Harwick user");
        r.setup = [](SignInFixture &f) {
            providerUser(f, "hw-token-3", "2003");
            assign(f, "hw-token-3", {"404"});
            SSOLoginData::sharedInstance()->cacheSSOData({{"accessToken", "hw-token-3"}}, 5);
            UserLogin::loginWithUsername("hw-token-3", "hw-token-3", 4);
            f.settle();
            QCOMPARE(shelf()->bookShelfProductIDList(), QStringList{"404"});
            // Forces the resync to ask for a new token; with a valid one it would make no token
            // request, as in the row for mode 3.
            f.tenant->expireAllTokens();
            // Not the stored name and password: the access token signs in again.
            store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), "hw-display-name");
            // Neither the stored name nor this password belongs to a user of the tenant, so a
            // resync that used them would be refused.
            CredentialStore::setPassword("stale");
        };
        r.start = [](SignInFixture &) { SyncManager::beginSyncOperation(); };
        r.seguesToLibrary = 0;
        r.shelf = r.assigned = {"404"};
        // No thumbnail count is set: the pictures of 404 were fetched by the first sign-in and are
        // not asked for again.
        r.playerChecks = 1;
        r.readerChecks = {"orilla existing"};
        r.unzips = {{"404"}};
        r.themeSyncs = 1;
        r.postSignIn = true;
        r.more = [](SignInFixture &f) {
            // The token was no longer valid: the access token signed in again.
            const fake::Tenant::TokenRequest again = f.tenant->tokenRequests().last();
            QCOMPARE(again.userName, QStringLiteral("hw-token-3"));
            QCOMPARE(again.password, QStringLiteral("hw-token-3"));
            QCOMPARE(again.object.value("harwickSO").toMap(), (QVariantMap{{"accessToken", "hw-token-3"}}));
        };
        all << r;
    }
    {
        Row r;
        r.name = QStringLiteral("name and password after a single sign-on");
        r.setup = [](SignInFixture &f) {
            assign(f, "ann", {"403"});
            SSOLoginData::sharedInstance()->cacheSSOData({{"accessToken", "hw-token-2"}}, 5);
            // Leaves a saved entry behind, as after an earlier provider sign-in, so the checks
            // below have something that must disappear.
            SSOLoginData::sharedInstance()->saveCachedSSODataToSandBox();
        };
        // As the sign-in form starts a sign-in.
        r.start = [](SignInFixture &) {
            // Has to come before the sign-in: the provider's answer cached by the set-up would
            // otherwise still be there when the token request is put together.
            SSOLoginData::sharedInstance()->clearAllSSOData();
            UserLogin::loginWithUsername("ann", kAnnPassword, 1);
        };
        expectLibraryWith(r, {"403"});
        r.more = [](SignInFixture &f) {
            const QVariantMap sent = f.tenant->tokenRequests().last().object;
            // One member name per kind of provider answer; a plain sign-in must send none of them.
            for (const char *member : {"harwickSO", "cleverSo", "cleverinstantlogin", "ostrelSO"})
                QVERIFY(!sent.contains(member));
            QVERIFY(!readPlist(settingsPath()).contains(SSOLoginData::savedEntryKey()));
            // The entry lives in two places, its type in the settings file and its secret in the
            // keychain, so both must be empty.
            QVERIFY(!f.keychain.contains(SSOLoginData::savedEntryKey()));
            QCOMPARE(CredentialStore::password().value_or(QString()), kAnnPassword);
        };
        all << r;
    }
    return all;
}

} // namespace

// Runs each row of rows() as a data row of one test function. The single fixture, with its
// servers, store and database, is shared by the rows, so init() and cleanup() have to undo
// whatever a row changes.
class SignInChainTest : public QObject
{
    Q_OBJECT

    SignInFixture f;

private slots:
    void initTestCase()
    {
        f.startAll();
        // The automatic sign-in of the stored user, as the start-up code runs it.
        store()->setAutoLoginHandler([](bool) {
            // Reads the stored name and password at the moment of the call, so a row can put them
            // in place during its set-up. A missing password becomes an empty string and is left
            // to the tenant to refuse.
            const QString user = validStringValue(store()->appSetting(settingKey("ID_USERDETAIL_USER_NAME")));
            UserLogin::loginWithUsername(user, CredentialStore::password().value_or(QString()), 1);
        });
    }

    // Qt Test calls this before each data row. The client is reset and its queues drained first,
    // so leftover work runs out before the tenant is replaced; the login screen comes last, when
    // the new tenant is in place.
    void init()
    {
        f.resetClient();
        f.freshTenant();
        f.showLoginScreen();
    }

    // Runs after a failed row too, which matters because a failed check leaves scenario() early.
    // The observer in particular would go on switching the network off in later rows.
    void cleanup()
    {
        ServiceRequest::setRequestTimeoutMs(0);
        f.server.setAnswerObserver(nullptr);
        // Lets go of answers that a silent service still holds back, so they do not reach into the
        // next row.
        f.server.releaseStalledAnswers();
    }

    void scenario_data()
    {
        QTest::addColumn<int>("index");
        // Only the position goes into the data table, because a Row with its functions is not a
        // type that QFETCH knows.
        const QList<Row> all = rows();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all.at(i).name)) << i;
    }

    void scenario()
    {
        QFETCH(int, index);
        // Copied, not bound to a reference: the list is a temporary and gone after this line.
        const Row row = rows().at(index);
        if (row.setup)
            row.setup(f);
        // The order matters: set-up, then clearing and baselines, then the start. The log capture
        // also begins only here, so failures logged during the set-up do not show up as
        // dispatched.
        f.clearObservations();
        const int alertsBefore = f.alerts.count();
        const int thumbnailsBefore = f.tenant->thumbnailRequestCount();
        LogCapture log;

        if (row.start)
            row.start(f);
        else
            UserLogin::loginWithUsername(row.user, row.password, row.mode);
        f.settle();

        QCOMPARE(SignInFixture::dispatched(log), row.dispatched);
        QCOMPARE(f.alertMessagesSince(alertsBefore), row.alerts);
        QCOMPARE(f.login->failureCodes, row.loginTold);
        QCOMPARE(SignInFixture::topName(), row.top);
        QCOMPARE(int(f.login->segues.count("LoginToLibraryIdentifier")), row.seguesToLibrary);
        // Whichever way the chain ended, in the library or back at the login screen, no loader may
        // be left over the window.
        QCOMPARE(f.loaderCount(), 0);
        QCOMPARE(store()->isUserLoggedIn(), row.signedIn);

        // The shelf: records, rows and thumbnails of each product.
        QCOMPARE(shelf()->bookShelfProductIDList(), row.shelf);
        const QVariantMap records = shelf()->bookShelfProductsData();
        for (const QString &id : row.shelf) {
            QCOMPARE(records.value(id).toMap().value("title").toString(), "Book " + id);
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), "Book " + id);
            QCOMPARE(readFile(thumbnailFile(id, "_GRID_THUMBNAIL")), fake::Tenant::pngImage());
            QCOMPARE(readFile(thumbnailFile(id, "_LIST_THUMBNAIL")), fake::Tenant::pngImage());
        }
        // With an empty shelf there may be no library on the stack or no list given to it, and
        // last() needs at least one entry.
        if (!row.shelf.isEmpty())
            QCOMPARE(SignInFixture::library()->populated.last(), row.shelf);
        QCOMPARE(f.tenant->thumbnailRequestCount() - thumbnailsBefore, row.thumbnailsFetched);
        // The ids have a file of their own next to the settings, and must not appear in the
        // settings file as well.
        QVERIFY(!readPlist(settingsPath()).contains("ASSIGNED_PRODUCTS"));
        QCOMPARE(readPlist(QFileInfo(settingsPath()).dir().filePath(".AssignedProducts.plist")).value("ASSIGNED_PRODUCTS").toStringList(),
                 row.assigned);
        QCOMPARE(WebServices::singletonInstance()->arrUserProductIDs(), row.assigned);

        QCOMPARE(f.releaseRequests(), row.playerChecks);
        QCOMPARE(f.rec->readerChecks, row.readerChecks);
        QCOMPARE(f.rec->unzips, row.unzips);
        QCOMPARE(f.rec->themeSyncs, row.themeSyncs);
        QCOMPARE(f.rec->profilePictures, row.postSignIn ? 1 : 0);
        QCOMPARE(f.rec->notificationCounts, row.postSignIn ? 1 : 0);
        QCOMPARE(f.rec->notificationPages.size(), row.postSignIn ? 1 : 0);
        // Comes last because a failed QCOMPARE returns at once: the row's own checks can rely on
        // the shelf and counts compared above.
        if (row.more)
            row.more(f);
    }
};

TAVRIX_TEST(SignInChainTest)
#include "SignInChainTest.moc"
