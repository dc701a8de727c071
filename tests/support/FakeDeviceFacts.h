#pragma once

#include "platform/DeviceFacts.h"

#include <mutex>

// Device facts as the test sets them. Installs itself while it lives.
// By default: hardware address 02:00:00:00:00:01, IPv4 10.0.0.2, 1 GiB free.
class FakeDeviceFacts : public DeviceFacts
{
public:
    FakeDeviceFacts();
    ~FakeDeviceFacts() override;

    void setHardwareAddress(const QByteArray &bytes);
    // No readable address: primaryHardwareAddress() fails with `error`.
    void setHardwareAddressError(const QString &error);
    void setIPv4Addresses(const QStringList &addresses);
    void setFreeSpace(qint64 bytes);
    void setFreeSpaceError(const QString &domain, qint64 code, const QString &description);
    // The path of the last free-space question.
    QString lastFreeSpacePath() const;

    QByteArray primaryHardwareAddress(QString *error) override;
    QStringList primaryIPv4Addresses() override;
    FreeSpace freeSpaceAtPath(const QString &path) override;

private:
    mutable std::mutex m_mutex;
    QByteArray m_hardwareAddress;
    QString m_hardwareError;
    QStringList m_ipv4;
    FreeSpace m_freeSpace;
    QString m_lastPath;
};
