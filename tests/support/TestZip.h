#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds ZIP packages for tests, hostile ones included.
namespace testzip {

struct Entry
{
    QString name;
    QByteArray data;
    bool symlink = false;  // a Unix symbolic link whose target is `data`
    bool deflate = true;
};

// Writes the package; false when minizip refused.
bool write(const QString &zipPath, const QList<Entry> &entries);

// Flips bytes in the middle of the package (inside the first entry's
// compressed data when the package has one large entry), so unpacking finds
// a damaged stream.
bool corrupt(const QString &zipPath, qint64 offsetFromStart);

} // namespace testzip
