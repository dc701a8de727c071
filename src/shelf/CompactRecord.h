#pragma once

#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "util/JsonVariant.h"

// A record map held compactly: the values in key order against a key list
// shared by every record of the same keys. A map node per key costs about
// three times what the value does, and the shelf and a catalogue answer
// hold tens of thousands of records of the same thirty-odd keys.
//
// Stored in a QVariant, it converts to the QVariantMap of the same keys and
// values, so readers keep calling toMap(); readers that pass over every
// record read single values with valueOf() instead.
class CompactRecord
{
public:
    CompactRecord() = default;
    explicit CompactRecord(const QVariantMap &record);

    QVariantMap toMap() const;
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    bool operator==(const CompactRecord &other) const { return m_keys == other.m_keys && m_values == other.m_values; }

    // `record` held compactly, converting to the same map.
    static QVariant compact(const QVariantMap &record);
    // The compact form of converter.object(object), made without the map.
    static QVariant compact(const QJsonObject &object, JsonVariant::Converter &converter);
    // One value of a record, compact or a map, without making the whole map.
    static QVariant valueOf(const QVariant &record, const QString &key);
    // Whether a record, compact or a map, has `key`, without making the map.
    static bool contains(const QVariant &record, const QString &key);
    // Whether a record, compact or a map, has no key at all.
    static bool isEmpty(const QVariant &record);

private:
    QStringList m_keys; // sorted, as a map's; shared
    QVariantList m_values;
};

Q_DECLARE_METATYPE(CompactRecord)
