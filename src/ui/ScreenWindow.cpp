/*
 * Fills a top-level window edge to edge with one controller, which can be swapped while the window
 * lives.
 */
#include "ui/ScreenWindow.h"

#include "ui/ViewController.h"

#include <QVBoxLayout>

ScreenWindow::ScreenWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ScreenWindow::setContentViewController(ViewController *controller)
{
    // Setting the same controller again must stop here, or it would be scheduled for deletion
    // below while still in use.
    if (controller == m_content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        // Deferred, so a controller whose own code led to the replacement can finish running
        // first.
        m_content->deleteLater();
    }
    m_content = controller;
    if (controller) {
        controller->loadViewIfNeeded();
        // Adding it to the layout makes the window its parent, and so its owner.
        layout()->addWidget(controller);
        controller->show();
    }
}

ViewController *ScreenWindow::contentViewControllerOf(QWidget *window)
{
    if (auto *screenWindow = qobject_cast<ScreenWindow *>(window))
        return screenWindow->contentViewController();
    return qobject_cast<ViewController *>(window);
}

QWidget *ScreenWindow::mainWindowContentView()
{
    return m_content ? m_content->view() : nullptr;
}
