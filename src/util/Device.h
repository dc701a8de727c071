#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// Device facts: the device id, the IP address, the free-space test of the
// downloads and free time-stamped file names. The machine is asked through
// DeviceFacts (platform/DeviceFacts.h) on every call; nothing is kept.
class Device
{
public:
    // The primary interface's hardware address as "00:1A:2B:3C:4D:5E", or a
    // null string (after one "Error: …" log line) when it cannot be read.
    static QString getMacAddress();
    // The primary interface's IPv4 address (the last one listed), else
    // "192.168.2.2". Never empty.
    static QString getIPAddress();
    // True when the free space of the file system holding the data folder is
    // smaller than what the queued downloads still need.
    static bool freeMemoryStatusError();
    // What a package may unpack to at `path`: the free space of the file
    // system holding it less what the queued downloads still need (never
    // below 0); -1 when the free space cannot be read.
    static qint64 spaceForUnpacking(const QString &path);
    // folder + "/" + prefix + stamp "yyMMdd_HHmmss" + "." + extension, with a
    // stamp whose name the folder does not hold yet. Creates nothing.
    static QString getUniqueFilenameInFolder(const QString &folder, const QString &prefix, const QString &fileExtension);
    static QString getUniqueFilenameInFolder(const QString &folder, const QString &prefix, const QString &fileExtension,
                                             const std::function<QDateTime()> &now);

    // Six bytes as upper-case hexadecimal pairs joined by colons; a null
    // string for any other length.
    static QString formatHardwareAddress(const QByteArray &bytes);

    // The bookshelf registers its estimate of the bytes the queued downloads
    // still need (getMinimumSpaceRequiredForDownload). Without one: 0.
    static void setMinimumSpaceRequiredForDownload(std::function<qint64()> estimate);
    // The data folder whose file system the free-space test reads (kept by
    // the state store as it changes); without one, the user's data location.
    static void setDataFolder(const QString &folder);
};
