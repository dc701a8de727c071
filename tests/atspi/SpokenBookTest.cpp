// The book as a screen reader on Linux gets it: over AT-SPI, from the real
// reader window with the demo book on a virtual display. A small listener
// (atspi-listener.py) reads the program's tree from the accessibility bus
// and the focus events it sends: the book's text and its controls come by
// name, and each Tab through the book is announced with a name.
#include "../reader/DemoBook.h"
#include "../webscreens/WebScreensFixture.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QAccessible>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWebEngineView>

// Run by CTest under with-accessibility-bus.sh (tests/atspi/area.cmake).
#define TAVRIX_ATSPI_TEST(Class) TAVRIX_TEST(Class)

using namespace webtest;

namespace {

// Debian's own interpreter, which has the AT-SPI bindings (python3-gi and
// gir1.2-atspi-2.0); another python3 on the PATH may not.
const QString kSystemPython = QStringLiteral("/usr/bin/python3");

struct SpokenNode
{
    QString role;
    QString name;
    bool focusable = false;
    bool showing = false;
    bool inDocument = false;
};

// The listener as a child process, and what it said so far (main thread).
class ScreenReaderListener : public QObject
{
public:
    QStringList focusNames;
    QList<SpokenNode> tree;
    int trees = 0;
    bool ready = false;
    QString missing;
    QStringList errors;

    bool start()
    {
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { read(); });
        connect(&m_process, &QProcess::readyReadStandardError, this,
                [this] { errors << QString::fromUtf8(m_process.readAllStandardError()); });
        m_process.start(kSystemPython, {sourcePath(QStringLiteral("tests/atspi/atspi-listener.py")),
                                        QString::number(QCoreApplication::applicationPid())});
        return m_process.waitForStarted(kEngineWaitMs);
    }

    ~ScreenReaderListener() override
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool finished() const { return m_process.state() == QProcess::NotRunning; }

    // Asks for the tree and waits for it.
    bool readTree()
    {
        const int before = trees;
        m_process.write("tree\n");
        return QTest::qWaitFor([&] { return trees > before || finished(); }, kEngineWaitMs) && trees > before;
    }

    QString readableText() const
    {
        QStringList names;
        for (const SpokenNode &node : tree) {
            if (node.inDocument && !node.name.isEmpty())
                names << node.name;
        }
        return names.join(u'\n');
    }

    // The book's controls a keyboard user reaches: role and name.
    QStringList documentControls() const
    {
        QStringList controls;
        for (const SpokenNode &node : tree) {
            if (node.inDocument && node.focusable && node.showing && node.role != QLatin1String("document web"))
                controls << node.role + QStringLiteral(" \"") + node.name + u'"';
        }
        return controls;
    }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.contains(QLatin1String("ready"))) {
                ready = true;
            } else if (message.contains(QLatin1String("missing"))) {
                missing = message.value(QLatin1String("missing")).toString();
            } else if (message.contains(QLatin1String("focus"))) {
                focusNames << message.value(QLatin1String("focus")).toObject().value(QLatin1String("name")).toString();
            } else if (message.contains(QLatin1String("tree"))) {
                tree.clear();
                for (const QJsonValue &value : message.value(QLatin1String("tree")).toArray()) {
                    const QJsonObject node = value.toObject();
                    tree.append({node.value(QLatin1String("role")).toString(), node.value(QLatin1String("name")).toString(),
                                 node.value(QLatin1String("focusable")).toBool(), node.value(QLatin1String("showing")).toBool(),
                                 node.value(QLatin1String("document")).toBool()});
                }
                ++trees;
            } else {
                errors << QString::fromUtf8(line);
            }
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
};

} // namespace

class SpokenBookTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;
    std::unique_ptr<ScreenReaderListener> listener;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }

    bool activate()
    {
        host->window()->activateWindow();
        return QTest::qWaitForWindowActive(host->window());
    }

    bool openReader()
    {
        host = f.showHost();
        if (!QTest::qWaitForWindowExposed(host) || !activate())
            return false;
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *launch = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !launch)
            return false;
        launch->setOrillaLaunchURL(demoBookLaunchURL(data()));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([this] { return reader && evaluate(page(), QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready"); },
                               kEngineWaitMs) &&
               activate();
    }

    QString heard() const
    {
        return QStringLiteral("focus events: ") + listener->focusNames.join(QStringLiteral(" | ")) + QStringLiteral("\nlistener: ") +
               listener->errors.join(u'\n');
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                 "run through tests/atspi/with-accessibility-bus.sh (CTest does)");
        if (!QFileInfo(kSystemPython).isExecutable())
            TAVRIX_SKIP_MISSING("no /usr/bin/python3 (scripts/install-deps installs it)");

        f.start();
        const QString laidOut = layOutDemoBook();
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        store()->setReaderDataSync({{}, [](std::function<void(bool)> completion) { completion(true); }});
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));

        listener = std::make_unique<ScreenReaderListener>();
        QVERIFY(listener->start());
        QVERIFY2(QTest::qWaitFor([this] { return listener->ready || !listener->missing.isEmpty() || listener->finished(); }, kEngineWaitMs),
                 qPrintable(listener->errors.join(u'\n')));
        if (!listener->missing.isEmpty())
            TAVRIX_SKIP_MISSING(qPrintable(QStringLiteral("AT-SPI's python bindings (python3-gi, gir1.2-atspi-2.0): ") + listener->missing));
        QVERIFY2(listener->ready, qPrintable(listener->errors.join(u'\n')));
        // Qt's bridge turns accessibility on once the bus answers.
        QVERIFY(QTest::qWaitFor([] { return QAccessible::isActive(); }, kEngineWaitMs));
    }

    void init()
    {
        f.reset();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
    }

    void cleanupTestCase() { listener.reset(); }

    // The book opens with the keyboard in it: the screen reader reads the
    // book's text and names its controls from the tree, and announces the
    // view as it takes the keyboard, then every control each Tab reaches.
    void theBookIsReadAndEachTabNamed()
    {
        QVERIFY(openReader());
        const QString firstParagraph = QStringLiteral("Twice a day the sea pulls back from the shore.");
        QVERIFY2(QTest::qWaitFor([&] { return listener->readTree() && listener->readableText().contains(firstParagraph); }, kEngineWaitMs),
                 qPrintable(listener->readableText() + u'\n' + heard()));
        const QString text = listener->readableText();
        QVERIFY2(text.contains(QStringLiteral("The Tide Pool")) && text.contains(QStringLiteral("Rocks and a pool of sea water at low tide")),
                 qPrintable(text));
        const QStringList controls = listener->documentControls();
        for (const char *name : {"Close", "Contents", "Notes", "Read aloud", "Record", "Attach", "Next \u203a"})
            QVERIFY2(controls.contains(QStringLiteral("push button \"%1\"").arg(QString::fromUtf8(name))),
                     qPrintable(QString::fromUtf8(name) + QStringLiteral(" is not among: ") + controls.join(QStringLiteral(" | "))));
        for (const QString &control : controls)
            QVERIFY2(!control.endsWith(QLatin1String("\"\"")), qPrintable(controls.join(QStringLiteral(" | "))));

        // The view took the keyboard as the book opened.
        QVERIFY2(QTest::qWaitFor([this] { return !listener->focusNames.isEmpty(); }, kEngineWaitMs), qPrintable(heard()));
        // The page's text is one stop (its title, where the reading begins).
        const QStringList tabStops = {QStringLiteral("Close"), QStringLiteral("Contents"), QStringLiteral("Notes"),
                                      QStringLiteral("Read aloud"), QStringLiteral("Record"), QStringLiteral("Attach"),
                                      QStringLiteral("The Tide Pool"), QStringLiteral("Next \u203a")};
        for (const QString &stop : tabStops) {
            const qsizetype before = listener->focusNames.size();
            QWidget *to = QApplication::focusWidget();
            QVERIFY2(to, "nothing has the keyboard");
            QTest::keyClick(to, Qt::Key_Tab);
            QVERIFY2(QTest::qWaitFor([&] { return listener->focusNames.size() > before && listener->focusNames.last() == stop; },
                                     kEngineWaitMs),
                     qPrintable(QStringLiteral("Tab to %1; ").arg(stop) + heard()));
        }
        for (const QString &name : std::as_const(listener->focusNames))
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(heard()));
    }

    // The bridge gives a screen reader no text of the page, only names and
    // the focus: ↓ takes the focus through the page's texts in reading
    // order, each announced by its text, and a page turn announces the new
    // page's title.
    void theArrowKeysAnnounceThePageInOrder()
    {
        QVERIFY(openReader());
        QVERIFY2(QTest::qWaitFor([this] { return !listener->focusNames.isEmpty(); }, kEngineWaitMs), qPrintable(heard()));
        const auto announced = [this](Qt::Key key, const QString &name) {
            const qsizetype before = listener->focusNames.size();
            QWidget *to = QApplication::focusWidget();
            if (!to)
                return false;
            QTest::keyClick(to, key);
            return QTest::qWaitFor([&] { return listener->focusNames.size() > before && listener->focusNames.last() == name; },
                                   kEngineWaitMs);
        };
        const QStringList firstPage = {
            QStringLiteral("The Tide Pool"), QStringLiteral("Rocks and a pool of sea water at low tide. A rock pool at low tide."),
            QStringLiteral("Twice a day the sea pulls back from the shore. When it goes, it leaves little pools of water caught "
                           "between the rocks. These are tide pools, and each one is a small world of its own."),
            QStringLiteral("In this book you will meet the animals that live in a tide pool, find out how they survive when the "
                           "water is warm and shallow, and learn how to visit a pool without harming anyone who lives there.")};
        for (const QString &text : firstPage)
            QVERIFY2(announced(Qt::Key_Down, text), qPrintable(QStringLiteral("↓ to %1; ").arg(text) + heard()));
        QVERIFY2(announced(Qt::Key_Up, firstPage.at(2)), qPrintable(heard()));
        QVERIFY2(announced(Qt::Key_PageDown, QStringLiteral("Why the Sea Goes Out")), qPrintable(heard()));
    }
};

TAVRIX_ATSPI_TEST(SpokenBookTest)
#include "SpokenBookTest.moc"
