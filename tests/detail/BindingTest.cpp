// The detail screen's pure parts: the binding table, the analytics readings
// and the column layout.
#include "TestMain.h"

#include "detail/ProductDetailBinding.h"

#include <QTest>

using namespace ProductDetail;

namespace {

// Builds a record from literal keys. A key given twice keeps its last value, as insert() replaces.
QVariantMap rec(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap r;
    for (const auto &[key, value] : values)
        r.insert(QString::fromLatin1(key), value);
    return r;
}

} // namespace

// Needs no fixture: the functions under test take plain values and return plain values, so the
// rows can run in any order.
class BindingTest : public QObject
{
    Q_OBJECT

private slots:
    // The number that opens a row's name is the binding table row it expects. Each record is
    // chosen to meet that row's condition, so a change in the order of the conditions shows up as
    // a wrong row number.
    void bindingTable_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("theme");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("actionState");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<bool>("update");

        // The states travel as int, so the enum need not be known to the meta-type system as a
        // test column. bindingTable() casts the result the same way.
        const int unchanged = int(ActionState::Unchanged);
        const int disabled = int(ActionState::Disabled);
        const int enabled = int(ActionState::Enabled);
        // The common start for rows 2 to 5: downloaded, unpacked and of a type with a reader
        // theme. Each test row changes just the fields that matter to it.
        const QVariantMap ready = rec({{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"productType", "ePub"}});
        // Takes the record by value, so ready itself stays as it is, and replaces a key that is
        // already there, such as "productType".
        auto with = [](QVariantMap r, std::initializer_list<std::pair<const char *, QVariant>> values) {
            for (const auto &[key, value] : values)
                r.insert(QString::fromLatin1(key), value);
            return r;
        };

