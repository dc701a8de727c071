#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// XML property lists (the settings files and other stored records) through
// libplist's C API.
//
// Property-list values are strings, numbers, booleans, dates, data, arrays
// and string-keyed dictionaries. Everything else (JSON null, invalid
// QVariants, other types) has no place in a property list: sanitized() drops
// it, so one bad value never makes a whole file unwritable.
namespace PropertyList {

// True when `value`, and everything inside it, can be written as is.
bool isPropertyListValue(const QVariant &value);

// A copy of `value` without the entries (dictionary keys, array elements)
// that are not property-list values. Returns an invalid QVariant when
// `value` itself is not one.
QVariant sanitized(const QVariant &value);
QVariantMap sanitized(const QVariantMap &dictionary);

// Serialises a value (after sanitized()) as an XML property list.
QByteArray toXml(const QVariant &value);
QByteArray toXml(const QVariantMap &dictionary);

// Parses an XML or binary property list. Returns an invalid QVariant when the
// bytes are not a property list. Integers come back as qlonglong, reals as
// double, dates as UTC QDateTime, data as QByteArray.
QVariant fromData(const QByteArray &data);

enum class ReadStatus {
    Ok,       // a dictionary was read
    Missing,  // no file at the path
    Empty,    // a file of zero bytes (created, never written)
    Damaged,  // unreadable, not a property list, or its root is not a dictionary
};

struct DictionaryFile
{
    ReadStatus status = ReadStatus::Missing;
    QVariantMap dictionary; // empty unless status is Ok
};

// Reads a file whose root is a dictionary.
DictionaryFile readDictionary(const QString &path);
// The same of a file's bytes, already read (never Missing).
DictionaryFile dictionaryFromBytes(const QByteArray &bytes);

// Writes `value` (after sanitized()) as an XML property list that replaces
// the file atomically: a temporary file beside it ("<name>.saving-XXXXXX"),
// then a rename. The file is readable by its owner alone (mode 0600),
// whatever the umask. On failure the previous file stays as it was and
// `error` says why.
bool writeAtomically(const QString &path, const QVariant &value, QString *error = nullptr);

// Called with the temporary's path just before a write renames it, for
// tests that act there as another process would.
void setBeforeRenameObserverForTesting(std::function<void(const QString &temporary)> observer);

// Whether `name` is that of a write's temporary file ("<name>.saving-XXXXXX").
bool isTemporaryFileName(const QString &name);
// Removes `path` when it is a temporary file that a write cut short (a
// killed process) left: a plain file of that name, last changed before
// `changedBefore` (nanoseconds since the epoch, as FolderSwap::
// nowForChangeTimes()), that no write of any process holds locked
// (util/InUseLock). Answers whether it went; safe beside writes that run
// meanwhile, here or in a second start on the same folder.
bool removeLeftoverTemporaryFile(const QString &path, qint64 changedBefore);

// Renames a damaged file to "<path>.damaged-<yyyyMMdd-HHmmss>" (with a
// counter when that exists) so its bytes are kept for inspection. Returns the
// new path, or an empty string when the rename failed.
QString keepAside(const QString &path);

} // namespace PropertyList
