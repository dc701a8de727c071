/*
 * Orders version texts by cutting them at the dots and comparing the parts pairwise, first by
 * leading number and then by the text after it. The first difference decides. Numbers stay as
 * text, so their length cannot overflow an integer.
 */
#include "util/VersionCompare.h"

#include <QStringList>
#include <QStringView>

namespace VersionCompare {

namespace {

struct Component
{
    QStringView digits; // without leading zeros
    QStringView rest;
};

Component split(QStringView text)
{
    qsizetype end = 0;
    // isDigit() also accepts digits of other scripts; the test against 128 keeps only 0 to 9.
    // "007rc" splits into "7" and "rc".
    while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 128)
        ++end;
    QStringView digits = text.left(end);
    // "0" ends up with no digits, the same as an empty part, so "1..2" equals "1.0.2".
    while (!digits.isEmpty() && digits.front() == u'0')
        digits = digits.mid(1);
    return {digits, text.mid(end)};
}

int sign(qsizetype value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

int compare(const QString &a, const QString &b)
{
    const QList<QStringView> left = QStringView(a).trimmed().split(u'.');
    const QList<QStringView> right = QStringView(b).trimmed().split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    // The components are views, so the text they point into has to outlive the loop.
    static const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < count; ++i) {
        const Component x = split(i < left.size() ? left.at(i) : QStringView(zero));
        const Component y = split(i < right.size() ? right.at(i) : QStringView(zero));
        // Numbers without leading zeros: the longer is larger, else digit by digit.
        if (x.digits.size() != y.digits.size())
            return sign(x.digits.size() - y.digits.size());
        if (const int c = x.digits.compare(y.digits); c != 0)
            return sign(c);
        // An empty rest sorts first: "1.2b" is newer than "1.2".
        if (const int c = x.rest.compare(y.rest, Qt::CaseInsensitive); c != 0)
            return sign(c);
    }
    return 0;
}

bool isNumeric(const QString &version)
{
    const QString text = version.trimmed();
    if (text.isEmpty())
        return false;
    // A leading, trailing or double dot leaves an empty part and is refused.
    for (QStringView part : QStringView(text).split(u'.')) {
        if (part.isEmpty())
            return false;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
    }
    return true;
}

} // namespace VersionCompare
