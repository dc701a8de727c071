/*
 * Cycles a label through a list of named images on a repeating scheduler timer, whose nonzero
 * handle marks it as running.
 */
#include "ui/LoaderImageView.h"

#include "ui/ViewCustom.h"

#include <QPointer>

LoaderImageView::LoaderImageView(QWidget *parent)
    : QLabel(parent)
{
}

LoaderImageView::~LoaderImageView()
{
    stopAnimating();
}

void LoaderImageView::startAnimating()
{
    if (m_timer)
        return;
    m_currentImageIndex = 0;
    QPointer<LoaderImageView> guard(this);
    m_timer = Scheduler::shared().every(IntervalMs, [guard] {
        // A tick that arrives after the label is gone or stopped does nothing.
        if (guard && guard->m_timer)
            guard->timerMethod();
    });
}

void LoaderImageView::stopAnimating()
{
    if (!m_timer)
        return;
    Scheduler::shared().cancel(m_timer);
    m_timer = 0;
}

void LoaderImageView::timerMethod()
{
    if (m_animatingImagesArray.isEmpty())
        return;
    // Checked on each tick, so the index wraps at the end and survives a list that got shorter.
    if (m_currentImageIndex < 0 || m_currentImageIndex >= m_animatingImagesArray.size())
        m_currentImageIndex = 0;
    m_currentImageName = m_animatingImagesArray.at(m_currentImageIndex);
    setPixmap(Custom::imageNamed(m_currentImageName));
    ++m_currentImageIndex;
}
