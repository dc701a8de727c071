// The reading-analytics panel of the detail screen against the fake tenant.
#include "../walkthrough/TextFit.h"
#include "DetailFixture.h"
#include "TestMain.h"

#include <QFontInfo>

#include "app/Language.h"

#include "detail/CustomProductAnalyticsCell.h"
#include "ui/Announcement.h"
#include "ui/VorlanCollectionView.h"

#include <QAccessible>
#include <QApplication>
#include <QLocale>

#include <cmath>

using namespace detailtest;
using Service = fake::TenantAnalytics::Service;

namespace {

// Builds one reading record as the server sends it. By default 45 of 100 pages are read; an
// invalid QVariant for read leaves the key out altogether, which is a different case from a count
// of 0.
QVariantMap completion(const QVariant &percent, const QVariant &pages = 100, const QVariant &read = 45)
{
    QVariantMap info{{"percentcompletion", percent}, {"totalpages", pages}};
    if (read.isValid())
        info.insert("totalpagesread", read);
    return info;
}

// Puts info second in the productInfo list, behind an entry with 1 percent. A screen that took the
// first entry would show no reading progress, so the expected values also prove that the last
// entry counts.
QVariant bookData(const QVariantMap &info)
{
    return QVariantMap{{"productInfo", QVariantList{QVariantMap{{"percentcompletion", 1}}, info}}};
}

// The annotation answer is nested the other way round from bookData: a list outside, and
// productInfo is a plain dictionary inside it.
QVariant annotationData(const QVariantMap &counts)
{
    return QVariantList{QVariantMap{{"productInfo", counts}}};
}

// WCAG's relative luminance and contrast ratio of two opaque colours.
double luminanceOf(const QColor &colour)
{
    // Undoes the sRGB gamma before the channels are weighted: 0 stays 0 and 1 stays 1, but the
    // values between are darkened, so averaging raw channels would give wrong ratios.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The order of the colours does not matter, as the lighter one always goes on top. Equal colours
// give 1, and white on black gives 1.05 / 0.05 = 21.
double contrastOf(const QColor &a, const QColor &b)
{
    const double la = luminanceOf(a);
    const double lb = luminanceOf(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text colour with its alpha laid over an opaque fill.
QColor overFill(const QColor &text, const QColor &fill)
{
    // Mixes each channel by the text's alpha: at 1 the text colour comes out unchanged, at 0 the
    // fill does, and white at 0.5 over black gives a mid grey. The result is opaque, as contrastOf
    // needs.
    const double a = text.alphaF();
    return QColor::fromRgbF(float(text.redF() * a + fill.redF() * (1 - a)), float(text.greenF() * a + fill.greenF() * (1 - a)),
                            float(text.blueF() * a + fill.blueF() * (1 - a)));
}

} // namespace

// Most tests follow one path: store a record for product 7, give the fake tenant its answer, show
// the screen, drain, then check the widgets. The answer has to be set before showScreen(), because
// showing the screen is what sends the request. Slots ending in _data supply the rows for the slot
// of the same name, which runs once per row.
class AnalyticsPanelTest : public QObject, public DetailFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startDetail(); }
    void cleanupTestCase() { stopDetail(); }
    // Runs before each test and each data row. The detail environment is started once for the
    // whole class, so the feature switch, faults, delay, answers and reachability that a test
    // changes would otherwise carry over into the next one.
    void init()
    {
        setAnalyticsFeature(true);
        setThemesDownloading({});
        analytics->clearFaults();
        analytics->setDelay(QStringLiteral("7"), 0);
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), QVariant());
        analytics->setData(Service::Annotation, QStringLiteral("7"), QVariant());
        reachability.setOnline(true);
    }
    void cleanup()
    {
        // The windows go first, so whatever is still pending is drained with no screen left to
        // receive it and does not run into the next test. Qt Test also calls this after a failed
        // check, which leaves a test early.
        uitest::deleteAllWindows();
        drain();
    }

    void bookCompletion_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QVariant>("data");
        // The label is given without its translated suffix, which the test appends.
        QTest::addColumn<QString>("label"); // empty: hidden
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("bar"); // percent of the launch box; -1: hidden

        const QVariantMap ready = readyRecord();
        // The label rounds to two decimals while the bar takes the whole percent, cut off: 45.678
        // shows as 45.68 but fills 45 percent, not 46.
        QTest::newRow("45.678") << ready << bookData(completion(45.678)) << "45.68" << text("ID_RESUME_READING") << "launch" << 45;
        // The outer value may also be a list of objects. The last one wins here too, and its
        // percentage may be a string.
        QTest::newRow("a list of objects") << ready
                                           << QVariant(QVariantList{QVariantMap{{"productInfo", completion(10)}},
                                                                    QVariantMap{{"productInfo", completion("45.678")}}})
                                           << "45.68" << text("ID_RESUME_READING") << "launch" << 45;
        // Progress this small is treated as not started: no label, no bar, and the button still
        // offers to start.
        QTest::newRow("0.5 counts as 0") << ready << bookData(completion(0.5)) << "" << text("ID_START_READING") << "launch" << -1;
        // Without a count of read pages there is nothing to hold against the total, so the
        // percentage stands.
        QTest::newRow("pages read absent") << ready << bookData(completion(20, 10, QVariant())) << "20.00"
                                           << text("ID_RESUME_READING") << "launch" << 20;
        // 11 pages read out of 10 cannot be right, so the whole record is ignored, its valid 20
        // percent included.
        QTest::newRow("read above pages") << ready << bookData(completion(20, 10, 11)) << "" << text("ID_START_READING") << "launch"
                                          << -1;
        // Only the title changes to resuming. The role still says that an update is on offer.
        QTest::newRow("optional update keeps its role")
            << readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}}) << bookData(completion(30)) << "30.00"
            << text("ID_RESUME_READING") << "optional_update" << 30;
        // A forced update comes before reading: the same 30 percent that renames the button in the
        // row above has no effect here.
        QTest::newRow("forced update unchanged")
            << readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}, {"ForceUpdate", "true"}})
            << bookData(completion(30)) << "" << text("ID_CONTENT_UPDATE_TITLE") << "force_update" << -1;
        QTest::newRow("not downloaded unchanged") << record() << bookData(completion(30)) << "" << text("ID_DOWNLOAD") << "download"
                                                  << -1;
        QTest::newRow("empty list") << ready << QVariant(QVariantMap{{"productInfo", QVariantList{}}}) << "" << text("ID_START_READING")
                                    << "launch" << -1;
    }

    void bookCompletion()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QVariant, data);
        QFETCH(QString, label);
        QFETCH(int, bar);
        setRecord(record);
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), data);
        ProductDetailViewController *screen = showScreen();
        drain();
        if (label.isEmpty()) {
            QVERIFY(!shown(screen->labelProductProgress));
        } else {
            QVERIFY(shown(screen->labelProductProgress));
            QCOMPARE(screen->labelProductProgress->text(), label + text("ID_PERCENT_COMPLETION"));
        }
        // QTEST compares with the current row's column of that name, so title and role need no
        // QFETCH.
        QTEST(title(screen), "title");
        QTEST(role(screen), "role");
        // Checks both directions at once: the bar must be hidden for -1 and visible for any
        // percentage from 0 up.
        QCOMPARE(shown(screen->boxFilledProgress), bar >= 0);
        // Dividing by 100.0 keeps the fraction for qRound: a box 310 wide at 45 percent gives
        // 139.5 and so a bar of 140.
        if (bar >= 0)
            QCOMPARE(screen->boxFilledProgress->width(), qRound(screen->boxProductLaunch->width() * bar / 100.0));
    }

    void bookCompletionFailures_data()
    {
        QTest::addColumn<int>("fault");
        // Holds the HTTP status or the server's code, depending on the kind of fault. The other
        // two kinds are given 0.
        QTest::addColumn<int>("value");
        using Fault = fake::Tenant::Fault;
        QTest::newRow("HTTP 500") << int(Fault::HttpStatus) << 500;
        // 204 is a success status without a body, so a check of the status alone would not catch
        // it.
        QTest::newRow("204") << int(Fault::HttpStatus) << 204;
        QTest::newRow("not JSON") << int(Fault::NotJson) << 0;
        QTest::newRow("code 500") << int(Fault::ServerCode) << 500;
        QTest::newRow("dropped") << int(Fault::Dropped) << 0;
    }

    void bookCompletionFailures()
    {
        QFETCH(int, fault);
        QFETCH(int, value);
        setRecord(readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}, {"ForceUpdate", "true"}}));
        analytics->setFault(Service::BookCompletion, fake::Tenant::Fault::make(fake::Tenant::Fault::Kind(fault), value));
        ProductDetailViewController *screen = showScreen();
        drain();
        // No message: the ready product keeps its update title.
        QCOMPARE(alerts->count(), 0);
        QCOMPARE(role(screen), QStringLiteral("force_update"));
        QCOMPARE(title(screen), text("ID_CONTENT_UPDATE_TITLE"));
        QVERIFY(!shown(screen->labelProductProgress));
    }

    void tiles_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QStringList>("stats"); // empty: panel hidden

        // The third tile adds both kinds of notes, 1 + 2 = 3. Counts may come as numbers or as
        // strings.
        QTest::newRow("counts") << annotationData({{"bookmarkcount", 3}, {"highlightcount", "4"}, {"stickynotecount", 1}, {"tabnotecount", 2}})
                                << QStringList{"3", "4", "3"};
        // One count is enough to show the panel; the missing ones read as 0.
        QTest::newRow("only notes") << annotationData({{"stickynotecount", 2}}) << QStringList{"0", "0", "2"};
        // With no count at all the panel hides, rather than showing three zeros.
        QTest::newRow("no counts") << annotationData({}) << QStringList{};
        QTest::newRow("empty list") << QVariant(QVariantList{}) << QStringList{};
        // The outer value must be a list. A dictionary hides the panel even though it holds a
        // bookmark count.
        QTest::newRow("a dictionary") << QVariant(QVariantMap{{"productInfo", QVariantMap{{"bookmarkcount", 3}}}}) << QStringList{};
    }

    void tiles()
    {
        QFETCH(QVariant, data);
        QFETCH(QStringList, stats);
        setRecord(readyRecord());
        analytics->setData(Service::Annotation, QStringLiteral("7"), data);
        ProductDetailViewController *screen = showScreen();
        drain();
        QCOMPARE(shown(screen->libraryScrollView), !stats.isEmpty());
        // The rows with a hidden panel end here, as the checks below need its three tiles.
        if (stats.isEmpty())
            return;
        const QList<CustomProductAnalyticsCell *> cells = screen->analyticsCells();
        QCOMPARE(cells.size(), 3);
        QStringList seen;
        // One width, at least 100 (as the widest title needs), 160 high.
        const int width = cells.first()->width();
        QVERIFY(width >= CustomProductAnalyticsCell::Width);
        for (CustomProductAnalyticsCell *cell : cells) {
            seen << cell->labelAnnotationStats->text();
            QCOMPARE(cell->size(), QSize(width, 160));
            QVERIFY(cell->isVisibleTo(screen));
        }
        QCOMPARE(seen, stats);
        QCOMPARE(cells.at(0)->btnAnnotationType->text(), text("ID_BOOKMARKS"));
        QCOMPARE(cells.at(2)->btnAnnotationType->text(), text("ID_NOTES"));
        // One row, 20 points in and 20 apart.
        QCOMPARE(cells.at(0)->pos(), QPoint(20, 20));
        // The second tile starts after the left margin, the first tile and one gap: at a width of
        // 100 that is x = 140.
        QCOMPARE(cells.at(1)->pos(), QPoint(20 + width + 20, 20));
        // The tile height of 160 plus 20 above and 20 below.
        QCOMPARE(screen->libraryScrollView->height(), 200);
    }

    // A count that looks like markup is shown as the server wrote it.
    void countsShowAsWritten()
    {
        setRecord(readyRecord());
        // A label that guesses its format, as QLabel does by default, would turn the first count
        // into a bold 3 and the second into an image. The notes count is left out, so the third
        // tile is checked with its default.
        analytics->setData(Service::Annotation, QStringLiteral("7"),
                           annotationData({{"bookmarkcount", "<b>3</b>"}, {"highlightcount", "<img src=\"x.png\">"}}));
        ProductDetailViewController *screen = showScreen();
        drain();
        const QList<CustomProductAnalyticsCell *> cells = screen->analyticsCells();
        QCOMPARE(cells.size(), 3);
        for (CustomProductAnalyticsCell *cell : cells)
            QVERIFY2(showsAsWritten(cell->labelAnnotationStats), qPrintable(cell->labelAnnotationStats->text()));
    }

    void aFailedAnnotationAnswerHidesThePanel()
    {
        setRecord(readyRecord());
        analytics->setData(Service::Annotation, QStringLiteral("7"), annotationData({{"bookmarkcount", 3}}));
        ProductDetailViewController *screen = showScreen();
        drain();
        // The panel has to be visible first; otherwise the check after the failure would also pass
        // for a panel that never appeared.
        QVERIFY(shown(screen->libraryScrollView));
        analytics->setFault(Service::Annotation, fake::Tenant::Fault::httpStatus(500));
        // Asks again on the same screen, so the failed answer meets tiles that are already filled.
        screen->initiateAnalyticsServices();
        drain();
        QVERIFY(!shown(screen->libraryScrollView));
        // The tiles stay for the next binding, which keeps the panel as it is.
        QCOMPARE(screen->arrAnnotationList().size(), 3);
    }

    void offlineOrSwitchedOffAsksNothing()
    {
        setRecord(readyRecord());
        reachability.setOnline(false);
        // Empties the call log, since only requests made from here on may count.
        analytics->clearCalls();
        showScreen();
        drain();
        // Each of the two screens has just one condition against it: the first is offline with the
        // feature on, the second online with the feature off. The single count at the end covers
        // both.
        setAnalyticsFeature(false);
        reachability.setOnline(true);
        showScreen();
        drain();
        QCOMPARE(analytics->calls(Service::BookCompletion).size(), 0);
    }

    void shownAgainAsksAgain()
    {
        setRecord(readyRecord());
        analytics->clearCalls();
        ProductDetailViewController *screen = showScreen();
        drain();
        // Hiding and showing the same screen again must send a second request, which together with
        // the first makes 2.
        screen->hide();
        screen->show();
        drain();
        QCOMPARE(analytics->calls(Service::BookCompletion).size(), 2);
    }

    void closedBeforeALateAnswer()
    {
        setRecord(readyRecord());
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(10)));
        ProductDetailViewController *screen = showScreen();
        // Checked before any drain: the first answer must already be bound when showScreen()
        // returns, so that 10 is the value a late answer could overwrite.
        QCOMPARE(screen->dicBookReadInfo()->value("percentcompletion"), QVariant(10));
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(50)));
        // Set after the first answer has arrived, so only the second request is slow and is still
        // under way when the screen closes.
        analytics->setDelay(QStringLiteral("7"), 300);
        screen->initiateAnalyticsServices();
        screen->buttonBackLogoClicked();
        drain(); // until the late answers came
        // The closed screen object is still read here, so closing must not delete it at once. It
        // must hold the old 10, not the late 50.
        QCOMPARE(screen->dicBookReadInfo()->value("percentcompletion"), QVariant(10));
        QCOMPARE(screen->labelProductProgress->text(), QStringLiteral("10.00") + text("ID_PERCENT_COMPLETION"));
    }

    // The reading's progress renames the main button as the screen shows
    // again, when the keyboard is often on it already (back from the book):
    // a screen reader hears no rename of the control it is on, so the new
    // name is said; without the focus, or with the name kept, nothing is.
    void aRenameUnderTheFocusIsSaid_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<double>("read");
        QTest::addColumn<QString>("said"); // empty: nothing
        QTest::newRow("focused, now read") << true << 30.0 << text("ID_RESUME_READING");
        QTest::newRow("focused, name kept") << true << 0.0 << QString();
        QTest::newRow("not focused") << false << 30.0 << QString();
    }

    void aRenameUnderTheFocusIsSaid()
    {
        QFETCH(bool, focused);
        QFETCH(double, read);
        QFETCH(QString, said);
        setRecord(readyRecord());
        // No reading data is set yet, so the button starts out with the name for starting, and a
        // later rename can be told apart.
        ProductDetailViewController *screen = showScreen();
        drain();
        QPushButton *button = screen->buttonProductLaunch;
        QCOMPARE(button->text(), text("ID_START_READING"));
        // hasFocus() is true only inside the active window, so the window is activated before the
        // focus is set.
        QApplication::setActiveWindow(screen->window());
        if (focused)
            button->setFocus(Qt::TabFocusReason);
        else
            screen->btnBackLogoTavrix->setFocus(Qt::TabFocusReason);
        QCOMPARE(button->hasFocus(), focused);
        // Nothing may have been said yet, or an earlier announcement would pass for the one
        // expected below.
        QVERIFY(!Announcement::nodeOf(button));

        analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(read)));
        screen->initiateAnalyticsServices();
        drain();
        QCOMPARE(button->text(), text(read > 1 ? "ID_RESUME_READING" : "ID_START_READING"));
        QWidget *node = Announcement::nodeOf(button);
        // A missing node counts as an empty name, so one comparison serves the row that speaks and
        // the two that stay silent.
        QCOMPARE(node ? QAccessible::queryAccessibleInterface(node)->text(QAccessible::Name) : QString(), said);
    }

    void answerForAnEarlierProductIsDropped()
    {
        setRecord(readyRecord());
        // A second record under its own id, so the same screen can move from product 7 to product
        // 8.
        setRecord(readyRecord({{"productId", "8"}}), QStringLiteral("8"));
        analytics->setData(Service::BookCompletion, QStringLiteral("8"), bookData(completion(20)));
        ProductDetailViewController *screen = showScreen();
        // A slow answer for 7, then the screen shows 8.
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(70)));
        // The delay belongs to product 7 alone, so the answer for 8 comes first and the one for 7
        // arrives when the screen has already moved on.
        analytics->setDelay(QStringLiteral("7"), 300);
        screen->initiateAnalyticsServices();
        // The id changes before the data is bound again, so the new request goes out for 8 while
        // the one for 7 is still open.
        screen->setSelectedProductID(QStringLiteral("8"));
        screen->setProductData();
        drain(); // until 7's answer came too
        // Both requests are in flight; either may reach the fake last.
        bool askedForB = false;
        // Searches the whole log instead of looking at the last call, because the order of the two
        // is not fixed.
        for (const auto &call : analytics->calls(Service::BookCompletion))
            askedForB = askedForB || call.query.value("productId") == QStringLiteral("8");
        QVERIFY(askedForB);
        // If the late answer were bound by arrival alone, this would read 70.00.
        QCOMPARE(screen->labelProductProgress->text(), QStringLiteral("20.00") + text("ID_PERCENT_COMPLETION"));
        QCOMPARE(screen->dicBookReadInfo()->value("percentcompletion"), QVariant(20));
    }

    // Each kind's title fits beside its image in every language, the long
    // German words included.
    void tileTitlesFit_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        for (const QString &language : Language::supportedLanguageCodes()) {
            for (const char *key : {"ID_BOOKMARKS", "ID_HIGHLIGHTS", "ID_NOTES"})
                QTest::addRow("%s %s", qPrintable(language), key) << language << QString::fromLatin1(key);
        }
    }

    void tileTitlesFit()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        const QString title = Language::loadTable(language).value(key);
        // A key missing from the table gives an empty title, which would fit any button and let
        // the test pass without measuring anything.
        QVERIFY(!title.isEmpty());
        CustomProductAnalyticsCell cell;
        cell.configure(title, QStringLiteral("3"), QStringLiteral("highlight"));
        QVERIFY(!cell.btnAnnotationType->icon().isNull()); // measured with its image
        // checkButton adds an entry for each cut it finds, so an empty list means that the title
        // fits.
        QList<textfit::Cut> cuts;
        textfit::checkButton(cell.btnAnnotationType, cuts);
        // The message may be built even when the check holds, so first() must not be called on an
        // empty list.
        QVERIFY2(cuts.isEmpty(), qPrintable(cuts.isEmpty() ? QString() : cuts.first().describe()));
    }

    // The panel's titles have one size in every language, the neighbours'
    // own, and each fits whole: the tiles widen alike instead ("Markierungen"
    // was drawn smaller than "Notizen").
    void tileTitlesShareOneSize_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &language : Language::supportedLanguageCodes())
            QTest::newRow(qPrintable(language)) << language;
    }

    void tileTitlesShareOneSize()
    {
        QFETCH(QString, language);
        const QHash<QString, QString> table = Language::loadTable(language);
        // The cells have no parent widget, so this vector owns them. The list beside it holds
        // plain pointers for shareWidth and must not be used after the vector is gone.
        std::vector<std::unique_ptr<CustomProductAnalyticsCell>> owned;
        QList<CustomProductAnalyticsCell *> cells;
        for (const char *key : {"ID_BOOKMARKS", "ID_HIGHLIGHTS", "ID_NOTES"}) {
            owned.push_back(std::make_unique<CustomProductAnalyticsCell>());
            owned.back()->configure(table.value(QString::fromLatin1(key)), QStringLiteral("3"), QStringLiteral("highlight"));
            cells << owned.back().get();
        }
        // Comes after every cell is configured, because the common width depends on the widest of
        // the titles.
        CustomProductAnalyticsCell::shareWidth(cells);
        // Sets drop duplicates, so a single member at the end means that the three tiles agree.
        QSet<int> sizes;
        QSet<int> widths;
        for (CustomProductAnalyticsCell *cell : cells) {
            // QFontInfo reports the size of the font really used, where QFont would only repeat
            // what was requested.
            sizes.insert(QFontInfo(cell->btnAnnotationType->font()).pixelSize());
            widths.insert(cell->width());
            QCOMPARE(cell->btnAnnotationType->width(), cell->width());
            QVERIFY(cell->width() >= CustomProductAnalyticsCell::Width);
            QList<textfit::Cut> cuts;
            textfit::checkButton(cell->btnAnnotationType, cuts);
            QVERIFY2(cuts.isEmpty(), qPrintable(cuts.isEmpty() ? QString() : cuts.first().describe()));
        }
        QCOMPARE(sizes, QSet<int>{14});
        QCOMPARE(widths.size(), 1);
    }

    // The reading progress has two decimals after a point in every
    // language, never the language's decimal comma.
    void progressHasADecimalPointInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        // German, French and Spanish normally write a decimal comma, so formatting by locale would
        // fail there; English alone would not reveal it.
        for (const char *language : {"en", "de", "fr", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void progressHasADecimalPointInEveryLanguage()
    {
        QFETCH(QString, language);
        const QString before = Language::selectedLanguage();
        // Restores the language on every way out, including the early return of a failed check, so
        // that later tests do not run in the wrong language. The saved value is captured by
        // reference and so must be declared before the guard.
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        // The language is switched before the screen is built, so its texts are created in that
        // language.
        Language::setLanguage(language);
        setRecord(readyRecord());
        analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(45.678)));
        ProductDetailViewController *screen = showScreen();
        drain();
        QVERIFY(shown(screen->labelProductProgress));
        QCOMPARE(screen->labelProductProgress->text(), "45.68" + Language::loadTable(language).value("ID_PERCENT_COMPLETION"));
    }

    // The counts panel only shows: Tab passes it by, and nothing in it
    // takes the focus.
    void countsPanelIsNoTabStop()
    {
        setRecord(readyRecord());
        // Counts are needed here: with a hidden panel, the walk below would prove little about its
        // tiles.
        analytics->setData(Service::Annotation, QStringLiteral("7"),
                           annotationData({{"bookmarkcount", 3}, {"highlightcount", 4}, {"stickynotecount", 1}}));
        ProductDetailViewController *screen = showScreen();
        drain();
        QVERIFY(shown(screen->libraryScrollView));
        QCOMPARE(screen->analyticsCells().size(), 3);
        // What Tab visits: the focus chain's visible, enabled Tab stops.
        QStringList stops;
        QWidget *w = screen;
        // The focus chain is a ring, so the walk starts behind the screen and ends when it comes
        // back to it. The ring can also hold widgets from outside the screen, which isAncestorOf
        // keeps out of the list.
        do {
            w = w->nextInFocusChain();
            if (w->isVisibleTo(screen) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && screen->isAncestorOf(w))
                stops << w->objectName();
            // Unlike the list of stops, this also covers hidden and disabled widgets of the panel,
            // which could become Tab stops once shown or enabled. Testing the TabFocus bit catches
            // StrongFocus and WheelFocus too, as both contain it.
            QVERIFY2(!(w == screen->libraryScrollView || screen->libraryScrollView->isAncestorOf(w))
                         || !(w->focusPolicy() & Qt::TabFocus),
                     qPrintable(w->objectName()));
        } while (w != screen);
        // Shows that the walk really found Tab stops; without this a broken walk would pass.
        QVERIFY2(stops.contains(QStringLiteral("buttonProductLaunch")), qPrintable(stops.join(u' ')));
    }

    // The main button's white title reads on every part of the fill behind
    // it (at least 4.5:1), while it resumes reading and while it downloads.
    void launchTitleContrast_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<double>("read"); // -1: not asked
        QTest::newRow("resume at 45 %") << readyRecord() << 45.0;
        // At 3 and 97 percent the edge of the bar lies near either end of the box, at 45 near its
        // middle, so the title is checked against different splits of the fill.
        QTest::newRow("resume at 3 %") << readyRecord() << 3.0;
        QTest::newRow("resume at 97 %") << readyRecord() << 97.0;
        QTest::newRow("downloading at 30 %") << record({{"isProductDownloading", "true"}, {"productProgess", "0.3"}}) << -1.0;
        QTest::newRow("ready") << readyRecord() << 0.0;
    }

    void launchTitleContrast()
    {
        QFETCH(QVariantMap, record);
        QFETCH(double, read);
        setRecord(record);
        // A negative value leaves the answer from init() in place, so the download row has no
        // reading progress of its own.
        if (read >= 0)
            analytics->setData(Service::BookCompletion, QStringLiteral("7"), bookData(completion(read)));
        ProductDetailViewController *screen = showScreen();
        drain();
        // Moves the scheduler on by the screen's own progress delay, so that work put off for that
        // long has run before any colour is read.
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        QPushButton *button = screen->buttonProductLaunch;
        // The palette colour read below follows the widget's state; a disabled button would give
        // its greyed colour instead.
        QVERIFY(button->isEnabled());
        if (read > 1) {
            QCOMPARE(button->text(), text("ID_RESUME_READING"));
            QVERIFY(shown(screen->boxFilledProgress));
        }
        const QColor title = button->palette().color(QPalette::ButtonText);
        // The launch box's own fill, then the two parts of the bar over it.
        QList<std::pair<QString, QColor>> parts{{QStringLiteral("box"), fill(screen)}};
        for (DetailBox *bar : {screen->boxFilledProgress, screen->boxEmptyProgress}) {
            // Leaves out a part that is hidden or does not meet the button, since the title is not
            // drawn over it.
            if (shown(bar) && bar->geometry().intersects(button->geometry()))
                parts << std::pair{bar->objectName(), bar->fillColor()};
        }
        for (const auto &[name, colour] : parts) {
            // The title may be translucent, so it is first laid over this part's colour. Each part
            // has to pass on its own, as a good ratio on one says nothing about the next.
            const double ratio = contrastOf(overFill(title, colour), colour);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3: %4:1").arg(title.name(QColor::HexArgb), name, colour.name()).arg(ratio)));
        }
    }
};

// The include that follows is needed because the Q_OBJECT class is declared in a source file, so
// its generated code has to be compiled here, after the class.
TAVRIX_TEST(AnalyticsPanelTest)
#include "AnalyticsPanelTest.moc"
