#pragma once

#include <QString>
#include <QVariant>

// How record values become stored texts and numbers. The product and
// notification tables store every value of a record as its text form.
namespace TextForm {

// A text unchanged, a whole number as its decimal text, a fraction in its
// shortest form, a bool as "1" or "0", a JSON null as "<null>", a list or
// map as compact JSON, and a missing value as "(null)".
QString of(const QVariant &value);

// The text form when the value is present and not empty, otherwise "".
QString nonEmptyOrEmpty(const QVariant &value);

// The usual truth test of a text: after leading blanks, an optional sign and
// leading zeros, it begins with Y, y, T, t or a digit 1 to 9. A number is
// true when it is not zero; a missing value is false.
bool readsAsTrue(const QString &text);
bool readsAsTrue(const QVariant &value);

// The leading whole number of a text (leading blanks, an optional sign,
// digits), 0 without digits, saturated at the 32-bit limits. A number gives
// its whole part.
int leadingInt(const QString &text);
int intValue(const QVariant &value);

// ReadingLevelAsDigit: 0 for exactly "BR", otherwise the leading whole number
// of the text form with every capital "L" removed.
int readingLevelNumber(const QVariant &readingLevel);

// ProductOrder: the whole number of a value that reads as true, otherwise
// 2147483647 so that products without an order sort last.
int productOrderNumber(const QVariant &productOrder);

// The current moment as stored in ModifiedDate: "yyyy-MM-dd HH:mm:ss +0000"
// in UTC, so text order is time order.
QString currentModifiedDate();
// The same for a moment given in seconds since 1970.
QString modifiedDateAt(qint64 secsSinceEpoch);

} // namespace TextForm
