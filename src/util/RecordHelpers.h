#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// One meaning, for the whole program, of a usable string, usable data, a safe
// array read and dictionary writes that never fail on an absent key or value.
//
// "Absent" maps onto Qt as: a null QString (QString()), an invalid QVariant
// (QVariant()), and a QVariant holding a JSON null (std::nullptr_t).

// Present, not empty, and neither "null" nor "(null)" in any letter case.
// Nothing is trimmed.
bool isStringValid(const QString &string);
// Record values: strings are tested as above; numbers and bools count by
// their text ("0" is valid); absent values, JSON null, maps and lists are not.
bool isStringValid(const QVariant &value);

// The string itself when valid, "" when a present string is not, and a null
// QString when the string is absent.
QString validStringValue(const QString &string);
// Record values: the text of a valid value, "" for an invalid present value,
// a null QString for an absent one.
QString validStringValue(const QVariant &value);

// Present and not empty.
bool isValid(const QByteArray &data);

// The element at `index`, or an invalid QVariant past the end.
QVariant customObjectAtIndex(const QVariantList &array, quint64 index);

// An absent key changes nothing; an absent object stores "" under the key.
// Any present key is accepted, the empty text included.
void setValidObject(QVariantMap &dictionary, const QVariant &object, const QString &key);

// A key that fails isStringValid changes nothing; an absent value removes the
// entry; otherwise the value is stored.
void setValue(QVariantMap &dictionary, const QVariant &value, const QString &key);

// The value of the first key (in the map's order) that equals `key` without
// regard to case, or an invalid QVariant.
QVariant objectForCaseInsensitiveKey(const QVariantMap &dictionary, const QString &key);

// A copy of `string` with every entry of `strings` removed, in list order.
// An absent string gives an absent string.
QString removeOccuranceOfStrings(const QString &string, const QStringList &strings);

// True for an invalid QVariant and for a JSON null.
bool isAbsent(const QVariant &value);
