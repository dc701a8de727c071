/*
 * Turns loosely typed record values into the texts and integers that the tables hold. The text
 * form made by `of` is the common base: the truth test and intValue take a number by its value and
 * send other present values through their text form to the text overloads. An absent value is
 * sorted out first in those readers, because its text form, such as "(null)", is itself a
 * non-empty text. Nothing is shared between calls except the per-thread date text of
 * currentModifiedDate.
 */
#include "productdb/TextForm.h"

#include "util/RecordHelpers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace TextForm {

QString of(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return QStringLiteral("<null>");
    case QMetaType::QString:
        // A null QString and an empty one both come out as an empty, non-null text, so the two
        // cannot be told apart later.
        return value.toString().isNull() ? QStringLiteral("") : value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

QString nonEmptyOrEmpty(const QVariant &value)
{
    if (isAbsent(value))
        return QStringLiteral("");
    return of(value);
}

// " -007" skips the blank, the sign and the zeros and is true at the 7. "0.5" stops at the point
// and is false, although the number 0.5 is true in the QVariant overload.
bool readsAsTrue(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < n && text.at(i) == u'0')
        ++i;
    if (i >= n)
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

int saturate(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values outside the int range.
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace

bool readsAsTrue(const QVariant &value)
{
    if (isAbsent(value))
        return false;
    if (isNumber(value))
        return value.toDouble() != 0.0;
    return readsAsTrue(of(value));
}

int leadingInt(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 magnitude = 0;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
        magnitude = magnitude * 10 + (text.at(i).unicode() - u'0');
        // The cap is one above the int maximum so that -2147483648 stays reachable; it also keeps
        // a long run of digits from overflowing qint64. For a positive text qBound takes the one
        // off again.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            magnitude = qint64(std::numeric_limits<int>::max()) + 1; // saturated
        ++i;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    return int(qBound(qint64(std::numeric_limits<int>::min()), signedValue, qint64(std::numeric_limits<int>::max())));
}

int intValue(const QVariant &value)
{
    if (isAbsent(value))
        return 0;
    if (isNumber(value))
        return saturate(value.toDouble());
    return leadingInt(of(value));
}

// "540L" gives 540. "BR100L" becomes "BR100", which has no leading digit, and gives 0.
int readingLevelNumber(const QVariant &readingLevel)
{
    const QString text = of(readingLevel);
    if (text == QLatin1String("BR"))
        return 0;
    return leadingInt(QString(text).remove(u'L'));
}

// "12" gives 12 and -3 stays -3, while 0 and a missing value do not read as true and go last.
int productOrderNumber(const QVariant &productOrder)
{
    return readsAsTrue(productOrder) ? intValue(productOrder) : std::numeric_limits<int>::max();
}

QString currentModifiedDate()
{
    // Formatted once a second: a sign-in dates thousands of products in it.
    thread_local qint64 formattedAt = -1;
    thread_local QString formatted;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Compared for inequality, not for later, so a clock that is set back also gets a fresh text.
    if (now != formattedAt) {
        formatted = modifiedDateAt(now);
        formattedAt = now;
    }
    return formatted;
}

QString modifiedDateAt(qint64 secsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
           + QStringLiteral(" +0000");
}

} // namespace TextForm
