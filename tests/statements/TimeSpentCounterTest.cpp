// The time-spent counters on the Scheduler's manual clock, with the real
// statement page: thresholds, restarts, ends without a start, and the
// clearing of the page after the product's statement is stored.
#include "ComposerFixture.h"
#include "TestMain.h"

#include "util/Scheduler.h"

#include <QUrlQuery>

using namespace composertest;

// Starts the product, resource and book-page counters of the composer, lets simulated seconds
// pass, calls the matching end and compares the stored rows and the counter state. The fixture is
// started once, and init resets both it and the Scheduler before each test, so rows, counts and
// timers begin afresh. Nearly every test first makes a product attempt, which becomes row 0; rows
// of the time counters follow in the order of their end calls. Values passed to the composer are
// read back from the stored statements through echoed().
class TimeSpentCounterTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // The clock advances in milliseconds, so 5 ticks are 5000. The widening to qint64 comes before
    // the multiplication, which keeps the product out of int range limits.
    static void ticks(int seconds) { Scheduler::shared().advance(qint64(seconds) * 1000); }

    // The product's attempt, `seconds` ticks of its counter, and its end.
    static void openProduct(const QString &productID, int seconds)
    {
        // The counter is still running on return: callers make the end call themselves, so they
        // can read the count or change the state before it is reset.
        composer()->setTinCanForAttemptingProduct(productID);
        composer()->initializeTinCanForTimeSpentOnProduct();
        ticks(seconds);
    }

