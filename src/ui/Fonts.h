#pragma once

#include <QFont>
#include <QString>

namespace Fonts {

// The named font at `pointSize` (our layouts' points are Qt's logical
// pixels); a family this machine lacks falls back to the desktop's UI font
// at the same size.
QFont font(const QString &family, int pointSize);

} // namespace Fonts
