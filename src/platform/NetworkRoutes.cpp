/*
 * Finds the interfaces with a usable default route in the text of the kernel's IPv4 and IPv6 route
 * tables. Each parser filters the lines into Route entries, and namesByMetric() makes an ordered
 * list of names from them; the system functions only feed the parsers from /proc. Lines with too
 * few fields are skipped, and an unreadable file counts as an empty table.
 */
#include "platform/NetworkRoutes.h"

#include <QFile>
#include <QList>

#include <algorithm>

namespace {

constexpr quint32 kRouteUp = 0x0001;     // RTF_UP
constexpr quint32 kRouteReject = 0x0200; // RTF_REJECT

struct Route
{
    QString interface;
    quint64 metric = 0;
};

QStringList namesByMetric(QList<Route> routes)
{
    // Stable, so equal metrics keep the table's order. An interface with several routes is listed
    // once, at its lowest metric: eth0 100, wlan0 50, eth0 20 gives eth0, wlan0.
    std::stable_sort(routes.begin(), routes.end(), [](const Route &a, const Route &b) { return a.metric < b.metric; });
    QStringList names;
    for (const Route &r : routes) {
        if (!names.contains(r.interface))
            names << r.interface;
    }
    return names;
}

QByteArray readProcFile(const QString &path)
{
    // /proc files report size 0, so read until the end rather than by size.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

namespace NetworkRoutes {

QStringList defaultRouteInterfacesIPv4(const QByteArray &procNetRoute)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    QList<Route> routes;
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // Starts at 1 to pass over the column titles; the IPv6 table has no such line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool ok = false;
        const quint32 destination = f.at(1).toUInt(&ok, 16);
        if (!ok)
            continue;
        const quint32 flags = f.at(3).toUInt(&ok, 16);
        if (!ok)
            continue;
        const quint32 mask = f.at(7).toUInt(&ok, 16);
        if (!ok || destination != 0 || mask != 0 || !(flags & kRouteUp) || (flags & kRouteReject))
            continue;
        routes.append({QString::fromLatin1(f.at(0)), f.at(6).toULongLong(nullptr, 10)});
    }
    return namesByMetric(routes);
}

QStringList defaultRouteInterfacesIPv6(const QByteArray &procNetIpv6Route)
{
    // dest prefixlen src srcprefixlen nexthop metric refcnt use flags iface
    QList<Route> routes;
    for (const QByteArray &line : procNetIpv6Route.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10)
            continue;
        if (f.at(0) != QByteArray(32, '0') || f.at(1) != "00")
            continue;
        bool ok = false;
        const quint32 flags = f.at(8).toUInt(&ok, 16);
        if (!ok || !(flags & kRouteUp) || (flags & kRouteReject) || f.at(9) == "lo")
            continue;
        // The metric is hexadecimal in this table but decimal in the IPv4 one: "00000400" is 1024.
        routes.append({QString::fromLatin1(f.at(9)), f.at(5).toULongLong(nullptr, 16)});
    }
    return namesByMetric(routes);
}

QStringList systemDefaultRouteInterfacesIPv4()
{
    return defaultRouteInterfacesIPv4(readProcFile(QStringLiteral("/proc/net/route")));
}

QStringList systemDefaultRouteInterfacesIPv6()
{
    return defaultRouteInterfacesIPv6(readProcFile(QStringLiteral("/proc/net/ipv6_route")));
}

} // namespace NetworkRoutes
