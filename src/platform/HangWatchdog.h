#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QObject;

// Watches the main thread for hangs. A thread of its own posts a heartbeat to
// the main thread's event loop; when a heartbeat is not answered within the
// threshold it logs one hang report, waits for the answer (however long the
// hang lasts) and logs how long the main thread was away. Heartbeats follow
// each other one threshold apart.
//
// It needs its own thread rather than the Scheduler: the Scheduler's timers
// fire on the main thread, which is what hangs.
//
// Made and destroyed on the main thread; destroying it stops the watching.
class HangWatchdog
{
public:
    explicit HangWatchdog(double thresholdSeconds);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog &) = delete;
    HangWatchdog &operator=(const HangWatchdog &) = delete;

    double thresholdSeconds() const { return m_threshold.count(); }
    QString description() const;

    // The leading whole number of a text, as a threshold variable holds it:
    // leading blanks are skipped and the digits end at the first other
    // character ("5s" is 5); 0 when the text does not begin with a number.
    // Beyond the range of int it saturates.
    static int leadingInteger(const QByteArray &text);

private:
    void run();
    void answer(quint64 heartbeat);

    const std::chrono::duration<double> m_threshold;
    QObject *m_receiver; // lives on the main thread; heartbeats are posted to it
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    quint64 m_answered = 0;
    std::thread m_thread;
};
