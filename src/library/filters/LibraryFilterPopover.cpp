/*
 * Holds the one shared popover in a guarded pointer. sharedInstanceOfType retires the current
 * popover and sets up its successor, which the caller then shows; closing clears the pointer, so
 * the next request builds a fresh one.
 */
#include "library/filters/LibraryFilterPopover.h"

#include <QCloseEvent>
#include <QDebug>

namespace {

QPointer<LibraryFilterPopover> &shared()
{
    // A QPointer reads null once its popover is deleted, by whatever route, so sharedInstance
    // makes a new one then.
    static QPointer<LibraryFilterPopover> instance;
    return instance;
}

} // namespace

LibraryFilterPopover::LibraryFilterPopover()
    : QFrame(nullptr, Qt::Popup)
{
    setObjectName(QStringLiteral("LibraryFilterPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
}

LibraryFilterPopover *LibraryFilterPopover::sharedInstance()
{
    if (!shared())
        shared() = new LibraryFilterPopover;
    return shared();
}

void LibraryFilterPopover::releaseSharedInstance()
{
    shared() = nullptr;
}

LibraryFilterPopover *LibraryFilterPopover::sharedInstanceOfType(qint64 designType, QWidget *sourceView)
{
    if (LibraryFilterPopover *old = shared()) {
        if (old->isVisible())
            old->close();
        // One never shown is not closed: it is dropped here.
        if (shared() == old) {
            // Forgotten first, because deleteLater puts the deletion off: sharedInstance below
            // would otherwise hand the old popover out again.
            releaseSharedInstance();
            old->deleteLater();
        }
    }
    return sharedInstance()->initPopoverType(designType, sourceView);
}

LibraryFilterPopover *LibraryFilterPopover::initPopoverType(qint64 designType, QWidget *sourceView)
{
    m_sourceView = sourceView;
    m_popoverDesignType = designType;
    return this;
}

void LibraryFilterPopover::showRelativeToSourceView()
{
    // A source 24 pixels high puts the popover's top left corner at the source's point (0, 24),
    // just under it.
    if (m_sourceView)
        move(m_sourceView->mapToGlobal(QPoint(0, m_sourceView->height())));
    show();
}

void LibraryFilterPopover::closeEvent(QCloseEvent *event)
{
    qInfo().noquote() << "popoverShouldClose >>>> ";
    event->accept();
    popoverDidClose();
}

void LibraryFilterPopover::popoverDidClose()
{
    // Only the shared one is dropped; a newer shared popover stays.
    if (shared() == this)
        releaseSharedInstance();
}
