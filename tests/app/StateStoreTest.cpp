/*
 * Exercises the shared TavrixManager store through its public getters and setters, in two test
 * classes. StateStoreDefaultsTest never calls startCore() and looks at the values a fresh store
 * hands out, so nothing may have written to the store before it. StateStoreTest starts the core
 * once and then works on that same process-wide store, so a value set in one test is still there
 * in the next unless it is put back. Work handed to the store's queues is only checked after
 * drain().
 */
#include "FakeDeviceFacts.h"
#include "TestMain.h"

#include "CoreFixture.h"

#include "app/DateFormatters.h"

#include "app/Utility.h"

#include <QTimeZone>

#include <atomic>
#include <thread>
#include <vector>

using namespace core;

// Defaults are checked first, in a process where nothing was set yet.
class StateStoreDefaultsTest : public QObject
{
    Q_OBJECT

private slots:
    // Eight threads ask for the singleton at the same time, and each must get the one instance the
    // main thread gets too.
    void singletonFromManyThreads()
    {
        std::vector<std::thread> threads;
        // Sized up front, so each thread writes only its own element and the vector never
        // reallocates under them; no lock is needed.
        std::vector<TavrixManager *> seen(8);
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { seen[i] = TavrixManager::singletonInstance(); });
        // Joining comes before reading: it makes the writes to the elements visible here, and a
        // std::thread destroyed while still joinable would end the process.
        for (auto &t : threads)
            t.join();
        for (TavrixManager *s : seen)
            QCOMPARE(s, TavrixManager::singletonInstance());
    }

    void membersBeforeAnythingIsSet()
    {
        TavrixManager *s = store();
        // A null QString compares equal to an empty one, so isNull() has to be asked separately.
        // Token, app name and settings path must be non-null from the start, while user name,
        // password and download path must be null.
        QVERIFY(!s->strToken().isNull());
        QCOMPARE(s->strToken(), QStringLiteral(""));
        QVERIFY(!s->strAppName().isNull());
        QVERIFY(!s->strAppSettingsPath().isNull());
        QVERIFY(s->dicAppSettings().isEmpty());
        QVERIFY(s->arrNotificationObjects().isEmpty());
        QVERIFY(s->strUserName().isNull());
        QVERIFY(s->strPassword().isNull());
        QVERIFY(s->dataDownloadPath().isNull());
        QVERIFY(s->dicFilterInfo().isEmpty());
        QVERIFY(!s->isUserLoggedIn());
        QVERIFY(!s->isAppUpdatingProcess());
        QCOMPARE(s->domainProtocolType(), QStringLiteral("http://"));
        QCOMPARE(s->operationsQueue().label(), QStringLiteral("com.Kestovine.OperationQueue"));
        QCOMPARE(s->databaseQueue().label(), QStringLiteral("com.Kestovine.DatabaseQueue"));
        QCOMPARE(s->autoUnzipQueue().label(), QStringLiteral("com.Kestovine.AutoUnzipQueue"));
        QCOMPARE(s->readerDatabaseQueue().label(), QStringLiteral("com.Kestovine.ReaderDataBaseQueue"));
        QCOMPARE(s->annotationFileDatabaseQueue().label(), QStringLiteral("com.Kestovine.AnnotationFileDataBaseQueue"));
        // The queue is handed out by reference and must be the same object on each read; jobs put
        // on two different queues would have no order between them.
        QCOMPARE(&s->operationsQueue(), &store()->operationsQueue());
    }

    // After a sign-out the token is none again, and reads as "".
    void tokenClearedReadsEmpty()
    {
        store()->setStrToken("abc");
        store()->setStrToken(QString());
        QCOMPARE(store()->strToken(), QStringLiteral(""));
    }
};

class StateStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The drain lets work queued by the start finish, so that it cannot mix with what the
        // first test queues.
        startCore();
        drain();
    }

    // A hundred jobs put on the operations queue from one thread must run in the order they were
    // put there: job 0 appends 0, job 99 appends 99.
    void queueRunsInOrder()
    {
        QList<int> order;
        std::mutex mutex;
        // The number is captured by value because the loop has moved on when a job runs. The list
        // and the mutex are captured by reference, so drain() must have seen the last job end
        // before this function returns.
        for (int i = 0; i < 100; ++i)
            store()->operationsQueue().async([&, i] {
                std::lock_guard lock(mutex);
                order << i;
            });
        drain();
        QCOMPARE(order.size(), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(order[i], i);
    }

    void domainProtocolType_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("read");
        // A missing protocol falls back to the plain one. The words "null" and "(NULL)" count as
        // missing as well, being texts that stand for no value; a real protocol such as the last
        // row is returned as it was set.
        QTest::newRow("none") << QString() << "http://";
        QTest::newRow("empty") << "" << "http://";
        QTest::newRow("null") << "null" << "http://";
        QTest::newRow("(NULL)") << "(NULL)" << "http://";
        QTest::newRow("https") << "https://" << "https://";
    }
    void domainProtocolType()
    {
        QFETCH(QString, set);
        QFETCH(QString, read);
        store()->setDomainProtocolType(set);
        QCOMPARE(store()->domainProtocolType(), read);
        // Read a second time because the first read must not alter what the next one returns, also
        // when it had to fall back.
        QCOMPARE(store()->domainProtocolType(), read);
    }

    // No address while the interface has none; asked again on every read.
    void deviceUniqueIDAsksUntilKnown()
    {
        FakeDeviceFacts device;
        device.setHardwareAddressError(QStringLiteral("no interface"));
        QVERIFY(store()->deviceUniqueID().isEmpty());
        QVERIFY(store()->deviceUniqueID().isEmpty());
        // Six raw bytes become upper-case hex pairs joined by colons, with leading zeros kept:
        // byte 0x0A reads "0A", not "A".
        device.setHardwareAddress(QByteArray::fromHex("000AFF010203"));
        QCOMPARE(store()->deviceUniqueID(), QStringLiteral("00:0A:FF:01:02:03"));
        device.setHardwareAddress(QByteArray::fromHex("111111111111"));
        QCOMPARE(store()->deviceUniqueID(), QStringLiteral("00:0A:FF:01:02:03")); // kept once known
    }

    void ipAddressFallsBack()
    {
        FakeDeviceFacts device;
        device.setIPv4Addresses({});
        // With no address on the device the getter gives a fixed one instead of an empty text.
        // Unlike the device ID, the result is not kept: the read after the list is filled returns
        // the new address.
        QCOMPARE(store()->getIPAddress(), QStringLiteral("192.168.2.2"));
        device.setIPv4Addresses({QStringLiteral("10.1.2.3")});
        QCOMPARE(store()->getIPAddress(), QStringLiteral("10.1.2.3"));
    }

    void filterInfoIsACopy()
    {
        QVariantMap filters{{"Grade", QVariantList{"1"}}};
        store()->setDicFilterInfo(filters);
        // The local map now has two entries, but the store must still hold the one it was given:
        // changing the caller's map after the call has no effect on the store.
        filters.insert("Subject", "x");
        QCOMPARE(store()->dicFilterInfo().size(), 1);
        store()->setDicFilterInfo(QVariantMap());
        QVERIFY(store()->dicFilterInfo().isEmpty());
    }

    // The expected index is the role's position in arrUserRolesList(): LEARNER is first and gives
    // 0, UNKNOWN is last of sixteen and gives 15. Whatever does not match a role exactly gives
    // NSNotFound, which must not be used as an index.
    void userType_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<quint64>("index");
        QTest::newRow("LEARNER") << QVariant("LEARNER") << quint64(0);
        QTest::newRow("TEACHER") << QVariant("TEACHER") << quint64(2);
        QTest::newRow("VORLAN_SUPER_ADMIN") << QVariant("VORLAN_SUPER_ADMIN") << quint64(10);
        QTest::newRow("UNKNOWN") << QVariant("UNKNOWN") << quint64(15);
        QTest::newRow("lower case") << QVariant("learner") << Utility::NSNotFound;
        QTest::newRow("not a role") << QVariant("PRINCIPAL") << Utility::NSNotFound;
        QTest::newRow("none") << QVariant() << Utility::NSNotFound;
        // A stored number is not taken for an index: 2 is the position of TEACHER, yet the answer
        // is still NSNotFound.
        QTest::newRow("number") << QVariant(2) << Utility::NSNotFound;
    }
    void userType()
    {
        QFETCH(QVariant, stored);
        QFETCH(quint64, index);
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_TYPE"), stored);
        QCOMPARE(store()->getUserTypeForLoggedInUser(), index);
    }

    void roleListHasSixteenRoles()
    {
        // Size and both ends are pinned because userType() relies on positions: a role inserted in
        // the middle would shift the index of each one after it.
        QCOMPARE(TavrixManager::arrUserRolesList().size(), 16);
        QCOMPARE(TavrixManager::arrUserRolesList().first(), QStringLiteral("LEARNER"));
        QCOMPARE(TavrixManager::arrUserRolesList().last(), QStringLiteral("UNKNOWN"));
    }

    void boolValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("result");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("1") << QVariant(1) << true;
        QTest::newRow("0") << QVariant(0) << false;
        // A fraction counts as true, so the number must not be cut to an integer first, which
        // would make 0.5 a 0.
        QTest::newRow("0.5") << QVariant(0.5) << true;
        QTest::newRow("text true") << QVariant("true") << true;
        QTest::newRow("text YES") << QVariant("YES") << true;
        QTest::newRow("text y") << QVariant("y") << true;
        QTest::newRow("text T") << QVariant("T") << true;
        QTest::newRow("text 1") << QVariant("1") << true;
        // Texts with digits may start with blanks, zeros or a sign; what counts is whether a digit
        // other than 0 follows. "007" is therefore true and "000" false.
        // ReaderConfigurationHelper::isFeatureEnable() is stricter and takes "007", "+1" and "-1"
        // as false, so the two rules cannot be swapped for each other.
        QTest::newRow("text blank 7") << QVariant(" 7") << true;
        QTest::newRow("text 007") << QVariant("007") << true;
        QTest::newRow("text +3") << QVariant("+3") << true;
        QTest::newRow("text -1") << QVariant("-1") << true;
        QTest::newRow("text false") << QVariant("false") << false;
        QTest::newRow("text NO") << QVariant("NO") << false;
        QTest::newRow("text 0") << QVariant("0") << false;
        QTest::newRow("text 000") << QVariant("000") << false;
        QTest::newRow("empty") << QVariant("") << false;
        QTest::newRow("absent") << QVariant() << false;
        // Differs from the row above: this is a valid QVariant that holds a null pointer, while
        // QVariant() holds nothing at all. Both must read as false.
        QTest::newRow("json null") << QVariant::fromValue(nullptr) << false;
        QTest::newRow("dictionary") << QVariant(QVariantMap{{"a", 1}}) << false;
    }
    void boolValue()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, result);
        QCOMPARE(TavrixManager::boolValue(value), result);
    }

    // One null in a server answer never enters the settings.
    void nullValuesNeverEnterSettings()
    {
        // Three ways in are tried: a null nested in a map, where only that entry is dropped and
        // "b" stays, a null as the value itself, and a null put in by a callback that edits the
        // whole map.
        store()->setAppSetting("NOTIFICATION_RESPONSE", QVariantMap{{"a", QVariant::fromValue(nullptr)}, {"b", 1}});
        QCOMPARE(store()->appSetting("NOTIFICATION_RESPONSE").toMap(), (QVariantMap{{"b", 1}}));
        store()->setAppSetting("x", QVariant::fromValue(nullptr));
        QVERIFY(!store()->dicAppSettings().contains("x"));
        store()->updateAppSettings([](QVariantMap &s) { s.insert("y", QVariant::fromValue(nullptr)); });
        QVERIFY(!store()->dicAppSettings().contains("y"));
        QVERIFY(PropertyList::isPropertyListValue(store()->dicAppSettings()));
    }

    // The settings are changed from several threads at once; no change is lost.
    void concurrentSettingsChanges()
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                // Reading the old count and storing the new one happen inside a single
                // updateAppSettings() call. Split into a get and a set, another thread's change
                // could fall between them and be overwritten. Each thread counts on its own key,
                // so 200 rounds must end at exactly 200.
                for (int i = 0; i < 200; ++i)
                    store()->updateAppSettings([&](QVariantMap &s) {
                        s.insert(QStringLiteral("k%1").arg(t), s.value(QStringLiteral("k%1").arg(t)).toInt() + 1);
                    });
            });
        for (auto &t : threads)
            t.join();
        for (int t = 0; t < 4; ++t)
            QCOMPARE(store()->appSetting(QStringLiteral("k%1").arg(t)).toInt(), 200);
    }

    // The nine shared formats: made on first read with their patterns, and
    // replaced by their setters.
    void dateFormatters()
    {
        DateFormatters &formats = store()->dateFormat();
        QCOMPARE(&formats, &store()->dateFormat());
        const QStringList patterns{
            formats.format_yyyy_MM_dd_HH_mm_ss_ZZZZ().dateFormat(), formats.format_yyyy_MM_dd().dateFormat(),
            formats.format_dd_MM_yyyy_WITH_HYPEN().dateFormat(),   formats.format_dd_MM_yyyy().dateFormat(),
            formats.format_MMM_dd_yyyy().dateFormat(),             formats.format_yyMMdd_HHmmss().dateFormat(),
            formats.format_HHmmss_ddMMyyyy().dateFormat(),         formats.format_ddMMyyyy_Hmm_12_HOUR_CLOCK().dateFormat(),
            formats.format_EEEE_MMM_dd().dateFormat()};
        QCOMPARE(patterns, (QStringList{"yyyy-MM-dd'T'HH:mm:ssZZZZ", "yyyy-MM-dd", "dd-MMM-yyyy", "dd/MM/yyyy", "MMM dd, yyyy",
                                        "yyMMdd_HHmmss", "HH:mm:ss dd/MM/yyyy", "dd/MM/yyyy h:mm a", "EEEE, MMM dd"}));

        const QDateTime moment(QDate(2024, 3, 3), QTime(13, 5, 9), QTimeZone::utc());
        // Takes the formatter by value, so fixing the locale and zone for a predictable text
        // leaves the shared formatter as it was.
        const auto inC = [](DateFormatter formatter, const QTimeZone &zone) {
            formatter.setLocale(QLocale::c());
            formatter.setTimeZone(zone);
            return formatter;
        };
        // The zone is 3600 seconds ahead of UTC, so 13:05:09 is written as 14:05:09 with
        // "GMT+01:00" behind it. Reading that text back must give the same moment, which needs the
        // offset to be parsed and not skipped.
        const DateFormatter iso = inC(formats.format_yyyy_MM_dd_HH_mm_ss_ZZZZ(), QTimeZone(3600));
        QCOMPARE(iso.stringFromDate(moment), QStringLiteral("2024-03-03T14:05:09GMT+01:00"));
        QCOMPARE(iso.dateFromString(QStringLiteral("2024-03-03T14:05:09GMT+01:00")), moment);
        // Despite the MM in its name this format uses MMM, so the month comes out as a short name.
        QCOMPARE(inC(formats.format_dd_MM_yyyy_WITH_HYPEN(), QTimeZone::utc()).stringFromDate(moment), QStringLiteral("03-Mar-2024"));
        QCOMPARE(inC(formats.format_yyMMdd_HHmmss(), QTimeZone::utc()).stringFromDate(moment), QStringLiteral("240303_130509"));
        QCOMPARE(inC(formats.format_ddMMyyyy_Hmm_12_HOUR_CLOCK(), QTimeZone::utc()).stringFromDate(moment),
                 QStringLiteral("03/03/2024 1:05 PM"));
        QCOMPARE(inC(formats.format_EEEE_MMM_dd(), QTimeZone::utc()).stringFromDate(moment), QStringLiteral("Sunday, Mar 03"));

        // A copy kept to be put back at the end, since the formats belong to the shared store and
        // "yy" would otherwise stay for whatever reads them later.
        const DateFormatter original = formats.format_yyyy_MM_dd();
        formats.set_format_yyyy_MM_dd(DateFormatter("yy"));
        QCOMPARE(formats.format_yyyy_MM_dd().dateFormat(), QStringLiteral("yy"));
        formats.set_format_yyyy_MM_dd(original);
    }
};

TAVRIX_TEST(StateStoreDefaultsTest)
TAVRIX_TEST(StateStoreTest)
#include "StateStoreTest.moc"
