#pragma once

#include <QString>

// Version texts compared as numbers, component by component: "1.10" is newer
// than "1.9" and "100000" newer than "48414", which a text comparison gets
// wrong.
namespace VersionCompare {

// Negative, 0 or positive as `a` is older than, equal to or newer than `b`.
// Components are separated by "."; a missing component counts as "0", so
// "1.0" equals "1". Within a component the leading digits compare as a
// number of any length, and what follows them as text without regard to
// case. Blanks around the whole text are ignored.
int compare(const QString &a, const QString &b);

// One or more runs of digits separated by single dots: "48414", "2.1.0".
bool isNumeric(const QString &version);

} // namespace VersionCompare
