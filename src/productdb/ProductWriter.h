#pragma once

// Catalogue product rows and their filter rows, as a sign-in writes them.
// Internal to src/productdb.

#include "productdb/Sqlite.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <string>

namespace dbconnect {

// Writes products on one connection, with the statements prepared once for
// all the products it writes (a batch shares one writer). A statement that
// failed to prepare is tried again at the next product.
class ProductWriter
{
public:
    // `filterColumns`, when given, are the columns of ProductFilters, read
    // once for a batch; otherwise they are read at the first filter write.
    ProductWriter(sqlite::Database &db, const QStringList *filterColumns);

    // The product's row (inserted, or its server-side columns rewritten)
    // and its filter rows, inside the caller's transaction. False when the
    // row was not written; the caller then drops what this product wrote.
    bool write(const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict);
    // The product's filter rows replaced by one row per value of
    // `bookFiltersData`; a filter name that is no column is logged, not written.
    void writeFilters(const QVariantMap &bookFiltersData, const QString &productID);

private:
    // The statement of `sql`, prepared unless it failed before; null (and
    // the failure logged for an operation) when it does not prepare.
    sqlite::Statement *prepared(std::unique_ptr<sqlite::Statement> &slot, const QString &sql, const char *operation);
    int countProducts(const QString &productID);
    // The insert, or the update whose last parameter is the product's id.
    bool writeRow(std::unique_ptr<sqlite::Statement> &slot, const QString &sql, const QVariantMap &bookData, const QString &productID,
                  bool insert);
    // The current time's text, formatted again only when the second changes.
    const QString &modifiedDate();

    sqlite::Database &m_db;
    const QStringList *m_filterColumns;
    QStringList m_ownColumns;
    std::string m_texts;
    std::string m_id;
    std::string m_filterValue;
    QString m_date;
    qint64 m_dateSecond = 0;
    std::unique_ptr<sqlite::Statement> m_count;
    std::unique_ptr<sqlite::Statement> m_insert;
    std::unique_ptr<sqlite::Statement> m_update;
    std::unique_ptr<sqlite::Statement> m_deleteFilters;
    std::map<QString, std::unique_ptr<sqlite::Statement>> m_filterInserts;
};

} // namespace dbconnect
