/*
 * Converts QVariant trees to XML property lists and back through libplist, and stores them in
 * files that are replaced whole by a rename. Writing goes through sanitized(), which leaves only
 * values that toNode() can build, then toXml() and writeAtomically(). Reading goes through
 * dictionaryFromBytes() and fromData() to fromNode(), and ends in a status that tells a missing,
 * empty or damaged file from a good one. Each write holds a lock on its temporary file, and
 * removeLeftoverTemporaryFile() must win that same lock before it deletes one. The only changeable
 * state shared between calls is the test observer, guarded by a mutex.
 */
#include "util/PropertyList.h"

#include "util/InUseLock.h"
#include "util/WriteAll.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace PropertyList {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const qint64 kReferenceDateMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();

// Frees a whole tree: plist_free releases a node with everything below it, so only a root belongs
// in a PlistPtr. A child held this way would be freed twice.
struct PlistFree
{
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The number types accepted for writing. toNode() has to cope with each of them: those without a
// case of their own there go through toLongLong(), so a type added here must survive that
// conversion.
bool isNumber(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isScalarPlistType(const QVariant &value)
{
    const int type = value.typeId();
    // An invalid date has no count of seconds to store, so it is refused here and sanitized()
    // drops it.
    if (type == QMetaType::QDateTime)
        return value.toDateTime().isValid();
    // Infinity and NaN are refused, so a dictionary entry holding one disappears on writing while
    // its neighbours stay.
    if (type == QMetaType::Double || type == QMetaType::Float)
        return std::isfinite(value.toDouble());
    return type == QMetaType::QString || type == QMetaType::Bool || type == QMetaType::QByteArray || isNumber(type);
}

// Builds the node of a value that sanitized() has already cleaned.
plist_t toNode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        // The dictionary takes over each child node, as the array does below, so freeing the root
        // later frees them all. The temporary UTF-8 key lives until the call returns, and libplist
        // keeps its own copy.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), toNode(it.value()));
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, toNode(item));
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateMs;
        // Rounds down, not towards zero, so that the microseconds are never negative for dates
        // before 2001. With ms = -1, seconds is -((1 + 999) / 1000) = -1 and usec is (-1 + 1000) *
        // 1000 = 999000; fromNode() adds -1000 and 999 and gets -1 again.
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        const qint64 usec = (ms - seconds * 1000) * 1000;
        return plist_new_date(int32_t(seconds), int32_t(usec));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        // libplist writes integers as signed 64-bit: keep larger ones as reals.
        const qulonglong n = value.toULongLong();
        // 9223372036854775807 still goes out as an integer; 9223372036854775808 becomes a real and
        // so comes back as a double, rounded to that type's precision.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            return plist_new_real(double(n));
        return plist_new_uint(uint64_t(n));
    }
    default:
        // Every other number: stored unsigned, read back as signed 64-bit.
        return plist_new_uint(uint64_t(value.toLongLong()));
    }
}

// The inverse of toNode(), recursing through dictionaries and arrays. Nodes reached from `node`
// are borrowed from its tree and are not freed here; the results are copies that outlive the tree.
QVariant fromNode(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // A null item marks the end of the dictionary. The key is a fresh allocation on each
            // step and is freed on both ways out; the iterator is freed after the loop.
            if (!item) {
                free(key);
                break;
            }
            const QVariant converted = fromNode(item);
            if (key && converted.isValid())
                map.insert(QString::fromUtf8(key), converted);
            free(key);
        }
        free(iter);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            const QVariant converted = fromNode(plist_array_get_item(node, i));
            if (converted.isValid())
                list.append(converted);
        }
        return list;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, qsizetype(length));
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return bool(flag);
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(node, &n);
        // Undoes the unsigned storage: -1 was stored as 18446744073709551615 and the cast makes it
        // -1 again.
        return qlonglong(qint64(n));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // QDateTime holds milliseconds, so the division drops any finer part of a date that
        // another program wrote.
        return QDateTime::fromMSecsSinceEpoch(kReferenceDateMs + qint64(sec) * 1000 + usec / 1000, QTimeZone::utc());
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return QByteArray(bytes, qsizetype(length));
    }
    // Node types without a case above give an invalid QVariant, which the dictionary and array
    // cases leave out of their results.
    default:
        return QVariant();
    }
}


} // namespace

