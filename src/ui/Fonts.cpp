#include "ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace Fonts {

QFont font(const QString &family, int pointSize)
{
    QFont f = QFontDatabase::hasFamily(family) ? QFont(family) : QApplication::font();
    f.setPixelSize(qMax(1, pointSize));
    return f;
}

} // namespace Fonts