private slots:
    void initTestCase()
    {
        // The manual clock is chosen before the set-up runs, so that no test waits for real
        // seconds.
        Scheduler::shared().useManualClock();
        start(f);
    }

    void init()
    {
        reset(f);
        // Tests compare activeCount() with exact numbers, so a timer from an earlier test must not
        // survive into the next one.
        Scheduler::shared().reset();
    }

    void productCounter_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("verbs");
        // 4 and 5 sit on either side of the product threshold. 12 shows that a longer stay still
        // gives one time statement, not one for each further 5 seconds.
        QTest::newRow("4 ticks") << 4 << QStringList{"attempted"};
        QTest::newRow("5 ticks") << 5 << QStringList{"attempted", "experienced"};
        QTest::newRow("12 ticks") << 12 << QStringList{"attempted", "experienced"};
    }
    void productCounter()
    {
        QFETCH(int, seconds);
        QFETCH(QStringList, verbs);
        openProduct("101", seconds);
        QCOMPARE(composer()->timeSpentOnProduct(), quint64(seconds));
        // Taken before the end call, which replaces the page. Afterwards the pointer is only
        // compared, never dereferenced, as its page may be gone.
        QWebEnginePage *page = composer()->tincanWebView();
        composer()->setTinCanForTimeSpentOnProduct();
        QCOMPARE(composer()->timeSpentOnProduct(), quint64(0));
        // Timer id 0 means that none is running. This and the zero count hold for the 4-tick row
        // too, where no time statement is stored.
        QCOMPARE(composer()->timerForTimeSpentOnProduct(), Scheduler::TimerId(0));
        QCOMPARE(storedVerbs(), verbs);
        // With 4 ticks the last row is the attempt itself, so the time values are checked only
        // when a second statement is expected.
        if (verbs.size() == 2) {
            const Row spent = storedRows().last();
            QCOMPARE(spent.echoed("seconds"), QString::number(seconds));
            // The launched type as it stands, not the attempt's "ePub".
            QCOMPARE(spent.echoed("productType"), QStringLiteral("ebook"));
            QCOMPARE(spent.echoed("productID"), QStringLiteral("101"));
            // The duration is in ISO 8601 form: 12 ticks must read PT12S.
            QCOMPARE(spent.statement().value("result").toObject().value("duration").toString(), QString("PT%1S").arg(seconds));
        }
        // The page is dropped either way; the next use makes a new one.
        QTRY_VERIFY(composer()->tincanWebView() != page);
        QCOMPARE(Scheduler::shared().activeCount(), 0);
    }

    // A second start discards the first count; one timer runs.
    void twoStarts()
    {
        // The 3 and 4 ticks are below the threshold of 5 singly but not together. If the restart
        // kept the old count, it would be 7 and an "experienced" row would appear.
        openProduct("101", 3);
        composer()->initializeTinCanForTimeSpentOnProduct();
        ticks(4);
        QCOMPARE(composer()->timeSpentOnProduct(), quint64(4));
        QCOMPARE(Scheduler::shared().activeCount(), 1);
        composer()->setTinCanForTimeSpentOnProduct();
        QCOMPARE(storedVerbs(), QStringList{"attempted"});
    }

    void endWithoutAStart()
    {
        composer()->setTinCanForAttemptingProduct("101");
        // Lets the attempt finish first, so that the page whose replacement is awaited below has
        // no work pending from it.
        drain();
        QWebEnginePage *page = composer()->tincanWebView();
        composer()->setTinCanForTimeSpentOnProduct();
        QCOMPARE(storedVerbs(), QStringList{"attempted"});
        QTRY_VERIFY(composer()->tincanWebView() != page);
        // The replacement page has loaded nothing yet, hence the empty URL.
        QCOMPARE(composer()->tincanWebView()->url(), QUrl());
    }

    // The launch state was cleared before the end: the type is empty.
    void endAfterTheLaunchStateWasCleared()
    {
        // 6 ticks are enough for a statement, so the test shows that clearing the launch state
        // empties the type but neither suppresses the statement nor loses the seconds.
        openProduct("101", 6);
        BookshelfManager::singletonInstance()->cleanLaunchProductID();
        composer()->setTinCanForTimeSpentOnProduct();
        const QList<Row> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].echoed("productType"), QString(""));
        QCOMPARE(rows[1].echoed("seconds"), QStringLiteral("6"));
    }

    // The end is followed at once by the next launch (the page is cleared
    // right after the script call): both products' statements are stored.
    void productEndFollowedByANewLaunch()
    {
        // Products 200 to 204 run for 5 to 9 ticks, all long enough to be stored. There is no
        // drain between an end and the next attempt, which is what puts the two close together.
        for (int i = 0; i < 5; ++i) {
            openProduct(QString::number(200 + i), 5 + i);
            composer()->setTinCanForTimeSpentOnProduct();
        }
        composer()->setTinCanForAttemptingProduct("300");
        const QList<Row> rows = storedRows();
        // Five products with two rows each, plus the attempt of 300, make 11. For i = 3 the
        // attempt is row 6 and the time statement row 7, with product 203 and 8 seconds.
        QCOMPARE(rows.size(), 11);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(rows[2 * i].verb(), QStringLiteral("attempted"));
            QCOMPARE(rows[2 * i + 1].verb(), QStringLiteral("experienced"));
            QCOMPARE(rows[2 * i + 1].echoed("productID"), QString::number(200 + i));
            QCOMPARE(rows[2 * i + 1].echoed("seconds"), QString::number(5 + i));
        }
        QCOMPARE(rows[10].echoed("productID"), QStringLiteral("300"));
    }

    // No usable user at the end: no statement, the count is reset all the same.
    void endWithoutAUser()
    {
        // 8 ticks would normally be stored, so only the emptied user can account for the missing
        // statement. The user is emptied after the attempt, which therefore still has its row.
        openProduct("101", 8);
        storeUser("");
        composer()->setTinCanForTimeSpentOnProduct();
        QCOMPARE(storedVerbs(), QStringList{"attempted"});
        QCOMPARE(composer()->timeSpentOnProduct(), quint64(0));
    }

    // A value missing from the information reaches the page as "(null)".
    void missingValuesReadNull()
    {
        composer()->setTinCanForAttemptingProduct("101");
        composer()->initializeTinCanForTimeSpentOnProductResource();
        ticks(2);
        // Each end call gets one of its two values and leaves out the other. 2 ticks for the
        // resource and 5 for the page are enough for both statements to be stored.
        composer()->setTinCanForTimeSpentOnProductResource({{"resourceType", "video"}});
        composer()->initializeTinCanForTimeSpentOnBookPage();
        ticks(5);
        composer()->setTinCanForTimeSpentOnBookPage({{"pageLabel", "iv"}});
        const QList<Row> rows = storedRows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].echoed("resourceName"), QStringLiteral("(null)"));
        QCOMPARE(rows[1].echoed("resourceType"), QStringLiteral("video"));
        QCOMPARE(rows[2].echoed("pageID"), QStringLiteral("(null)"));
        QCOMPARE(rows[2].echoed("pageLabel"), QStringLiteral("iv"));
    }

    void resourceAndPageCounters_data()
    {
        QTest::addColumn<bool>("page");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("stated");
        // The two counters differ in threshold: a resource is stated from the first tick, a page
        // only from the fifth. Each pair of rows brackets one of them.
        QTest::newRow("resource, no tick") << false << 0 << false;
        QTest::newRow("resource, one tick") << false << 1 << true;
        QTest::newRow("page, 4 ticks") << true << 4 << false;
        QTest::newRow("page, 5 ticks") << true << 5 << true;
    }
    void resourceAndPageCounters()
    {
        QFETCH(bool, page);
        QFETCH(int, seconds);
        QFETCH(bool, stated);
        // Supplies row 0 and loads the page whose productID is checked at the end.
        composer()->setTinCanForAttemptingProduct("101");
        QVERIFY(!composer()->isTimeSpentOnBookPageInProgress());
        if (page) {
            composer()->initializeTinCanForTimeSpentOnBookPage();
            QVERIFY(composer()->isTimeSpentOnBookPageInProgress());
            ticks(seconds);
            // The apostrophe and the double quotes here, and the ampersand in the resource name
            // below, must come back unchanged from the stored statement; poor escaping on the way
            // through the page would alter them.
            composer()->setTinCanForTimeSpentOnBookPage({{"pageID", "p'4"}, {"pageLabel", "Page \"iv\""}});
            QVERIFY(!composer()->isTimeSpentOnBookPageInProgress());
            QCOMPARE(composer()->timeSpentOnBookPage(), 0);
        } else {
            composer()->initializeTinCanForTimeSpentOnProductResource();
            ticks(seconds);
            composer()->setTinCanForTimeSpentOnProductResource({{"resourceType", "video"}, {"resourceName", "Rock & Roll"}});
            QCOMPARE(composer()->timeSpentOnProductResource(), 0);
        }
        const QList<Row> rows = storedRows();
        // Without a time statement only the attempt's row remains.
        QCOMPARE(rows.size(), stated ? 2 : 1);
        if (stated) {
            QCOMPARE(rows[1].echoed("seconds"), QString::number(seconds));
            QCOMPARE(rows[1].echoed(page ? "pageID" : "resourceName"), page ? QString("p'4") : QString("Rock & Roll"));
            QCOMPARE(rows[1].echoed(page ? "pageLabel" : "resourceType"), page ? QString("Page \"iv\"") : QString("video"));
        }
        // Neither clears the page.
        QCOMPARE(QUrlQuery(composer()->tincanWebView()->url()).queryItemValue("productID"), QStringLiteral("101"));
        QCOMPARE(Scheduler::shared().activeCount(), 0);
    }
};

TAVRIX_TEST(TimeSpentCounterTest)
#include "TimeSpentCounterTest.moc"
