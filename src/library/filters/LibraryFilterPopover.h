#pragma once

#include <QFrame>
#include <QPointer>

// A popover for the library's filter area: a Qt::Popup window, so a click
// outside it closes it. At most one is shared; a closed one forgets itself.
// Whoever shows it gives it its content and places it beside sourceView.
// Main thread.
class LibraryFilterPopover : public QFrame
{
    Q_OBJECT

public:
    // The shared popover, made (unconfigured) when there is none.
    static LibraryFilterPopover *sharedInstance();
    static void releaseSharedInstance();
    // Closes and drops the shared popover, then makes and configures a new one.
    static LibraryFilterPopover *sharedInstanceOfType(qint64 designType, QWidget *sourceView);

    LibraryFilterPopover *initPopoverType(qint64 designType, QWidget *sourceView);

    QWidget *sourceView() const { return m_sourceView; }
    qint64 popoverDesignType() const { return m_popoverDesignType; }
    // Shows the popover below its source view (or where it stands when it
    // has none).
    void showRelativeToSourceView();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    LibraryFilterPopover();
    void popoverDidClose();

    QPointer<QWidget> m_sourceView;
    qint64 m_popoverDesignType = 0;
};
