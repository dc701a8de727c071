// The services that follow a new token: filter categories, external links
// and the reader configuration, each against the fake tenant.
#include "ServerFixture.h"
#include "TestMain.h"

#include "server/FilterServices.h"
#include "server/GetExternalLinkService.h"
#include "server/ReaderConfigurationServices.h"
#include "util/PropertyList.h"

#include <QFile>

using namespace servertest;

namespace {

// Builds a category the way the tenant sends it: "Grade" gets the title "Grade title" and a single
// option "o1" with the range "1,2".
QVariantMap serverCategory(const QString &id)
{
    return {{"id", id}, {"title", id + " title"}, {"filterList", QVariantList{QVariantMap{{"id", "o1"}, {"name", "One"}, {"range", "1,2"}}}}};
}

// Keeps the record's order, which the tests compare. A missing key turns into an empty map or list
// on the way, so an empty record gives an empty list and no failure.
QStringList categoryIds(const QVariantMap &record)
{
    QStringList ids;
    for (const QVariant &c : record.value("userAccSrvRes").toMap().value("contentFilter").toList())
        ids << c.toMap().value("id").toString();
    return ids;
}

// Gives an empty list both when the category is missing and when it has no options; a test that
// must tell the two apart also looks at categoryIds().
QStringList optionIds(const QVariantMap &record, const QString &categoryId)
{
    QStringList ids;
    for (const QVariant &c : record.value("userAccSrvRes").toMap().value("contentFilter").toList()) {
        if (c.toMap().value("id") == categoryId) {
            for (const QVariant &o : c.toMap().value("filterList").toList())
                ids << o.toMap().value("id").toString();
        }
    }
    return ids;
}

void setUser(const QString &type)
{
    store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), type);
}

// The inner key is data, so its spelling "visibilty" has to stay in step with the code that reads
// the switches.
void setResourceSwitches(bool classResources, bool teacherResources, bool myResources)
{
    store()->setDicBookshelfConfigParamInfo({{"ClassResourcesVisibility", QVariantMap{{"visibilty", classResources}}},
                                             {"TeacherResourcesVisibility", QVariantMap{{"visibilty", teacherResources}}},
                                             {"MyResourcesVisibility", QVariantMap{{"visibilty", myResources}}}});
}

// The reader configuration is JSON inside JSON: the elements are first written out as text, and
// that text becomes the string member "configReaderJson". A reader has to parse twice, once for
// the answer and once for this string.
QByteArray readerAnswer(const QVariantList &elements, const QVariant &code = 200)
{
    const QString text = QString::fromUtf8(QJsonDocument::fromVariant(elements).toJson(QJsonDocument::Compact));
    return QJsonDocument::fromVariant(QVariantMap{{"object", QVariantMap{{"code", code}, {"configReaderJson", text}}}, {"extra", "kept"}})
        .toJson(QJsonDocument::Compact);
}