// Walks the whole value and stops at the first bad one. QVariantHash and the JSON types fail here
// even when their contents are fine, because toNode() has no case for them; sanitized() converts
// them first.
bool isPropertyListValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isPropertyListValue(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!isPropertyListValue(item))
                return false;
        }
        return true;
    }
    case QMetaType::QStringList:
        return true;
    default:
        return value.isValid() && isScalarPlistType(value);
    }
}

QVariantMap sanitized(const QVariantMap &dictionary)
{
    QVariantMap result;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        const QVariant clean = sanitized(it.value());
        if (clean.isValid())
            result.insert(it.key(), clean);
    }
    return result;
}

QVariant sanitized(const QVariant &value)
{
    if (isPropertyListValue(value))
        return value; // the common case: no copy
    // Reached only by containers with something bad inside, by types that need converting and by
    // values to drop. Each conversion is passed through sanitized() again, as it can still hold a
    // JSON null. Dropped elements close the gap: [1, null, 2] becomes [1, 2], so later positions
    // shift.
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return sanitized(value.toMap());
    case QMetaType::QJsonObject:
        return sanitized(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return sanitized(QVariant(value.toJsonArray().toVariantList()));
    case QMetaType::QJsonValue:
        return sanitized(value.toJsonValue().toVariant());
    case QMetaType::QJsonDocument:
        return sanitized(value.toJsonDocument().toVariant());
    case QMetaType::QVariantList: {
        QVariantList result;
        for (const QVariant &item : value.toList()) {
            const QVariant clean = sanitized(item);
            if (clean.isValid())
                result.append(clean);
        }
        return result;
    }
    default:
        return QVariant();
    }
}

