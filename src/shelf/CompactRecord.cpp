/*
 * Turns a variant map or a JSON object into two parallel lists, sorted keys and their values, and
 * wraps the pair in a QVariant. Both compact() overloads register the conversion back to a map
 * before handing that variant out. Single lookups are binary searches, so they depend on the key
 * order, which one overload takes from the map and the other checks as it reads. The static
 * readers also accept a plain map, telling the two apart by meta type.
 */
#include "shelf/CompactRecord.h"

#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace {

// Records come in a handful of key sets; each is kept once. Bounded, so
// records of ever-new keys keep their own lists instead of growing it.
QStringList sharedKeys(const QStringList &keys)
{
    constexpr qsizetype kMostKeySets = 256;
    static std::mutex mutex;
    static QHash<QStringList, bool> keySets;
    std::lock_guard lock(mutex);
    const auto found = keySets.constFind(keys);
    // The stored key is returned, not the equal argument, so the record shares the stored list's
    // data and the caller's own list can be freed.
    if (found != keySets.cend())
        return found.key();
    if (keySets.size() < kMostKeySets)
        keySets.insert(keys, true);
    return keys;
}

void registerMapConversion()
{
    // A function's static is initialised once even when threads race here, so the converter is
    // registered a single time.
    static const bool registered = QMetaType::registerConverter<CompactRecord, QVariantMap>(&CompactRecord::toMap);
    Q_UNUSED(registered);
}

} // namespace

CompactRecord::CompactRecord(const QVariantMap &record)
    : m_keys(sharedKeys(record.keys()))
{
    m_values.reserve(record.size());
    // keys() and this loop both run in ascending key order, which is what pairs m_keys[i] with
    // m_values[i].
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        m_values.append(it.value());
}

QVariantMap CompactRecord::toMap() const
{
    // The keys are in map order already: every insert lands at the end.
    QVariantMap map;
    for (qsizetype i = 0; i < m_keys.size(); ++i)
        map.insert(map.cend(), m_keys.at(i), m_values.at(i));
    return map;
}

QVariant CompactRecord::value(const QString &key) const
{
    // With keys "author" and "title", a search for "name" stops at index 1, where "title" differs,
    // so the result is an invalid QVariant; "zoom" reaches the end, which must be tested before
    // dereferencing.
    const auto it = std::lower_bound(m_keys.cbegin(), m_keys.cend(), key);
    return it != m_keys.cend() && *it == key ? m_values.at(it - m_keys.cbegin()) : QVariant();
}

bool CompactRecord::contains(const QString &key) const
{
    return std::binary_search(m_keys.cbegin(), m_keys.cend(), key);
}

QVariant CompactRecord::compact(const QVariantMap &record)
{
    registerMapConversion();
    return QVariant::fromValue(CompactRecord(record));
}

QVariant CompactRecord::compact(const QJsonObject &object, JsonVariant::Converter &converter)
{
    QStringList keys;
    QVariantList values;
    keys.reserve(object.size());
    values.reserve(object.size());
    // A parsed object's keys come sorted and once each, as a map's; should
    // they not, the map decides, as it did for every object before.
    bool mapOrder = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = converter.key(it.key());
        // Strictly less, so a repeated key also clears the flag.
        mapOrder = mapOrder && (keys.isEmpty() || keys.constLast() < key);
        keys.append(key);
        values.append(converter.value(it.value()));
    }
    if (!mapOrder) {
        QVariantMap record;
        for (qsizetype i = 0; i < keys.size(); ++i)
            record.insert(keys.at(i), values.at(i));
        return compact(record);
    }
    registerMapConversion();
    CompactRecord record;
    record.m_keys = sharedKeys(keys);
    record.m_values = std::move(values);
    return QVariant::fromValue(std::move(record));
}

bool CompactRecord::isEmpty(const QVariant &record)
{
    if (record.metaType() == QMetaType::fromType<CompactRecord>())
        return static_cast<const CompactRecord *>(record.constData())->m_keys.isEmpty();
    // A variant that converts to no map gives an empty one and so counts as empty.
    return record.toMap().isEmpty();
}

QVariant CompactRecord::valueOf(const QVariant &record, const QString &key)
{
    if (record.metaType() == QMetaType::fromType<CompactRecord>())
        return static_cast<const CompactRecord *>(record.constData())->value(key);
    return record.toMap().value(key);
}

bool CompactRecord::contains(const QVariant &record, const QString &key)
{
    if (record.metaType() == QMetaType::fromType<CompactRecord>())
        return static_cast<const CompactRecord *>(record.constData())->contains(key);
    return record.toMap().contains(key);
}
