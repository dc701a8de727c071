/*
 * Finds the handler for an action name of the page and runs it with the argument in the form that
 * its kind expects. Registration only appends to two lists, so among equal names of one kind the
 * earliest registered wins. A call passes three stages in dispatch: null argument, text actions,
 * then parsed request actions.
 */
#include "reader/ReaderActionDispatcher.h"
#include "util/JsonVariant.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

void ReaderActionDispatcher::addTextAction(const QString &name, TextHandler handler)
{
    m_text.append({name, std::move(handler)});
}

void ReaderActionDispatcher::addRequestAction(const QString &name, RequestHandler handler)
{
    m_request.append({name, std::move(handler)});
}

void ReaderActionDispatcher::setNullAction(const QString &name, std::function<void()> handler)
{
    m_nullName = name;
    m_nullHandler = std::move(handler);
}

// Tells only that the name is registered; dispatch can still return false for it, as it does for
// the null action called with a text.
bool ReaderActionDispatcher::handles(const QString &action) const
{
    auto same = [&](const QString &name) { return name.compare(action, Qt::CaseInsensitive) == 0; };
    for (const TextEntry &entry : m_text)
        if (same(entry.name))
            return true;
    for (const RequestEntry &entry : m_request)
        if (same(entry.name))
            return true;
    return same(m_nullName);
}

bool ReaderActionDispatcher::dispatch(const QString &action, const QVariant &text) const
{
    if (!text.isValid() || text.isNull()) {
        if (m_nullHandler && action.compare(m_nullName, Qt::CaseInsensitive) == 0) {
            m_nullHandler();
            return true;
        }
        return false;
    }
    const QString argument = text.toString();
    // Text names are tried before the parser sees the argument, because a plain address is not
    // JSON and would be rejected there.
    for (const TextEntry &entry : m_text) {
        if (entry.name.compare(action, Qt::CaseInsensitive) == 0) {
            entry.handler(argument);
            return true;
        }
    }

    QString error;
    const QJsonDocument document = JsonVariant::parse(argument.toUtf8(), &error);
    if (!error.isEmpty() || !document.isObject()) {
        qWarning().noquote() << QStringLiteral("<<<<<<<<callbackFromOrilla >>>> error >>>>>%1")
                                    .arg(!error.isEmpty() ? error : QStringLiteral("(null)"));
        return false;
    }
    const QVariantMap request = document.object().toVariantMap();
    // An unknown name with a valid object falls through to false without a log entry.
    for (const RequestEntry &entry : m_request) {
        if (entry.name.compare(action, Qt::CaseInsensitive) == 0) {
            entry.handler(request);
            return true;
        }
    }
    return false;
}
