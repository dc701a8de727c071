#pragma once

#include <QPointer>
#include <QWidget>

// The shared chooser shown next to a view (the header's profile picture
// button) in a transient popover: a click outside, or a chosen option,
// closes it. Closing gives the chooser back without ending it.
class BrowseMediaPopover : public QWidget
{
    Q_OBJECT

public:
    // Shows the popover above `view` (below it when there is no room above)
    // and returns it; it deletes itself when it closes.
    static BrowseMediaPopover *initWithLocation(QWidget *view);

    QWidget *sourceView() const { return m_sourceView; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    explicit BrowseMediaPopover(QWidget *view);

    QPointer<QWidget> m_sourceView;
};
