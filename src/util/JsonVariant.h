#pragma once

#include <QJsonDocument>
#include <QVariant>

// QJsonDocument::toVariant() with the same types and values, but every
// repeated object key, and every repeated short text value, shares one
// string. A catalogue answer repeats the same thirty keys and a handful of
// flag values for each of thousands of products; sharing them roughly
// halves what the parsed answer holds.
namespace JsonVariant {

QVariant fromDocument(const QJsonDocument &document);

// The program's one JSON parser. On bad input the document is null and
// `error` (when given) holds the reason; on good input `error` is emptied.
QJsonDocument parse(const QByteArray &data, QString *error);
// The same, logging a warning that names `what` on bad input.
QJsonDocument parse(const QByteArray &data, const char *what);

} // namespace JsonVariant
