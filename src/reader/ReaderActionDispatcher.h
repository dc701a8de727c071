#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// Maps the reader page's action names to their handlers: one table, names
// compared without regard to letter case, the first equal name deciding.
//
// Two kinds of action:
// - text actions get the argument as the page sent it (a text, or null);
// - request actions get the argument parsed as a JSON object. The argument
//   of any name that is not a text action is parsed once, before the request
//   names are compared; a text that is not a JSON object is logged and
//   nothing runs.
// A null argument reaches only the null action ("closeBrowser").
//
// To add an action, register it where the window builds its table
// (ReaderViewController::registerActions).
class ReaderActionDispatcher
{
public:
    using TextHandler = std::function<void(const QString &text)>;
    using RequestHandler = std::function<void(const QVariantMap &request)>;

    void addTextAction(const QString &name, TextHandler handler);
    void addRequestAction(const QString &name, RequestHandler handler);
    // The one action served without an argument.
    void setNullAction(const QString &name, std::function<void()> handler);

    // Decides one call of the page. True when a handler ran.
    bool dispatch(const QString &action, const QVariant &text) const;

    bool handles(const QString &action) const;

private:
    struct TextEntry
    {
        QString name;
        TextHandler handler;
    };
    struct RequestEntry
    {
        QString name;
        RequestHandler handler;
    };

    QList<TextEntry> m_text;
    QList<RequestEntry> m_request;
    QString m_nullName;
    std::function<void()> m_nullHandler;
};
