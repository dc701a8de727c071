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

} // namespace JsonVariant