// A file that cannot be opened looks like an empty one. Tests that compare a file before and after
// therefore check first that it was not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One fixture serves all the tests, and stored records and files pass from one to the next. The
// order of the slots matters: readerConfigurationFailuresChangeNothing() needs the file that
// readerConfigurationRequest() wrote. As the tests call the services directly, they then check
// three places: the store, the file on disk and the requests the server recorded.
class PostTokenServicesTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // The token stored last. It is compared with what the server received and searched for in the
    // log, so it has to change whenever a new token is stored.
    QString m_token;

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        m_token = f.storeValidToken();
        // These characters have a meaning of their own in form data; a bare "+", for instance, is
        // read as a space. A token without them could not show that the encoding is right.
        QVERIFY(m_token.contains('+') && m_token.contains('/') && m_token.contains('='));
    }

    // Runs before each test function and each data row. Clearing the recorded requests lets a test
    // expect exactly one; the stored records and the tenant's categories are not reset here, so
    // tests set those they need.
    void init()
    {
        f.tenant->clearFaults();
        f.server.clearRequests();
        setUser("TEACHER");
        setResourceSwitches(true, true, true);
    }

    // ---- filter categories ----

    void filterOrderForATeacher()
    {
        // Three categories go in and four come out: the server's "teacherResources" is dropped,
        // "Resources" is put in front and "DownloadStatus" at the end. "Grade" and "Subject" keep
        // their order between them.
        f.tenant->setFilterCategories({serverCategory("Grade"), serverCategory("teacherResources"), serverCategory("Subject")});
        f.tenant->setFilterValue("notificationcount", 4);
        FilterServices::executeSynchronousRequestForFilterData();
        const QVariantMap record = store()->dicFilterInfo();
        QCOMPARE(categoryIds(record), (QStringList{"Resources", "Grade", "Subject", "DownloadStatus"}));
        QCOMPARE(optionIds(record, "Resources"), (QStringList{"Class Resources", "Teacher Resources", "My Resources"}));
        QCOMPARE(optionIds(record, "DownloadStatus"), (QStringList{"Downloaded", "PendingDownload"}));
        const QVariantMap download = record.value("userAccSrvRes").toMap().value("contentFilter").toList().last().toMap();
        QCOMPARE(download.value("title").toString(), QStringLiteral("Download Status"));
        // The ranges are the words "true" and "false": "true" for downloaded, "false" for pending.
        QCOMPARE(download.value("filterList").toList().at(0).toMap().value("range").toString(), QStringLiteral("true"));
        QCOMPARE(download.value("filterList").toList().at(1).toMap().value("range").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("userAccSrvRes").toMap().value("notificationcount").toInt(), 4);
        // The token went out intact, "+", "/" and "=" included.
        const auto requests = f.server.requests("/services/common/getFiltersUsingToken.json");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests[0], "token"), m_token);
        // The file is the same record as an XML property list.
        const QByteArray bytes = fileBytes(FilterServices::filterDataPath());
        QVERIFY(bytes.startsWith("<?xml"));
        // A property list cannot hold every value a record can, such as a null, so the file is
        // compared with the sanitized record and not with the record itself.
        QCOMPARE(PropertyList::fromData(bytes).toMap(), PropertyList::sanitized(record));
    }

    // "My Resources" does not bring up the category by itself: off, off, on gives no options,
    // while on, off, on gives "Class Resources" and "My Resources". A learner gets no options even
    // with every switch on.
    void resourcesCategory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("classResources");
        QTest::addColumn<bool>("teacherResources");
        QTest::addColumn<bool>("myResources");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("teacher, only my resources") << "TEACHER" << false << false << true << QStringList{};
        QTest::newRow("teacher, none") << "TEACHER" << false << false << false << QStringList{};
        QTest::newRow("teacher, class and my") << "TEACHER" << true << false << true << QStringList{"Class Resources", "My Resources"};
        QTest::newRow("independent teacher") << "IND_TEACHER" << true << true << false << QStringList{"Class Resources", "Teacher Resources"};
        QTest::newRow("learner, all on") << "LEARNER" << true << true << true << QStringList{};
    }
    void resourcesCategory()
    {
        QFETCH(QString, type);
        QFETCH(bool, classResources);
        QFETCH(bool, teacherResources);
        QFETCH(bool, myResources);
        QFETCH(QStringList, options);
        setUser(type);
        setResourceSwitches(classResources, teacherResources, myResources);
        // Each row runs twice, first with the server's categories and then with a server error.
        // The "Resources" category must come out the same, whether it joins an answer or the
        // fallback record.
        for (const bool serverAnswers : {true, false}) {
            f.tenant->setFilterCategories({serverCategory("Grade")});
            if (!serverAnswers)
                f.tenant->setFault(fake::Tenant::Service::Filters, fake::Tenant::Fault::serverCode(500));
            FilterServices::executeSynchronousRequestForFilterData();
            const QVariantMap record = store()->dicFilterInfo();
            QCOMPARE(optionIds(record, "Resources"), options);
            // Compares two truth values: "Resources" comes first exactly when the row expects
            // options. Without options the category is left out altogether and not shown empty.
            QCOMPARE(categoryIds(record).first() == "Resources", !options.isEmpty());
            QCOMPARE(categoryIds(record).last(), QStringLiteral("DownloadStatus"));
            f.tenant->clearFaults();
        }
    }

    // An empty category list is still a success: the local categories are filled in and the
    // server's other fields stay. A missing list leads to the fallback record instead, as
    // successWithoutCategoriesIsTheFallback() shows.
    void emptyCategoryListKeepsTheServerFields()
    {
        f.tenant->setFilterCategories({});
        f.tenant->setFilterValue("showAccountProfile", "1");
        FilterServices::executeSynchronousRequestForFilterData();
        const QVariantMap result = store()->dicFilterInfo().value("userAccSrvRes").toMap();
        QCOMPARE(categoryIds(store()->dicFilterInfo()), (QStringList{"Resources", "DownloadStatus"}));
        QCOMPARE(result.value("showAccountProfile").toString(), QStringLiteral("1"));
        QCOMPARE(result.value("code").toInt(), 200);
    }

    // Without "contentFilter", or when the request fails in any way, the
    // fallback record replaces what was stored, in memory and on disk.
    void fallbackRecord_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::newRow("server code 500") << fake::Tenant::Fault::serverCode(500);
        QTest::newRow("no answer in time") << fake::Tenant::Fault::silent(3000);
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody();
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson();
        QTest::newRow("no code") << fake::Tenant::Fault::noCode();
        QTest::newRow("dropped") << fake::Tenant::Fault::dropped();
    }
    void fallbackRecord()
    {
        QFETCH(fake::Tenant::Fault, fault);
        f.tenant->setFilterCategories({serverCategory("Grade")});
        FilterServices::executeSynchronousRequestForFilterData();
        // Makes sure that a server category is stored before the failure. Otherwise the check
        // after it could pass without anything having been replaced.
        QVERIFY(categoryIds(store()->dicFilterInfo()).contains("Grade"));

        f.tenant->setFault(fake::Tenant::Service::Filters, fault);
        // The silent row holds its answer back for 3000 ms, so with 300 ms the client gives up
        // first and the row stays short.
        ServiceRequest::setRequestTimeoutMs(300);
        LogCapture log;
        FilterServices::executeSynchronousRequestForFilterData();
        // Set back before the first check, because a failed check leaves the function at once and
        // the short time-out would reach later tests.
        ServiceRequest::setRequestTimeoutMs(0);
        const QVariantMap record = store()->dicFilterInfo();
        QCOMPARE(categoryIds(record), (QStringList{"Resources", "DownloadStatus"}));
        const QVariantMap result = record.value("userAccSrvRes").toMap();
        // Compared as text, which accepts the code as a number and as a string alike.
        QCOMPARE(result.value("code").toString(), QStringLiteral("200"));
        QCOMPARE(result.value("coppaEnabled").toString(), QStringLiteral("SUCCESS"));
        for (const char *field : {"diagMessage", "footerUrlEnabled", "notificationcount", "showAccountProfile"})
            QCOMPARE(result.value(field).toString(), QStringLiteral("0"));
        // No sanitizing is needed here: the fallback record holds only values that a property list
        // can carry.
        QCOMPARE(PropertyList::readDictionary(FilterServices::filterDataPath()).dictionary, record);
        QVERIFY(log.all().contains("requestToGetFilte"));
        // The log has to name the failed request without giving away the token that was sent with
        // it.
        QVERIFY(!log.all().contains(m_token));
    }

    void successWithoutCategoriesIsTheFallback()
    {
        f.tenant->setFilterCategories({});
        ServiceResponseInfo info;
        // Calls the handler directly, without a request. The code is 200, yet "extra" is gone
        // afterwards: the fallback replaces the answer as a whole and is not merged into it.
        FilterServices::onSuccessResponse({{"userAccSrvRes", QVariantMap{{"code", 200}, {"extra", "x"}}}});
        const QVariantMap result = store()->dicFilterInfo().value("userAccSrvRes").toMap();
        QVERIFY(!result.contains("extra"));
        QCOMPARE(result.value("coppaEnabled").toString(), QStringLiteral("SUCCESS"));
    }

    // The record's "DownloadStatus" category, with each option's id as its
    // range; nothing is stored or written.
    void downloadStatusCategoryWithIdRanges()
    {
        // Makes the service store its fallback record without a request; the expected category is
        // taken from that record.
        FilterServices::onFaliureResponse(QVariant());
        const QVariantMap record = store()->dicFilterInfo();
        QVariantMap expected;
        for (const QVariant &entry : record.value("userAccSrvRes").toMap().value("contentFilter").toList()) {
            if (entry.toMap().value("id") == QStringLiteral("DownloadStatus"))
                expected = entry.toMap();
        }
        QVariantList options;
        for (const QVariant &entry : expected.value("filterList").toList()) {
            QVariantMap option = entry.toMap();
            // The stored option "Downloaded" has the range "true"; here it is expected to have the
            // range "Downloaded".
            option["range"] = option.value("id");
            options << option;
        }
        expected["filterList"] = options;
        // Guards the comparison below: had the category not been found, the expected list would be
        // empty.
        QCOMPARE(options.size(), 2);

        QCOMPARE(FilterServices().createDownloadStatusFilterInfo(), expected);
        QCOMPARE(store()->dicFilterInfo(), record);
    }

    // The code may come as text, and the HTTP status is not looked at.
    void codeAsTextAndHttpErrorStatusAccepted()
    {
        f.tenant->setFilterCategories({serverCategory("Grade")});
        // Answers this path with a fixed response in place of the tenant's. The category is
        // "Level" while the tenant was given "Grade", so finding "Level" proves that the answer
        // with HTTP status 500 was the one used.
        f.server.on("GET", "/services/common/getFiltersUsingToken.json",
                    fake::Response::json(QVariantMap{{"userAccSrvRes", QVariantMap{{"code", "200"}, {"contentFilter", QVariantList{serverCategory("Level")}}}}}, 500));
        FilterServices::executeSynchronousRequestForFilterData();
        QVERIFY(categoryIds(store()->dicFilterInfo()).contains("Level"));
        QCOMPARE(store()->dicFilterInfo().value("userAccSrvRes").toMap().value("code").toString(), QStringLiteral("200"));
        // The fixed answer is meant for this test alone, and clearing the faults in init() would
        // not be enough to undo it.
        f.resetTenant();
    }

    // ---- external links ----

    void externalLinksSuccess()
    {
        // Follows the reset of the tenant in the test before: the fixture is configured again and
        // a new token is stored, which m_token has to follow.
        f.configure();
        m_token = f.storeValidToken();
        // The address contains "&", which XML must escape, so reading the file back also checks
        // the escaping.
        const QVariantList links{QVariantMap{{"name", "Help"}, {"url", "https://help.example/?a=1&b=2"}}};
        f.tenant->setExternalLinks(links);
        // Despite its name the call is not followed by drain(): the record is read right after it
        // returns. The reader configuration's requests further down do need the wait.
        GetExternalLinkService::executeAsynchronousRequestForExternalLinkData();
        const QVariantMap record = store()->dicExternalLinkInfo();
        QCOMPARE(record.value("userTypeUrlLinkSrvRes").toMap().value("menuNameAndUrl").toList(), links);
        const QByteArray bytes = fileBytes(GetExternalLinkService::externalLinksDataPath());
        QVERIFY(bytes.startsWith("<?xml"));
        QCOMPARE(PropertyList::fromData(bytes).toMap(), record);
        QCOMPARE(fake::formValue(f.server.requests("/services/common/getMacDesktopURLUsingToken.json").last(), "token"), m_token);
    }

    // A failed answer replaces the record with itself; no answer clears it;
    // the file of the last success stays.
    void externalLinksFailures_data()
    {
        // The second column separates the failures by whether the answer could be read as JSON.
        // Such an answer is stored even when its code reports a failure; otherwise the record ends
        // up empty.
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<bool>("recordIsTheAnswer");
        QTest::newRow("server code 500") << fake::Tenant::Fault::serverCode(500) << true;
        QTest::newRow("no code") << fake::Tenant::Fault::noCode() << true;
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson() << false;
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody() << false;
        QTest::newRow("no answer in time") << fake::Tenant::Fault::silent(3000) << false;
    }
    void externalLinksFailures()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(bool, recordIsTheAnswer);
        f.tenant->setExternalLinks(QVariantList{QVariantMap{{"name", "Help"}}});
        GetExternalLinkService::executeAsynchronousRequestForExternalLinkData();
        // The file of a successful request, kept to show that the failure below does not touch it
        // although it changes the record in memory.
        const QByteArray fileBefore = fileBytes(GetExternalLinkService::externalLinksDataPath());
        QVERIFY(!fileBefore.isEmpty());

        f.tenant->setFault(fake::Tenant::Service::ExternalLinks, fault);
        ServiceRequest::setRequestTimeoutMs(300);
        LogCapture log;
        GetExternalLinkService::executeAsynchronousRequestForExternalLinkData();
        ServiceRequest::setRequestTimeoutMs(0);
        const QVariantMap record = store()->dicExternalLinkInfo();
        QCOMPARE(record.contains("userTypeUrlLinkSrvRes"), recordIsTheAnswer);
        if (!recordIsTheAnswer)
            QVERIFY(record.isEmpty());
        QCOMPARE(fileBytes(GetExternalLinkService::externalLinksDataPath()), fileBefore);
        QVERIFY(log.all().contains("requestToGetExternalLinkData Error"));
        QVERIFY(!log.all().contains(m_token));
    }

    // A null among the links stays in memory; the file holds what a property
    // list can hold.
    void externalLinksWithANull()
    {
        // Goes over the wire as a JSON null. In memory the key "url" stays, while the file loses
        // the key altogether, so the link read back has only its name.
        f.tenant->setExternalLinks(QVariantList{QVariantMap{{"name", "Help"}, {"url", QVariant::fromValue(nullptr)}}});
        GetExternalLinkService::executeAsynchronousRequestForExternalLinkData();
        const QVariantMap link = store()->dicExternalLinkInfo().value("userTypeUrlLinkSrvRes").toMap().value("menuNameAndUrl").toList().first().toMap();
        QVERIFY(link.contains("url"));
        const QVariantMap stored = PropertyList::readDictionary(GetExternalLinkService::externalLinksDataPath()).dictionary;
        const QVariantMap storedLink = stored.value("userTypeUrlLinkSrvRes").toMap().value("menuNameAndUrl").toList().first().toMap();
        QCOMPARE(storedLink, (QVariantMap{{"name", "Help"}}));
    }

    // ---- reader configuration ----

    void readerConfigurationShapes_data()
    {
        // t0 has a "Smil" of its own and t1 has none, so the rows can show the default's value
        // both replacing one and adding one.
        const QVariantMap t0{{"AudioRecording", QVariantMap{{"enabled", true}}}, {"Smil", "t0"}};
        const QVariantMap t1{{"PageLevelAudioRecording", QVariantMap{{"enabled", false}}}};
        const QVariantMap d0{{"Smil", QVariantMap{{"rate", 1}}}, {"Other", 1}};
        const QVariantMap d1{{"Smil", "d1"}};
        QTest::addColumn<QVariantList>("elements");
        QTest::addColumn<QVariant>("expected"); // invalid: nothing stored
        // Takes the map by value, so the shared samples stay unchanged; insert() overwrites a
        // "Smil" that is already there.
        auto with = [](QVariantMap m, const QVariant &smil) { m.insert("Smil", smil); return m; };
        // The default's "Smil" wins over the tenant's: "t0" becomes "d1", and "AudioRecording"
        // stays as it was.
        QTest::newRow("tenant then default") << QVariantList{QVariantMap{{"demotenant", t0}}, QVariantMap{{"default", d1}}}
                                             << QVariant(with(t0, "d1"));
        // The order of the two elements does not matter. Only "Smil" is taken from the default;
        // its member "Other" does not appear in the result.
        QTest::newRow("default then tenant") << QVariantList{QVariantMap{{"default", d0}}, QVariantMap{{"demotenant", t1}}}
                                             << QVariant(with(t1, d0.value("Smil")));
        // The tenant's entry in the second element replaces the first one completely. The default
        // beside the first entry adds nothing either, so the result is t1 without a "Smil".
        QTest::newRow("tenant in both") << QVariantList{QVariantMap{{"demotenant", t0}, {"default", d0}}, QVariantMap{{"demotenant", t1}}}
                                        << QVariant(t1);
        // Without any default the tenant's entry is stored as it is, its own "Smil" included.
        QTest::newRow("tenant only") << QVariantList{QVariantMap{{"demotenant", t0}}, QVariantMap{{"other", t1}}} << QVariant(t0);
        // The tenant's name is matched without regard to letter case. The empty second element is
        // there because a list of one is refused, as a later row shows.
        QTest::newRow("key in other letter case") << QVariantList{QVariantMap{{"DemoTenant", t1}}, QVariantMap{}} << QVariant(t1);
        // A default without "Smil" takes the tenant's away: of t0 only "AudioRecording" is left.
        // This differs from the row without any default.
        QTest::newRow("default without Smil") << QVariantList{QVariantMap{{"demotenant", t0}}, QVariantMap{{"default", QVariantMap{{"x", 1}}}}}
                                               << QVariant(QVariantMap{{"AudioRecording", QVariantMap{{"enabled", true}}}});
        QTest::newRow("defaults only") << QVariantList{QVariantMap{{"default", d0}}, QVariantMap{{"default", d1}}} << QVariant();
        QTest::newRow("neither") << QVariantList{QVariantMap{{"x", t0}}, QVariantMap{{"y", t1}}} << QVariant();
        // A single element is not enough, even if it holds the tenant's entry; nothing is stored.
        QTest::newRow("one element") << QVariantList{QVariantMap{{"demotenant", t0}}} << QVariant();
        QTest::newRow("third element ignored") << QVariantList{QVariantMap{}, QVariantMap{}, QVariantMap{{"demotenant", t0}}} << QVariant();
    }
    void readerConfigurationShapes()
    {
        QFETCH(QVariantList, elements);
        QFETCH(QVariant, expected);
        // A marker in the store: rows that expect nothing to be stored must leave exactly this
        // behind, neither emptied nor partly changed.
        const QVariantMap before{{"Before", 1}};
        store()->setDicReaderConfigParamInfo(before);
        const auto result = ReaderConfigurationServices::saveDataFromJson(readerAnswer(elements));
        QCOMPARE(result.has_value(), expected.isValid());
        QCOMPARE(store()->dicReaderConfigParamInfo(), expected.isValid() ? expected.toMap() : before);
    }

    void readerConfigurationRequest()
    {
        const QVariantMap entry{{"AudioRecording", QVariantMap{{"enabled", true}, {"userTypeString", QVariantList{"TEACHER"}}}}};
        f.tenant->setReaderConfiguration({QVariantMap{{"DEMOTENANT", entry}}, QVariantMap{{"default", QVariantMap{{"Smil", "s"}}}}});
        ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
        // The answer is handled after the call has returned, so the store and the file may be read
        // only after this wait.
        drain();
        QVariantMap expected = entry;
        expected.insert("Smil", "s");
        QCOMPARE(store()->dicReaderConfigParamInfo(), expected);
        // The file holds the answer byte for byte, unread members included,
        // and feeding it back gives the same dictionary.
        const QByteArray bytes = fileBytes(ReaderConfigurationServices::readerConfigFilePath());
        // This member is not part of the expected dictionary, so finding it shows that the file
        // holds the raw answer and not what was parsed from it.
        QVERIFY(bytes.contains("readerOnly"));
        store()->setDicReaderConfigParamInfo({});
        QCOMPARE(ReaderConfigurationServices::saveDataFromJson(bytes).value_or(QVariantMap()), expected);
        const auto requests = f.server.requests("/services/secure/configuration/reader.json");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests[0], "token"), m_token);
        QCOMPARE(fake::formValue(requests[0], "devicetype"), QStringLiteral("mac"));
    }

    // HTTP 500 is a failure for this service, whereas the filter service accepts such an answer if
    // its body is good.
    void readerConfigurationFailuresChangeNothing_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::newRow("server code") << fake::Tenant::Fault::serverCode(500);
        QTest::newRow("HTTP 500") << fake::Tenant::Fault::httpStatus(500);
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody();
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson();
        QTest::newRow("no code") << fake::Tenant::Fault::noCode();
        QTest::newRow("dropped") << fake::Tenant::Fault::dropped();
    }
    void readerConfigurationFailuresChangeNothing()
    {
        QFETCH(fake::Tenant::Fault, fault);
        // Relies on the file and the record left by the earlier reader configuration tests; the
        // check below stops the test if the file is missing.
        const QByteArray fileBefore = fileBytes(ReaderConfigurationServices::readerConfigFilePath());
        const QVariantMap before = store()->dicReaderConfigParamInfo();
        QVERIFY(!fileBefore.isEmpty());
        // The entry "New" differs from what is stored, so a failed answer that was taken after all
        // would show in the record or in the file.
        f.tenant->setReaderConfiguration({QVariantMap{{"demotenant", QVariantMap{{"New", 1}}}}, QVariantMap{}});
        f.tenant->setFault(fake::Tenant::Service::ReaderConfiguration, fault);
        ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
        drain();
        QCOMPARE(store()->dicReaderConfigParamInfo(), before);
        QCOMPARE(fileBytes(ReaderConfigurationServices::readerConfigFilePath()), fileBefore);
    }

    // Two requests in flight: the later one's answer stands, even when the
    // earlier one is answered last.
    void laterRequestWins()
    {
        f.tenant->setReaderConfiguration({QVariantMap{{"demotenant", QVariantMap{{"First", 1}}}}, QVariantMap{}});
        f.tenant->setFault(fake::Tenant::Service::ReaderConfiguration, fake::Tenant::Fault::silent(600));
        ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
        // The first request has to reach the server while the delay is still set. Clearing the
        // fault earlier could let it be answered at once, and the answers would no longer arrive
        // in the wrong order.
        QVERIFY(f.server.waitForRequests("/services/secure/configuration/reader.json", 1));
        f.tenant->clearFaults();
        f.tenant->setReaderConfiguration({QVariantMap{{"demotenant", QVariantMap{{"Second", 2}}}}, QVariantMap{}});
        ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
        // Waits for both answers, so the delayed first one has had its chance to overwrite the
        // second before the checks.
        drain();
        QCOMPARE(store()->dicReaderConfigParamInfo(), (QVariantMap{{"Second", 2}}));
        QVERIFY(fileBytes(ReaderConfigurationServices::readerConfigFilePath()).contains("Second"));
    }

    // Without a stored token the request is still sent, and its form value is the literal text
    // "(null)".
    void withoutTokenTheRequestSaysNull()
    {
        store()->setAppSetting(settingKey("ID_TOKEN"), QVariant());
        f.server.clearRequests();
        ReaderConfigurationServices::executeAsynchronousRequestForReaderConfigParameters();
        drain();
        QCOMPARE(fake::formValue(f.server.requests("/services/secure/configuration/reader.json").last(), "token"), QStringLiteral("(null)"));
        // The fixture is shared, so the token is put back for whatever runs after this test.
        store()->setAppSetting(settingKey("ID_TOKEN"), m_token);
    }
};

// As the class is defined in this .cpp file, its .moc file has to be included after it.
TAVRIX_TEST(PostTokenServicesTest)
#include "PostTokenServicesTest.moc"
