/*
 * Turns raw machine facts from DeviceFacts into the texts, byte counts and file names that callers
 * use. Both free-space methods set the free bytes against the same registered estimate, but one
 * looks at the registered data folder and the other at a path it is given. The estimate and the
 * folder are process-wide state, read again for each check. The file names depend on a clock and a
 * folder listing instead.
 */
#include "util/Device.h"
#include "util/Hook.h"

#include "platform/DeviceFacts.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace {

// Guards gDataFolder only; the estimate is called without this lock held.
std::mutex gEstimateMutex;
Hook<qint64()> gMinimumSpaceEstimate("Device minimum space for downloads");
QString gDataFolder;

qint64 minimumSpaceRequiredForDownload()
{
    return gMinimumSpaceEstimate();
}

QString folderForFreeSpace()
{
    QString data;
    {
        std::lock_guard lock(gEstimateMutex);
        data = gDataFolder;
    }
    if (isStringValid(data))
        return data;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

QString Device::formatHardwareAddress(const QByteArray &bytes)
{
    if (bytes.size() != 6)
        return QString();
    // Read as unsigned: a plain char of 0x9C may be negative and would then print as FFFFFF9C
    // instead of 9C.
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

QString Device::getMacAddress()
{
    QString error;
    const QByteArray bytes = DeviceFacts::current().primaryHardwareAddress(&error);
    const QString text = formatHardwareAddress(bytes);
    // Null covers a failed read and an address that is not six bytes long; the latter may come
    // without an error text, hence the default below.
    if (text.isNull()) {
        if (error.isEmpty())
            error = QStringLiteral("hardware address unavailable");
        qWarning().noquote() << QStringLiteral("Error: %1").arg(error);
    }
    return text;
}

QString Device::getIPAddress()
{
    const QStringList addresses = DeviceFacts::current().primaryIPv4Addresses();
    return addresses.isEmpty() ? QStringLiteral("192.168.2.2") : addresses.last();
}

bool Device::freeMemoryStatusError()
{
    const DeviceFacts::FreeSpace space = DeviceFacts::current().freeSpaceAtPath(folderForFreeSpace());
    if (!space.ok) {
        qWarning().noquote() << QStringLiteral("Error Obtaining System Memory Info: Domain = %1, Code = %2, description = %3")
                                    .arg(space.errorDomain)
                                    .arg(space.errorCode)
                                    .arg(space.errorDescription);
        return false;
    }
    // Compared in single precision, as the estimate has always been.
    const float freeSize = float(space.bytes);
    // A float keeps 24 significant bits, so from 8 GiB upward both figures are rounded to steps of
    // 1024 bytes or more. A shortfall smaller than the step can vanish, and the test then gives
    // false.
    const float minimum = float(minimumSpaceRequiredForDownload());
    return freeSize < minimum;
}

qint64 Device::spaceForUnpacking(const QString &path)
{
    const DeviceFacts::FreeSpace space = DeviceFacts::current().freeSpaceAtPath(path);
    if (!space.ok)
        return -1;
    // With 500 bytes free and 800 still needed this gives 0, which stays distinct from the -1 of a
    // failed read.
    return std::max<qint64>(0, space.bytes - minimumSpaceRequiredForDownload());
}

QString Device::getUniqueFilenameInFolder(const QString &folder, const QString &prefix, const QString &fileExtension)
{
    return getUniqueFilenameInFolder(folder, prefix, fileExtension, [] { return QDateTime::currentDateTime(); });
}

QString Device::getUniqueFilenameInFolder(const QString &folder, const QString &prefix, const QString &fileExtension,
                                          const std::function<QDateTime()> &now)
{
    // Listed once, before the loop: an entry created while the loop waits is not noticed.
    const QStringList taken = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const auto nameAt = [&](const QDateTime &moment) {
        return prefix + QLocale().toString(moment.toLocalTime(), QStringLiteral("yyMMdd_HHmmss")) + u'.' + fileExtension;
    };
    QString name = nameAt(now());
    // Blocks the calling thread until the stamp moves on, normally less than a second per taken
    // name. A `now` that stands still on a taken name would keep the loop going forever.
    while (taken.contains(name)) {
        // The stamp only changes with the second: wait a little, not spin.
        QThread::msleep(50);
        name = nameAt(now());
    }
    return folder + u'/' + name;
}

void Device::setMinimumSpaceRequiredForDownload(std::function<qint64()> estimate)
{
    gMinimumSpaceEstimate.set(std::move(estimate));
}

void Device::setDataFolder(const QString &folder)
{
    std::lock_guard lock(gEstimateMutex);
    gDataFolder = folder;
}
