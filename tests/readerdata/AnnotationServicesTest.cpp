// The reader services one by one: their addresses, the player refresh
// form, the upload's requests and acknowledgements, and the download's
// answers and what they do to the stored items.
#include "ReaderDataFixture.h"
#include "TestMain.h"

using namespace readerdatatest;
using Fault = fake::Tenant::Fault;
using RowStates = QMap<QString, QString>;


namespace {

// The server goes in as tenantPrimaryDomain, under "object". The path tests below expect it back
// unchanged, scheme and port included, as the prefix of each service address.
QVariantMap configuration(const QString &serverURL)
{
    return {{"object", QVariantMap{{"tenantPrimaryDomain", serverURL}, {"tenatName", "SchoolA"}, {"appId", "app"}}}};
}

QStringList idsOf(const ReaderItemList &records)
{
    // The order of the records is kept and duplicates stay, so comparing the result with a list
    // also checks order and double entries.
    QStringList ids;
    for (const DataObjectReaderVO &record : records)
        ids << record.transactionId;
    return ids;
}

} // namespace

// Addresses before and after a configuration, in a process of their own.
class ReaderServicePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startCore(); }

    // This has to stay the first test slot. Qt Test runs slots in the order of their declaration,
    // and the two checks before the loop hold only while this process has had no configuration.
    void followTheServerConfiguration()
    {
        QCOMPARE(services()->strReaderSyncService(), QStringLiteral(""));
        // QCOMPARE takes a null QString and an empty one as equal, so a comparison with "" could
        // not show that the address is a real empty text before the first configuration.
        QVERIFY(!services()->strReaderGetService().isNull());

        for (const QString &server : {QStringLiteral("https://school.example"), QStringLiteral("http://other.example:8080")}) {
            WebServices::singletonInstance()->webServicesConfigurationWithData(configuration(server));
            QCOMPARE(services()->strReaderSyncService(), server + "/services/nuvel/annotation/syncannotation");
            QCOMPARE(services()->strReaderAddUpdateService(), server + "/services/nuvel/annotation/addupdate");
            QCOMPARE(services()->strReaderGetService(), server + "/services/nuvel/annotation/getannotation");
        }
    }

    // Each setter replaces its own address until the next configuration.
    void settersReplaceOneAddress()
    {
        const QString server = QStringLiteral("https://school.example");
        WebServices::singletonInstance()->webServicesConfigurationWithData(configuration(server));
        services()->setStrReaderSyncService(QStringLiteral("https://a.example/sync"));
        QCOMPARE(services()->strReaderSyncService(), QStringLiteral("https://a.example/sync"));
        // Only the sync address was set so far, so the get address must still be the one derived
        // from the server.
        QCOMPARE(services()->strReaderGetService(), server + "/services/nuvel/annotation/getannotation");
        services()->setStrReaderAddUpdateService(QStringLiteral("https://a.example/add"));
        services()->setStrReaderGetService(QStringLiteral("https://a.example/get"));
        QCOMPARE(services()->strReaderAddUpdateService(), QStringLiteral("https://a.example/add"));
        QCOMPARE(services()->strReaderGetService(), QStringLiteral("https://a.example/get"));
        // The server is the same as before. Configuring it again must still discard the addresses
        // set by hand, so the update may not be skipped because the server did not change.
        WebServices::singletonInstance()->webServicesConfigurationWithData(configuration(server));
        QCOMPARE(services()->strReaderSyncService(), server + "/services/nuvel/annotation/syncannotation");
    }

    void refreshObject()
    {
        WebServices::singletonInstance()->webServicesConfigurationWithData(configuration("https://school.example/http://mirror"));
        shelf()->setLaunchBookID(QString());
        // The text "(NULL)" stands for a missing user name and has to come out as an empty one.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), "(NULL)");
        QVariantMap fields = services()->getZenthoRefreshObject();
        // The configuration's server is its origin alone.
        QCOMPARE(fields.value("domain").toString(), QStringLiteral("school.example"));
        // No launched product, no stored tenant, no token: left out or empty.
        QVERIFY(!fields.contains("productId"));
        QVERIFY(!fields.contains("tenant"));
        // A missing key also gives "" through value().toString(), so this check and the next
        // accept a field that is left out as well as an empty one.
        QCOMPARE(fields.value("username").toString(), QStringLiteral(""));
        QCOMPARE(fields.value("token").toString(), QStringLiteral(""));
        QVERIFY(fields.contains("deviceType"));

        shelf()->setLaunchBookID("101");
        // A stored tenant is passed on as it is, even the text "null". Only the user name above is
        // checked for such a placeholder.
        store()->setAppSetting(settingKey("ID_USERDETAIL_TENANT_NAME"), "null");
        fields = services()->getZenthoRefreshObject();
        QCOMPARE(fields.value("productId").toString(), QStringLiteral("101"));
        QCOMPARE(fields.value("tenant").toString(), QStringLiteral("null"));
    }
};

class AnnotationServicesTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Runs the upload alone and waits for its one completion.
    bool upload(const QVariantMap &unsynced, AnnotationSyncServices::Tail tail = AnnotationSyncServices::Tail::CompletionOnly)
    {
        // The counter and the result are atomic because the completion may run on another thread
        // while this one polls. The lambda holds references to both, so the function has to wait
        // for the completion before it returns.
        std::atomic<int> calls{0};
        std::atomic<bool> result{false};
        services()->callToReaderSyncServiceForUnsyncedAnnotationData(unsynced, tail, [&](bool ok) {
            result = ok;
            ++calls;
        });
        // The Qt Test macros leave with a plain return when they fail, which does not compile in a
        // function that returns bool. The lambda around the macro takes that return; the failure
        // is still recorded for the running test.
        [&] { QTRY_COMPARE(calls.load(), 1); }();
        // The count is compared once more after the queues have drained, so that a second
        // completion would be noticed.
        drain();
        [&] { QCOMPARE(calls.load(), 1); }();
        return result;
    }

    // Hands the answer to the download's handler for ann's book 101 and
    // waits for its completion.
    bool handleDownload(const QVariant &answer)
    {
        // The handler is called directly with a ready answer, without a request. There is no
        // polling as in upload(): the completion must have arrived by the end of the drain.
        std::atomic<int> calls{0};
        std::atomic<bool> result{false};
        AnnotationSyncServices::responseToReaderGetService(answer, "ann", "101", [&](bool ok) {
            result = ok;
            ++calls;
        });
        drain();
        [&] { QCOMPARE(calls.load(), 1); }();
        return result;
    }

