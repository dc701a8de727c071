#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C API, shared by the product, reader and
// recordings databases. A Database is one connection, used by one thread at
// a time: either opened for one operation, or lent for one operation by
// KeptConnections (KeptConnections.h), which keeps it open between
// operations. A Statement is finalised (or, on a kept connection, given back
// for reuse) when it goes out of scope, so declare statements after their
// connection.
namespace sqlite {

class KeptConnections;
namespace detail {
struct KeptConnection;
}

enum class OpenMode {
    ReadOnly,        // SQLITE_OPEN_READONLY
    ReadWrite,       // SQLITE_OPEN_READWRITE, never creates the file
    ReadWriteCreate, // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
};

class Database
{
public:
    // Every connection waits this long for another connection's lock rather
    // than failing at once with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 5000;
    // BEGIN is tried this many times before a write gives up.
    static constexpr int kBeginAttempts = 3;

    Database();
    Database(const QString &path, OpenMode mode);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens without SQLite's connection mutex (the connection stays on the
    // thread that opened it) and sets the busy time-out. A failed open
    // leaves the object closed.
    bool open(const QString &path, OpenMode mode);
    // Closes the connection, or gives a kept one back to its keeper.
    void close();
    // Whether the connection was lent by KeptConnections: its statements
    // are prepared once and reused.
    bool isKept() const { return m_kept != nullptr; }
    // What the caller keeps beside a kept connection for as long as that
    // connection stays open (say, what a temporary table of it holds), one
    // value of each type, made on first use; nullptr on a connection of its
    // own.
    template <typename State>
    State *keptState()
    {
        std::any *slot = keptSlot(typeid(State));
        if (!slot)
            return nullptr;
        if (!std::any_cast<State>(slot))
            slot->emplace<State>();
        return std::any_cast<State>(slot);
    }
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    const QString &path() const { return m_path; }

    QString errorMessage() const;
    int errorCode() const;

    // sqlite3_exec; on failure the error text goes to *error.
    bool exec(const QString &sql, QString *error = nullptr);

    // A write transaction: BEGIN IMMEDIATE takes the write lock up front, so
    // a later statement of the transaction never fails on a lock. Retried
    // kBeginAttempts times.
    bool begin(QString *error = nullptr);
    // A read transaction (plain BEGIN): the reads that follow share one
    // snapshot and one take of the file's read lock, where each statement
    // outside a transaction takes and releases it.
    bool beginRead(QString *error = nullptr);
    // A failed COMMIT rolls the transaction back and reports false.
    bool commit(QString *error = nullptr);
    void rollback();
    bool inTransaction() const;

    // Write-ahead logging, so readers never block a writer. The mode is kept
    // in the file.
    bool enableWriteAheadLog();

    // Column names of a table as declared (empty when the table is missing).
    QStringList columnNames(const QString &table);
    bool tableExists(const QString &table);
    // The version of the main database's content that this connection's
    // last read transaction saw (it stays until the next one starts). It
    // changes with every commit to the file, this connection's own
    // included, which PRAGMA data_version leaves out.
    std::optional<unsigned> dataVersion() const;

    // Tests only: called with every connection right after it opens, to
    // install hooks (an authorizer, a commit hook) that force failures.
    // Kept connections opened before the call are not lent again, so every
    // later operation runs on a connection that the observer has seen.
    static void setOpenObserverForTesting(std::function<void(sqlite3 *)> observer);

private:
    friend class KeptConnections;
    friend class Statement;

    // Runs a statement of no rows on the statement cache when kept.
    bool run(const char *sql, QString *error);
    std::any *keptSlot(const std::type_info &type);

    // Whether the connection's text is UTF-8 (PRAGMA encoding), read once
    // per connection.
    bool textIsUtf8() const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    std::unique_ptr<detail::KeptConnection> m_kept; // while lent
    mutable sqlite3 *m_encodingOf = nullptr; // the connection m_utf8Text was read from
    mutable bool m_utf8Text = false;
};

class Statement
{
public:
    Statement(Database &db, const QString &sql);
    ~Statement() { finalize(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isPrepared() const { return m_stmt != nullptr; }
    int prepareResult() const { return m_prepareResult; }

    // Binds return SQLite's result code (SQLITE_OK on success). Text is
    // bound as UTF-8 and copied, so the argument need not outlive the call.
    int bindText(int index, const QString &text);
    // Binds UTF-8 without a copy: the bytes must stay unchanged until the
    // statement is stepped and reset (for values bound in bulk).
    int bindUtf8(int index, const char *utf8, int size);
    int bindInt(int index, int value);
    int bindInt64(int index, qint64 value);
    int bindNull(int index);

    int step();
    // Steps and returns true while a row comes back.
    bool next();
    void reset();
    void finalize();

    int columnCount() const;
    bool isNull(int column) const;
    bool isBlob(int column) const;
    // A NULL column gives a null QString.
    QString text(int column) const;
    // The column's UTF-8 text, valid until the next step (empty for NULL).
    QByteArrayView utf8(int column) const;
    int intValue(int column) const;
    qint64 int64Value(int column) const;
    double doubleValue(int column) const;

private:
    Database &m_db;
    sqlite3_stmt *m_stmt = nullptr;
    int m_prepareResult = 0;
    detail::KeptConnection *m_kept = nullptr; // the connection whose cache lent the statement
    QString m_sql;
};

// Runs a statement that returns no row: true when it ran to completion.
bool execute(Database &db, const QString &sql);

// A JSON array of texts, for binding a list of values as one parameter that
// the statement reads with json_each(?).
QString jsonTextArray(const QStringList &values);

// A search as contains_text (below) tests it against one text: the meaning
// of `text LIKE '%' || search || '%'`, so a '%' in the search stands for any
// run of characters and a '_' for any one character. Characters are read as
// SQLite's LIKE reads them (UTF-8, up to the first NUL); ASCII letters match
// in either case, every other character only itself. For texts read into
// memory, so that they get the SQL function's own answers.
class TextSearch
{
public:
    explicit TextSearch(QByteArrayView search);
    // Whether a text (not NULL, not a blob) holds the search.
    bool foundIn(QByteArrayView utf8) const;

private:
    // The runs of the search between its '%'s; kAnyOne stands for '_'.
    static constexpr char32_t kAnyOne = 0xFFFFFFFF;
    std::vector<std::vector<char32_t>> m_runs;
    // A NUL cuts LIKE's pattern short, before its closing '%': then the last
    // run must end the text.
    bool m_lastEndsText = false;
};

// Adds the application's SQL functions to a connection (Database::open does
// it for every connection it opens):
// - contains_text(search, text, ...): 1 when any non-NULL text holds the
//   search as TextSearch tests it, for each text the same as
//   `text LIKE '%' || search || '%'`, in one call.
void registerFunctions(sqlite3 *db);

// Opens the file and lets SQLite finish what an earlier process left behind
// (a hot journal is rolled back, the write-ahead log is checkpointed into
// the file and emptied), so that the file alone holds the whole database
// and can be copied. Does nothing to a file that is not a database.
void settleFile(const QString &path);

} // namespace sqlite
