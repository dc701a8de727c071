#pragma once

#include <QFont>
#include <QString>

namespace Fonts {

// The named font at `pointSize` (our layouts' points are Qt's logical
// pixels); a family this machine lacks falls back to the desktop's UI font
// at the same size, in the weight the face's name ends in ("-Light",
// "-Medium", "-Semibold", "-Bold"; anything else is regular).
QFont font(const QString &family, int pointSize);

} // namespace Fonts
