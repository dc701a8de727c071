#pragma once

#include "library/TileState.h"
#include "shelf/GridImage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

// The grid's displayed list: one row per shown product or folder, in grid
// order, each with its product id and its image handle. A row's look is
// worked out from the product's shelf record whenever it is asked for,
// unless an in-place look (a download's progress, a message) has been put
// on the row; every reset drops those.
class LibraryGridModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        ProductIDRole = Qt::UserRole + 1,
        ImageRole, // GridImage
        LookRole,  // TileLook
    };

    struct Entry
    {
        QString productID;
        GridImage image;
    };

    // The look of a product id; the library's looks by default.
    using LookProvider = std::function<TileLook(const QString &productID)>;

    explicit LibraryGridModel(QObject *parent = nullptr);

    void setLookProvider(LookProvider provider) { m_lookProvider = std::move(provider); }
    // The library's look: the current shelf record and context.
    static TileLook libraryLook(const QString &productID);

    // What a screen reader says of a tile: its title ("" when it has none),
    // and its state in the user's language.
    static QString spokenTitle(const TileLook &look);
    static QString spokenState(const TileLook &look);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of each product id of a list, looked up by the id: made
    // with the list off the main thread, so that a swap of 50,000 tiles does
    // not build it. It holds row numbers only (no copy of the ids), so
    // making and dropping it per keystroke stays cheap; a look-up compares
    // against the list it was made for.
    class RowIndex
    {
    public:
        RowIndex()
            : m_mask(0)
            , m_count(0)
        {
        }
        explicit RowIndex(const QList<Entry> &entries);
        // With each entry's hashOf() worked out already: the ids' texts are
        // read only where two hashes meet.
        RowIndex(const QList<Entry> &entries, const std::vector<quint32> &hashes);
        static quint32 hashOf(QStringView productID);
        bool isEmpty() const { return m_count == 0; }
        // The first row of `productID` in `entries`, the list this index is
        // of, or -1.
        int find(const QList<Entry> &entries, QStringView productID) const;
        // The same, with the id's hashOf() worked out already.
        int find(const QList<Entry> &entries, QStringView productID, quint32 hash) const;
        // Starts reading the slot that a find() with this hash reads first.
        void prefetch(quint32 hash) const
        {
            if (m_count)
                __builtin_prefetch(&m_slots[hash & m_mask]);
        }
        // Adds the row of `entries` unless its id has a row already.
        void add(const QList<Entry> &entries, int row);

    private:
        struct Slot
        {
            quint32 hash;
            qint32 row; // -1: empty
        };
        void add(const QList<Entry> &entries, int row, quint32 hash);
        // The slot of the id, or the empty one where it would go.
        quint32 probe(const QList<Entry> &entries, QStringView productID, quint32 hash) const;
        void grow();

        std::vector<Slot> m_slots;
        quint32 m_mask;
        qsizetype m_count;
    };
    static RowIndex rowIndex(const QList<Entry> &entries) { return RowIndex(entries); }
    // Replaces the whole list (one reset); `rows`, its rowIndex, is made
    // here when not given.
    void setEntries(QList<Entry> entries, RowIndex rows = {});
    // Takes `whole`, a list that starts with the current one, as the rows
    // added at the end (the rows above keep their looks); `rows` is its
    // rowIndex. The list is shared, not copied.
    void extendTo(const QList<Entry> &whole, RowIndex rows);
    // A reset over the same list: every row's look is worked out again.
    void reload();

    const QList<Entry> &entries() const { return m_entries; }
    QString productIDAt(int row) const;
    GridImage imageAt(int row) const;
    // The first row of the product id, or -1.
    int rowOf(const QString &productID) const;

    TileLook lookAt(int row) const;
    // Puts an in-place look on the row and redraws it.
    void setLookOverride(int row, const TileLook &look);
    bool hasLookOverride(int row) const { return m_overrides.contains(row); }
    // Drops the row's in-place look, so it is worked out again.
    void dropLookOverride(int row);
    // Drops the in-place looks of rows for which `keep` says false.
    void dropLookOverridesExcept(const std::function<bool(int row)> &keep);
    bool hasLookOverrides() const { return !m_overrides.isEmpty(); }

private:
    void changed(int row);

    QList<Entry> m_entries;
    RowIndex m_rows;
    QHash<int, TileLook> m_overrides;
    LookProvider m_lookProvider;
};
