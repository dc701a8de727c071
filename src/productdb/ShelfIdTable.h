#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <future>
#include <memory>
#include <vector>

// The ids a shelf shows, with a table to find one by its UTF-8 text (as a
// bookshelf query reads it from its rows). Made where the ids are worked
// out and kept with them while they stay the same: for tens of thousands
// the table takes a while. Read-only once made: shared across threads.
//
// An open-addressed table of 8-byte slots over the ids' UTF-8 texts, kept
// one after another: a look-up reads one slot and compares bytes of a
// compact block instead of the scattered strings themselves.
class ShelfIdTable
{
public:
    explicit ShelfIdTable(const QStringList &ids);
    // A table of `ids`, made now, as a bookshelf query takes its ids (which
    // may also still be in the making).
    static std::shared_future<std::shared_ptr<const ShelfIdTable>> ready(const QStringList &ids);

    // The first place of the id in ids(), or -1.
    qsizetype find(QByteArrayView utf8) const { return m_slots[probe(utf8, hashOf(utf8))].place; }
    QByteArrayView utf8At(qsizetype place) const
    {
        return QByteArrayView(m_utf8.constData() + m_starts[size_t(place)], m_starts[size_t(place) + 1] - m_starts[size_t(place)]);
    }
    const QStringList &ids() const { return m_ids; }
    // How many different ids ids() holds.
    qsizetype distinctCount() const { return m_distinct; }

private:
    struct Slot
    {
        quint32 hash;
        qint32 place; // -1: empty
    };

    static quint32 hashOf(QByteArrayView utf8);
    // The index of the id's slot, or of the empty one where it would go.
    quint32 probe(QByteArrayView utf8, quint32 hash) const;

    QStringList m_ids;
    QByteArray m_utf8; // the ids' texts, in order
    std::vector<qsizetype> m_starts; // of each id's text in m_utf8, and its end
    std::vector<Slot> m_slots;
    quint32 m_mask = 0;
    qsizetype m_distinct = 0;
};
