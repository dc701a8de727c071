// The notification list's look: the category and action tables, the
// mark-all button, the row kinds, heights and text placement, and the cell's
// styling.
#include "AccessibleWalk.h"
#include "NotificationScreenFixture.h"
#include "TestMain.h"

#include "ui/ProgressSpinner.h"
#include "ui/ViewAnimation.h"
#include "app/Utility.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QScrollArea>

#include <cmath>

using namespace screentest;

namespace {

// A QLabel draws its text in the WindowText role, so this is the colour seen on screen unless a
// style sheet overrides it.
QColor textColour(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

// The height of a text wrapped in `width`, rounded up, in the test's own
// measure of the font.
int wrappedHeight(const QString &text, const QFont &font, int width)
{
    // The box is far higher than any text, so only the width makes it wrap. The height is rounded
    // up because a label cannot be a fraction of a pixel high: 33.2 becomes 34, where cutting it
    // to 33 would clip the last line.
    const QRectF box = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text);
    return int(std::ceil(box.height()));
}

} // namespace

// The tables and heights are checked through static functions that need only a record. The other
// tests open a real list on a host screen or build a single cell. Texts enter a list's cells only
// after a delay on the Scheduler, so a test that looks at them has to let that time pass first.
class NotificationRowsTest : public QObject
{
    Q_OBJECT

    NotificationScreenFixture f;

private slots:
    void initTestCase() { f.startScreens(); }
    void init() { f.resetScreens(); }

    void categoryTable_data()
    {
        QTest::addColumn<QString>("text");
        // The constants are cast in each row because a value must have exactly the type of its
        // column.
        QTest::addColumn<quint64>("category");
        QTest::newRow("Product") << "Product" << quint64(NotificationCategoryProduct);
        QTest::newRow("Bulkproduct") << "Bulkproduct" << quint64(NotificationCategoryProduct);
        QTest::newRow("CONTENT") << "CONTENT" << quint64(NotificationCategoryContent);
        QTest::newRow("Assignment") << "Assignment" << quint64(NotificationCategoryAssignment);
        // The comparison is exact, case included: "HOMEWORK" is homework, but "Homework" in the
        // next row falls back to the individual category.
        QTest::newRow("HOMEWORK") << "HOMEWORK" << quint64(NotificationCategoryHomework);
        QTest::newRow("Homework") << "Homework" << quint64(NotificationCategoryIndividual);
        QTest::newRow("Assessment") << "Assessment" << quint64(NotificationCategoryAssessment);
        QTest::newRow("Blog") << "Blog" << quint64(NotificationCategoryBlog);
        QTest::newRow("Collaboration") << "Collaboration" << quint64(NotificationCategoryCollaboration);
        // Whatever the table does not know, from a lower-case "product" to "(null)" and an empty
        // text, is individual; there is no error value.
        QTest::newRow("product") << "product" << quint64(NotificationCategoryIndividual);
        QTest::newRow("Question") << "Question" << quint64(NotificationCategoryIndividual);
        QTest::newRow("AssignmentQuestion") << "AssignmentQuestion" << quint64(NotificationCategoryIndividual);
        QTest::newRow("(null)") << "(null)" << quint64(NotificationCategoryIndividual);
        QTest::newRow("empty") << "" << quint64(NotificationCategoryIndividual);
    }

    void categoryTable()
    {
        QFETCH(QString, text);
        QFETCH(quint64, category);
        NotificationVO record;
        // Only this field is set, so the category cannot come from the entity type, which the
        // action test uses instead.
        record.strNotificationCategory = text;
        QCOMPARE(NotificationViewController::getNotificationCategory(record), category);
    }

