/*
 * Checks the rules that turn a user's type, tenant switches, shelf answer and counters into the
 * header's option records, without showing a bar. Most cases describe a user as a Choice, convert
 * it with inputs() and hand the result to HeaderOptions::build(), so no global state is involved.
 * The last cases go through HeaderOptions::current() and the bookshelf instead, to check that the
 * same inputs are read correctly from the store. Records come out from right to left, starting
 * with profile and sync.
 */
#include "HeaderFixture.h"
#include "TestMain.h"

#include "app/Language.h"
#include "header/CustomHeaderButton.h"

#include <QFontMetrics>
#include <QScopeGuard>

using namespace headertest;

namespace {

// One user as a table row describes it. The student and teacher flags are set apart from userType,
// so a row has to keep them consistent itself; with both false, userType decides about the admin
// option. Trailing members may be left out of a braced list and keep their defaults.
struct Choice
{
    bool student = false;
    bool teacher = false;
    quint64 userType = Utility::UNKNOWN;
    QStringList switches;
    bool shelfAnswer = false;
};

// The lambdas hold copies of the switches and the answer, so the result may outlive the Choice.
// The shelfAsked pointer is not copied in depth: its counter must live until build() has run, and
// null means nobody counts. Counters stay empty unless the caller fills them.
HeaderOptions::Inputs inputs(const Choice &choice, int *shelfAsked = nullptr)
{
    HeaderOptions::Inputs in;
    in.student = choice.student;
    in.teacher = choice.teacher;
    in.userType = choice.userType;
    // A switch counts as on only if its exact name is listed, so the unusual spellings matter.
    in.isFeatureAvailable = [on = choice.switches](const QString &id) { return on.contains(id); };
    in.shouldShowAssessmentIcon = [answer = choice.shelfAnswer, shelfAsked] {
        if (shelfAsked)
            ++*shelfAsked;
        return answer;
    };
    return in;
}

int totalWidth(const QVariantList &options)
{
    int sum = 0;
    for (const QVariant &option : options)
        sum += option.toMap().value(HeaderOption::Width).toInt();
    return sum;
}

// The order matters: one row takes mid(0, 4) to get every switch but the last, GotoAdminVisibilty.
// A new switch added at the end would change what that row tests.
const QStringList kAllSwitches{"NotificationsVisibilty", "TeacherNotificationsVisibilty", "AssessmentVisibilty",
                               "AssignmentViewVisibilty", "GotoAdminVisibilty"};

} // namespace

// Needed for Choice to travel through QVariant in the test table, and it has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Choice)

