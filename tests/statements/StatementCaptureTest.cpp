// Statement capture: which navigations of the hidden page are stored as
// statements, which proceed, and the navigations of a real page (main frame
// and sub-frames) reaching the reader database.
#include "ComposerFixture.h"
#include "TestMain.h"

#include "statements/StatementCapture.h"

#include <QSignalSpy>

using namespace composertest;

namespace {

// The .invalid top-level domain is reserved and never resolves, so no host can answer these
// addresses; the percent-encoded statement is appended straight after the marker.
const QString kCapture = QStringLiteral("https://statement.invalid/:CallForSaveTinCanObject:");

// Everything but unreserved characters is escaped as UTF-8 bytes, so a quote becomes %22 and a
// plus %2B; colons are escaped too, so encoded text can't contain the marker by accident.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// One fixture serves all tests, and init() resets it before each data row, so row counts start
// from zero. The first two tests hand addresses to the composer directly; the last lets the web
// engine raise the navigations itself.
class StatementCaptureTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Makes the loaded statement page navigate to `address`: in a new
    // sub-frame, or in its main frame.
    static void navigate(const QString &address, bool mainFrame)
    {
        // JSON quoting makes the address a valid script literal whatever quotes it holds. It is
        // wrapped in an array because a QJsonDocument takes only an array or object at its top,
        // hence the [0] in the scripts.
        const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{address}).toJson(QJsonDocument::Compact));
        const QString script = mainFrame ? QStringLiteral("location.href = %1[0];").arg(literal)
                                         : QStringLiteral("var f = document.createElement('iframe'); f.src = %1[0];"
                                                          "document.body.appendChild(f);")
                                               .arg(literal);
        // The script runs asynchronously, so callers must wait for its effect.
        composer()->tincanWebView()->runJavaScript(script);
    }

