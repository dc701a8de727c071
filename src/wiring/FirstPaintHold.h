#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class DispatchQueue;
class QWidget;

// Holds the start's background work (the schema upgrade on the database
// queue, the settings writes on the operations queue, the sweep of what an
// interrupted unpacking left) until the main window has been painted, so
// that it does not compete with the first paint for the cores and the disk.
// Each queue's tasks queued after the hold run after its release, in their
// order. Main thread.
class FirstPaintHold : public QObject
{
public:
    // Released at the latest after this long, painted or not: a window that
    // never shows (or a main thread that waits for a held queue) delays the
    // work, never stops it.
    static constexpr int LongestMs = 3000;

    explicit FirstPaintHold(const QList<DispatchQueue *> &queues, int longestMs = LongestMs, QObject *parent = nullptr);
    ~FirstPaintHold() override; // releases

    // Releases once a paint of `window` on screen is done and flushed.
    void releaseAfterFirstPaint(QWidget *window);
    void release();
    bool isHeld() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Latch;
    std::shared_ptr<Latch> m_latch;
    QPointer<QWidget> m_window;
    QTimer m_longest;
    bool m_paintSeen = false;
};