QByteArray toXml(const QVariant &value)
{
    // Cleaning comes first because toNode() treats a type it has no case for as a number. An
    // invalid result gives empty bytes, which writeAtomically() takes as a failure.
    const QVariant clean = sanitized(value);
    if (!clean.isValid())
        return QByteArray();
    PlistPtr root(toNode(clean));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    // Copies the text, so libplist's buffer can be released straight after.
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

QByteArray toXml(const QVariantMap &dictionary)
{
    return toXml(QVariant(dictionary));
}

QVariant fromData(const QByteArray &data)
{
    // libplist takes the length as 32 bits; a larger size would be cut by the cast below.
    if (data.isEmpty() || data.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return QVariant();
    // Only XML lists are read: the program writes nothing else, and libplist
    // aborts the process on some damaged binary lists.
    if (data.startsWith("bplist"))
        return QVariant();
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return QVariant();
    PlistPtr owner(root);
    return fromNode(root);
}

DictionaryFile readDictionary(const QString &path)
{
    DictionaryFile result;
    QFile file(path);
    // The status is still Missing here, its default. A file that exists but cannot be opened is
    // Damaged instead, so callers do not mistake it for one that was never made.
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = ReadStatus::Damaged;
        return result;
    }
    return dictionaryFromBytes(file.readAll());
}

DictionaryFile dictionaryFromBytes(const QByteArray &bytes)
{
    DictionaryFile result;
    // Tested before parsing, since fromData() answers empty bytes and damaged ones alike with an
    // invalid QVariant.
    if (bytes.isEmpty()) {
        result.status = ReadStatus::Empty;
        return result;
    }
    const QVariant parsed = fromData(bytes);
    // A list whose root is an array or a plain value parses well but still counts as Damaged. An
    // empty dictionary is Ok.
    if (parsed.typeId() != QMetaType::QVariantMap) {
        result.status = ReadStatus::Damaged;
        return result;
    }
    result.status = ReadStatus::Ok;
    result.dictionary = parsed.toMap();
    return result;
}

namespace {

// Temporary files of the writer: "<file name>.saving-" and six letters or digits.
const QString kTemporaryMarker = QStringLiteral(".saving-");

// Guards gBeforeRename, which a test may set while another thread writes.
std::mutex gTestingMutex;
std::function<void(const QString &)> gBeforeRename;

// Always returns false, so that a caller can set the message and leave in one statement. `error`
// may be null.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Reads errno, so it has to be called before anything else that can change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies the observer under the lock and calls it after the lock is released, so an observer may
// replace itself without a deadlock.
void reachedRename(const QString &temporary)
{
    std::function<void(const QString &)> observer;
    {
        std::lock_guard lock(gTestingMutex);
        observer = gBeforeRename;
    }
    if (observer)
        observer(temporary);
}

} // namespace

bool writeAtomically(const QString &path, const QVariant &value, QString *error)
{
    const QByteArray xml = toXml(value);
    if (xml.isEmpty())
        return fail(error, QStringLiteral("not a property-list value"));
    // The file holds the session token: only its owner reads it, whatever
    // the umask, from the first byte on.
    QByteArray temporary;
    QString temporaryName;
    InUseLock inUse;
    int fd = -1;
    // Held until the rename: a sweep, of this process or another, leaves
    // the temporary alone meanwhile. A sweep that took the empty file in
    // the moment between its making and its locking costs a new name.
    for (int attempt = 0; attempt < 8 && !inUse.held(); ++attempt) {
        // The last attempt lost its file before the lock was taken; its handle is closed before a
        // new name is tried.
        if (fd >= 0)
            ::close(fd);
        // Built anew on each attempt because mkostemp overwrites the six X in place. The temporary
        // sits beside the target since rename cannot cross file systems.
        temporary = QFile::encodeName(path + kTemporaryMarker) + "XXXXXX";
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return fail(error, systemError());
        temporaryName = QFile::decodeName(temporary);
        InUseLock::madeUnlocked(temporaryName);
        inUse = InUseLock::take(fd, temporaryName);
    }
    if (!inUse.held()) {
        ::close(fd);
        return fail(error, QStringLiteral("the temporary file %1 was removed before it was written").arg(temporaryName));
    }
    // From here `failure` keeps the first error number, 0 meaning none, and each later step leaves
    // an earlier error in place.
    int failure = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? writeAll(fd, xml.constData(), xml.size()) : errno;
    // The bytes must be on disk before the rename; otherwise a power cut could leave the final
    // name on a file with missing contents.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    // Closes after a failure too. An error reported only at close still stops the rename.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0) {
        reachedRename(temporaryName);
        // Checks that the name still leads to the file just written, so that the rename does not
        // put something else at `path`. Nothing is unlinked on this way out, as the name is no
        // longer this write's own.
        if (!inUse.standsAt(temporaryName))
            return fail(error, QStringLiteral("the temporary file %1 was removed while it was written").arg(temporaryName));
        if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
            failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.constData());
        // unlink may have changed errno, so the first error is put back for systemError() and for
        // the caller.
        errno = failure;
        return fail(error, systemError());
    }
    return true;
}

void setBeforeRenameObserverForTesting(std::function<void(const QString &temporary)> observer)
{
    std::lock_guard lock(gTestingMutex);
    gBeforeRename = std::move(observer);
}

// At least one character must stand before the marker and exactly six letters or digits after it:
// "a.plist.saving-x1Y2z3" matches, ".saving-x1Y2z3" does not. The plain search spares most names
// the expression.
bool isTemporaryFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^.+%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(kTemporaryMarker)));
    return name.contains(kTemporaryMarker) && pattern.match(name).hasMatch();
}

bool removeLeftoverTemporaryFile(const QString &path, qint64 changedBefore)
{
    // The name is tested before any lock is tried, so a wrong path never gets its file locked or
    // deleted.
    if (!isTemporaryFileName(QFileInfo(path).fileName()))
        return false;
    // A write in progress, of any process, holds its temporary locked.
    const InUseLock unused = InUseLock::tryTake(path);
    struct stat st;
    // The lock is held until the function returns, so the unlink happens under it. The change time
    // is put together in nanoseconds, and a file changed exactly at `changedBefore` stays.
    if (!unused.held() || !unused.status(st) || !S_ISREG(st.st_mode)
        || qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec >= changedBefore)
        return false;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return true;
    qWarning().noquote() << "Cannot remove the leftover temporary file" << path;
    return false;
}

QString keepAside(const QString &path)
{
    const QString base = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // A second file set aside within the same second gets "-2", the next "-3". QFile::rename
    // refuses an existing target, so a name taken after this test gives an empty result and
    // overwrites nothing.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace PropertyList