private slots:
    void initTestCase() { start(f); }

    void init() { reset(f); }

    void capture_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("id");   // "" when nothing is stored
        QTest::addColumn<QString>("json"); // the stored statement text
        const QString plain = "{\"id\":\"s1\",\"verb\":\"x\"}";
        QTest::newRow("plain") << kCapture + encoded(plain) << "s1" << plain;
        // Only the text between the first and second marker counts: s1 is stored and s2 is
        // dropped.
        QTest::newRow("marker twice") << kCapture + encoded(plain) + ":CallForSaveTinCanObject:" + encoded("{\"id\":\"s2\"}")
                                      << "s1" << plain;
        // The address still counts as a capture and is refused, but its lower-case marker yields
        // no statement.
        QTest::newRow("marker in other case") << "https://statement.invalid/:callforsavetincanobject:" + encoded(plain) << ""
                                              << "";
        QTest::newRow("not JSON") << kCapture + encoded("{id: s1}") << "" << "";
        QTest::newRow("an array") << kCapture + encoded("[{\"id\":\"s1\"}]") << "" << "";
        QTest::newRow("no id") << kCapture + encoded("{\"verb\":\"x\"}") << "" << "";
        QTest::newRow("numeric id") << kCapture + encoded("{\"id\":5}") << "" << "";
        // The text holds \"hi\"\\now\n with its JSON escapes; unescaping them before storage would
        // change or break the statement.
        const QString escaped = "{\"id\":\"s3\",\"name\":\"say \\\"hi\\\"\\\\now\\n\"}";
        QTest::newRow("escaped quote kept") << kCapture + encoded(escaped) << "s3" << escaped;
        // The plus is sent raw here: form-style decoding would turn a+b into "a b".
        QTest::newRow("plus kept") << kCapture + "{\"id\":\"s4\",\"n\":\"a+b\"}" << "s4" << "{\"id\":\"s4\",\"n\":\"a+b\"}";
        QTest::newRow("%20 decoded") << kCapture + "%7B\"id\":\"s5\",\"n\":\"a%20b\"%7D" << "s5" << "{\"id\":\"s5\",\"n\":\"a b\"}";
        QTest::newRow("accents") << kCapture + encoded("{\"id\":\"s6\",\"n\":\"été\"}") << "s6" << "{\"id\":\"s6\",\"n\":\"été\"}";
        // A lone E9 byte is é in Latin-1 but incomplete in UTF-8; the statement is dropped, not
        // stored with a replacement character.
        QTest::newRow("not UTF-8") << kCapture + "%7B\"id\":\"s7\",\"n\":\"%E9\"%7D" << "" << "";
    }
    void capture()
    {
        QFETCH(QString, address);
        QFETCH(QString, id);
        QFETCH(QString, json);
        const QUrl url(address);
        // Holds for the rejected rows too: being a capture address doesn't depend on carrying a
        // usable statement.
        QVERIFY(StatementCapture::isCaptureURL(url));
        const auto statement = StatementCapture::statementFromURL(url);
        QCOMPARE(statement.has_value(), !id.isEmpty());
        if (statement) {
            QCOMPARE(statement->transactionID, id);
            QCOMPARE(statement->json, json);
        }
        // A capture address never loads, whatever it holds.
        QVERIFY(!composer()->decidePolicyForNavigation(url));
        // storedRows() drains the queues first, so a write started by the policy decision is
        // finished before the count.
        const QList<Row> rows = storedRows();
        // One row, not two: parsing the address above stores nothing, only the policy decision
        // does.
        QCOMPARE(rows.size(), id.isEmpty() ? 0 : 1);
        if (!id.isEmpty()) {
            QCOMPARE(rows[0].id, id);
            QCOMPARE(rows[0].json, json);
            // A NULL column would read as "<null>", so this checks for a stored empty string.
            QCOMPARE(rows[0].type, QStringLiteral(""));
            QCOMPARE(rows[0].loginID, QStringLiteral("ann"));
        }
    }

    void otherNavigations_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("proceeds");
        const QUrl page = QUrl::fromLocalFile(TincanOperations::pagePath());
        QUrl withQuery = page;
        withQuery.setQuery("isNative=true&userName=ann");
        QTest::newRow("the page") << page << true;
        QTest::newRow("the page with a query") << withQuery << true;
        QTest::newRow("an empty page") << QUrl("about:blank") << true;
        QTest::newRow("an HTML text") << QUrl("data:text/html;charset=UTF-8,") << true;
        QTest::newRow("another file") << QUrl::fromLocalFile(QDir::homePath() + "/secret.html") << false;
        // Same host as the capture addresses but no marker, so it is refused without storing
        // anything.
        QTest::newRow("a web address") << QUrl("https://statement.invalid/other") << false;
        QTest::newRow("a custom scheme") << QUrl("tavrix://x") << false;
    }
    void otherNavigations()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, proceeds);
        QCOMPARE(composer()->decidePolicyForNavigation(url), proceeds);
        QCOMPARE(storedRows().size(), 0);
    }

    // Real navigations of the page's frames, one after the other: the
    // statements arrive in order, the page stays where it was.
    void framesOfARealPage()
    {
        // This loads the page the scripts run in, but also stores an attempt statement of its own;
        // that row must be gone, and the spy created afterwards, for the counts below to hold.
        composer()->setTinCanForAttemptingProduct("101");
        drain();
        emptyTable();
        const QUrl loaded = composer()->tincanWebView()->url();
        QSignalSpy captured(composer(), &TincanOperations::statementCaptured);

        navigate(kCapture + encoded("{\"id\":\"main-1\",\"n\":\"a+b c\\\"d\"}"), true);
        // Waiting here settles the main-frame capture before the sub-frames start, which fixes
        // main-1 as the first row.
        QTRY_COMPARE(captured.size(), 1);
        navigate(kCapture + encoded("{\"id\":\"sub-1\"}"), false);
        navigate("https://statement.invalid/nothing", false);
        navigate(kCapture + encoded("not json"), false);
        navigate(kCapture + encoded("{\"id\":\"sub-2\"}"), false);
        // Four sub-frame navigations add only two captures, 1 + 2 = 3: the plain web address and
        // the text that isn't JSON emit no signal.
        QTRY_COMPARE(captured.size(), 3);

        QStringList ids;
        for (const Row &row : storedRows())
            ids << row.id;
        QCOMPARE(ids, (QStringList{"main-1", "sub-1", "sub-2"}));
        QCOMPARE(storedRows()[0].json, QStringLiteral("{\"id\":\"main-1\",\"n\":\"a+b c\\\"d\"}"));
        // The main-frame navigation was refused, so the view still shows the address recorded
        // before it.
        QCOMPARE(composer()->tincanWebView()->url(), loaded);
    }
};

TAVRIX_TEST(StatementCaptureTest)
#include "StatementCaptureTest.moc"
