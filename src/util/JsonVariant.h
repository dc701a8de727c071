#pragma once

#include <QJsonDocument>
#include <QSet>
#include <QVariant>

class QJsonArray;
class QJsonObject;
class QJsonValue;

// QJsonDocument::toVariant() with the same types and values, but every
// repeated object key, and every repeated short text value, shares one
// string. A catalogue answer repeats the same thirty keys and a handful of
// flag values for each of thousands of products; sharing them roughly
// halves what the parsed answer holds.
namespace JsonVariant {

QVariant fromDocument(const QJsonDocument &document);

// What fromDocument does, a value at a time, for a reader that holds some
// objects in a form of its own: the texts it shares stay shared across the
// values it converts.
class Converter
{
public:
    QVariant value(const QJsonValue &value);
    QVariant object(const QJsonObject &object);
    QVariant array(const QJsonArray &array);
    // An object key, shared.
    QString key(const QString &text) { return shared(text); }

private:
    QString shared(const QString &text);

    QSet<QString> m_texts;
};

// The program's one JSON parser. On bad input the document is null and
// `error` (when given) holds the reason; on good input `error` is emptied.
QJsonDocument parse(const QByteArray &data, QString *error);
// The same, logging a warning that names `what` on bad input.
QJsonDocument parse(const QByteArray &data, const char *what);

} // namespace JsonVariant
