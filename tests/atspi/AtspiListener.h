#pragma once

// A small screen reader for the tests of this area: atspi-listener.py as a
// child process, reading the program's tree from the accessibility bus and
// hearing its focus events, as a screen reader on Linux does.
#include "TestFiles.h"
#include "TestMain.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

namespace atspitest {

// How long the bus and the program may take to answer.
constexpr int kListenerWaitMs = 60000;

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
    int index = -1;     // its index in its parent, as it says
    int place = -1;     // where its parent lists it
    bool top = false;   // a child of the application: a window
};

// A focus event as a screen reader gets it.
struct HeardFocus
{
    QString role;
    QString name;
    int index = -1;     // -1: dropped as a dead object
    QString window;     // the role of what the reader takes for its window
    bool top = false;   // whether that is a real window (the application's child)
    bool active = false; // whether that one is active: else nothing is said
};

// A change of a node's text as the bus carries it.
struct HeardText
{
    QString kind;  // "insert" or "delete"
    QString data;  // the text the event carries
    QString role;
    QString name;
};

// A change of a node's name or description, with the node's new ones.
struct HeardProperty
{
    QString kind;
    QString role;
    QString name;
    QString description;
};

// A text field and every range of its text that its text interface gives.
struct TextField
{
    QString role;
    QString name;
    QString description;
    int count = 0;
    QStringList ranges;
    QList<QPair<int, int>> runs; // the attribute run read at each offset
    QStringList wordsAtEnd;      // the word at the text's end, by its start and by its end
};

// The AT-SPI roles a screen reader takes for a window.
inline bool isWindowRole(const QString &role)
{
    return role == QLatin1String("frame") || role == QLatin1String("dialog") || role == QLatin1String("window")
        || role == QLatin1String("alert") || role == QLatin1String("file chooser");
}