private slots:
    void initTestCase() { f.start(); }
    // Qt Test calls init before each test function and also before each data row, so a row never
    // sees the items or requests of the row before it.
    void init() { f.reset(); }

    void acknowledgements_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QStringList>("marked");
        QTest::addColumn<int>("errorLines");
        // The code and the id are taken as variants because the rows send them both as numbers and
        // as text.
        const auto ack = [](const QVariant &code, const QVariant &id) { return QVariantMap{{"code", code}, {"transactionId", id}}; };
        // The number 200 and the text "200" both count as success.
        QTest::newRow("a list") << QVariant(QVariantMap{{"object", QVariantList{ack(200, "t1"), ack("200", "t2")}}})
                                << QStringList{"t1", "t2"} << 0;
        // A lone object stands for a list of one, and the numeric id 42 has to match the key "42"
        // of the sent items.
        QTest::newRow("a single acknowledgement, numbers") << QVariant(QVariantMap{{"object", ack(200, 42)}}) << QStringList{"42"} << 0;
        QTest::newRow("200 and 500") << QVariant(QVariantMap{{"object", QVariantList{ack("200", "t1"), ack(500, "t2")}}})
                                     << QStringList{"t1"} << 1;
        // The code is a success, so nothing is logged, but with no sent text for "t9" there is
        // nothing to mark either.
        QTest::newRow("an id that was not sent") << QVariant(QVariantMap{{"object", QVariantList{ack(200, "t9")}}}) << QStringList{} << 0;
        // The bad element costs one error line and must not stop the loop: "t2" behind it is still
        // marked.
        QTest::newRow("an element that is no object") << QVariant(QVariantMap{{"object", QVariantList{"t1", ack(200, "t2")}}})
                                                      << QStringList{"t2"} << 1;
        // A fraction may not be rounded or cut to 200; it counts as an error.
        QTest::newRow("code 200.5") << QVariant(QVariantMap{{"object", ack(200.5, "t1")}}) << QStringList{} << 1;
        // An answer without the expected shape, here and in the next row, marks nothing and writes
        // no error line, since there is no single acknowledgement to blame.
        QTest::newRow("no object") << QVariant(QVariantMap{{"code", 200}}) << QStringList{} << 0;
        QTest::newRow("a top-level array") << QVariant(QVariantList{ack(200, "t1")}) << QStringList{} << 0;
    }
    void acknowledgements()
    {
        QFETCH(QVariant, answer);
        QFETCH(QStringList, marked);
        QFETCH(int, errorLines);
        // Each id leads to the exact text that was uploaded. A mark has to carry that text and not
        // one rebuilt from the answer, which holds no more than a code and an id.
        const QMultiHash<QString, QString> sent{{"t1", "{\"transactionId\":\"t1\"}"}, {"t2", "{}"}, {"42", "{\"transactionId\":42}"}};
        LogCapture log;
        const ReaderItemList marks = AnnotationSyncServices::acknowledgedItems(answer, sent);
        QCOMPARE(idsOf(marks), marked);
        for (const DataObjectReaderVO &record : marks)
            QCOMPARE(record.strJSON, sent.value(record.transactionId));
        QCOMPARE(log.count("Sync Annotations Service gets an error."), errorLines);
    }

    // Values are encoded one by one; the body is the stored texts of the
    // items that parse as objects, as stored, in a JSON array, and an item
    // that does not is kept back and logged.
    void uploadRequest()
    {
        // Both values contain characters with a meaning in a query. Unencoded, "10&x=1" would
        // arrive as content_id "10" plus a parameter x, so the comparison and the count of three
        // parameters would both fail.
        Fixture::signIn("a&b=c d?e");
        shelf()->setLaunchBookID("10&x=1");
        const QString good = compactJson(annotation("g1", "10&x=1", "a&b=c d?e"));
        // Parsing this text and writing it again would change it, for example 1.50 to 1.5. It
        // therefore shows that the body is joined from the stored texts.
        const QString asThePageWroteIt = QStringLiteral(R"({"transactionId":"g2","content_id":"10&x=1","size":1.50})");
        LogCapture log;
        QVERIFY(!upload({{"10&x=1", QStringList{good, "{not json", "[1]", asThePageWroteIt}}}));
        const auto calls = f.annotations->calls(Annotations::Service::Sync);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().query.value("content_id"), QStringLiteral("10&x=1"));
        QCOMPARE(calls.first().query.value("userName"), QStringLiteral("a&b=c d?e"));
        QCOMPARE(calls.first().query.size(), 3);
        // Of the four texts only the first and the last are sent. "[1]" is valid JSON but no
        // object, so it is kept back like "{not json", which makes the two log lines checked next.
        QCOMPARE(QString::fromUtf8(calls.first().body), u'[' + good + u',' + asThePageWroteIt + u']');
        QCOMPARE(log.countContaining("is not a JSON object; it is not sent"), 2);
    }

    void uploadWithoutUsableUser_data()
    {
        // Each value stands for no user: an invalid variant, an empty text, or a placeholder in
        // upper or lower case, with or without brackets.
        QTest::addColumn<QVariant>("userName");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("empty") << QVariant("");
        QTest::newRow("NULL") << QVariant("NULL");
        QTest::newRow("(null)") << QVariant("(null)");
    }
    void uploadWithoutUsableUser()
    {
        QFETCH(QVariant, userName);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), userName);
        // One number holds both count and result: a failure adds 1 and a success 100. The value 1
        // therefore means exactly one call, with false.
        int calls = 0;
        services()->callToReaderSyncServiceForUnsyncedAnnotationData({{"101", QStringList{compactJson(annotation("a1", "101", "ann"))}}},
                                                                    AnnotationSyncServices::Tail::Download, [&](bool ok) { calls += ok ? 100 : 1; });
        // This is compared before the drain, so the completion has to come while the call is still
        // running.
        QCOMPARE(calls, 1);
        drain();
        // The tail asks for a download, yet the server sees no request at all. A missing user
        // stops the upload and the download behind it.
        QCOMPARE(f.server.requestCount(), 0);
    }

    // Nothing to send still ends the run: with the download, or at once.
    void uploadOfNothing()
    {
        // With CompletionOnly an empty upload reports false. With the download as its tail the run
        // reports true here, since the download stored an item.
        QVERIFY(!upload({}));
        f.annotations->setItems("ann", "101", {annotation("s1", "101", "ann")});
        QVERIFY(upload({}, AnnotationSyncServices::Tail::Download));
        // The count covers both runs: neither may send an empty upload, and only the second one
        // asks for the items.
        QCOMPARE(f.annotations->calls(Annotations::Service::Sync).size(), 0);
        QCOMPARE(f.annotations->calls(Annotations::Service::Get).size(), 1);
        QCOMPARE(rows(), (RowStates{{"s1", "true"}}));
    }

    // An edit made while its upload was on its way stays unsynchronised.
    void acknowledgementOfAnOlderText()
    {
        // The uploaded text lacks the change to "data" that the stored row already has. If the
        // acknowledgement were matched by id alone, the row would turn to "true" and the edit
        // would never be sent.
        const QString sent = compactJson(annotation("a1", "101", "ann"));
        storeItems({annotation("a1", "101", "ann", {{"data", "edited"}})});
        QVERIFY(!upload({{"101", QStringList{sent}}}));
        QCOMPARE(rows(), (RowStates{{"a1", "false"}}));
    }

    void downloadAnswers_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<RowStates>("after");
        QTest::addColumn<QStringList>("logLines");
        const QString book = "101";
        // An invalid object leaves the key out. An invalid code is still inserted, as a key
        // without a value, and the "no code" row sends exactly that.
        const auto answer = [](const QVariant &code, const QVariant &object) {
            QVariantMap annotations{{"code", code}};
            if (object.isValid())
                annotations.insert("object", object);
            return QVariant(QVariantMap{{"annotations", annotations}});
        };
        // These are the rows of book 101 as downloadAnswers stores them: "old1" is synchronised,
        // "mine" is not yet uploaded and has to survive every answer.
        const RowStates unchanged{{"old1", "true"}, {"mine", "false"}};
        const QStringList refused{"Get Annotations Service gets an error."};
        // An empty list is refused even with code 200, so it cannot clear the synchronised rows.
        QTest::newRow("code 200, empty list") << answer(200, QVariantList{}) << false << unchanged << refused;
        QTest::newRow("no annotations") << QVariant(QVariantMap{{"object", QVariantList{}}}) << false << unchanged << refused;
        QTest::newRow("annotations not an object") << QVariant(QVariantMap{{"annotations", "x"}}) << false << unchanged << refused;
        QTest::newRow("code 500") << answer(500, QVariantList{annotation("s1", book, "ann")}) << false << unchanged << refused;
        QTest::newRow("no code") << answer(QVariant(), QVariantList{annotation("s1", book, "ann")}) << false << unchanged << refused;
        // A top-level array is refused as well, but no log line is expected for it.
        QTest::newRow("an array") << QVariant(QVariantList{annotation("s1", book, "ann")}) << false << unchanged << QStringList{};
        // An accepted download replaces the synchronised rows of the book: "old1" goes, "s1"
        // comes, and "mine" stays because it is unsynchronised.
        QTest::newRow("a single item, code as text")
            << answer("200", annotation("s1", book, "ann")) << true << RowStates{{"s1", "true"}, {"mine", "false"}}
            << QStringList{};
        // An object_id of "0" is valid, while "0" as transactionId or user name is rejected in the
        // rows below.
        QTest::newRow("object_id 0 is kept") << answer(200, QVariantList{annotation("s1", book, "ann", {{"object_id", "0"}})}) << true
                                            << RowStates{{"s1", "true"}, {"mine", "false"}} << QStringList{};
        // Nothing accepted: the synchronised rows stay (they are not replaced by nothing).
        QTest::newRow("only transactionId 0") << answer(200, QVariantList{annotation("0", book, "ann")}) << true << unchanged
                                             << QStringList{"Invalid transactionId:: 0"};
        // Of the seven elements only s1 and s6 are stored. A rejected item logs its transactionId
        // and then the field at fault, so s3 gives two lines; for the item whose transactionId is
        // "null" one line covers both. The text element adds no expected line.
        QTest::newRow("invalid items among good ones")
            << answer(200, QVariantList{annotation("s1", book, "ann"), annotation("null", book, "ann"),
                                        annotation("s3", "(null)", "ann"), annotation("s4", book, "ann", {{"object_id", "null"}}),
                                        annotation("s5", book, "0"), "not an object", annotation("s6", book, "ann")})
            << true << RowStates{{"s1", "true"}, {"s6", "true"}, {"mine", "false"}}
            << QStringList{"Invalid transactionId:: null", "Invalid transactionId:: s3", "Invalid content_id:: (null)",
                           "Invalid transactionId:: s4", "Invalid object_id:: null", "Invalid transactionId:: s5", "Invalid userName:: 0"};
    }
    void downloadAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, stored);
        QFETCH(RowStates, after);
        QFETCH(QStringList, logLines);
        storeItems({annotation("old1", "101", "ann")}, "true");
        storeItems({annotation("mine", "101", "ann")});
        // This synchronised row belongs to another book. It shows that the replacement is limited
        // to the book that was asked for.
        storeItems({annotation("other", "202", "ann")}, "true");
        LogCapture log;
        QCOMPARE(handleDownload(answer), stored);
        QCOMPARE(rows("101"), after);
        QCOMPARE(rows("202"), (RowStates{{"other", "true"}}));
        // Each expected line must occur exactly once, so an item that is checked twice would fail
        // here. The message shows the whole log.
        for (const QString &line : logLines)
            QVERIFY2(log.count(line) == 1, qPrintable(line + " in\n" + log.all()));
    }

    // The defaults an accepted item gets.
    void acceptedItemDefaults_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("creationDate");
        QTest::addColumn<QString>("modifyDate");
        const QString date = "2024-01-02 10:00:00";
        // The placeholders "(null)" and "0" turn into "insert". An invalid value, two rows below,
        // gives an empty action instead.
        QTest::newRow("action (null)") << QVariantMap{{"action", "(null)"}} << "insert" << date << date;
        QTest::newRow("action 0") << QVariantMap{{"action", "0"}} << "insert" << date << date;
        QTest::newRow("no action") << QVariantMap{{"action", QVariant()}} << "" << date << date;
        // An unusable creation date is filled from the modification date, and the "modifyDate
        // (null)" row shows the same in the other direction. With both unusable there is nothing
        // to copy, and the text "null" stays.
        QTest::newRow("creationDate null") << QVariantMap{{"creationDate", "null"}, {"modifyDate", "2024-05-05"}} << "insert"
                                           << "2024-05-05" << "2024-05-05";
        QTest::newRow("modifyDate (null)") << QVariantMap{{"modifyDate", "(null)"}} << "insert" << date << date;
        QTest::newRow("both null") << QVariantMap{{"creationDate", "null"}, {"modifyDate", "null"}} << "insert" << "null" << "null";
    }
    void acceptedItemDefaults()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, action);
        QFETCH(QString, creationDate);
        QFETCH(QString, modifyDate);
        bool ok = false;
        const ReaderItemList accepted = AnnotationSyncServices::acceptedAnnotations(
            QVariantMap{{"annotations", QVariantMap{{"code", 200}, {"object", annotation("s1", "101", "ann", changes)}}}}, &ok);
        QVERIFY(ok);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().action, action);
        QCOMPARE(accepted.first().creationDate, creationDate);
        QCOMPARE(accepted.first().modifyDate, modifyDate);
        // The flag is a text, not a bool. An item from the server gets "true", the text that the
        // download rows above show for synchronised items.
        QCOMPARE(accepted.first().isDirty, QStringLiteral("true"));
    }

    // The request's failures leave the stored items as they are.
    void downloadRequestFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("HTTP 500") << Fault::httpStatus(500);
        QTest::newRow("empty") << Fault::emptyBody();
        QTest::newRow("not JSON") << Fault::notJson();
        QTest::newRow("dropped") << Fault::dropped();
        // This fault runs into the request timeout, which the test lowers to 800 ms so that the
        // row ends well within the 10000 ms wait.
        QTest::newRow("silent") << Fault::silent(3000);
    }
    void downloadRequestFailures()
    {
        QFETCH(Fault, fault);
        ServiceRequest::setRequestTimeoutMs(800);
        storeItems({annotation("old1", "101", "ann")}, "true");
        // The server does hold an item for this book. If a faulty answer were taken for a good
        // one, the stored rows could change and the last check would show it.
        f.annotations->setItems("ann", "101", {annotation("s1", "101", "ann")});
        f.annotations->setFault(Annotations::Service::Get, fault);
        std::atomic<int> calls{0};
        services()->callToReaderGetServiceWithCompletionBlock([&](bool ok) { calls += ok ? 100 : 1; });
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 10000);
        drain();
        QCOMPARE(calls.load(), 1);
        QCOMPARE(rows(), (RowStates{{"old1", "true"}}));
    }

    void downloadWithoutLaunchedBookSendsNothing()
    {
        shelf()->setLaunchBookID(QString());
        int calls = 0;
        services()->callToReaderGetServiceWithCompletionBlock([&](bool ok) { calls += ok ? 100 : 1; });
        // There is no wait before this check: without a launched book the completion comes, with
        // false, before the call returns.
        QCOMPARE(calls, 1);
        QCOMPARE(f.server.requestCount(), 0);
    }
};

// Both classes use Q_OBJECT inside this .cpp file, so the .moc include has to stay at the end,
// after their declarations.
TAVRIX_TEST(ReaderServicePathsTest)
TAVRIX_TEST(AnnotationServicesTest)

#include "AnnotationServicesTest.moc"
