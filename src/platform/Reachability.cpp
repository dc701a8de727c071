/*
 * Judges from routes and interfaces alone whether the machine has a way out to the internet.
 * isInternetReachable() joins the names of the IPv4 and IPv6 default-route interfaces and hands
 * them, with a fresh snapshot from systemInterfaces(), to evaluate(). No result is kept between
 * calls, so a changed network shows at the next call.
 */
#include "platform/Reachability.h"

#include "platform/NetworkRoutes.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <atomic>

namespace {
std::atomic<Reachability *> gCurrent{nullptr};
}

Reachability &Reachability::current()
{
    if (Reachability *r = gCurrent.load())
        return *r;
    static SystemReachability system;
    return system;
}

void Reachability::setCurrent(Reachability *reachability)
{
    gCurrent.store(reachability);
}

bool SystemReachability::isInternetReachable()
{
    const QStringList routes = NetworkRoutes::systemDefaultRouteInterfacesIPv4()
        + NetworkRoutes::systemDefaultRouteInterfacesIPv6();
    // Without a route evaluate() could only answer false, so the listing of interfaces is spared.
    if (routes.isEmpty())
        return false;
    return evaluate(routes, systemInterfaces());
}

bool SystemReachability::evaluate(const QStringList &defaultRouteInterfaces, const QList<Interface> &interfaces)
{
    for (const Interface &i : interfaces) {
        if (!defaultRouteInterfaces.contains(i.name))
            continue;
        // One interface must meet all conditions itself: a routed eth0 with its link down and a
        // running wlan0 without a route give false.
        if (i.up && i.running && !i.loopback && i.hasRoutableAddress)
            return true;
    }
    return false;
}

QList<SystemReachability::Interface> SystemReachability::systemInterfaces()
{
    QList<Interface> result;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &ni : all) {
        Interface i;
        i.name = ni.name();
        i.up = ni.flags().testFlag(QNetworkInterface::IsUp);
        i.running = ni.flags().testFlag(QNetworkInterface::IsRunning);
        i.loopback = ni.flags().testFlag(QNetworkInterface::IsLoopBack);
        const auto entries = ni.addressEntries();
        for (const QNetworkAddressEntry &e : entries) {
            const QHostAddress a = e.ip();
            if (a.isLoopback() || a.isLinkLocal())
                continue;
            if (a.protocol() == QAbstractSocket::IPv4Protocol || a.protocol() == QAbstractSocket::IPv6Protocol) {
                i.hasRoutableAddress = true;
                break;
            }
        }
        result << i;
    }
    return result;
}
