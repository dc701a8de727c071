/*
 * Answers questions about the device with values a test sets. It is the current DeviceFacts from
 * construction until its destructor sets that to null. One mutex guards the values, so they can be
 * changed while other threads ask.
 */
#include "FakeDeviceFacts.h"

FakeDeviceFacts::FakeDeviceFacts()
    : m_hardwareAddress(QByteArray::fromHex("020000000001"))
    , m_ipv4{QStringLiteral("10.0.0.2")}
{
    m_freeSpace.ok = true;
    // 2^30 bytes, 1 GiB.
    m_freeSpace.bytes = qint64(1) << 30;
    // Installed last, when the defaults are complete.
    DeviceFacts::setCurrent(this);
}

FakeDeviceFacts::~FakeDeviceFacts()
{
    DeviceFacts::setCurrent(nullptr);
}

void FakeDeviceFacts::setHardwareAddress(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_hardwareAddress = bytes;
    // Address and error exclude each other: setting one clears the other.
    m_hardwareError.clear();
}

void FakeDeviceFacts::setHardwareAddressError(const QString &error)
{
    std::lock_guard lock(m_mutex);
    m_hardwareAddress.clear();
    m_hardwareError = error;
}

void FakeDeviceFacts::setIPv4Addresses(const QStringList &addresses)
{
    std::lock_guard lock(m_mutex);
    m_ipv4 = addresses;
}

void FakeDeviceFacts::setFreeSpace(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_freeSpace = FreeSpace{true, bytes, QString(), 0, QString()};
}

void FakeDeviceFacts::setFreeSpaceError(const QString &domain, qint64 code, const QString &description)
{
    std::lock_guard lock(m_mutex);
    m_freeSpace = FreeSpace{false, 0, domain, code, description};
}

QString FakeDeviceFacts::lastFreeSpacePath() const
{
    std::lock_guard lock(m_mutex);
    return m_lastPath;
}

QByteArray FakeDeviceFacts::primaryHardwareAddress(QString *error)
{
    std::lock_guard lock(m_mutex);
    // The error is written only when the address is empty; otherwise the caller's string stays
    // untouched.
    if (m_hardwareAddress.isEmpty() && error)
        *error = m_hardwareError;
    return m_hardwareAddress;
}

QStringList FakeDeviceFacts::primaryIPv4Addresses()
{
    std::lock_guard lock(m_mutex);
    return m_ipv4;
}

DeviceFacts::FreeSpace FakeDeviceFacts::freeSpaceAtPath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    // The path is only remembered; the answer does not depend on it.
    m_lastPath = path;
    return m_freeSpace;
}
