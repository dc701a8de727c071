/*
 * Replays short sequences of filter actions against the demo record and compares what they leave
 * behind: the selection order, the selection map, the query values and the shelf's resource type.
 * run() turns text steps into FilterSelections calls, and queryText() and orderKeys() flatten the
 * store's results for comparison. Every sequence runs in each supported language with the same
 * expected values, as keys come from row numbers and query values from the options' ranges.
 */
#include "TestMain.h"

#include "FilterFixture.h"

using namespace librarytest;

namespace {

// "grade='1','2' subjects='Science'": the query's values, categories sorted.
QString queryText()
{
    // A QVariantMap iterates in key order, which sorts the categories; the values keep their
    // stored order, as in DownloadStatus='true','false'. A category left behind with an empty list
    // would show up as "grade=" and fail the comparison.
    const QVariantMap query = store()->dicFilterForSQLQuery();
    QStringList parts;
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        parts << it.key() + u'=' + it.value().toStringList().join(u',');
    return parts.join(u' ');
}

QStringList orderKeys()
{
    QStringList keys;
    for (const QVariant &key : store()->arrFilterSelectionOrder())
        keys << key.toString();
    return keys;
}

// Runs "click c o", "all c", "none c", "chip key" and "clear" steps.
void run(const QStringList &steps)
{
    // Category and option are row numbers in the record, so "click 1 1" picks Grades 1-2. An
    // unknown verb records a failure and ends the run there.
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const QString verb = words.at(0);
        if (verb == "click")
            FilterSelections::clickOption(words.at(1).toLongLong(), words.at(2).toLongLong());
        else if (verb == "all")
            FilterSelections::selectAll(words.at(1).toLongLong());
        else if (verb == "none")
            FilterSelections::deselectAll(words.at(1).toLongLong());
        else if (verb == "chip")
            FilterSelections::removeSelection(words.at(1));
        else if (verb == "clear")
            FilterSelections::clearAll();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
}

} // namespace

