/*
 * Decides when a loosely typed record value counts as absent, unusable or usable, and builds reads
 * and dictionary writes on that. The QVariant overloads sort out absent values and containers,
 * then pass the text to the QString overloads, so the rule for a usable string stands in one
 * place. Nothing here keeps state.
 */
#include "util/RecordHelpers.h"

namespace {

bool isNullPlaceholder(const QString &s)
{
    return s.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
        || s.compare(QLatin1String("(null)"), Qt::CaseInsensitive) == 0;
}

bool isScalar(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

// A QVariant holding a null QString is not absent by this test, so setValue() stores it and does
// not remove the key.
bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isStringValid(const QString &string)
{
    return !string.isNull() && !string.isEmpty() && !isNullPlaceholder(string);
}

bool isStringValid(const QVariant &value)
{
    if (isAbsent(value) || !isScalar(value))
        return false;
    return isStringValid(value.toString());
}

QString validStringValue(const QString &string)
{
    if (string.isNull())
        return QString();
    // The literal is empty but not null, which keeps a present, unusable text apart from an absent
    // one.
    return isStringValid(string) ? string : QStringLiteral("");
}

QString validStringValue(const QVariant &value)
{
    if (isAbsent(value))
        return QString();
    if (!isScalar(value))
        return QStringLiteral("");
    return validStringValue(value.toString());
}

bool isValid(const QByteArray &data)
{
    return !data.isEmpty();
}

QVariant customObjectAtIndex(const QVariantList &array, quint64 index)
{
    // The comparison is unsigned, so a -1 converted to quint64 is a huge index and gives the
    // invalid QVariant.
    if (index < quint64(array.size()))
        return array.at(qsizetype(index));
    return QVariant();
}

void setValidObject(QVariantMap &dictionary, const QVariant &object, const QString &key)
{
    if (key.isNull())
        return;
    dictionary.insert(key, isAbsent(object) ? QVariant(QStringLiteral("")) : object);
}

void setValue(QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    if (!isStringValid(key))
        return;
    if (isAbsent(value))
        dictionary.remove(key);
    else
        dictionary.insert(key, value);
}

QVariant objectForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key)
{
    // Map order puts capitals first: with both "Name" and "name" present, "Name" wins even when
    // `key` is "name".
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QVariant();
}

QString removeOccuranceOfStrings(const QString &string, const QStringList &strings)
{
    if (string.isNull())
        return QString();
    QString result = string;
    // Each removal works on the result of the last, so order matters: "abc" without "b", then
    // "ac", is empty, but without "ac", then "b", is "ac".
    for (const QString &s : strings) {
        if (!s.isEmpty())
            result.remove(s, Qt::CaseSensitive);
    }
    // A present text that lost every character is still present.
    if (result.isNull())
        result = QStringLiteral("");
    return result;
}
