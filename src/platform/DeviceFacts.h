#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the machine says about itself: the primary network interface's
// hardware address and IPv4 addresses, and the free space of a file system.
// Device (util/Device.h) turns these into the program's device facts; tests
// replace the system's answers with setCurrent().
class DeviceFacts
{
public:
    struct FreeSpace
    {
        bool ok = false;
        qint64 bytes = 0;     // space an ordinary user may still write
        QString errorDomain;  // when !ok
        qint64 errorCode = 0;
        QString errorDescription;
    };

    virtual ~DeviceFacts() = default;

    // The primary interface's hardware address (6 bytes), or an empty array
    // with the reason in *error.
    virtual QByteArray primaryHardwareAddress(QString *error) = 0;
    // The primary interface's IPv4 addresses, in the order the system lists them.
    virtual QStringList primaryIPv4Addresses() = 0;
    // The free space of the file system that holds `path`.
    virtual FreeSpace freeSpaceAtPath(const QString &path) = 0;

    static DeviceFacts &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(DeviceFacts *facts);
};

// Linux has no fixed name for the built-in interface. The primary interface
// is the one carrying the default route (lowest metric), else the first
// non-loopback interface that has a hardware address.
class SystemDeviceFacts : public DeviceFacts
{
public:
    QByteArray primaryHardwareAddress(QString *error) override;
    QStringList primaryIPv4Addresses() override;
    FreeSpace freeSpaceAtPath(const QString &path) override;

    static QString primaryInterfaceName();
    // "02:fc:00:00:00:01" → 6 bytes; anything else (other lengths, all zero) → empty.
    static QByteArray parseHardwareAddress(const QString &text);
};
