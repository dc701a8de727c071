/*
 * Lets the user pick a printer in a dialog, then has the web view print itself to it. printView()
 * returns once the dialog is open; the finished handler does the rest.
 */
#include "platform/PrintPanel.h"

#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineView>

namespace {

PrintPanel *gCurrent = nullptr;

} // namespace

PrintPanel &PrintPanel::current()
{
    static SystemPrintPanel system;
    return gCurrent ? *gCurrent : system;
}

void PrintPanel::setCurrent(PrintPanel *panel)
{
    gCurrent = panel;
}

void SystemPrintPanel::printView(QWebEngineView *view, QWidget *window)
{
    // The printer lives until the view has printed (or is gone).
    auto *printer = new QPrinter(QPrinter::HighResolution);
    auto *dialog = new QPrintDialog(printer, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The view may be destroyed while the dialog is open; this then reads as null.
    QPointer<QWebEngineView> guarded(view);
    QObject::connect(dialog, &QDialog::finished, dialog, [guarded, printer](int result) {
        if (result != QDialog::Accepted || !guarded) {
            delete printer;
            return;
        }
        // Printing goes on after print() returns, so the printer is deleted only on printFinished.
        // Single-shot keeps the view's next print job from deleting it again.
        QObject::connect(guarded.data(), &QWebEngineView::printFinished, guarded.data(), [printer] { delete printer; },
                         Qt::SingleShotConnection);
        guarded->print(printer);
    });
    dialog->open();
}
