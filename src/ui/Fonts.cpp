#include "ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace {

// The weight a face's name ends in ("SFUIText-Bold"), so that a face this
// machine lacks still draws light, medium or bold on its fallback.
QFont::Weight weightOfFace(const QString &family)
{
    const QString style = family.section(u'-', -1).toLower();
    if (style == QLatin1String("light"))
        return QFont::Light;
    if (style == QLatin1String("medium"))
        return QFont::Medium;
    if (style == QLatin1String("semibold"))
        return QFont::DemiBold;
    if (style == QLatin1String("bold"))
        return QFont::Bold;
    return QFont::Normal;
}

} // namespace

namespace Fonts {

QFont font(const QString &family, int pointSize)
{
    QFont f = QApplication::font();
    if (QFontDatabase::hasFamily(family))
        f = QFont(family);
    else if (family.contains(u'-'))
        f.setWeight(weightOfFace(family));
    f.setPixelSize(qMax(1, pointSize));
    return f;
}

} // namespace Fonts
