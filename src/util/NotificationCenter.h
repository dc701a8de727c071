#pragma once

#include <QPointer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

// In-process notifications by name ("UpdateNotificationCount", …).
//
// Observers always run on the main thread: a post from the main thread
// delivers at once, before post() returns; a post from any other thread is
// handed to the main queue and delivered there in posting order.
class NotificationCenter
{
public:
    using ObserverId = quint64;
    using Callback = std::function<void(const QVariantMap &userInfo)>;

    static NotificationCenter &defaultCenter();

    // Registers `callback` for the notifications named `name`. With a
    // `context`, the observer goes away by itself when that object is
    // destroyed (a screen that forgets to remove itself is never called).
    ObserverId addObserver(const QString &name, Callback callback, const QObject *context = nullptr);
    // Safe from any thread, also from inside a callback; a removed observer is
    // not called again, not even for a post already under way.
    void removeObserver(ObserverId id);

    void post(const QString &name, const QVariantMap &userInfo = QVariantMap());

    int observerCount(const QString &name) const;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

private:
    struct Observer
    {
        ObserverId id;
        QString name;
        Callback callback;
        QPointer<const QObject> context;
        bool hasContext;
    };

    void deliver(const QString &name, const QVariantMap &userInfo);
    bool isLive(ObserverId id) const;

    mutable std::mutex m_mutex;
    std::vector<Observer> m_observers;
    ObserverId m_nextId = 1;
};