class HeaderOptionsTest : public QObject, public HeaderFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startHeaderCore(); }
    void init() { resetHeader(); }

    void optionsFollowUserTypeSwitchesAndShelf_data()
    {
        QTest::addColumn<Choice>("choice");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("width");

        const Choice student{true, false, Utility::LEARNER, {}, false};
        const Choice teacher{false, true, Utility::TEACHER, {}, false};
        // Takes the Choice by value, so the shared student and teacher templates stay unchanged
        // from row to row.
        const auto with = [](Choice c, const QStringList &on, bool shelf = false) {
            c.switches = on;
            c.shelfAnswer = shelf;
            return c;
        };
        const QStringList ends{"Header_Profile", "Header_Sync"};

        // The width column is the sum of the layout's slots: 140 + 60 + 80 + 80 + 80 + 65 = 505.
        // Students get assessment from the switch alone; the shelf answer is false here.
        QTest::newRow("student, all on") << with(student, kAllSwitches)
                                         << ends + QStringList{"Header_Notification", "Header_Assessment", "Header_Assignment", "Header_Library"}
                                         << 505;
        QTest::newRow("student, all off") << student << ends + QStringList{"Header_Library"} << 265;
        // Teacher switches mean nothing to a student, and neither does a positive shelf answer, so
        // only 140 + 60 + 65 = 265 remains.
        QTest::newRow("student, teacher switches only")
            << with(student, {"TeacherNotificationsVisibilty", "GotoAdminVisibilty"}, true) << ends + QStringList{"Header_Library"} << 265;
        // For a teacher the assessment switch is not enough: the shelf says no, so the option is
        // left out and the sum is 140 + 60 + 80 + 60 + 65 = 405.
        QTest::newRow("teacher, shelf no") << with(teacher, kAllSwitches)
                                           << ends + QStringList{"Header_Notification", "Header_Admin", "Header_Library"} << 405;
        QTest::newRow("teacher, shelf yes") << with(teacher, kAllSwitches, true)
                                            << ends + QStringList{"Header_Notification", "Header_Assessment", "Header_Admin", "Header_Library"}
                                            << 485;
        QTest::newRow("teacher, student switches only")
            << with(teacher, {"NotificationsVisibilty", "AssignmentViewVisibilty"}, true) << ends + QStringList{"Header_Library"} << 265;
        // The reverse of the shelf-no row: the shelf agrees but the assessment switch is off, so
        // the option is missing again.
        QTest::newRow("teacher, assessment off, shelf yes")
            << with(teacher, {"GotoAdminVisibilty"}, true) << ends + QStringList{"Header_Admin", "Header_Library"} << 325;
        // Neither flag is set from here on, so the user type itself has to earn the admin option.
        QTest::newRow("school admin, admin on") << with(Choice{false, false, Utility::SCHOOL_ADMIN, {}, false}, {"GotoAdminVisibilty"})
                                                << ends + QStringList{"Header_Admin", "Header_Library"} << 325;
        QTest::newRow("district admin, admin on") << with(Choice{false, false, Utility::DISTRICT_ADMIN, {}, false}, {"GotoAdminVisibilty"})
                                                  << ends + QStringList{"Header_Admin", "Header_Library"} << 325;
        QTest::newRow("school admin, admin off") << with(Choice{false, false, Utility::SCHOOL_ADMIN, {}, false}, kAllSwitches.mid(0, 4))
                                                 << ends + QStringList{"Header_Library"} << 265;
        // The admin switch alone does not help a content author: this type gets the three basic
        // options even with all switches on.
        QTest::newRow("content author, admin on") << with(Choice{false, false, Utility::CONTENT_AUTHOR, {}, false}, kAllSwitches)
                                                  << ends + QStringList{"Header_Library"} << 265;
        // For a user who is neither student nor teacher, the shelf answer brings the assessment
        // option without any switch: 140 + 60 + 80 + 65 = 345.
        QTest::newRow("other type, shelf yes, everything off") << with(Choice{false, false, Utility::IND_USER, {}, false}, {}, true)
                                                               << ends + QStringList{"Header_Assessment", "Header_Library"} << 345;
        // Assessment and admin exclude each other for these users, and the shelf is looked at
        // first; a teacher, in contrast, can have both.
        QTest::newRow("school admin, shelf yes beats admin") << with(Choice{false, false, Utility::SCHOOL_ADMIN, {}, false}, kAllSwitches, true)
                                                             << ends + QStringList{"Header_Assessment", "Header_Library"} << 345;
    }

    void optionsFollowUserTypeSwitchesAndShelf()
    {
        QFETCH(Choice, choice);
        QFETCH(QStringList, expected);
        QFETCH(int, width);
        const QVariantList options = HeaderOptions::build(inputs(choice));
        QCOMPARE(elements(options), expected);
        // The layout's widths, wider only where a title needs more room.
        QVERIFY2(totalWidth(options) >= width, qPrintable(QString::number(totalWidth(options))));
        for (const QVariant &option : options) {
            const QVariantMap record = option.toMap();
            const QString title = record.value(HeaderOption::Title).toString();
            // Measured in the same font the button draws its title with; another font would make
            // the comparison meaningless. Options without a title are exempt.
            const int needed = QFontMetrics(CustomHeaderButton::titleFont()).horizontalAdvance(title) + 2;
            QVERIFY2(title.isEmpty() || record.value(HeaderOption::Width).toInt() >= needed, qPrintable(title));
        }
    }

    // Neighbouring titles keep apart in every language ("Bibliothek" and
    // "Hausaufgaben" ran together): each slot holds its title with a margin.
    void titlesKeepApartInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "fr", "de", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void titlesKeepApartInEveryLanguage()
    {
        QFETCH(QString, language);
        const QString before = Language::selectedLanguage();
        // The language is shared by the whole program. The guard restores it even when a failed
        // check returns early, so later cases do not run in the wrong language.
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        Language::setLanguage(language);
        Choice student{true, false, Utility::LEARNER, kAllSwitches, false};
        const QVariantList options = HeaderOptions::build(inputs(student));
        // Makes sure there are neighbours to compare, as the loop below would pass silently on a
        // short list.
        QVERIFY(options.size() > 4);
        // The room beside each centred title, then between neighbours.
        const auto room = [](const QVariantMap &record) {
            const QString title = record.value(HeaderOption::Title).toString();
            const int text = title.isEmpty() ? 0 : QFontMetrics(CustomHeaderButton::titleFont()).horizontalAdvance(title);
            // A centred title leaves half the spare width on each side: a slot of 80 with a title
            // of 60 gives 10. The value turns negative when the title is wider than its slot.
            return (record.value(HeaderOption::Width).toInt() - text) / 2.0;
        };
        for (qsizetype i = 1; i < options.size(); ++i) {
            // Records run from right to left, so the later one is the left neighbour on screen.
            const QVariantMap left = options.at(i).toMap();
            const QVariantMap right = options.at(i - 1).toMap();
            if (left.value(HeaderOption::Title).toString().isEmpty() || right.value(HeaderOption::Title).toString().isEmpty())
                continue;
            // Only the sum counts: the gap between two titles is made of the room on both sides of
            // their common border.
            QVERIFY2(room(left) + room(right) >= 2 * HeaderOptions::TitleMargin,
                     qPrintable(QStringLiteral("\"%1\" and \"%2\": %3 px apart")
                                    .arg(left.value(HeaderOption::Title).toString(), right.value(HeaderOption::Title).toString())
                                    .arg(room(left) + room(right))));
        }
    }

    // The shelf is asked about teachers only once their switch is on.
    void teacherShelfIsAskedOnlyWithTheSwitchOn()
    {
        int asked = 0;
        // The shelf would answer yes, so a count of 0 shows that the closed switch stops the
        // question itself and not just its result.
        HeaderOptions::build(inputs(Choice{false, true, Utility::TEACHER, {"GotoAdminVisibilty"}, true}, &asked));
        QCOMPARE(asked, 0);
        HeaderOptions::build(inputs(Choice{false, true, Utility::TEACHER, {"AssessmentVisibilty"}, true}, &asked));
        // The counter still stood at 0, so 1 means that one build asks the shelf exactly once.
        QCOMPARE(asked, 1);
    }

    void recordsCarryTheirFixedValues()
    {
        HeaderOptions::Inputs in = inputs(Choice{true, false, Utility::LEARNER, kAllSwitches});
        // One counter is text and the others are numbers, and all three differ, so a badge taken
        // from the wrong counter would show.
        in.counters = {{"unReadNotificationCount", 3}, {"unAttemptedAssessmentCount", "4"}, {"unSeenAssignmentCount", 5}};
        const QVariantList options = HeaderOptions::build(in);
        QCOMPARE(options.size(), 6);
        // Every record carries the same nine entries, even where a value is empty, so readers can
        // rely on the keys being there.
        for (const QVariant &option : options)
            QCOMPARE(option.toMap().size(), 9);
        const QVariantMap sync = options[1].toMap();
        // Keys and tags are written out here rather than taken from the HeaderOption constants, so
        // a changed constant is noticed.
        QCOMPARE(sync.value("Title").toString(), QStringLiteral("Sync"));
        QCOMPARE(sync.value("BGImage").toString(), QStringLiteral("sync_icon"));
        // Sync has its picture in BGImage and leaves Image empty, which is what lets the bar spin
        // the background view.
        QCOMPARE(sync.value("Image").toString(), QString());
        QCOMPARE(sync.value("Tag").toLongLong(), 1);
        const QVariantMap notification = options[2].toMap();
        QCOMPARE(notification.value("Image").toString(), QStringLiteral("NotificationNormal"));
        QCOMPARE(notification.value("selectedImage").toString(), QStringLiteral("NotificationSelected"));
        QCOMPARE(notification.value("Tag").toLongLong(), 5);
        // Each badge from its own counter.
        QCOMPARE(notification.value("BadgeCount").toString(), QStringLiteral("3"));
        QCOMPARE(options[3].toMap().value("BadgeCount").toString(), QStringLiteral("4"));
        QCOMPARE(options[4].toMap().value("BadgeCount").toString(), QStringLiteral("5"));
        const QVariantMap library = options[5].toMap();
        QCOMPARE(library.value("Image").toString(), QStringLiteral("LibrarySelected"));
        QCOMPARE(library.value("Tag").toLongLong(), 6);
        // Profile, sync and library have no counter, so their badge stays empty even though
        // counters are present.
        for (int i : {0, 1, 5})
            QCOMPARE(options[i].toMap().value("BadgeCount").toString(), QString());
    }

    void badgeCountFromCounterValue_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("badge");
        QTest::newRow("absent") << QVariant() << QString();
        QTest::newRow("text 0") << QVariant("0") << QString();
        QTest::newRow("number 0") << QVariant(0) << QString();
        QTest::newRow("empty") << QVariant("") << QString();
        // Null written out as text, with or without brackets, counts as no value, just like zero
        // and the empty string.
        QTest::newRow("null") << QVariant("null") << QString();
        QTest::newRow("(NULL)") << QVariant("(NULL)") << QString();
        QTest::newRow("7") << QVariant(7) << QStringLiteral("7");
        // A whole number stored as a double must come out without decimals.
        QTest::newRow("150") << QVariant(150.0) << QStringLiteral("150");
        // Negative counts are passed on unchanged; only zero and the various forms of nothing give
        // an empty badge.
        QTest::newRow("-1") << QVariant("-1") << QStringLiteral("-1");
    }

    void badgeCountFromCounterValue()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, badge);
        QVariantMap counters;
        // The invalid value of the "absent" row is not inserted, so that row tests a missing key
        // and not a stored empty value.
        if (value.isValid())
            counters.insert("unSeenAssignmentCount", value);
        QCOMPARE(HeaderOptions::badgeCount(counters, "unSeenAssignmentCount"), badge);
    }

    void badgeTextCapsAt99_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("99") << "99" << "99";
        // The cap starts right above 99, so 100 is the smallest count shown as 99+.
        QTest::newRow("100") << "100" << "99+";
        QTest::newRow("150") << "150" << "99+";
        QTest::newRow("-1") << "-1" << "-1";
        // Number text at the start is enough: 120 is read from it and capped, while text without a
        // number is shown as it is.
        QTest::newRow("leading number") << "120 new" << "99+";
        QTest::newRow("no number") << "many" << "many";
        // Too large for a 64-bit integer; it must still be capped and not fall through as text or
        // wrap around.
        QTest::newRow("huge") << "99999999999999999999999" << "99+";
    }

    void badgeTextCapsAt99()
    {
        QFETCH(QString, count);
        QFETCH(QString, shown);
        QCOMPARE(HeaderOptions::badgeText(count), shown);
    }

    // The signed-in user's inputs come from the store, the switches and the shelf.
    void currentInputsReadTheStoreAndShelf()
    {
        // This user's admin switch is on but has no effect, and the assessment option appears
        // without its switch, because the second product on the shelf is an assessment.
        setUserType("IND_USER");
        setFeatures({"GotoAdminVisibilty"});
        BookshelfManager::singletonInstance()->setBookShelfProductsData(
            {{"1", QVariantMap{{"productType", "ebook"}}}, {"2", QVariantMap{{"productType", "Assessment"}}}});
        QCOMPARE(elements(HeaderOptions::build(HeaderOptions::current())),
                 (QStringList{"Header_Profile", "Header_Sync", "Header_Assessment", "Header_Library"}));

        // Shelf and switch are carried over from above. Only the type changes, so the shelf now
        // answers no and the admin option takes the place of assessment.
        setUserType("DISTRICT_ADMIN");
        QCOMPARE(elements(HeaderOptions::build(HeaderOptions::current())),
                 (QStringList{"Header_Profile", "Header_Sync", "Header_Admin", "Header_Library"}));

        // This type is treated as a student: the assignment switch works, while the assessment
        // still on the shelf does not count.
        setUserType("IND_LEARNER");
        setFeatures({"AssignmentViewVisibilty"});
        QCOMPARE(elements(HeaderOptions::build(HeaderOptions::current())),
                 (QStringList{"Header_Profile", "Header_Sync", "Header_Assignment", "Header_Library"}));
    }

    void shelfAnswersOnlyForIndividualUsersWithAnAssessment_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("productType");
        QTest::addColumn<bool>("answer");
        // Upper case here and mixed case in the case above both match, so the product type is
        // compared without regard to case.
        QTest::newRow("individual, ASSESSMENT") << "IND_USER" << "ASSESSMENT" << true;
        QTest::newRow("individual, ebook") << "IND_USER" << "ebook" << false;
        QTest::newRow("individual, empty shelf") << "IND_USER" << QString() << false;
        QTest::newRow("teacher, assessment") << "TEACHER" << "assessment" << false;
        QTest::newRow("individual teacher, assessment") << "IND_TEACHER" << "assessment" << false;
        QTest::newRow("no type, assessment") << QString() << "assessment" << false;
    }

    void shelfAnswersOnlyForIndividualUsersWithAnAssessment()
    {
        QFETCH(QString, type);
        QFETCH(QString, productType);
        QFETCH(bool, answer);
        setUserType(type);
        QVariantMap shelf;
        // A null string stands for an empty shelf, so no product is added at all.
        if (!productType.isNull())
            shelf.insert("9", QVariantMap{{"productType", productType}});
        BookshelfManager::singletonInstance()->setBookShelfProductsData(shelf);
        // Whatever the method's name suggests, both teacher types get false; among the types tried
        // here, just the individual user can get true.
        QCOMPARE(BookshelfManager::singletonInstance()->shouldShowAssesmentIconToTeacherTypeUser(), answer);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
TAVRIX_TEST(HeaderOptionsTest)
#include "HeaderOptionsTest.moc"
