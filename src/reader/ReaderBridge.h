#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWebChannel;
class QWebEnginePage;

// The reader page's one way into native code. A script injected at
// document creation (main frame, main world) defines
// window.orillaMac.callbackFromOrilla(action, text); calls wait in the page
// until the channel is up. Replies travel back as the signal replyReady
// (function name, text) and the script calls that page function with the
// text as a string value: no script is ever built from data.
//
// The channel reaches whatever page the main frame shows, so every call is
// checked against the page's address, and a reply is sent only to a
// function name made of identifiers and dots, only while the page that asked
// is still the one shown. Main thread.
class ReaderBridge : public QObject
{
    Q_OBJECT

public:
    // Whether the page at this address may use the bridge.
    using Gate = std::function<bool(const QUrl &pageUrl)>;
    // A call that passed the gate: the action name and the text (a null
    // QVariant for JSON null).
    using Handler = std::function<void(const QString &action, const QVariant &text)>;

    explicit ReaderBridge(QWebEnginePage *page);
    ~ReaderBridge() override;

    void setGate(Gate gate) { m_gate = std::move(gate); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Stops serving the page: later calls and replies are dropped.
    void detach();

    // Counts the page's loads; a reply made for an older load is dropped.
    quint64 generation() const { return m_generation; }
    // Calls `function` in the page with `text` (none when `text` is null).
    void reply(quint64 generation, const QString &function, const QVariant &text);

    // The page script (the channel's client is wrapped inside it).
    static QString injectedScript();

    // A call whose action and text together are longer is refused.
    static constexpr qsizetype MaxMessageCharacters = 4 * 1024 * 1024;

    // The one method the page sees.
    Q_INVOKABLE void callbackFromOrilla(const QVariant &action, const QVariant &text);

signals:
    void replyReady(const QString &function, const QString &text, bool hasText);

private:
    bool pageAllowed(const char *what) const;

    QWebEnginePage *m_page;
    QWebChannel *m_channel;
    Gate m_gate;
    Handler m_handler;
    quint64 m_generation = 0;
    bool m_detached = false;
};
