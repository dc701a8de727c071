#include "wiring/FirstPaintHold.h"

#include "util/DispatchQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct FirstPaintHold::Latch
{
    std::mutex mutex;
    std::condition_variable opened;
    bool released = false;
};

FirstPaintHold::FirstPaintHold(const QList<DispatchQueue *> &queues, int longestMs, QObject *parent)
    : QObject(parent)
    , m_latch(std::make_shared<Latch>())
{
    // Each queue's next task waits for the release; what is queued behind it
    // keeps its order. The wait has the same bound as the release.
    for (DispatchQueue *queue : queues) {
        queue->async([latch = m_latch, longestMs] {
            std::unique_lock lock(latch->mutex);
            latch->opened.wait_for(lock, std::chrono::milliseconds(longestMs), [&latch] { return latch->released; });
        });
    }
    m_longest.setSingleShot(true);
    connect(&m_longest, &QTimer::timeout, this, &FirstPaintHold::release);
    m_longest.start(longestMs);
}

FirstPaintHold::~FirstPaintHold()
{
    release();
}

void FirstPaintHold::releaseAfterFirstPaint(QWidget *window)
{
    if (!isHeld() || !window)
        return;
    m_window = window;
    // The paint may reach any widget of the window first.
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintHold::eventFilter(QObject *watched, QEvent *event)
{
    if (m_paintSeen || event->type() != QEvent::Paint || !watched->isWidgetType() || !m_window)
        return false;
    const QWindow *handle = m_window->windowHandle();
    if (!handle || !handle->isExposed() || static_cast<QWidget *>(watched)->window() != m_window)
        return false;
    m_paintSeen = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // Once the event loop is back: the paint is done and its frame flushed.
    QTimer::singleShot(0, this, &FirstPaintHold::release);
    return false;
}

void FirstPaintHold::release()
{
    m_longest.stop();
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
    {
        std::lock_guard lock(m_latch->mutex);
        if (m_latch->released)
            return;
        m_latch->released = true;
    }
    m_latch->opened.notify_all();
}

bool FirstPaintHold::isHeld() const
{
    std::lock_guard lock(m_latch->mutex);
    return !m_latch->released;
}
