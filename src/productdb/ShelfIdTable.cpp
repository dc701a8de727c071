/*
 * Packs the UTF-8 texts of a list of ids into one block and fills a hash table that leads from
 * such a text back to its place in the list. The constructor first lays down the texts and their
 * starts, then fills the slots, which already reads the texts through utf8At(). find() later walks
 * the same probe() that placed them.
 */
#include "productdb/ShelfIdTable.h"

#include <QHash>
#include <QStringEncoder>

#include <cstring>

ShelfIdTable::ShelfIdTable(const QStringList &ids)
    : m_ids(ids)
{
    // The texts are encoded straight into the block, without a string each;
    // ASCII (nearly every id) byte by byte, the rest through the encoder.
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_starts.reserve(size_t(m_ids.size()) + 1);
    qsizetype units = 0;
    for (const QString &id : m_ids)
        units += id.size();
    m_utf8.reserve(units + 16);
    for (const QString &id : m_ids) {
        const qsizetype start = m_utf8.size();
        m_starts.push_back(start);
        m_utf8.resize(start + id.size());
        char *out = m_utf8.data() + start;
        const char16_t *in = reinterpret_cast<const char16_t *>(id.constData());
        qsizetype i = 0;
        while (i < id.size() && in[i] < 0x80) {
            out[i] = char(in[i]);
            ++i;
        }
        if (i < id.size()) {
            // requiredSpace() is an upper bound, so the block is cut back afterwards. The encoder
            // writes the whole id again, over the ASCII bytes already copied.
            m_utf8.resize(start + encoder.requiredSpace(id.size()));
            char *end = encoder.appendToBuffer(m_utf8.data() + start, id);
            m_utf8.truncate(end - m_utf8.constData());
        }
    }
    // One start more than ids, so utf8At() can take the last length as a difference too.
    m_starts.push_back(m_utf8.size());

    quint32 capacity = 16;
    // At most half the slots fill up: 9 ids need 18 and get 32.
    while (capacity < quint32(m_ids.size()) * 2)
        capacity *= 2;
    m_mask = capacity - 1;
    m_slots.assign(capacity, Slot{0, -1});
    for (qsizetype i = 0; i < m_ids.size(); ++i) {
        const QByteArrayView utf8 = utf8At(i);
        const quint32 hash = hashOf(utf8);
        Slot &slot = m_slots[probe(utf8, hash)];
        if (slot.place < 0) { // a repeated id keeps its first place
            slot = Slot{hash, qint32(i)};
            ++m_distinct;
        }
    }
}

std::shared_future<std::shared_ptr<const ShelfIdTable>> ShelfIdTable::ready(const QStringList &ids)
{
    std::promise<std::shared_ptr<const ShelfIdTable>> made;
    made.set_value(std::make_shared<const ShelfIdTable>(ids));
    return made.get_future().share();
}

quint32 ShelfIdTable::hashOf(QByteArrayView utf8)
{
    // Seeded per process, as QHash is: ids come from the server.
    return quint32(qHash(utf8, qGlobalQHashSeed()));
}

quint32 ShelfIdTable::probe(QByteArrayView utf8, quint32 hash) const
{
    // Ends because an empty slot exists; the mask wraps the walk to slot 0.
    for (quint32 at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Slot &slot = m_slots[at];
        if (slot.place < 0)
            return at;
        if (slot.hash == hash) {
            const QByteArrayView held = utf8At(slot.place);
            if (held.size() == utf8.size() && (utf8.isEmpty() || std::memcmp(held.data(), utf8.data(), size_t(utf8.size())) == 0))
                return at;
        }
    }
}