// The selection records after sequences of clicks, select all, deselect all,
// chip crosses and clear all, in every language.
class FilterSelectionsTest : public QObject, public LibraryFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startLibraryCore();
    }

    void cleanupTestCase()
    {
        Language::setLanguage("en");
    }

    // The expected keys follow (c + o)(c + o + 1) / 2 + o, which gives each pair of row numbers
    // its own key. For 3,2 that is 5 × 6 / 2 + 2 = 17, and swapped, 2,3 gives 15 + 3 = 18.
    void keys_data()
    {
        QTest::addColumn<qint64>("c");
        QTest::addColumn<qint64>("o");
        QTest::addColumn<QString>("key");
        QTest::newRow("0,0") << qint64(0) << qint64(0) << "0";
        QTest::newRow("1,0") << qint64(1) << qint64(0) << "1";
        QTest::newRow("0,1") << qint64(0) << qint64(1) << "2";
        QTest::newRow("1,1") << qint64(1) << qint64(1) << "4";
        QTest::newRow("3,2") << qint64(3) << qint64(2) << "17";
        QTest::newRow("2,3") << qint64(2) << qint64(3) << "18";
    }
    void keys()
    {
        QFETCH(qint64, c);
        QFETCH(qint64, o);
        QFETCH(QString, key);
        QCOMPARE(FilterSelections::selectionKey(c, o), key);
    }

    void quotedValues()
    {
        QCOMPARE(FilterSelections::quotedValues("true"), QStringList{"'true'"});
        // A range splits at its comma and each part is quoted on its own.
        QCOMPARE(FilterSelections::quotedValues("1,2"), (QStringList{"'1'", "'2'"}));
        QCOMPARE(FilterSelections::quotedValues("O'Hara"), QStringList{"'O'Hara'"});
    }

    void sequences_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("resourceType");

        // resourceType is what the shelf holds at the end; it stays 0 where no other type is
        // picked, since each sequence starts from 0.
        struct Case
        {
            const char *name;
            const char *userType;
            QStringList steps;
            QStringList order;
            const char *query;
            int resourceType;
        };
        // Grade's keys are 1, 4 and 8, so after "click 1 1" select all keeps 4 in front and
        // appends 1 and 8. In the deselect case the order grows from 3 by 1, 4, 8 and then 6, and
        // dropping grade's three leaves 3 and 6. The shared value is 1, which both Grade 1 and
        // Grades 1-2 contain.
        const QList<Case> cases{
            {"click on", "TEACHER", {"click 1 0"}, {"1"}, "grade='1'", 0},
            {"click on and off", "TEACHER", {"click 1 0", "click 2 0", "click 1 0"}, {"3"}, "subjects='Science'", 0},
            {"range of two values", "TEACHER", {"click 1 1"}, {"4"}, "grade='1','2'", 0},
            {"range chip removes both values", "TEACHER", {"click 1 1", "chip 4"}, {}, "", 0},
            // A value two selected options share stays while either is selected.
            {"shared value kept on click off", "TEACHER", {"click 1 0", "click 1 1", "click 1 1"}, {"1"}, "grade='1'", 0},
            {"shared value kept on chip", "TEACHER", {"click 1 1", "click 1 0", "chip 4"}, {"1"}, "grade='1'", 0},
            {"select all appends the rest", "TEACHER", {"click 1 1", "all 1"}, {"4", "1", "8"}, "grade='1','2','3'", 0},
            {"deselect all keeps other categories", "TEACHER", {"click 2 0", "all 1", "click 3 0", "none 1"}, {"3", "6"},
             "DownloadStatus='true' subjects='Science'", 0},
            {"chip without entry", "TEACHER", {"click 2 1", "chip 99"}, {"7"}, "subjects='Math'", 0},
            {"clear all", "TEACHER", {"click 1 0", "click 2 1", "click 3 1", "clear"}, {}, "", 0},
            {"download status", "LEARNER", {"click 3 0", "click 3 1"}, {"6", "11"}, "DownloadStatus='true','false'", 0},
            {"teacher picks my resources", "TEACHER", {"click 0 2"}, {}, "", 2},
            {"teacher picks teacher then class", "TEACHER", {"click 0 1", "click 0 0"}, {}, "", 0},
            {"teacher re-picks the current type", "TEACHER", {"click 0 0"}, {}, "", 0},
            // Only a teacher picks a resource type; for anyone else the
            // radio row records a selection like a check box.
            {"learner on the resources radio", "LEARNER", {"click 0 2"}, {"5"}, "Resources='true'", 0},
        };
        for (const QString &language : Language::supportedLanguageCodes()) {
            for (const Case &c : cases) {
                QTest::addRow("%s, %s", qPrintable(language), c.name)
                    << language << QString::fromLatin1(c.userType) << c.steps << c.order << QString::fromLatin1(c.query) << c.resourceType;
            }
        }
    }

    void sequences()
    {
        QFETCH(QString, language);
        QFETCH(QString, userType);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, order);
        QFETCH(QString, query);
        QFETCH(int, resourceType);

        // The language comes first because the record takes its local texts from it when built.
        // The record is built as for a teacher whatever the user type, so a learner too has
        // Resources at row 0 and the steps' row numbers mean the same for both.
        Language::setLanguage(language);
        storeDemoFilterRecord(userType);
        clearSelections();
        shelf()->setSelectedResourceType(0);
        QVERIFY(FilterSelections::isResourcesCategory(FilterSelections::category(0)));

        run(steps);
        QCOMPARE(orderKeys(), order);
        // The map and the order list must hold the same keys. Both are sorted as text, so 6 and 11
        // become 11, 6 on each side; the order itself was compared above.
        QStringList selected = store()->dicFilterSelectionInfo().keys();
        QStringList ordered = order;
        selected.sort();
        ordered.sort();
        QCOMPARE(selected, ordered);
        QCOMPARE(queryText(), query);
        QCOMPARE(shelf()->selectedResourceType(), quint64(resourceType));
    }
};

TAVRIX_TEST(FilterSelectionsTest)
#include "FilterSelectionsTest.moc"
