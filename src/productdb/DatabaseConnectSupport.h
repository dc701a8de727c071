#pragma once

// What the product database's statement files share: the logging of the
// statement conventions, the kept connections, the record values and the
// Products columns, and the sort and filter pieces of the id queries.
// Internal to src/productdb.

#include "productdb/Sqlite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <sqlite3.h>

namespace sqlite {
class KeptConnections;
}

namespace dbconnect {

using sqlite::Database;
using sqlite::Statement;

void logPrepareFailure(const char *operation, const QString &message, int code);
void logBindFailure(const char *operation, int index, const QString &message, int code);
void logStepFailure(const char *operation, const QString &message);
void logCommit(bool committed, const QString &error);

// A writing statement that logs its failures: a failed prepare or bind
// leaves it unstepped, and run() reports whether it ran to completion.
class LoggedStatement
{
public:
    LoggedStatement(Database &db, const char *operation, const QString &sql)
        : m_db(db)
        , m_operation(operation)
        , m_statement(db, sql)
    {
        if (!m_statement.isPrepared()) {
            logPrepareFailure(m_operation, m_db.errorMessage(), m_statement.prepareResult());
            m_failed = true;
        }
    }

    LoggedStatement &text(const QString &value)
    {
        return bound(m_failed ? SQLITE_OK : m_statement.bindText(m_index + 1, value));
    }
    // A null QString binds NULL.
    LoggedStatement &textOrNull(const QString &value)
    {
        if (!value.isNull())
            return text(value);
        return bound(m_failed ? SQLITE_OK : m_statement.bindNull(m_index + 1));
    }
    LoggedStatement &integer(int value)
    {
        return bound(m_failed ? SQLITE_OK : m_statement.bindInt(m_index + 1, value));
    }
    // A number, a text, or (invalid) NULL.
    LoggedStatement &value(const QVariant &value)
    {
        if (!value.isValid())
            return textOrNull(QString());
        if (value.typeId() == QMetaType::Int)
            return integer(value.toInt());
        return text(value.toString());
    }

    bool run()
    {
        if (m_failed)
            return false;
        const int rc = m_statement.step();
        if (rc != SQLITE_DONE) {
            logStepFailure(m_operation, m_db.errorMessage());
            m_statement.finalize();
            return false;
        }
        m_statement.finalize();
        return true;
    }

private:
    LoggedStatement &bound(int rc)
    {
        if (m_failed)
            return *this;
        ++m_index;
        if (rc != SQLITE_OK) {
            logBindFailure(m_operation, m_index, m_db.errorMessage(), rc);
            m_statement.finalize();
            m_failed = true;
        }
        return *this;
    }

    Database &m_db;
    const char *m_operation;
    Statement m_statement;
    int m_index = 0;
    bool m_failed = false;
};

// ---- connections ----

sqlite::KeptConnections &keptConnections();
// The product database's path in the data folder (null without one).
QString databasePath();
// Reads and writes borrow the same kept connections.
bool openKept(Database &db);

// ---- record values ----

QString text(const QVariantMap &record, const char *key);
QString nonEmpty(const QVariantMap &record, const char *key);
int readingLevel(const QVariantMap &record);
int productOrder(const QVariantMap &record);
bool isLinkLikeType(const QString &type);

// ---- Products rows ----

// "SELECT <every column> FROM Products", columns named in table order.
const QString &productSelect();
// Those columns, comma-separated.
const QString &productColumnList();
// Where a column of Products is in productSelect()'s row; -1 for none.
int productColumnIndex(QLatin1String column);
// A row of productSelect() as a shelf record; `firstColumn` is where its
// columns begin in a row that selects more.
QVariantMap productRecord(const Statement &row, int firstColumn = 0);
// A list of values (ids, filter options) is bound as one JSON array parameter.
inline const QString kBoundList = QStringLiteral("(SELECT value FROM json_each(?))");
int countRows(Database &db, const QString &sql, const QString &id);
int countProducts(Database &db, const QString &productID);

// ---- sort orders and filters ----

enum class SortKind { None, Recent, Title, Lexile, Theme };
SortKind sortKindOf(const QString &sortType);
// Orders of the id lists, without the title tie-break of the bookshelf.
QString idListOrder(SortKind kind);
QStringList readIds(Statement &statement);
QString likePattern(const QString &searchText);
QStringList filterValues(const QVariant &values);
// The declared column that `name` names (any letter case), or a null QString.
QString declaredColumn(const QStringList &columns, const QString &name);
// The filter column of ProductFilters that a filter name names.
QString filterColumn(const QStringList &columns, const QString &name);
QString quotedIdentifier(const QString &name);
bool isPlainIdentifier(const QString &name);

} // namespace dbconnect
