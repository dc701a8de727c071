#pragma once

#include "platform/PrintPanel.h"

#include <QList>
#include <QPointer>
#include <QWebEngineView>

// Records every print request and shows no panel. Installs itself while it
// lives. Main thread.
class FakePrintPanel : public PrintPanel
{
public:
    FakePrintPanel() { PrintPanel::setCurrent(this); }
    ~FakePrintPanel() override { PrintPanel::setCurrent(nullptr); }

    void printView(QWebEngineView *view, QWidget *window) override
    {
        views << view;
        windows << window;
    }

    QList<QPointer<QWebEngineView>> views;
    QList<QPointer<QWidget>> windows;
};