        // "prior" is the role handed in by bindingTable(). Getting it back means that this row
        // sets no role of its own and keeps the one the button had.
        QTest::newRow("1 downloaded, not unpacked")
            << rec({{"isProductDownloaded", "true"}, {"isProductExtracted", "false"}}) << false << 1 << "ID_START_READING"
            << "prior" << disabled << true << true << false;
        QTest::newRow("2 link") << with(ready, {{"productType", "link"}}) << false << 2 << "ID_START_READING" << "prior"
                                << enabled << false << false << false;
        // The theme is loading here too, yet there is no spinner and the button stays enabled: for
        // these types the theme plays no part.
        QTest::newRow("2 LTI tool, theme") << with(ready, {{"productType", "LTI_TOOL"}}) << true << 2 << "ID_START_READING"
                                           << "prior" << enabled << false << false << false;
        QTest::newRow("3 ePub") << ready << false << 3 << "ID_START_READING" << "launch" << enabled << true << false << false;
        // An ePub has to wait for its theme, so the button is disabled as long as the spinner
        // runs. The pdf row below shows the spinner as well but may be opened.
        QTest::newRow("3 ePub, theme") << ready << true << 3 << "ID_START_READING" << "launch" << disabled << true << true << false;
        QTest::newRow("3 pdf, theme: spinner but enabled")
            << with(ready, {{"productType", "pdf"}}) << true << 3 << "ID_START_READING" << "launch" << enabled << true << true << false;
        // ForceUpdate alone does not bring an update. With 1.2 against 1.2 the product stays in
        // row 3 although the flag is "true".
        QTest::newRow("3 same versions") << with(ready, {{"ContentVersion", "1.2"}, {"NewContentVersion", "1.2"}, {"ForceUpdate", "true"}})
                                         << false << 3 << "ID_START_READING" << "launch" << enabled << true << false << false;
        // These texts count as no version at all. Compared as plain text they would differ from
        // "1.2" and force an update to nothing.
        for (const char *none : {"", "null", "(NULL)"}) {
            QTest::addRow("3 new version \"%s\"", none)
                << with(ready, {{"ContentVersion", "1.2"}, {"NewContentVersion", none}, {"ForceUpdate", "true"}}) << false << 3
                << "ID_START_READING" << "launch" << enabled << true << false << false;
        }
        QTest::newRow("3 no new version") << with(ready, {{"ContentVersion", "1.2"}, {"ForceUpdate", "true"}}) << false << 3
                                          << "ID_START_READING" << "launch" << enabled << true << false << false;
        QTest::newRow("4 forced") << with(ready, {{"ContentVersion", "1.2"}, {"NewContentVersion", "1.3"}, {"ForceUpdate", "true"}})
                                  << false << 4 << "ID_CONTENT_UPDATE_TITLE" << "force_update" << enabled << true << false << true;
        // Differs from row 3, where a pdf stays enabled while the theme loads: with a forced
        // update the button is disabled for a pdf too.
        QTest::newRow("4 forced, theme, pdf")
            << with(ready, {{"productType", "pdf"}, {"ContentVersion", "1.2"}, {"NewContentVersion", "1.3"}, {"ForceUpdate", "true"}})
            << true << 4 << "ID_CONTENT_UPDATE_TITLE" << "force_update" << disabled << true << true << true;
        // The title still offers reading; what tells this case from row 3 is the role, which makes
        // the click ask about the update first.
        QTest::newRow("5 optional") << with(ready, {{"ContentVersion", "1.2"}, {"NewContentVersion", "1.3"}, {"ForceUpdate", "false"}})
                                    << false << 5 << "ID_START_READING" << "optional_update" << enabled << true << false << true;
        QTest::newRow("6 not downloaded") << rec({{"productProgess", "-1"}}) << false << 6 << "ID_DOWNLOAD" << "download" << unchanged
                                          << false << false << false;
        // The role is "download" for a running download as well. Just the title turns to cancel,
        // so the click has to tell start from cancel by the record.
        QTest::newRow("6 running") << rec({{"productProgess", "0.456"}, {"isProductDownloading", "true"}}) << false << 6
                                   << "ID_DOWNLOAD_CANCEL" << "download" << unchanged << false << false << false;
        // An empty record falls through to the download row, so a product without a stored record
        // can still be bound.
        QTest::newRow("6 missing record") << QVariantMap() << false << 6 << "ID_DOWNLOAD" << "download" << unchanged << false << false
                                          << false;
    }

    // The theme id is added to every record, the empty one included. Without the theme the list
    // holds "t9" and not nothing, so the binding has to look for the record's own id and not
    // merely for a list with entries.
    void bindingTable()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, theme);
        record.insert(QStringLiteral("readerThemeId"), QStringLiteral("t1"));
        const Binding b = bindingFor(record, {theme ? QStringList{"t1"} : QStringList{"t9"}, QStringLiteral("prior")});
        QTEST(b.row, "row");
        QTEST(b.titleKey, "titleKey");
        QTEST(b.role, "role");
        QTEST(int(b.actionState), "actionState");
        QTEST(b.archiveShown, "archive");
        QTEST(b.spinner, "spinner");
        QTEST(b.updateShown, "update");
        // True for rows 4 and 5. The image takes its name from the role, "force_update" or
        // "optional_update", so renaming a role also changes which image is asked for.
        if (b.updateShown) {
            // The update display fills and colours over the action state.
            QCOMPARE(b.updateImage, b.role);
            QCOMPARE(b.launchFill, std::optional<QColor>(EnabledGrey));
            QVERIFY(b.titleOpaque);
        }
    }

    // The label and the bar are separate: the label shows how far the download got, the bar is
    // there just while it runs. -1 in a column stands for an empty optional, because 0 is a real
    // percentage here.
    void downloadDisplay_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<int>("label"); // -1: hidden
        QTest::addColumn<int>("bar");   // -1: none
        QTest::addColumn<bool>("greyFill");

        // 0.456 is 45.6 percent and is rounded to 46, for the label and the bar alike. The value
        // is stored as text; the row with 0.995 gives a number instead.
        QTest::newRow("0.456 running") << rec({{"productProgess", "0.456"}, {"isProductDownloading", "true"}}) << "ID_DOWNLOAD_CANCEL"
                                       << 46 << 46 << false;
        QTest::newRow("0.456 stopped") << rec({{"productProgess", "0.456"}, {"isProductDownloading", "false"}}) << "ID_DOWNLOAD" << 46
                                       << -1 << true;
        QTest::newRow("0.995 as a number") << rec({{"productProgess", 0.995}, {"isProductDownloading", "true"}}) << "ID_DOWNLOAD_CANCEL"
                                           << 100 << 100 << false;
        // -1 outweighs the running flag: the title offers the download, not the cancelling, and
        // neither label nor bar appears.
        QTest::newRow("-1") << rec({{"productProgess", "-1"}, {"isProductDownloading", "true"}}) << "ID_DOWNLOAD" << -1 << -1 << true;
        // A missing value is not the same as -1. It reads as 0, so the label is shown with 0
        // percent.
        QTest::newRow("absent reads 0") << QVariantMap() << "ID_DOWNLOAD" << 0 << -1 << true;
    }

    void downloadDisplay()
    {
        QFETCH(QVariantMap, record);
        QFETCH(int, label);
        QFETCH(int, bar);
        const Binding b = bindingFor(record, {});
        QTEST(b.titleKey, "titleKey");
        QCOMPARE(b.progressLabelPercent, label < 0 ? std::nullopt : std::optional<qint64>(label));
        QCOMPARE(b.delayedBarPercent, bar < 0 ? std::nullopt : std::optional<qint64>(bar));
        // Compares the whole optional, so a row with false accepts no fill as well as another
        // colour.
        QTEST(b.launchFill == std::optional<QColor>(EnabledGrey), "greyFill");
        QVERIFY(b.titleOpaque);
    }

    // The book answer comes in two shapes, and in both the last entry counts: with 10 pages in the
    // first and 20 in the last, 20 is expected.
    void bookReadRecordShapes_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QVariant>("pages"); // invalid: no record

        const QVariantMap first{{"totalpages", 10}};
        const QVariantMap last{{"totalpages", 20}};
        QTest::newRow("data object") << QVariant(QVariantMap{{"data", QVariantMap{{"productInfo", QVariantList{first, last}}}}})
                                     << QVariant(20);
        // Here the list is "data" itself and each productInfo is an object, the reverse of the row
        // above, where "data" is an object and productInfo the list.
        QTest::newRow("data list") << QVariant(QVariantMap{{"data", QVariantList{QVariantMap{{"productInfo", first}},
                                                                                QVariantMap{{"productInfo", last}}}}})
                                   << QVariant(20);
        // There is no falling back to an earlier entry: the first one holds a good record, but the
        // last one decides and has none.
        QTest::newRow("list, last without productInfo")
            << QVariant(QVariantMap{{"data", QVariantList{QVariantMap{{"productInfo", first}}, QVariantMap{}}}}) << QVariant();
        QTest::newRow("empty list") << QVariant(QVariantMap{{"data", QVariantMap{{"productInfo", QVariantList{}}}}}) << QVariant();
        QTest::newRow("last not an object") << QVariant(QVariantMap{{"data", QVariantMap{{"productInfo", QVariantList{first, 3}}}}})
                                            << QVariant();
        // An object in productInfo is accepted just below a "data" list. Below a "data" object it
        // has to be a list.
        QTest::newRow("productInfo an object") << QVariant(QVariantMap{{"data", QVariantMap{{"productInfo", first}}}}) << QVariant();
        QTest::newRow("no data") << QVariant(QVariantMap{{"status", 1}}) << QVariant();
        QTest::newRow("not an object") << QVariant(QVariantList{first}) << QVariant();
    }

    void bookReadRecordShapes()
    {
        QFETCH(QVariant, answer);
        QFETCH(QVariant, pages);
        const std::optional<QVariantMap> found = bookReadRecord(answer);
        // An invalid QVariant in the row means that no record may be found, so a single column
        // covers both outcomes.
        QCOMPARE(found.has_value(), pages.isValid());
        if (found)
            QCOMPARE(found->value("totalpages"), pages);
    }

    // The annotation answer has one accepted shape: a "data" list whose productInfo is an object.
    // The empty entry in front shows that the search is not tied to the first entry.
    void annotationRecordShapes()
    {
        const QVariantMap counts{{"bookmarkcount", 2}};
        QCOMPARE(annotationRecord(QVariantMap{{"data", QVariantList{QVariantMap{}, QVariantMap{{"productInfo", counts}}}}}),
                 std::optional<QVariantMap>(counts));
        QVERIFY(!annotationRecord(QVariantMap{{"data", QVariantList{}}}));
        // This and the next line swap the object and the list. The last line's productInfo list
        // would do for a book answer below a "data" object, but not here.
        QVERIFY(!annotationRecord(QVariantMap{{"data", QVariantMap{{"productInfo", counts}}}}));
        QVERIFY(!annotationRecord(QVariantMap{{"data", QVariantList{QVariantMap{{"productInfo", QVariantList{counts}}}}}}));
    }

    // The code is read from the object under "status", as a number or as text. A "status" that is
    // itself the text "200" gives 0, the same as no status, so 0 means that no code was found.
    void statusCodes()
    {
        QCOMPARE(statusCode(QVariantMap{{"status", QVariantMap{{"code", 200}}}}), qint64(200));
        QCOMPARE(statusCode(QVariantMap{{"status", QVariantMap{{"code", "500"}}}}), qint64(500));
        QCOMPARE(statusCode(QVariantMap{{"status", "200"}}), qint64(0));
        QCOMPARE(statusCode(QVariantMap{}), qint64(0));
    }

    // The percentage is cut and not rounded: 45.678 gives 45, where the download label would give
    // 46. valid is a separate result, and whole can be filled although valid is false.
    void readProgressTest_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("whole");

        QTest::newRow("45.678") << rec({{"totalpages", 100}, {"totalpagesread", 45}, {"percentcompletion", 45.678}}) << true << qint64(45);
        QTest::newRow("text values") << rec({{"totalpages", "100"}, {"totalpagesread", "45"}, {"percentcompletion", "45.678"}}) << true
                                     << qint64(45);
        QTest::newRow("read absent counts 0") << rec({{"totalpages", 10}, {"percentcompletion", 0.5}}) << true << qint64(0);
        // 11 of 10 pages read cannot be right, so the record is invalid, but the percentage of 5
        // is still reported.
        QTest::newRow("read above pages") << rec({{"totalpages", 10}, {"totalpagesread", 11}, {"percentcompletion", 5}}) << false
                                          << qint64(5);
        QTest::newRow("no pages") << rec({{"totalpages", 0}, {"totalpagesread", 0}, {"percentcompletion", 5}}) << false << qint64(5);
        QTest::newRow("percent null") << rec({{"totalpages", 10}, {"percentcompletion", "null"}}) << false << qint64(0);
        // This is what Qt makes of a JSON null. It has to end like the text "null" in the row
        // above: invalid, with 0.
        QTest::newRow("percent JSON null") << rec({{"totalpages", 10}, {"percentcompletion", QVariant::fromValue(nullptr)}}) << false
                                           << qint64(0);
    }

    void readProgressTest()
    {
        QFETCH(QVariantMap, record);
        const ReadProgress progress = readProgress(record);
        QTEST(progress.valid, "valid");
        QTEST(progress.wholePercent, "whole");
    }

    // Three tiles come out of four counts, as the two kinds of notes are added up: 1 and "2" give
    // the "3" at the end of the first row. Numbers and text may be mixed.
    void tiles_data()
    {
        QTest::addColumn<QVariantMap>("counts");
        QTest::addColumn<QStringList>("stats");
        QTest::addColumn<bool>("hasData");

        QTest::newRow("all") << rec({{"bookmarkcount", 3}, {"highlightcount", "4"}, {"stickynotecount", 1}, {"tabnotecount", "2"}})
                             << QStringList{"3", "4", "3"} << true;
        QTest::newRow("none") << QVariantMap() << QStringList{"0", "0", "0"} << false;
        // Note counts that are present but add up to 0 do not count as data.
        QTest::newRow("notes 0 and 0") << rec({{"stickynotecount", 0}, {"tabnotecount", 0}}) << QStringList{"0", "0", "0"} << false;
        QTest::newRow("notes 2 and absent") << rec({{"stickynotecount", 2}}) << QStringList{"0", "0", "2"} << true;
        // hasData can be true with nothing but zeros on the tiles: bookmark and highlight values
        // are given here, if only as "NULL" and 0. A JSON null, as in the next row, counts as
        // absent.
        QTest::newRow("bookmarks NULL") << rec({{"bookmarkcount", "NULL"}, {"highlightcount", 0}}) << QStringList{"0", "0", "0"} << true;
        QTest::newRow("JSON null") << rec({{"bookmarkcount", QVariant::fromValue(nullptr)}}) << QStringList{"0", "0", "0"} << false;
    }

    // The order of the tiles is fixed as bookmarks, highlights, notes. Comparing stats first also
    // makes sure that there are three tiles before at() reaches for them.
    void tiles()
    {
        QFETCH(QVariantMap, counts);
        bool hasData = false;
        const QList<AnalyticsTile> tiles = analyticsTiles(counts, &hasData);
        QStringList stats;
        for (const AnalyticsTile &tile : tiles)
            stats << tile.stats;
        QTEST(stats, "stats");
        QTEST(hasData, "hasData");
        QCOMPARE(tiles.at(0).typeKey, QStringLiteral("ID_BOOKMARKS"));
        QCOMPARE(tiles.at(1).image, QStringLiteral("highlight"));
        QCOMPARE(tiles.at(2).typeKey, QStringLiteral("ID_NOTES"));
    }

    // The column is built from the bottom up, each part resting on the one below. The same input
    // is changed step by step, so the later blocks build on the values of the earlier ones.
    void columnLayout()
    {
        LayoutInput in;
        in.launchBox = QRectF(0, 0, 220, 44);
        in.launchButtonWidth = 120;
        in.archiveWidth = 150;
        // Has a height from the start but takes up no room until progressShown is set: the first
        // block finds launchBottom at the same 225 as progressBottom.
        in.progressHeight = 18;
        in.authorHeight = 20;
        in.titleHeight = 24;
        in.contentHeight = 800;

        // No description, progress hidden.
        Layout out = layoutFor(in);
        QCOMPARE(out.descriptionBottom, 225.0);
        QCOMPARE(out.progressBottom, 225.0);
        QCOMPARE(out.launchBottom, 225.0);
        // x is the width of the launch button plus a gap of 15, so 120 + 15 = 135. The width of
        // the launch box, 220, does not enter into it; its height of 44 does.
        QCOMPARE(out.archive, QRectF(135, 225, 150, 44));
        QCOMPARE(out.authorBottom, 225.0 + 15 + 44);
        QCOMPARE(out.titleBottom, 284.0 + 20);
        QCOMPARE(out.columnHeight, 304.0 + 24 + 20);
        // The column is 348 high in a content of 800, which leaves 452 below it.
        QCOMPARE(out.columnBottom, 800.0 - 348);

        // A description and a shown progress label lift everything above them.
        in.descriptionHeight = 62;
        in.progressShown = true;
        out = layoutFor(in);
        // The description adds its height and a gap of 15: 225 + 62 + 15 = 302. The progress label
        // adds its 18 without a gap, so the launch row starts at 320.
        QCOMPARE(out.progressBottom, 225.0 + 62 + 15);
        QCOMPARE(out.launchBottom, 302.0 + 18);
        QCOMPARE(out.columnHeight, 348.0 + 62 + 15 + 18);

        // No title: the column ends 20 points above the author.
        in.titleHeight = 0;
        out = layoutFor(in);
        // The same sum as before with 0 in place of the title's 24, so the margin of 20 at the top
        // stays.
        QCOMPARE(out.columnHeight, out.titleBottom + 20);
    }
};

TAVRIX_TEST(BindingTest)
#include "BindingTest.moc"
