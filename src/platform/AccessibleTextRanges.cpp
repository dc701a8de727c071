/*
 * Takes the place of Qt's accessibility bridge on the bus so that some text calls get a different
 * answer. After mendBridge has made the swap, each message reaches handleMessage, which either
 * replies itself or passes the message on to the bridge it wraps. Words and sentences are cut out
 * of the node's whole text by itemAt, which needs no bus and can be used alone.
 */
#include "platform/AccessibleTextRanges.h"
#include "platform/WebNodes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMap>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Qt's bridge: its connection to the accessibility bus, and the path under
// which it answers for every node (".../accessible/<the node's id>").
constexpr const char *kBridgeConnection = "a11y";
constexpr const char *kNodesPath = "/org/a11y/atspi/accessible";
constexpr const char *kTextInterface = "org.a11y.atspi.Text";

using AttributeSet = QMap<QString, QString>;

bool gMended = false;

// AT-SPI's boundary types (a word's or sentence's start and end alike) and
// granularities, as the bridge's text calls carry them.
bool boundaryOf(const QString &call, uint kind, QAccessible::TextBoundaryType *boundary)
{
    // The two calls number their kinds differently: 2 means a word in GetTextAtOffset but a
    // sentence in GetStringAtOffset. A kind not listed returns false, which leaves the call to the
    // bridge.
    if (call == QLatin1String("GetTextAtOffset") && (kind == 1 || kind == 2 || kind == 3 || kind == 4)) {
        *boundary = kind <= 2 ? QAccessible::WordBoundary : QAccessible::SentenceBoundary;
        return true;
    }
    if (call == QLatin1String("GetStringAtOffset") && (kind == 1 || kind == 2)) {
        *boundary = kind == 1 ? QAccessible::WordBoundary : QAccessible::SentenceBoundary;
        return true;
    }
    return false;
}

// Stands at the bridge's place on the bus: answers the text calls it would
// answer wrongly, and hands every other call to the bridge.
class TextRangesMend : public QDBusVirtualObject
{
public:
    // The bridge becomes the QObject parent, so this object is destroyed along with it and needs
    // no other owner once registered.
    explicit TextRangesMend(QDBusVirtualObject *bridge)
        : QDBusVirtualObject(bridge)
        , m_bridge(bridge)
    {
    }

    QString introspect(const QString &path) const override { return m_bridge ? m_bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() == QDBusMessage::MethodCallMessage && message.interface() == QLatin1String(kTextInterface)
            && answered(message, connection))
            return true;
        // Without a bridge the result is false, which tells QtDBus that nobody handled the
        // message.
        return m_bridge && m_bridge->handleMessage(message, connection);
    }

private:
    TAVRIX_CALLS_WEB_NODES static bool answered(const QDBusMessage &message, const QDBusConnection &connection)
    {
        bool numbered = false;
        // The node's id is the path's last section. A path that ends in a word instead of a number
        // yields no node, and the call goes to the bridge.
        const QAccessible::Id id = message.path().section(u'/', -1).toUInt(&numbered);
        QAccessibleInterface *node = numbered ? QAccessible::accessibleInterface(id) : nullptr;
        QAccessibleTextInterface *text = node && node->isValid() ? node->textInterface() : nullptr;
        const QVariantList arguments = message.arguments();
        // The calls answered below carry the offset as their first argument, so a call without
        // arguments cannot be one of them.
        if (!text || arguments.isEmpty())
            return false;
        const QString call = message.member();
        if (call == QLatin1String("GetAttributeRun") || call == QLatin1String("GetAttributes")) {
            int start = 0;
            int end = 0;
            const QString attributes = text->attributes(arguments.at(0).toInt(), &start, &end);
            // Only a run that is both empty and without attributes is replaced. For a text of 19
            // characters the reply is then no attributes over 0..19.
            if (end > start || !attributes.isEmpty())
                return false;
            connection.send(message.createReply(QVariantList{QVariant::fromValue(AttributeSet()), 0, text->characterCount()}));
            return true;
        }
        QAccessible::TextBoundaryType boundary = QAccessible::WordBoundary;
        if (arguments.size() < 2 || !boundaryOf(call, arguments.at(1).toUInt(), &boundary))
            return false;
        int start = -1;
        int end = -1;
        const QString item = AccessibleTextRanges::itemAt(text->text(0, text->characterCount()), arguments.at(0).toInt(), boundary, &start, &end);
        connection.send(message.createReply(QVariantList{item, start, end}));
        return true;
    }

    QPointer<QDBusVirtualObject> m_bridge;
};

} // namespace

// Steps back from the offset to the nearest edge of an item, then forward to the next one. In
// "Crabs walk." offset 7 goes back to 6 and on to 10, giving "walk". Offset 5, the space, is
// itself an edge and gives the space alone, 5..6.
QString AccessibleTextRanges::itemAt(const QString &text, int offset, QAccessible::TextBoundaryType boundary, int *startOffset, int *endOffset)
{
    *startOffset = *endOffset = -1;
    if (offset == -1)
        offset = int(text.size());
    // An empty text has to leave here, since the clamp below would turn its offset into -1.
    if (text.isEmpty() || offset < 0 || offset > text.size())
        return QString();
    // At the end: the item the text ends with.
    offset = std::min(offset, int(text.size()) - 1);
    const auto items = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    QTextBoundaryFinder finder(boundary == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence : QTextBoundaryFinder::Word, text);
    finder.setPosition(offset);
    // The loop's work is all in its condition. Boundaries that neither start nor end an item are
    // passed over, and position 0 stops the search whatever its reasons are.
    while (finder.position() > 0 && !(finder.boundaryReasons() & items) && finder.toPreviousBoundary() > 0) {
    }
    const int start = std::max(0, int(finder.position()));
    int end = -1;
    // Reaching the text's end must stop the loop by itself: past it toNextBoundary has nothing
    // more to give and returns -1.
    do {
        end = int(finder.toNextBoundary());
    } while (end > 0 && end < text.size() && !(finder.boundaryReasons() & items));
    if (end <= start)
        end = int(text.size());
    *startOffset = start;
    *endOffset = end;
    return text.mid(start, end - start);
}

void AccessibleTextRanges::mendBridge()
{
    // No bridge is on without an assistive tool (and none offscreen): the
    // bus's connections are not even looked for then.
    if (gMended || !QAccessible::isActive())
        return;
    // This constructor only looks up a connection by name and never opens one, so without the
    // bridge's connection it is simply not connected.
    QDBusConnection bus{QString::fromLatin1(kBridgeConnection)};
    if (!bus.isConnected())
        return;
    const QString path = QLatin1String(kNodesPath);
    auto *bridge = qobject_cast<QDBusVirtualObject *>(bus.objectRegisteredAt(path));
    if (!bridge)
        return;
    // Set before the swap is tried, so a failed registration is not repeated at every later call.
    // The returns above leave it unset, so a bridge that appears later is still found.
    gMended = true;
    if (dynamic_cast<TextRangesMend *>(bridge))
        return;
    qDBusRegisterMetaType<AttributeSet>();
    auto *mend = new TextRangesMend(bridge);
    // A path holds one object at a time, so the bridge must leave before the mend can register.
    // SubPath is needed because the nodes' own paths lie below this one.
    bus.unregisterObject(path);
    if (!bus.registerVirtualObject(path, mend, QDBusConnection::SubPath)) {
        qWarning() << "The accessibility bridge's text ranges could not be mended";
        delete mend;
        bus.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
    }
}
