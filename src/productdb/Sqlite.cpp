#include "productdb/Sqlite.h"

#include "productdb/KeptConnections.h"
#include "productdb/UpgradeGate.h"

#include <QDebug>
#include <QThread>

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace sqlite {

namespace {

struct OpenObserver
{
    std::mutex mutex;
    std::function<void(sqlite3 *)> call;
    quint64 serial = 0;
};

// Never destroyed: connections may still open while the program exits.
OpenObserver &openObserver()
{
    static auto *observer = new OpenObserver;
    return *observer;
}

// Bytes up to the first NUL: LIKE reads its texts as C strings.
int textLength(const unsigned char *text, int bytes)
{
    const void *nul = std::memchr(text, 0, std::size_t(bytes));
    return nul ? int(static_cast<const unsigned char *>(nul) - text) : bytes;
}

unsigned char foldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool equalFolded(const unsigned char *a, const unsigned char *b, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

// contains_text(search, text, ...): whether any non-NULL text holds the
// search (see TextSearch), in one call.
void containsText(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    // As this build's LIKE: a blob matches nothing.
    if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto *search = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (!search) {
        sqlite3_result_null(context);
        return;
    }
    const TextSearch textSearch(QByteArrayView(search, sqlite3_value_bytes(argv[0])));
    bool found = false;
    for (int i = 1; i < argc && !found; ++i) {
        const auto *text = sqlite3_value_type(argv[i]) == SQLITE_BLOB ? nullptr
                                                                       : reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
        found = text && textSearch.foundIn(QByteArrayView(text, sqlite3_value_bytes(argv[i])));
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

} // namespace

TextSearch::TextSearch(QByteArrayView search)
    : m_search(reinterpret_cast<const unsigned char *>(search.data()))
    , m_length(search.isEmpty() ? 0 : textLength(m_search, int(search.size())))
    // A NUL cuts LIKE's pattern short, before its closing '%': what stays
    // must end the text.
    , m_atEnd(m_length < search.size())
{
}

bool TextSearch::foundIn(QByteArrayView utf8) const
{
    const auto *text = reinterpret_cast<const unsigned char *>(utf8.data());
    const int bytes = utf8.isEmpty() ? 0 : textLength(text, int(utf8.size()));
    if (m_length == 0)
        return true;
    if (m_atEnd)
        return bytes >= m_length && equalFolded(text + bytes - m_length, m_search, m_length);
    const unsigned char first = foldAscii(m_search[0]);
    for (int at = 0; at + m_length <= bytes; ++at) {
        if (foldAscii(text[at]) == first && equalFolded(text + at + 1, m_search + 1, m_length - 1))
            return true;
    }
    return false;
}

void registerFunctions(sqlite3 *db)
{
    sqlite3_create_function_v2(db, "contains_text", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, containsText,
                               nullptr, nullptr, nullptr);
}

quint64 detail::openObserverSerial()
{
    std::lock_guard lock(openObserver().mutex);
    return openObserver().serial;
}

void Database::setOpenObserverForTesting(std::function<void(sqlite3 *)> observer)
{
    std::lock_guard lock(openObserver().mutex);
    openObserver().call = std::move(observer);
    ++openObserver().serial;
}

Database::Database() = default;

Database::Database(const QString &path, OpenMode mode)
{
    open(path, mode);
}

Database::~Database()
{
    close();
}

std::optional<unsigned> Database::dataVersion() const
{
    unsigned version = 0;
    if (!m_db || sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return std::nullopt;
    return version;
}

std::any *Database::keptSlot(const std::type_info &type)
{
    return m_kept ? &m_kept->states[std::type_index(type)] : nullptr;
}

bool Database::open(const QString &path, OpenMode mode)
{
    close();
    if (path.isEmpty())
        return false;
    UpgradeGate::wait();
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a handle that must be closed.
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    registerFunctions(db);
    std::function<void(sqlite3 *)> observer;
    {
        std::lock_guard lock(openObserver().mutex);
        observer = openObserver().call;
    }
    if (observer)
        observer(db);
    m_db = db;
    m_path = path;
    return true;
}

void Database::close()
{
    if (m_kept) {
        m_db = nullptr;
        if (m_kept->statementsOut > 0) {
            // A statement outlives its connection: it still points into this
            // connection's cache, so the connection is neither reused nor freed.
            qWarning().noquote() << "A kept database connection was closed with a statement still open:" << m_path;
            m_kept.release();
            return;
        }
        KeptConnections *keeper = m_kept->keeper;
        keeper->giveBack(std::move(m_kept));
        return;
    }
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

QString Database::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database is not open");
}

int Database::errorCode() const
{
    return m_db ? sqlite3_errcode(m_db) : SQLITE_MISUSE;
}

bool Database::exec(const QString &sql, QString *error)
{
    if (!m_db) {
        if (error)
            *error = errorMessage();
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK || message) {
        if (error)
            *error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool Database::run(const char *sql, QString *error)
{
    if (!m_kept)
        return exec(QLatin1String(sql), error);
    Statement statement(*this, QLatin1String(sql));
    const int rc = statement.isPrepared() ? statement.step() : statement.prepareResult();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    if (error)
        *error = errorMessage();
    return false;
}

bool Database::begin(QString *error)
{
    for (int attempt = 1; attempt <= kBeginAttempts; ++attempt) {
        if (run("BEGIN IMMEDIATE", error))
            return true;
        // The busy time-out has already waited; a short pause before the
        // next try covers the rare error that is not a lock.
        if (attempt < kBeginAttempts)
            QThread::msleep(20);
    }
    return false;
}

bool Database::commit(QString *error)
{
    if (run("COMMIT", error))
        return true;
    rollback();
    return false;
}

void Database::rollback()
{
    if (inTransaction())
        run("ROLLBACK", nullptr);
}

bool Database::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

bool Database::enableWriteAheadLog()
{
    Statement mode(*this, QStringLiteral("PRAGMA journal_mode=WAL"));
    return mode.next() && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

QStringList Database::columnNames(const QString &table)
{
    QStringList names;
    Statement info(*this, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    info.bindText(1, table);
    while (info.next())
        names << info.text(0);
    return names;
}

bool Database::tableExists(const QString &table)
{
    Statement lookup(*this, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    lookup.bindText(1, table);
    return lookup.next();
}

Statement::Statement(Database &db, const QString &sql)
    : m_db(db)
{
    if (!db.handle()) {
        m_prepareResult = SQLITE_MISUSE;
        return;
    }
    if (db.m_kept) {
        m_stmt = db.m_kept->takeStatement(sql, &m_prepareResult);
        if (m_stmt) {
            m_kept = db.m_kept.get();
            m_sql = sql;
        }
        return;
    }
    const QByteArray utf8 = sql.toUtf8();
    m_prepareResult = sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
    if (m_prepareResult != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

int Statement::bindText(int index, const QString &text)
{
    if (!m_stmt)
        return SQLITE_MISUSE;
    const QByteArray utf8 = text.toUtf8();
    // A null QByteArray would bind NULL: bind "" for an empty text.
    return sqlite3_bind_text(m_stmt, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

int Statement::bindUtf8(int index, const char *utf8, int size)
{
    return m_stmt ? sqlite3_bind_text(m_stmt, index, utf8 ? utf8 : "", size, SQLITE_STATIC) : SQLITE_MISUSE;
}

int Statement::bindInt(int index, int value)
{
    return m_stmt ? sqlite3_bind_int(m_stmt, index, value) : SQLITE_MISUSE;
}

int Statement::bindInt64(int index, qint64 value)
{
    return m_stmt ? sqlite3_bind_int64(m_stmt, index, value) : SQLITE_MISUSE;
}

int Statement::bindNull(int index)
{
    return m_stmt ? sqlite3_bind_null(m_stmt, index) : SQLITE_MISUSE;
}

int Statement::step()
{
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

bool Statement::next()
{
    return step() == SQLITE_ROW;
}

void Statement::reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

void Statement::finalize()
{
    if (!m_stmt)
        return;
    if (m_kept)
        m_kept->giveStatement(m_sql, m_stmt);
    else
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_kept = nullptr;
}

int Statement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

bool Statement::isNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool Statement::isBlob(int column) const
{
    return m_stmt && sqlite3_column_type(m_stmt, column) == SQLITE_BLOB;
}

QString Statement::text(int column) const
{
    if (isNull(column))
        return QString();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QString::fromUtf8(data, size) : QStringLiteral("");
}

QByteArrayView Statement::utf8(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return data ? QByteArrayView(data, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
}

int Statement::intValue(int column) const
{
    return m_stmt ? sqlite3_column_int(m_stmt, column) : 0;
}

qint64 Statement::int64Value(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double Statement::doubleValue(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

bool execute(Database &db, const QString &sql)
{
    Statement statement(db, sql);
    return statement.isPrepared() && statement.step() == SQLITE_DONE;
}

QString escapeLike(const QString &text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

QString jsonTextArray(const QStringList &values)
{
    QString out;
    qsizetype size = 2;
    for (const QString &value : values)
        size += value.size() + 3;
    out.reserve(size);
    out += u'[';
    bool first = true;
    for (const QString &value : values) {
        if (!first)
            out += u',';
        first = false;
        out += u'"';
        for (const QChar c : value) {
            if (c == u'"' || c == u'\\') {
                out += u'\\';
                out += c;
            } else if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
        out += u'"';
    }
    out += u']';
    return out;
}

void settleFile(const QString &path)
{
    Database db;
    if (!db.open(path, OpenMode::ReadWrite))
        return;
    // Reading the schema rolls back a hot journal; the checkpoint moves a
    // left-over write-ahead log into the file. Closing the last connection
    // removes the log.
    Statement schema(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    schema.step();
    schema.finalize();
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

} // namespace sqlite
