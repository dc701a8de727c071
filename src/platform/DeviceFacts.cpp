/*
 * Answers questions about the network interface and disk space from the operating system, unless
 * another object has been installed through setCurrent(). The hardware address and the IPv4
 * addresses both start from primaryInterfaceName(), which is worked out anew on each call, so a
 * route change can alter the next answer.
 */
#include "platform/DeviceFacts.h"

#include "platform/NetworkRoutes.h"

#include <QFileInfo>
#include <QNetworkInterface>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>

namespace {
// Null selects the system's answers. Only the pointer is atomic: an installed object must outlive
// every use of the reference current() returned.
std::atomic<DeviceFacts *> gCurrent{nullptr};
}

DeviceFacts &DeviceFacts::current()
{
    if (DeviceFacts *f = gCurrent.load())
        return *f;
    static SystemDeviceFacts system;
    return system;
}

void DeviceFacts::setCurrent(DeviceFacts *facts)
{
    gCurrent.store(facts);
}

QByteArray SystemDeviceFacts::parseHardwareAddress(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 6)
        return QByteArray();
    QByteArray bytes;
    for (const QString &p : parts) {
        bool ok = false;
        const uint b = p.toUInt(&ok, 16);
        // The length check matters because toUInt() alone would accept a single digit such as "2".
        if (!ok || p.size() != 2 || b > 0xFF)
            return QByteArray();
        bytes.append(char(b));
    }
    // All zeros means no real address, as loopback reports, and is treated like unreadable text.
    if (bytes == QByteArray(6, '\0'))
        return QByteArray();
    return bytes;
}

QString SystemDeviceFacts::primaryInterfaceName()
{
    // Interfaces with a default route come first, in the order given; one without a six-byte
    // address, as a tunnel may be, is passed over.
    const QStringList routed = NetworkRoutes::systemDefaultRouteInterfacesIPv4();
    for (const QString &name : routed) {
        const QNetworkInterface ni = QNetworkInterface::interfaceFromName(name);
        if (ni.isValid() && !parseHardwareAddress(ni.hardwareAddress()).isEmpty())
            return name;
    }
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &ni : all) {
        if (ni.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!parseHardwareAddress(ni.hardwareAddress()).isEmpty())
            return ni.name();
    }
    return QString();
}

QByteArray SystemDeviceFacts::primaryHardwareAddress(QString *error)
{
    const QString name = primaryInterfaceName();
    // An index of 0 means the system knows no interface by that name; having found no primary
    // interface gives the same error text.
    if (name.isEmpty() || if_nametoindex(name.toLocal8Bit().constData()) == 0) {
        if (error)
            *error = QStringLiteral("if_nametoindex failure");
        return QByteArray();
    }
    const QByteArray bytes = parseHardwareAddress(QNetworkInterface::interfaceFromName(name).hardwareAddress());
    if (bytes.isEmpty() && error)
        *error = QStringLiteral("hardware address unavailable");
    return bytes;
}

QStringList SystemDeviceFacts::primaryIPv4Addresses()
{
    QStringList result;
    const QByteArray name = primaryInterfaceName().toLocal8Bit();
    if (name.isEmpty())
        return result;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // The list has one entry per address, so a name can repeat, and an entry may have no
        // address at all. The family check must come before the cast to sockaddr_in.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || name != a->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            result << QString::fromLatin1(text);
    }
    freeifaddrs(list);
    return result;
}

DeviceFacts::FreeSpace SystemDeviceFacts::freeSpaceAtPath(const QString &path)
{
    // The folder may not exist yet: ask about the nearest folder that does.
    QString probe = QFileInfo(path).absoluteFilePath();
    // With only "/data" present, "/data/a/b" is tried, then "/data/a", then "/data". The root ends
    // the climb.
    while (!QFileInfo::exists(probe) && probe != QStringLiteral("/"))
        probe = QFileInfo(probe).absolutePath();

    FreeSpace result;
    struct statvfs info;
    if (statvfs(probe.toLocal8Bit().constData(), &info) != 0) {
        // Saved first, because the calls below may overwrite errno.
        const int code = errno;
        result.errorDomain = QStringLiteral("POSIX");
        result.errorCode = code;
        result.errorDescription = QString::fromLocal8Bit(std::strerror(code));
        return result;
    }
    result.ok = true;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Both are widened
    // before multiplying.
    result.bytes = qint64(info.f_bavail) * qint64(info.f_frsize);
    return result;
}
