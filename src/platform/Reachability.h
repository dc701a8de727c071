#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Whether the internet in general can be reached now. Asked before nearly
// every request, so it is judged from local state and sends no traffic.
// Tests replace the system's answer with setCurrent().
class Reachability
{
public:
    virtual ~Reachability() = default;
    virtual bool isInternetReachable() = 0;

    // The instance in use: the system's unless a test installed another.
    static Reachability &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(Reachability *reachability);
};

// The system's answer on Linux. A default route alone is not enough (that is
// all QNetworkInformation's glib backend looks at): the interface that
// carries it must also be up, have its link running, and hold an address
// that can leave the machine.
class SystemReachability : public Reachability
{
public:
    struct Interface
    {
        QString name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        bool hasRoutableAddress = false; // IPv4, or IPv6 that is neither loopback nor link-local
    };

    bool isInternetReachable() override;

    // The decision itself, on given routes and interfaces.
    static bool evaluate(const QStringList &defaultRouteInterfaces, const QList<Interface> &interfaces);
    static QList<Interface> systemInterfaces();
};
