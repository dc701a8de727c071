#pragma once

#include <QObject>

// Tells the screens that the pending counts changed (the store emits it on
// the main thread; the header's badges follow it).
class CountsSignal : public QObject
{
    Q_OBJECT

signals:
    void updateNotificationCount();
};
