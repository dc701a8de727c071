// Placeholder bodies; the screens-foundation issue replaces this file.
#include "util/Utility.h"

#include <QFont>
#include <QPushButton>
#include <QWidget>

void Utility::startDZLoaderInView(QWidget *, const QString &, const QString &) {}
void Utility::updateMessagesInDZLoaderInView(QWidget *, const QString &, const QString &) {}
void Utility::stopDZLoaderInView(QWidget *) {}
QList<DZProgressView *> Utility::allDZLoadersForView(QWidget *) { return {}; }
void Utility::updateLayerViewOfLoadersInView(QWidget *) {}

void Utility::presentViewController(ViewController *) {}
void Utility::dismissViewController(ViewController *) {}
bool Utility::dismissTopmostViewController() { return false; }
bool Utility::dismissToViewControllerOfClassType(const QString &) { return false; }
void Utility::dismissToRootViewController() {}
ViewController *Utility::getViewControllerInNavigationControllerWithClassType(const QMetaObject &) { return nullptr; }

void Utility::setButtonTitleTextColor(const QColor &, QPushButton *, const QFont &) {}
double Utility::heightOfText(const QString &, const QFont &, const QSizeF &) { return 2; }
QSizeF Utility::returnLabelSizeForText(const QString &, const QFont &, qint64, qint64) { return {}; }
void Utility::makeViewBoundsCircular(QWidget *) {}
void Utility::addBottomBorderOnView(QWidget *, const QColor &) {}
void Utility::addTopBorderOnView(QWidget *, const QColor &) {}
void Utility::runSpinAnimationOnView(QWidget *, double, double, float) {}
void Utility::removeAnimationOnView(QWidget *) {}
QWidget *Utility::parentViewForSubview(QWidget *, const QMetaObject &) { return nullptr; }
QWidget *Utility::viewWithAccessibilityIndex(qint64, QWidget *) { return nullptr; }
