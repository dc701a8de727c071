/*
 * Turns parsed JSON into QVariant trees in which repeated keys and short texts share one buffer.
 * value() picks the conversion by type and calls object() and array(), which call it back for
 * their members, so the recursion follows the nesting of the document. Throughout, the converter's
 * set of texts supplies the shared strings. Parsing is separate, and reports failure through an
 * error text.
 */
#include "util/JsonVariant.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace {

// Longer texts (titles, descriptions, addresses) rarely repeat.
constexpr qsizetype kSharedTextLength = 24;

} // namespace

namespace JsonVariant {

QVariant Converter::value(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return object(value.toObject());
    case QJsonValue::Array:
        return array(value.toArray());
    case QJsonValue::String: {
        const QString text = value.toString();
        // A text of 24 characters goes through the set, one of 25 gets a string of its own and
        // does not make the set grow.
        return text.size() <= kSharedTextLength ? QVariant(shared(text)) : QVariant(text);
    }
    default:
        return value.toVariant();
    }
}

QVariant Converter::object(const QJsonObject &object)
{
    QVariantMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(shared(it.key()), value(it.value()));
    return map;
}

QVariant Converter::array(const QJsonArray &array)
{
    QVariantList list;
    list.reserve(array.size());
    for (const QJsonValue &item : array)
        list.append(value(item));
    return list;
}

// A copy, not a reference into the set: a later insert may move its nodes.
QString Converter::shared(const QString &text)
{
    // Inserting a text that is already there yields the stored element, and copying a QString
    // shares its buffer, so equal texts end up on one allocation.
    return *m_texts.insert(text);
}

} // namespace JsonVariant


// The converter, and its set with it, lasts for this one call; the strings live on through the
// variants that refer to them. A document that is neither object nor array gives an invalid
// QVariant.
QVariant JsonVariant::fromDocument(const QJsonDocument &document)
{
    JsonVariant::Converter converter;
    if (document.isObject())
        return converter.object(document.object());
    if (document.isArray())
        return converter.array(document.array());
    return QVariant();
}

QJsonDocument JsonVariant::parse(const QByteArray &data, QString *error)
{
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return {};
    }
    // Emptied so that a caller reusing its string sees no old reason; the overload below takes an
    // empty text as success.
    if (error)
        error->clear();
    return document;
}

QJsonDocument JsonVariant::parse(const QByteArray &data, const char *what)
{
    QString error;
    QJsonDocument document = parse(data, &error);
    if (!error.isEmpty())
        qWarning().noquote() << QStringLiteral("%1: not JSON (%2)").arg(QLatin1String(what), error);
    return document;
}
