#include "library/LibraryGridModel.h"

#include "shelf/BookshelfManager.h"

LibraryGridModel::LibraryGridModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_lookProvider(&LibraryGridModel::libraryLook)
{
}

TileLook LibraryGridModel::libraryLook(const QString &productID)
{
    return tileStateFor(BookshelfManager::singletonInstance()->productRecord(productID), TileContext::current(productID));
}

int LibraryGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LibraryGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ProductIDRole:
        return entry.productID;
    case ImageRole:
        return QVariant::fromValue(entry.image);
    case LookRole:
        return QVariant::fromValue(lookAt(index.row()));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> LibraryGridModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ProductIDRole, "productID");
    names.insert(ImageRole, "image");
    names.insert(LookRole, "look");
    return names;
}

LibraryGridModel::RowIndex LibraryGridModel::rowIndex(const QList<Entry> &entries)
{
    RowIndex rows;
    rows.reserve(entries.size());
    for (int row = int(entries.size()) - 1; row >= 0; --row)
        rows.insert(entries.at(row).productID, row);
    return rows;
}

void LibraryGridModel::setEntries(QList<Entry> entries, RowIndex rows)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_rows = rows.isEmpty() ? rowIndex(m_entries) : std::move(rows);
    m_overrides.clear();
    endResetModel();
}

void LibraryGridModel::appendEntries(const QList<Entry> &entries, RowIndex rows)
{
    if (entries.isEmpty())
        return;
    const int first = int(m_entries.size());
    beginInsertRows(QModelIndex(), first, first + int(entries.size()) - 1);
    m_entries.append(entries);
    if (!rows.isEmpty()) {
        m_rows = std::move(rows);
    } else {
        m_rows.reserve(m_entries.size());
        for (int row = first; row < m_entries.size(); ++row) {
            if (!m_rows.contains(m_entries.at(row).productID)) // the first row counts
                m_rows.insert(m_entries.at(row).productID, row);
        }
    }
    endInsertRows();
}

void LibraryGridModel::reload()
{
    beginResetModel();
    m_overrides.clear();
    endResetModel();
}

QString LibraryGridModel::productIDAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).productID : QString();
}

GridImage LibraryGridModel::imageAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).image : GridImage();
}

int LibraryGridModel::rowOf(const QString &productID) const
{
    return m_rows.value(productID, -1);
}

TileLook LibraryGridModel::lookAt(int row) const
{
    if (row < 0 || row >= m_entries.size())
        return TileLook();
    const auto it = m_overrides.constFind(row);
    if (it != m_overrides.constEnd())
        return *it;
    return m_lookProvider(m_entries.at(row).productID);
}

void LibraryGridModel::setLookOverride(int row, const TileLook &look)
{
    if (row < 0 || row >= m_entries.size())
        return;
    m_overrides.insert(row, look);
    changed(row);
}

void LibraryGridModel::dropLookOverride(int row)
{
    if (m_overrides.remove(row))
        changed(row);
}

void LibraryGridModel::dropLookOverridesExcept(const std::function<bool(int)> &keep)
{
    QList<int> dropped;
    for (auto it = m_overrides.begin(); it != m_overrides.end();) {
        if (keep(it.key())) {
            ++it;
        } else {
            dropped << it.key();
            it = m_overrides.erase(it);
        }
    }
    for (int row : dropped)
        changed(row);
}

void LibraryGridModel::changed(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {LookRole});
}
