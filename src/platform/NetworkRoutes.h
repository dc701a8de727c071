#pragma once

#include <QByteArray>
#include <QStringList>

// Reads the kernel's routing tables (/proc/net/route, /proc/net/ipv6_route).
// The parsers take the file's text so the decisions can be tested on fixed
// tables.
namespace NetworkRoutes {

// Interfaces that carry a usable IPv4 default route, lowest metric first.
QStringList defaultRouteInterfacesIPv4(const QByteArray &procNetRoute);
// The same for IPv6 (::/0), leaving out reject routes and the loopback.
QStringList defaultRouteInterfacesIPv6(const QByteArray &procNetIpv6Route);

// The same, read from the running system; empty when the file is unreadable.
QStringList systemDefaultRouteInterfacesIPv4();
QStringList systemDefaultRouteInterfacesIPv6();

} // namespace NetworkRoutes
