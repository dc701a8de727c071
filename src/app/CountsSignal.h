#pragma once

#include <QObject>

// Tells the screens that the pending counts changed: the state store emits
// it on the main thread and the header's badges follow it.
class CountsSignal : public QObject
{
    Q_OBJECT

public:
    static CountsSignal *shared();

signals:
    void updateNotificationCount();
};