    void actionTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("action");
        QTest::newRow("Assessment") << "Assessment" << quint64(NotificationActionAssessment);
        // Case counts here too, and an unknown text means no action rather than a default one.
        QTest::newRow("assessment") << "assessment" << quint64(NotificationActionNone);
        QTest::newRow("Assignment") << "Assignment" << quint64(NotificationActionAssignment);
        QTest::newRow("Blog") << "Blog" << quint64(NotificationActionBlog);
        QTest::newRow("Collaboration") << "Collaboration" << quint64(NotificationActionCollaboration);
        QTest::newRow("Product") << "Product" << quint64(NotificationActionProduct);
        QTest::newRow("PRODUCT") << "PRODUCT" << quint64(NotificationActionNone);
        QTest::newRow("(null)") << "(null)" << quint64(NotificationActionNone);
        QTest::newRow("empty") << "" << quint64(NotificationActionNone);
    }

    void actionTable()
    {
        QFETCH(QString, text);
        QFETCH(quint64, action);
        NotificationVO record;
        record.strEntityType = text;
        QCOMPARE(NotificationViewController::getNotificationAction(record), action);
    }

    void markAllButtonFollowsTheUnreadCounter_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("3 unread") << 3 << true;
        QTest::newRow("none unread") << 0 << false;
        // A counter below 0 is treated like 0, so a miscount cannot leave the button enabled with
        // nothing to mark.
        QTest::newRow("counter below 0") << -1 << false;
    }

    void markAllButtonFollowsTheUnreadCounter()
    {
        QFETCH(int, unread);
        QFETCH(bool, enabled);
        HostScreen *host = f.showHost();
        // There is one record whatever the counter says, so the button must follow the counter and
        // not the rows.
        NotificationViewController *list = f.openList(host, {note("17")}, unread);
        QVERIFY(list);
        QPushButton *button = list->btnMarkAllAsRead;
        QCOMPARE(button->text(), QStringLiteral("Mark all as read"));
        QCOMPARE(button->isEnabled(), enabled);
        // The disabled look is made of two parts, 0.6 opacity and grey text, while the background
        // stays white in both states.
        QCOMPARE(ViewAnimation::alpha(button), enabled ? 1.0 : 0.6);
        QCOMPARE(button->palette().color(QPalette::ButtonText), enabled ? QColor(65, 122, 153) : QColor(113, 113, 113));
        QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::white));
        QVERIFY(button->isVisible());
        QVERIFY(!list->otlLoaderView->isVisible());
    }

    // The list: one row per record, products shown only while their tile is.
    void rowKindFollowsTheLibrarysTiles()
    {
        // Record 17 belongs to shelf item 1017, and so on. 17 and 19 have a tile that is shown, 18
        // has a hidden one, 20 has none and 21 carries the text "null" as its id. That gives
        // product, basic, product, basic, basic.
        putOnShelf("1017", true, "Rivers of the World", "A. Writer");
        putOnShelf("1018", false);
        putOnShelf("1019", true, QString(), "(null)");
        HostScreen *host = f.showHost();
        const NotificationList records{note("17"), note("18"), note("19"), note("20"),
                                       note("21", [](NotificationVO &r) { r.strEntityID = "null"; })};
        NotificationViewController *list = f.openList(host, records);
        QVERIFY(list);
        QCOMPARE(list->otlTableView->numberOfRows(), 5);

        const QStringList expected{"NotificationProductInfoCell", "NotificationBasicInfoCell",
                                   "NotificationProductInfoCell", "NotificationBasicInfoCell",
                                   "NotificationBasicInfoCell"};
        for (int row = 0; row < 5; ++row)
            QCOMPARE(NotificationScreenFixture::cellAt(list, row)->layoutName(), expected.at(row));

        NotificationCell *product = NotificationScreenFixture::cellAt(list, 0);
        QCOMPARE(product->txtNotificationProductName->text(), QStringLiteral("Rivers of the World"));
        QCOMPARE(product->txtNotificationProductAuthorName->text(), QStringLiteral("A. Writer"));
        QVERIFY(!product->imgNotificationProduct->pixmap().isNull());
        QVERIFY(product->viewNotificationProductBg->isVisible());
        // No title and an invalid author show nothing.
        NotificationCell *untitled = NotificationScreenFixture::cellAt(list, 2);
        QCOMPARE(untitled->txtNotificationProductName->text(), QString());
        QCOMPARE(untitled->txtNotificationProductAuthorName->text(), QString());
        // A basic cell has no product labels at all: the pointers are null, so code that handles
        // both layouts must test them before use.
        QVERIFY(!NotificationScreenFixture::cellAt(list, 1)->txtNotificationProductName);
    }

    // A screen reader meets the rows as items of a named list, each named
    // by what it shows; the row the arrows move to has its focus, and a
    // shorter list after a reload leaves no stale rows behind.
    void rowsAreAListForAScreenReader()
    {
        // Only 17 becomes a product row, so both layouts are checked for the name they give to a
        // screen reader.
        putOnShelf("1017", true, "Rivers of the World", "A. Writer");
        HostScreen *host = f.showHost();
        NotificationViewController *list = f.openList(host, {note("17"), note("18", [](NotificationVO &r) {
                                                                  r.strNotificationMessage = QStringLiteral("Homework is due");
                                                              }),
                                                              note("19")});
        QVERIFY(list);
        NotificationTableView *table = list->otlTableView;
        QCOMPARE(table->numberOfRows(), 3);
        // Qt keeps this interface in its own cache, so the test must not delete it. It is kept
        // through the reload below to show that the same object reports the new rows.
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table);
        QCOMPARE(view->role(), QAccessible::List);
        QCOMPARE(view->text(QAccessible::Name), CustomLocalizedString(QStringLiteral("ID_LABEL_NOTIFICATION_TEXT")));
        QCOMPARE(view->childCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QAccessibleInterface *item = view->child(row);
            QVERIFY(item);
            QCOMPARE(item->role(), QAccessible::ListItem);
            // child() and indexOfChild() must be exact opposites, or a screen reader would
            // announce the wrong position.
            QCOMPARE(view->indexOfChild(item), row);
            // The row speaks through its own name. Its labels are not exposed as children, which
            // would have the same text read out twice.
            QCOMPARE(item->childCount(), 0);
        }
        QVERIFY(view->child(0)->text(QAccessible::Name).contains(QStringLiteral("Rivers of the World")));
        QVERIFY(view->child(1)->text(QAccessible::Name).contains(QStringLiteral("Homework is due")));
        const QString spoken = describe(accessibleProblems(list->window()));
        QVERIFY2(spoken.isEmpty(), qPrintable(spoken));

        table->setFocus();
        // Focus may arrive only after the event loop has run, so this waits for it before the rows
        // are asked.
        QTRY_VERIFY(table->hasFocus());
        QCOMPARE(view->focusChild(), view->child(0));
        QVERIFY(view->child(0)->state().focused);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(view->focusChild(), view->child(1));
        QVERIFY(view->child(1)->state().focused);
        // The old row must give up its focused state too; two focused rows would leave a screen
        // reader without a clear position.
        QVERIFY(!view->child(0)->state().focused);

        f.seed({note("20")});
        // Seeding changes only the stored records; the open list shows them once it fills its data
        // source again.
        list->fillDataSource();
        QCOMPARE(table->numberOfRows(), 1);
        QCOMPARE(view->childCount(), 1);
        QVERIFY(view->child(1) == nullptr);
    }

    // Heights as relations in this test's own font measure.
    void rowHeights()
    {
        putOnShelf("1031", true);
        const double width = 300;
        // 60 of the row's width is not available to the text, so a table 300 wide leaves 240 to
        // wrap in.
        const int limit = int(width) - 60;
        const QString longText = QStringLiteral("A message long enough to wrap over more than one line in a row of the "
                                                "list, so that its height counts for something.");
        // Message and description start out equal, so the description adds no height until a test
        // changes it. The change runs last and therefore wins over these defaults.
        const auto plain = [&](const QString &id, const std::function<void(NotificationVO &)> &change) {
            return note(id, [&](NotificationVO &r) {
                r.strNotificationMessage = longText;
                r.strNotificationDescription = longText;
                // Some callers pass {}, and calling an empty std::function would throw.
                if (change)
                    change(r);
            });
        };
        const NotificationVO basic = plain("30", {});
        const QFont regular = NotificationViewController::textMeasure(basic, width).font;
        const double basicHeight = NotificationViewController::rowHeight(basic, width);
        // The basic row of 84 already holds 16 for the message, so only the height beyond that is
        // added: a message 48 high gives 84 + 48 - 16 = 116.
        QCOMPARE(basicHeight, 84.0 + wrappedHeight(longText, regular, limit) - 16);

        // A product row is 75 higher.
        const NotificationVO product = plain("31", {});
        QVERIFY(NotificationViewController::isProductRow(product));
        // With the same text, a row of 116 becomes 191, whatever the length of the product's
        // title.
        QCOMPARE(NotificationViewController::rowHeight(product, width), basicHeight + 75);

        // A description other than the message adds its height and the gap;
        // an invalid one adds nothing.
        const QString about = QStringLiteral("Short details");
        const NotificationVO described = plain("32", [&](NotificationVO &r) { r.strNotificationDescription = about; });
        // With a message 48 high and details 17 high, the row is 116 + 17 + 5 = 138. The gap of 5
        // comes only with details that are shown.
        QCOMPARE(NotificationViewController::rowHeight(described, width),
                 basicHeight + wrappedHeight(about, regular, limit) + 5);
        for (const QString &invalid : {QStringLiteral(""), QStringLiteral("null"), QStringLiteral("(null)")}) {
            const NotificationVO none = plain("33", [&](NotificationVO &r) { r.strNotificationDescription = invalid; });
            QCOMPARE(NotificationViewController::rowHeight(none, width), basicHeight);
        }

        // "none" and "delete" rows have no arrow, so their texts wrap 20 wider.
        for (const QString &action : {QStringLiteral("none"), QStringLiteral("delete")}) {
            const NotificationVO wide = plain("34", [&](NotificationVO &r) { r.strActionName = action; });
            const auto measure = NotificationViewController::textMeasure(wide, width);
            // The limit grows from 240 to 260, so a text may need fewer lines; measuring it with
            // the old width would make the row too high.
            QCOMPARE(measure.extraWidth, 20);
            QCOMPARE(measure.widthLimit, limit + 20);
            QCOMPARE(NotificationViewController::rowHeight(wide, width),
                     84.0 + wrappedHeight(longText, regular, limit + 20) - 16);
        }
        // The action is compared with its case: "None" is not "none", so the arrow's room stays
        // reserved.
        QCOMPARE(NotificationViewController::textMeasure(plain("35", [](NotificationVO &r) { r.strActionName = "None"; }), width)
                     .extraWidth,
                 0);

        // Read rows measure in the light face, unread ones in the regular.
        const NotificationVO read = plain("36", [](NotificationVO &r) { r.strNotificationIsRead = "1"; });
        // The face changes the width of the words and with it the number of lines, so height and
        // drawing have to use the same one.
        QCOMPARE(NotificationViewController::textMeasure(read, width).font.weight(), QFont::Light);
        QCOMPARE(regular.weight(), QFont::Normal);
        QCOMPARE(regular.pixelSize(), 14);
    }

    // The texts are placed 0.2 s after the rows are built: the message 5
    // below the title, the details 5 below the message, each as tall as its
    // wrapped text; the date along the bottom.
    void textsArePlacedAfterADelay()
    {
        HostScreen *host = f.showHost();
        f.seed({note("40"),
                note("41", [](NotificationVO &r) {
                    // The second record takes every fallback at once: repeated description, no
                    // arrow, no title and no date.
                    r.strNotificationDescription = r.strNotificationMessage;
                    r.strActionName = "delete";
                    r.strNotificationTitle = "(null)";
                    r.strNotificationCreatedOn = "(null)";
                })});
        // Presented directly rather than through openList(), so that the test itself moves the
        // clock and can look at the cells before their texts arrive.
        NotificationViewController *list = NotificationViewController::presentFromOption(host, host->optionButton);
        QVERIFY(list);
        drain();
        NotificationCell *first = NotificationScreenFixture::cellAt(list, 0);
        QCOMPARE(first->txtNotificationMessage->text(), QString());
        // One step short of the delay nothing may be placed, and the single step after it must be
        // enough. Together they pin the exact moment without any real waiting.
        Scheduler::shared().advance(NotificationViewController::PlacementDelayMs - 1);
        QCOMPARE(first->txtNotificationMessage->text(), QString());
        Scheduler::shared().advance(1);

        const int tableWidth = list->otlTableView->width();
        const QLabel *title = first->txtNotificationCategory;
        const QLabel *message = first->txtNotificationMessage;
        const QLabel *details = first->txtNotificationDetails;
        QCOMPARE(title->text(), QStringLiteral("Notification 40"));
        QCOMPARE(message->text(), QStringLiteral("Message 40"));
        QCOMPARE(details->text(), QStringLiteral("About 40"));
        QVERIFY(details->isVisible());
        // QRect::bottom() is the last row of pixels inside the box, so the first one below it is
        // one further. A title at 10 with a height of 18 ends at 27, and the message starts at 27
        // + 1 + 5 = 33.
        QCOMPARE(message->y(), title->geometry().bottom() + 1 + 5);
        QCOMPARE(details->y(), message->geometry().bottom() + 1 + 5);
        QCOMPARE(message->width(), tableWidth - 60);
        // Measured with the label's own font, so the check holds whatever font the machine
        // provides.
        QCOMPARE(message->height(), wrappedHeight("Message 40", message->font(), tableWidth - 60));
        QVERIFY(first->imgNotificationAction->isVisible());
        QVERIFY(!first->txtNotificationDate->text().isEmpty());
        QVERIFY(first->txtNotificationDate->geometry().bottom() < first->height());
        // The details grow downwards and the date sits at the bottom, so a row height computed too
        // small would make them overlap.
        QVERIFY(details->geometry().bottom() < first->txtNotificationDate->y());

        // Description equal to the message, "delete", no title, no date.
        NotificationCell *second = NotificationScreenFixture::cellAt(list, 1);
        QCOMPARE(second->txtNotificationCategory->text(), QStringLiteral("Update"));
        QVERIFY(!second->txtNotificationDetails->isVisible());
        QVERIFY(!second->imgNotificationAction->isVisible());
        // "delete" frees the arrow's 20, which leaves 40 instead of 60 outside the text.
        QCOMPARE(second->txtNotificationMessage->width(), tableWidth - 40);
        QCOMPARE(second->txtNotificationDate->text(), QString());
        // The height the table gave the row and the one the static function computes must be the
        // same, cut to whole pixels; otherwise the texts would not fit their row.
        QCOMPARE(second->height(), int(NotificationViewController::rowHeight(list->notificationRecords().at(1), tableWidth)));
    }

    void untitledNotificationsAreUpdates_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << "";
        QTest::newRow("null") << "null";
        QTest::newRow("(null)") << "(null)";
        // Unlike the action texts, an invalid title is recognised in capitals too.
        QTest::newRow("NULL") << "NULL";
    }

    void untitledNotificationsAreUpdates()
    {
        QFETCH(QString, title);
        HostScreen *host = f.showHost();
        NotificationViewController *list =
            f.openList(host, {note("50", [&](NotificationVO &r) { r.strNotificationTitle = title; })});
        QVERIFY(list);
        QCOMPARE(NotificationScreenFixture::cellAt(list, 0)->txtNotificationCategory->text(),
                 DateAndTimeSettings::mainLocalizedString("ID_LABEL_UPDATE"));
    }

    // Closing the list before its texts are placed leaves nothing to place.
    void placementsAfterTheListClosedDoNothing()
    {
        HostScreen *host = f.showHost();
        f.seed({note("60"), note("61")});
        // The QPointer turns null when the list is destroyed, which is how the test can wait for
        // its end without touching a deleted object.
        QPointer<NotificationViewController> list = NotificationViewController::presentFromOption(host, host->optionButton);
        QVERIFY(list);
        drain();
        list->dismissController();
        QTRY_VERIFY(!list);
        // The placements are still due at this point, after their list is gone. One that used the
        // list or its cells would crash here.
        Scheduler::shared().advance(NotificationViewController::PlacementDelayMs);
        QVERIFY(host->presentedViewControllers().isEmpty());
    }

    void unreadAndReadStyling()
    {
        // The cell stands alone, without a table. It takes the product layout because only that
        // one has all the labels checked below.
        NotificationCell cell(NotificationCell::Layout::ProductInfo);
        cell.setNotificationCategory(NotificationCategoryHomework);
        cell.setIsCellReadByUser(false);
        // The setters are followed by this call each time, since the look is checked only once it
        // has been applied.
        cell.themeConfigurations();
        QCOMPARE(cell.backgroundColor(), QColor::fromRgbF(222 / 255.0f, 229 / 255.0f, 248 / 255.0f, 0.8f));
        QCOMPARE(cell.txtNotificationCategory->font().weight(), QFont::Bold);
        QCOMPARE(textColour(cell.txtNotificationMessage), QColor(82, 82, 82));
        QCOMPARE(cell.txtNotificationMessage->font().weight(), QFont::Normal);

        // The same cell reused for a read notification keeps nothing unread.
        cell.setIsCellReadByUser(true);
        // The category changes along with the read state, so both the unread colours and the
        // homework icon would show up here if anything were left over.
        cell.setNotificationCategory(NotificationCategoryBlog);
        cell.themeConfigurations();
        QCOMPARE(cell.backgroundColor(), QColor(Qt::white));
        QCOMPARE(cell.viewNotificationBg->fillColor(), QColor(Qt::white));
        QCOMPARE(cell.viewNotificationProductBg->fillColor(), QColor(Qt::white));
        QCOMPARE(cell.categoryImageName(), QStringLiteral("blog_notification.png"));
        // The labels belong to the cell, so these pointers hold only while it lives.
        struct Expected
        {
            const QLabel *label;
            QColor colour;
            QFont::Weight weight;
            int size;
        };
        // The title keeps its darker grey and a medium weight on a read row, while everything else
        // turns light. Sizes are in pixels.
        const QList<Expected> labels{
            {cell.txtNotificationCategory, QColor(82, 82, 82), QFont::Medium, 15},
            {cell.txtNotificationDetails, QColor(113, 113, 113), QFont::Light, 14},
            {cell.txtNotificationMessage, QColor(113, 113, 113), QFont::Light, 14},
            {cell.txtNotificationDate, QColor(113, 113, 113), QFont::Light, 13},
            {cell.txtNotificationProductName, QColor(113, 113, 113), QFont::Light, 13},
            {cell.txtNotificationProductAuthorName, QColor(113, 113, 113), QFont::Light, 12},
        };
        for (const Expected &expected : labels) {
            QCOMPARE(textColour(expected.label), expected.colour);
            QCOMPARE(expected.label->font().weight(), expected.weight);
            QCOMPARE(expected.label->font().pixelSize(), expected.size);
        }
        QCOMPARE(cell.imgNotificationProduct->lineWidth(), 2);
        QCOMPARE(cell.imgNotificationProduct->palette().color(QPalette::WindowText), QColor(224, 224, 224));
        QCOMPARE(cell.separatorView->fillColor(), QColor(224, 224, 224));
    }

    void categoryIcons_data()
    {
        // The rows give plain numbers, which fixes the link between number and icon: 0 and 1 share
        // the content icon, 2 and 3 the homework one.
        QTest::addColumn<quint64>("category");
        QTest::addColumn<QString>("image");
        QTest::newRow("product") << quint64(0) << "content_notification.png";
        QTest::newRow("content") << quint64(1) << "content_notification.png";
        QTest::newRow("assignment") << quint64(2) << "homework_notification.png";
        QTest::newRow("homework") << quint64(3) << "homework_notification.png";
        QTest::newRow("individual") << quint64(4) << "update_notification.png";
        QTest::newRow("assessment") << quint64(5) << "assessment_notification.png";
        QTest::newRow("blog") << quint64(6) << "blog_notification.png";
        QTest::newRow("collaboration") << quint64(7) << "collaboration_notification.png";
        // 8 is the first number past the table, and an empty name stands for no icon.
        QTest::newRow("8: none") << quint64(8) << "";
    }

    // Every icon is ours and shown; a category past the table clears it,
    // also on a cell that showed one before. The arrow is the same for every
    // action.
    void categoryIcons()
    {
        QFETCH(quint64, category);
        QFETCH(QString, image);
        NotificationCell cell(NotificationCell::Layout::BasicInfo);
        // The cell shows the blog icon first, so that a category without an icon has something to
        // clear.
        cell.setNotificationCategory(NotificationCategoryBlog);
        cell.themeConfigurations();
        cell.setNotificationCategory(category);
        // The remainder keeps the action between 0 and 6 while it varies with the rows: category 7
        // gives action 0 and 8 gives 1.
        cell.setNotificationAction(category % 7);
        cell.themeConfigurations();
        QCOMPARE(cell.categoryImageName(), image);
        // Name and picture must agree: a name whose file cannot be loaded would leave an empty
        // pixmap and fail here.
        QCOMPARE(cell.imgNotificationCategory->pixmap().isNull(), image.isEmpty());
        QVERIFY(!cell.imgNotificationAction->pixmap().isNull());
        NotificationCell other(NotificationCell::Layout::BasicInfo);
        other.setNotificationAction(NotificationActionProduct);
        other.themeConfigurations();
        // Compared as images, because QPixmap has no comparison of its own contents while QImage
        // compares pixel by pixel.
        QCOMPARE(cell.imgNotificationAction->pixmap().toImage(), other.imgNotificationAction->pixmap().toImage());
    }
};

TAVRIX_TEST(NotificationRowsTest)
#include "NotificationRowsTest.moc"
