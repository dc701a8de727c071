#pragma once

#include <QWidget>

// Base of every screen. Placeholder; the screens-foundation issue fills it in
// (life-cycle hooks, storyboard identifier, segues).
class ViewController : public QWidget
{
    Q_OBJECT

public:
    explicit ViewController(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
};
