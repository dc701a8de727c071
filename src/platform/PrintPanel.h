#pragma once

class QWebEngineView;
class QWidget;

// Printing a web view on its page's request: the print panel as a sheet on
// `window`, then the view's own printing. Tests replace the system's panel
// with setCurrent() and record the requests.
class PrintPanel
{
public:
    virtual ~PrintPanel() = default;

    // Returns at once; the panel is window-modal. Main thread.
    virtual void printView(QWebEngineView *view, QWidget *window) = 0;

    static PrintPanel &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(PrintPanel *panel);
};

class SystemPrintPanel : public PrintPanel
{
public:
    void printView(QWebEngineView *view, QWidget *window) override;
};
