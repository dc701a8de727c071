#include "ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>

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
    // The answer goes through the platform's font aliases each time: a panel
    // of a thousand labels asks for the same few faces. The program adds no
    // fonts of its own while it runs.
    thread_local QHash<QString, bool> installed;
    auto known = installed.constFind(family);
    if (known == installed.cend())
        known = installed.insert(family, QFontDatabase::hasFamily(family));
    QFont f = QApplication::font();
    if (*known)
        f = QFont(family);
    else if (family.contains(u'-'))
        f.setWeight(weightOfFace(family));
    f.setPixelSize(qMax(1, pointSize));
    return f;
}

} // namespace Fonts
