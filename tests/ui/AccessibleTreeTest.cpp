// The accessibility tree as a screen reader walks it: the walk that the
// screen tests use finds what it is meant to find, and a screen covered by
// one presented over it leaves the tree until it is uncovered.
#include "AccessibleWalk.h"
#include "ScreenFixtures.h"
#include "TestMain.h"

#include "ui/ControllerStack.h"
#include "ui/ScreenAccessible.h"
#include "ui/ScreenWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include "ui/DesktopKeys.h"
#include <QTest>

#include <functional>

namespace {

// A box whose interface forgets to say when it is hidden.
class AlwaysShownBox : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Lies about one thing only, so that the walk has a disagreement between the widget and its
// interface to find.
class AlwaysShownInterface : public QAccessibleWidget
{
public:
    explicit AlwaysShownInterface(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Grouping)
    {
    }
    QAccessible::State state() const override
    {
        // The base class fills in the real state and only the invisible flag is overridden, so the
        // other flags still match the widget.
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = false;
        return state;
    }
};

// A box whose interface says it is a dialog, as Qt's QFrame says "frame".
class WindowRoleBox : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A box whose interface does not find its own children.
class ForgetfulBox : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Breaks the tree in one direction: childCount() and child() still lead down to the children, but
// asking the box for a child's position fails.
class ForgetfulInterface : public QAccessibleWidget
{
public:
    explicit ForgetfulInterface(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Grouping)
    {
    }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

// Qt passes the class name as the key, which is why each box carries Q_OBJECT: without it the name
// would be that of QWidget. Returning null leaves the object to the other factories, and Qt takes
// ownership of an interface that is returned.
QAccessibleInterface *alwaysShownFactory(const QString &key, QObject *object)
{
    // Factories are asked about objects that are not widgets too, so this check has to come before
    // the cast.
    if (!object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (key == QLatin1String("AlwaysShownBox"))
        return new AlwaysShownInterface(widget);
    if (key == QLatin1String("WindowRoleBox"))
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    if (key == QLatin1String("ForgetfulBox"))
        return new ForgetfulInterface(widget);
    return nullptr;
}

using Build = std::function<void(QWidget *top)>;

// A button with an icon and no text, so it has no accessible name unless the caller sets one.
QPushButton *pictureButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    QPixmap picture(16, 16);
    // A new pixmap's contents are undefined until it is filled.
    picture.fill(Qt::blue);
    button->setIcon(QIcon(picture));
    return button;
}

// Searches depth first from the node down through child(), the way a reader descends, and compares
// the widgets behind the interfaces. A null child counts as not found.
bool reachable(QAccessibleInterface *node, const QObject *target, int depth = 0)
{
    // The depth limit ends the search on a branch even if an interface lists one of its own
    // ancestors as a child.
    if (!node || depth > 64)
        return false;
    if (node->object() == target)
        return true;
    for (int i = 0; i < node->childCount(); ++i) {
        if (reachable(node->child(i), target, depth + 1))
            return true;
    }
    return false;
}

// The window shown with a screen that others are presented over.
SplashScreen *showScreenIn(ScreenWindow &window)
{
    window.resize(400, 300);
    auto *screen = new SplashScreen;
    screen->registers = false;
    window.setContentViewController(screen);
    window.show();
    return screen;
}

} // namespace

// Lets a builder function travel through a QVariant, which test data columns need. The macro has
// to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Build)

class AccessibleTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program's own interfaces (screens, frames), as the first screen installs them.
        ScreenAccessible::install();
        // Tab and the focus ring, as every screen has them.
        DesktopKeys::install();
        // Qt asks the factory installed last first, so the test boxes get their interfaces from
        // here before the program's own factory is consulted.
        QAccessible::installFactory(alwaysShownFactory);
    }

    // Runs after each test and each data row, failed ones included, so the next one starts from an
    // empty controller stack.
    void cleanup()
    {
        ControllerStack::replace({});
    }

    // Each row builds the content of a small window and lists the reasons the walk must give, in
    // the order found. Most faults are paired with a sound variant, so a check that reports too
    // much fails as well as one that misses something.
    void walkReports_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QStringList>("reasons");

        QTest::newRow("a picture button without a name") << Build([](QWidget *top) { pictureButton(top); })
                                                       << QStringList{"control without a name"};
        QTest::newRow("a picture button named") << Build([](QWidget *top) { pictureButton(top)->setAccessibleName("Sync"); })
                                              << QStringList{};
        // A placeholder does not count as a name: the field is reported just as the bare picture
        // button is.
        QTest::newRow("a field with only a placeholder") << Build([](QWidget *top) { (new QLineEdit(top))->setPlaceholderText("Search"); })
                                                        << QStringList{"control without a name"};
        QTest::newRow("a field named") << Build([](QWidget *top) { (new QLineEdit(top))->setAccessibleName("Search"); })
                                      << QStringList{};
        // The same nameless button as in the first row goes unreported once it is hidden.
        QTest::newRow("a hidden picture button") << Build([](QWidget *top) { pictureButton(top)->hide(); }) << QStringList{};
        QTest::newRow("a button named by a number") << Build([](QWidget *top) { new QPushButton("102", top); })
                                                   << QStringList{"name is only digits"};
        QTest::newRow("a badge's bare count") << Build([](QWidget *top) { new QLabel("2", top); })
                                             << QStringList{"name is only digits"};
        QTest::newRow("a name like an id") << Build([](QWidget *top) { new QPushButton("bk_102", top); })
                                          << QStringList{"name looks like an id"};
        // "download" is on the list of code words that walkReports() passes to the walk.
        // "Download" in the next row is not reported, so the match respects case.
        QTest::newRow("a code word") << Build([](QWidget *top) { new QPushButton("download", top); })
                                    << QStringList{"name is a code word"};
        QTest::newRow("the word on the button") << Build([](QWidget *top) { new QPushButton("Download", top); })
                                               << QStringList{};
        QTest::newRow("words with a number") << Build([](QWidget *top) { new QPushButton("Unit 5", top); }) << QStringList{};
        // Only the box misreports itself. The button inside is hidden along with it and says so,
        // so a single problem is expected rather than two.
        QTest::newRow("hidden, said to be shown") << Build([](QWidget *top) {
            auto *box = new AlwaysShownBox(top);
            new QPushButton("Go", box);
            box->hide();
        }) << QStringList{"hidden but reported showing"};
        QTest::newRow("shown, said to be shown") << Build([](QWidget *top) { new QPushButton("Go", new AlwaysShownBox(top)); })
                                                << QStringList{};
        // The box is an ordinary child widget whose interface has the dialog role, so the walk
        // reports a container posing as a window.
        QTest::newRow("a box that says it is a dialog") << Build([](QWidget *top) { new QPushButton("Go", new WindowRoleBox(top)); })
                                                       << QStringList{"container taken for a window"};
        // Qt's own interface of a QFrame has a window's role; the program's does not.
        QTest::newRow("a plain frame around a field") << Build([](QWidget *top) {
            auto *card = new QFrame(top);
            card->setFrameShape(QFrame::StyledPanel);
            (new QLineEdit(card))->setAccessibleName("Search");
        }) << QStringList{};
        // The button is the box's child 0, but ForgetfulInterface answers -1 for it, and the
        // reason quotes both numbers.
        QTest::newRow("a box that loses its children") << Build([](QWidget *top) { new QPushButton("Go", new ForgetfulBox(top)); })
                                                      << QStringList{"index in parent is -1, not 0"};
        // Hiding the list does not make its items report themselves hidden. Two items give two
        // reasons, and the list itself adds none.
        QTest::newRow("items of a closed list") << Build([](QWidget *top) {
            auto *list = new QListWidget(top);
            list->addItems({"Title", "Recent"});
            list->hide();
        }) << QStringList{"hidden but reported showing", "hidden but reported showing"};
        QTest::newRow("a combo box's closed popup") << Build([](QWidget *top) {
            auto *sort = new QComboBox(top);
            sort->setAccessibleName("Sort by");
            sort->addItems({"Title", "Recent"});
            // The closed popup's rows would be expected to show the same fault as the hidden list
            // above. With this call made for the combo box, nothing is reported.
            ScreenAccessible::hideRowsWhileClosed(sort);
        }) << QStringList{};
    }

    void walkReports()
    {
        QFETCH(Build, build);
        QFETCH(QStringList, reasons);
        QWidget top;
        // The window is named so that what is reported comes from the content the row built.
        top.setAccessibleName(QStringLiteral("Window"));
        build(&top);
        top.show();
        // The walk compares reported with actual visibility, so the window has to be on screen
        // before it starts.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QStringList found;
        for (const AccessibleProblem &problem : accessibleProblems(&top, {QStringLiteral("download")}))
            found << problem.reason;
        // Order and repeats count in this comparison, which is how the two items of the closed
        // list are told from one.
        QCOMPARE(found, reasons);
    }

    // Tab round a window: each stop a keyboard or screen-reader user meets
    // wrong is reported once, by what is wrong.
    void tabStopsReport_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QStringList>("reasons");
        QTest::newRow("named buttons") << Build([](QWidget *top) {
            new QPushButton("One", top);
            (new QPushButton("Two", top))->move(0, 40);
        }) << QStringList{};
        QTest::newRow("a picture button without a name") << Build([](QWidget *top) {
            pictureButton(top);
            (new QPushButton("Two", top))->move(0, 40);
        }) << QStringList{"Tab stop without a name"};
        QTest::newRow("a button in a shut box") << Build([](QWidget *top) {
            new QPushButton("One", top);
            auto *shut = new QWidget(top);
            // A height of 0 clips everything inside the box. The button can still take the focus
            // by Tab, but no ring around it can be seen.
            shut->setGeometry(0, 40, 200, 0);
            new QPushButton("Select all", shut);
        }) << QStringList{"Tab stop without a visible focus ring"};
        QTest::newRow("a scroll area taking the focus") << Build([](QWidget *top) {
            new QPushButton("One", top);
            // A QScrollArea accepts the focus by default. It is given a name below so that being a
            // container is the only thing wrong with it.
            auto *area = new QScrollArea(top);
            area->setGeometry(0, 40, 200, 100);
            area->setAccessibleName("Options");
        }) << QStringList{"Tab stop on a container"};
    }

    void tabStopsReport()
    {
        QFETCH(Build, build);
        QFETCH(QStringList, reasons);
        QWidget top;
        top.setAccessibleName(QStringLiteral("Window"));
        top.resize(300, 300);
        build(&top);
        top.show();
        // Keyboard focus only moves within an active window, so the window is activated and waited
        // for before the tab stops are walked.
        QApplication::setActiveWindow(&top);
        QVERIFY(QTest::qWaitForWindowActive(&top));
        const QList<AccessibleProblem> problems = tabStopProblems(&top);
        QStringList found;
        for (const AccessibleProblem &problem : problems)
            found << problem.reason;
        // On failure the message describes the problems found instead of only saying that two
        // lists differ.
        QVERIFY2(found == reasons, qPrintable(describe(problems)));
    }

    // Once a screen covers the one it was presented over, a reader walking
    // the window meets only the screen on top; dismissed, the one beneath is
    // back.
    void coveredScreenLeavesTheTree()
    {
        ScreenWindow window;
        SplashScreen *beneath = showScreenIn(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window);
        // Checked before anything is presented, so that the button's absence later can be put down
        // to the covering screen.
        QVERIFY(reachable(top, beneath->button));

        // The guarded pointer turns null when the screen is deleted, which is what the wait after
        // the dismissal relies on.
        QPointer<TestLoginScreen> over = new TestLoginScreen;
        over->registers = false;
        beneath->presentViewController(over, std::make_shared<InstantAnimator>());
        QVERIFY(over->isVisible());
        QVERIFY(beneath->button->isVisible()); // still there, for the way back
        QVERIFY(reachable(top, over->button));
        // The button beneath is still visible as a widget, as checked above, so its absence here
        // comes from the accessibility tree and not from the widget being hidden.
        QVERIFY(!reachable(top, beneath->button));
        // An empty description means the whole walk found no problem, so leaving out the covered
        // screen has not upset names, visibility or child positions.
        QCOMPARE(describe(accessibleProblems(&window)), QString());

        beneath->dismissViewController(over);
        // The screen may be deleted only after the dismissing call has returned, so this waits for
        // it before looking beneath.
        QTRY_VERIFY(!over);
        QVERIFY(reachable(top, beneath->button));
    }

    // Two screens presented over one, each covering it: only the one on top
    // is in the tree (a Details sheet under the book is not read), and every
    // node sits where its parent lists it.
    void onlyTheTopmostCoveringScreenStays()
    {
        ScreenWindow window;
        SplashScreen *beneath = showScreenIn(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *first = new TestLoginScreen;
        first->registers = false;
        beneath->presentViewController(first, std::make_shared<InstantAnimator>());
        QPointer<TestLibraryScreen> second = new TestLibraryScreen;
        second->registers = false;
        // Both screens are presented from the one at the bottom, not the second from the first, so
        // the order of presenting decides which is on top.
        beneath->presentViewController(second, std::make_shared<InstantAnimator>());
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(reachable(top, second->button));
        QVERIFY(!reachable(top, first->button));
        QCOMPARE(describe(accessibleProblems(&window)), QString());

        beneath->dismissViewController(second);
        QTRY_VERIFY(!second);
        // Dismissing the second screen uncovers the first, which has been alive beneath it all
        // along.
        QVERIFY(reachable(top, first->button));
    }

    // A screen presented over part of another leaves the rest in the tree.
    void partlyCoveredScreenStays()
    {
        ScreenWindow window;
        SplashScreen *beneath = showScreenIn(window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto *over = new TestLoginScreen;
        over->registers = false;
        beneath->presentViewController(over, std::make_shared<InstantAnimator>());
        // Narrowed to the left half after it was presented. The same kind of screen, presented the
        // same way, hides the one beneath in the tests above, so what keeps both in the tree here
        // is the part left uncovered.
        over->setGeometry(0, 0, beneath->width() / 2, beneath->height());
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(reachable(top, over->button));
        QVERIFY(reachable(top, beneath->button));
    }
};

TAVRIX_TEST(AccessibleTreeTest)
#include "AccessibleTreeTest.moc"
