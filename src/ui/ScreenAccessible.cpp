#include "ui/ScreenAccessible.h"

#include "ui/ViewController.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class ScreenInterface : public QAccessibleWidget
{
public:
    explicit ScreenInterface(ViewController *screen)
        : QAccessibleWidget(screen, QAccessible::Client)
    {
    }

    int childCount() const override
    {
        const QList<QWidget *> covering = coveringScreens();
        return covering.isEmpty() ? QAccessibleWidget::childCount() : int(covering.size());
    }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> covering = coveringScreens();
        if (covering.isEmpty())
            return QAccessibleWidget::child(index);
        return index >= 0 && index < covering.size() ? QAccessible::queryAccessibleInterface(covering.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<QWidget *> covering = coveringScreens();
        if (covering.isEmpty())
            return QAccessibleWidget::indexOfChild(child);
        return child ? int(covering.indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    // The screens presented inside this one that are on show over all of it.
    QList<QWidget *> coveringScreens() const
    {
        QList<QWidget *> covering;
        auto *screen = static_cast<ViewController *>(widget());
        for (ViewController *presented : screen->presentedViewControllers()) {
            if (!presented->isWindow() && presented->parentWidget() == screen && presented->isVisible()
                && presented->geometry().contains(screen->rect()))
                covering << presented;
        }
        return covering;
    }
};

QAccessibleInterface *screenFactory(const QString &key, QObject *object)
{
    if (key != QLatin1String("ViewController"))
        return nullptr;
    auto *screen = qobject_cast<ViewController *>(object);
    return screen ? new ScreenInterface(screen) : nullptr;
}

} // namespace

void ScreenAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(screenFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
