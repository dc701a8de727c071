#pragma once

#include "app/AppDelegate.h"

#include <QPointer>
#include <QWidget>

class ViewController;

// A top-level window whose content is one screen. It is deleted, with its
// content, when it closes.
class ScreenWindow : public QWidget, public MainWindowContent
{
    Q_OBJECT

public:
    explicit ScreenWindow(QWidget *parent = nullptr);

    ViewController *contentViewController() const { return m_content; }
    // Replaces the content; the window owns the new controller.
    void setContentViewController(ViewController *controller);

    // The content controller of a window: a ScreenWindow's content, or the
    // window itself when it is a controller; else none.
    static ViewController *contentViewControllerOf(QWidget *window);

    QWidget *mainWindowContentView() override;

private:
    QPointer<ViewController> m_content;
};
