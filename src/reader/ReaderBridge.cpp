/*
 * Connects the reader page to native code over a QWebChannel, using a script injected into the
 * page. A page call passes the address gate, the action check and the size limit before it reaches
 * the handler. An answer goes back through reply, which checks the load generation, the function
 * name and the gate again, then emits replyReady for the script to deliver. Both directions share
 * the generation counter and the detached flag. Until a gate is set, calls and replies are
 * refused.
 */
#include "reader/ReaderBridge.h"

#include "reader/ReaderPaths.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

// The page script spells this name out as channel.objects.orillaBridge, so the two must change
// together.
const QString kChannelObject = QStringLiteral("orillaBridge");

// The page side. The channel client lives inside the closure, so the page's
// own scripts see only window.orillaMac (frozen, not writable).
const char *const kPageScript =
    "(function () {\n"
    "  'use strict';\n"
    "  if (window.orillaMac) return;\n"
    "  var bridge = null, pending = [];\n"
    "  function deliver(name, text, hasText) {\n"
    "    var parts = String(name).split('.'), owner = window;\n"
    "    for (var i = 0; i < parts.length - 1; ++i) {\n"
    "      owner = owner[parts[i]];\n"
    "      if (owner === null || (typeof owner !== 'object' && typeof owner !== 'function')) return;\n"
    "    }\n"
    "    var target = owner[parts[parts.length - 1]];\n"
    "    if (typeof target !== 'function') return;\n"
    "    if (hasText) target.call(owner, String(text)); else target.call(owner);\n"
    "  }\n"
    "  function call(action, text) {\n"
    "    var args = [action === undefined ? null : action, text === undefined ? null : text];\n"
    "    if (bridge) bridge.callbackFromOrilla(args[0], args[1]); else pending.push(args);\n"
    "  }\n"
    "  Object.defineProperty(window, 'orillaMac', {\n"
    "    value: Object.freeze({ callbackFromOrilla: call }), enumerable: true\n"
    "  });\n"
    "  function connect() {\n"
    "    if (!window.qt || !window.qt.webChannelTransport) { setTimeout(connect, 5); return; }\n"
    "    new QWebChannel(window.qt.webChannelTransport, function (channel) {\n"
    "      bridge = channel.objects.orillaBridge;\n"
    "      bridge.replyReady.connect(deliver);\n"
    "      var calls = pending; pending = [];\n"
    "      calls.forEach(function (args) { bridge.callbackFromOrilla(args[0], args[1]); });\n"
    "    });\n"
    "  }\n"
    "  connect();\n"
    "})();\n";

// A page value as the dispatcher reads it: a text, or null.
QVariant asText(const QVariant &value)
{
    // The null tests come first so that an absent text stays a null QVariant and is not turned
    // into an empty string.
    if (!value.isValid() || value.isNull() || value.metaType().id() == QMetaType::Nullptr)
        return QVariant();
    if (value.metaType().id() == QMetaType::QString)
        return value;
    // Objects and arrays become compact JSON text, so {a: 1} arrives as {"a":1}. Numbers and
    // booleans fall through to toString: 5 gives "5", true gives "true".
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    return value.toString();
}

} // namespace

ReaderBridge::ReaderBridge(QWebEnginePage *page)
    : QObject(page)
    , m_page(page)
    , m_channel(new QWebChannel(this))
{
    m_channel->registerObject(kChannelObject, this);
    // The same world as the script below: qt.webChannelTransport appears just in the world named
    // here, and the script keeps polling until it finds it.
    page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("orillaMac"));
    // Runs ahead of the page's own scripts, so they can call orillaMac at once.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(injectedScript());
    page->scripts().insert(script);

    connect(page, &QWebEnginePage::loadStarted, this, [this] { ++m_generation; });
}

ReaderBridge::~ReaderBridge() = default;

QString ReaderBridge::injectedScript()
{
    // Built on the first call and reused. The client text must precede kPageScript, which calls
    // connect() as it runs and needs QWebChannel to be set by then.
    static const QString source = [] {
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString text;
        if (client.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(client.readAll());
        else
            qWarning() << "Reader bridge: the web channel's client script is missing";
        // Wrapped so QWebChannel stays private to the bridge script.
        return QStringLiteral("(function () {\n") + text + QStringLiteral("\n") + QString::fromLatin1(kPageScript) +
               QStringLiteral("})();\n");
    }();
    return source;
}

// One-way: nothing clears m_detached, so setting a new handler later does not revive the bridge.
// Advancing the generation also outdates replies still on their way.
void ReaderBridge::detach()
{
    m_detached = true;
    m_handler = nullptr;
    ++m_generation;
}

bool ReaderBridge::pageAllowed(const char *what) const
{
    if (m_detached)
        return false;
    // Read afresh for each check, because the main frame may have moved to another address since
    // the last one.
    const QUrl url = m_page->url();
    if (m_gate && m_gate(url))
        return true;
    // Query and fragment are left out of the log, as they can carry data of the page.
    qWarning().noquote() << QStringLiteral("Reader bridge: refused a %1 for a page outside the reader: %2")
                                .arg(QLatin1String(what), url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment));
    return false;
}

void ReaderBridge::callbackFromOrilla(const QVariant &action, const QVariant &text)
{
    if (!pageAllowed("call"))
        return;
    // The script sends null for a missing action, so orillaMac.callbackFromOrilla() without
    // arguments ends here.
    if (action.metaType().id() != QMetaType::QString) {
        qWarning() << "Reader bridge: a call without an action name";
        return;
    }
    // Bounded before anything reads the text as JSON.
    const QVariant argument = asText(text);
    // Measured after conversion, so an object counts with the length of its JSON text. With a
    // 4-character action, a text of 4194300 characters still passes and one more is refused.
    const qsizetype size = action.toString().size() + (argument.isNull() ? 0 : argument.toString().size());
    if (size > MaxMessageCharacters) {
        qWarning().noquote() << QStringLiteral("Reader bridge: refused a message of %1 characters (at most %2)")
                                    .arg(size)
                                    .arg(MaxMessageCharacters);
        return;
    }
    if (m_handler)
        m_handler(action.toString(), argument);
}

void ReaderBridge::reply(quint64 generation, const QString &function, const QVariant &text)
{
    // A caller takes generation() when the call comes in and passes it back here. If that was 3
    // and a new load has made it 4, the reply is dropped before it can reach the wrong document.
    if (generation != m_generation) {
        qInfo().noquote() << QStringLiteral("Reader bridge: dropped a reply to %1; the page has loaded since").arg(function);
        return;
    }
    // The script splits the name at its dots and walks down from window: "App.player.done" calls
    // done with App.player as its this.
    if (!ReaderPaths::isFunctionName(function)) {
        qWarning().noquote() << QStringLiteral("Reader bridge: refused a reply to a function named %1").arg(function.left(80));
        return;
    }
    if (!pageAllowed("reply"))
        return;
    // Sent beside the text because an empty string is a valid argument: when hasText is false the
    // script calls the function with no argument at all.
    const bool hasText = text.isValid() && !text.isNull();
    emit replyReady(function, hasText ? text.toString() : QString(), hasText);
}