// The listener as a child process, and what it said so far (main thread).
class ScreenReaderListener : public QObject
{
public:
    QStringList focusNames;
    QList<HeardFocus> focusEvents;
    QList<HeardText> textEvents;
    QList<HeardProperty> propertyEvents;
    QList<SpokenNode> tree;
    int trees = 0;
    QList<TextField> textFields;
    int textReads = 0;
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
        return m_process.waitForStarted(kListenerWaitMs);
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
        return QTest::qWaitFor([&] { return trees > before || finished(); }, kListenerWaitMs) && trees > before;
    }

    // Asks for every text field's ranges and waits for them.
    bool readTexts()
    {
        const int before = textReads;
        m_process.write("texts\n");
        return QTest::qWaitFor([&] { return textReads > before || finished(); }, kListenerWaitMs) && textReads > before;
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

    // The focus events from the given one on that a screen reader would not
    // speak: on an object it drops as dead, or inside a box with a window's
    // role that it takes for the control's window (which is never active).
    // Whether the real window is active depends on the display's window
    // manager, which the tests' display may lack: not checked.
    QStringList unspokenFocus(qsizetype from = 0) const
    {
        QStringList unspoken;
        for (qsizetype i = from; i < focusEvents.size(); ++i) {
            const HeardFocus &heard = focusEvents.at(i);
            if (heard.index < 0 || !heard.top)
                unspoken << QStringLiteral("%1 \"%2\": index %3, window %4 %5")
                                .arg(heard.role, heard.name)
                                .arg(heard.index)
                                .arg(heard.window, heard.active ? QStringLiteral("active") : QStringLiteral("not active"));
        }
        return unspoken;
    }

    // The tree's nodes a screen reader would get wrong: a box with a
    // window's role below the windows, a node whose index in its parent is
    // not where its parent lists it (-1: a dead object).
    QStringList treeProblems() const
    {
        QStringList problems;
        for (const SpokenNode &node : tree) {
            const QString which = node.role + QStringLiteral(" \"") + node.name + u'"';
            if (!node.top && !node.inDocument && isWindowRole(node.role))
                problems << which + QStringLiteral(": taken for a window");
            if (node.place >= 0 && node.index != node.place)
                problems << which + QStringLiteral(": index %1 in its parent, listed at %2").arg(node.index).arg(node.place);
        }
        return problems;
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
                const QJsonObject focus = message.value(QLatin1String("focus")).toObject();
                focusNames << focus.value(QLatin1String("name")).toString();
                focusEvents.append({focus.value(QLatin1String("role")).toString(), focus.value(QLatin1String("name")).toString(),
                                    focus.value(QLatin1String("index")).toInt(-1), focus.value(QLatin1String("window")).toString(),
                                    focus.value(QLatin1String("top")).toBool(), focus.value(QLatin1String("active")).toBool()});
            } else if (message.contains(QLatin1String("text"))) {
                const QJsonObject text = message.value(QLatin1String("text")).toObject();
                textEvents.append({text.value(QLatin1String("kind")).toString(), text.value(QLatin1String("data")).toString(),
                                   text.value(QLatin1String("role")).toString(), text.value(QLatin1String("name")).toString()});
            } else if (message.contains(QLatin1String("property"))) {
                const QJsonObject change = message.value(QLatin1String("property")).toObject();
                propertyEvents.append({change.value(QLatin1String("kind")).toString(), change.value(QLatin1String("role")).toString(),
                                       change.value(QLatin1String("name")).toString(),
                                       change.value(QLatin1String("description")).toString()});
            } else if (message.contains(QLatin1String("texts"))) {
                textFields.clear();
                for (const QJsonValue &value : message.value(QLatin1String("texts")).toArray()) {
                    const QJsonObject field = value.toObject();
                    QStringList ranges;
                    for (const QJsonValue &range : field.value(QLatin1String("ranges")).toArray())
                        ranges << range.toString();
                    QList<QPair<int, int>> runs;
                    for (const QJsonValue &run : field.value(QLatin1String("runs")).toArray())
                        runs.append({run.toArray().at(0).toInt(), run.toArray().at(1).toInt()});
                    QStringList wordsAtEnd;
                    for (const QJsonValue &word : field.value(QLatin1String("wordsAtEnd")).toArray())
                        wordsAtEnd << word.toString();
                    textFields.append({field.value(QLatin1String("role")).toString(), field.value(QLatin1String("name")).toString(),
                                       field.value(QLatin1String("description")).toString(),
                                       field.value(QLatin1String("count")).toInt(), ranges, runs, wordsAtEnd});
                }
                ++textReads;
            } else if (message.contains(QLatin1String("tree"))) {
                tree.clear();
                for (const QJsonValue &value : message.value(QLatin1String("tree")).toArray()) {
                    const QJsonObject node = value.toObject();
                    tree.append({node.value(QLatin1String("role")).toString(), node.value(QLatin1String("name")).toString(),
                                 node.value(QLatin1String("focusable")).toBool(), node.value(QLatin1String("showing")).toBool(),
                                 node.value(QLatin1String("document")).toBool(), node.value(QLatin1String("index")).toInt(-1),
                                 node.value(QLatin1String("place")).toInt(-1), node.value(QLatin1String("top")).toBool()});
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

} // namespace atspitest

// Starts a listener in `listener` (a std::unique_ptr) and waits until it
// listens and Qt's bridge is on. Where AT-SPI's bindings are missing the
// test skips (fails under CI); a macro, since the skip must leave the test
// function itself.
#define TAVRIX_START_SCREEN_READER(listener, waitMs) \
    do { \
        (listener) = std::make_unique<atspitest::ScreenReaderListener>(); \
        QVERIFY((listener)->start()); \
        QVERIFY2(QTest::qWaitFor([&] { return (listener)->ready || !(listener)->missing.isEmpty() || (listener)->finished(); }, (waitMs)), \
                 qPrintable((listener)->errors.join(u'\n'))); \
        if (!(listener)->missing.isEmpty()) \
            TAVRIX_SKIP_MISSING(qPrintable(QStringLiteral("AT-SPI's python bindings (python3-gi, gir1.2-atspi-2.0): ") + (listener)->missing)); \
        QVERIFY2((listener)->ready, qPrintable((listener)->errors.join(u'\n'))); \
        /* Qt's bridge turns accessibility on once the bus answers. */ \
        QVERIFY(QTest::qWaitFor([] { return QAccessible::isActive(); }, (waitMs))); \
    } while (false)
