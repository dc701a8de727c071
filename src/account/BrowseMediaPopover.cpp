#include "account/BrowseMediaPopover.h"

#include "account/BrowseMedia_VC.h"
#include "ui/DesktopKeys.h"
#include "ui/FocusRing.h"
#include "ui/PresentationAnimator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

BrowseMediaPopover::BrowseMediaPopover(QWidget *view)
    : QWidget(view ? view->window() : nullptr, Qt::Popup)
    , m_sourceView(view)
{
    setObjectName(QStringLiteral("BrowseMediaPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Opaque, with a hairline frame: a translucent popup shows black where
    // the desktop has no compositor.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#BrowseMediaPopover { background: white; border: 1px solid #c8ccd2; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    BrowseMedia_VC *chooser = BrowseMedia_VC::sharedInstance();
    chooser->loadViewIfNeeded();
    layout->addWidget(chooser);
    chooser->show();
    connect(chooser, &BrowseMedia_VC::optionChosen, this, &QWidget::close);
}

BrowseMediaPopover *BrowseMediaPopover::initWithLocation(QWidget *view)
{
    auto *popover = new BrowseMediaPopover(view);
    popover->adjustSize();
    QRect anchor = view ? QRect(view->mapToGlobal(QPoint(0, 0)), view->size()) : QRect();
    QScreen *screen = view && view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    // Inside the window it belongs to: never over its title bar, nor off its edges.
    if (QWidget *window = view ? view->window() : nullptr; window && window->isVisible()) {
        const QRect inWindow = QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).intersected(available);
        if (inWindow.width() >= popover->width() && inWindow.height() >= popover->height())
            available = inWindow;
    }
    popover->setGeometry(PopoverAnimator::popoverFrame(anchor, popover->size(), Qt::TopEdge, available));
    popover->show();
    // The keyboard starts on the first option.
    BrowseMedia_VC::sharedInstance()->focusOptions();
    return popover;
}

void BrowseMediaPopover::closeEvent(QCloseEvent *event)
{
    // The chooser outlives its popover: it may have a camera or crop window open.
    if (BrowseMedia_VC::hasSharedInstance()) {
        BrowseMedia_VC *chooser = BrowseMedia_VC::sharedInstance();
        if (chooser->parentWidget() == this) {
            disconnect(chooser, nullptr, this, nullptr);
            chooser->hide();
            chooser->setParent(nullptr);
        }
    }
    QWidget::closeEvent(event);
    // Closed from the keyboard, the picture button it came from shows the
    // ring again once its window has the focus back.
    if (DesktopKeys::keyboardInUse()) {
        QPointer<QWidget> source = m_sourceView;
        QMetaObject::invokeMethod(
            qApp,
            [source] {
                if (source)
                    FocusRing::showOn(source);
            },
            Qt::QueuedConnection);
    }
}
