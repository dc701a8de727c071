/*
 * Wraps SQLite connections and prepared statements, and adds the SQL function contains_text, a
 * text search that follows LIKE. Database::open() sets up the busy time-out and that function on
 * each new connection, and Statement prepares, binds, steps and reads on top of it. A kept
 * connection takes another path: its statements come from a cache and go back there, and close()
 * returns the connection to its keeper. Statements must end before their Database closes, so
 * declare them after it. Failures come back as result codes or false, with the text in
 * errorMessage().
 */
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

// The mutex guards both the function and the serial. The serial grows whenever an observer is set,
// so a change can be noticed without comparing functions.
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

// One character as SQLite's LIKE reads it: a lead byte takes every
// continuation byte after it, and what is no character becomes U+FFFD.
char32_t readCharacter(const unsigned char *&at, const unsigned char *end)
{
    static const unsigned char leadBits[] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
    };
    char32_t c = *at++;
    // A stray continuation byte is taken as a character of its own value.
    if (c < 0xc0)
        return c;
    // For the bytes C3 A9 the lead gives 3, and (3 << 6) + 0x29 is 0xE9, the letter é.
    c = leadBits[c - 0xc0];
    while (at < end && (*at & 0xc0) == 0x80)
        c = (c << 6) + (0x3f & *at++);
    // Catches overlong forms of ASCII, surrogate halves, and U+FFFE and U+FFFF. C0 80, for one,
    // adds up to 0 and would otherwise pass as a NUL.
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
        c = 0xFFFD;
    return c;
}

// Folds A to Z alone, as LIKE does by default: "É" and "é" stay different.
char32_t foldAscii(char32_t c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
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
    // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
    const auto *search = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    // A NULL search gives NULL, as LIKE does with a NULL pattern.
    if (!search) {
        sqlite3_result_null(context);
        return;
    }
    // A bound search stays the same for every row: read it once.
    auto *textSearch = static_cast<TextSearch *>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<TextSearch> made;
    if (!textSearch) {
        made = std::make_unique<TextSearch>(QByteArrayView(search, sqlite3_value_bytes(argv[0])));
        textSearch = made.get();
    }
    bool found = false;
    for (int i = 1; i < argc && !found; ++i) {
        // The type is asked before the text, because converting a value can change what
        // sqlite3_value_type reports.
        const auto *text = sqlite3_value_type(argv[i]) == SQLITE_BLOB ? nullptr
                                                                       : reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
        found = text && textSearch->foundIn(QByteArrayView(text, sqlite3_value_bytes(argv[i])));
    }
    // Handed over after the last use: SQLite may destroy the data already inside
    // sqlite3_set_auxdata, and `made` owns it until then.
    if (made)
        sqlite3_set_auxdata(context, 0, made.release(), [](void *kept) { delete static_cast<TextSearch *>(kept); });
    sqlite3_result_int(context, found ? 1 : 0);
}

// Where one run of a search matches the text at `at`: the end of the match,
// or nullptr.
const unsigned char *runMatchesAt(const std::vector<char32_t> &run, char32_t anyOne, const unsigned char *at,
                                  const unsigned char *end)
{
    // Each wanted entry consumes one whole character, so the any-one mark also covers a character
    // of several bytes. An empty run matches at once and returns `at`.
    for (const char32_t wanted : run) {
        if (at == end)
            return nullptr;
        const char32_t c = foldAscii(readCharacter(at, end));
        if (wanted != anyOne && wanted != c)
            return nullptr;
    }
    return at;
}

} // namespace

// Splits the search at each "%" into runs that must occur in this order: "ab%c_" becomes the runs
// "ab" and "c" plus any one character. Characters are folded here once, so foundIn() has to fold
// only the text.
TextSearch::TextSearch(QByteArrayView search)
{
    const auto *at = reinterpret_cast<const unsigned char *>(search.data());
    const int length = search.isEmpty() ? 0 : textLength(at, int(search.size()));
    const unsigned char *end = at + length;
    // True when a NUL cuts the search short. The last run must then reach the end of the text:
    // "ab", NUL, "c" is found in "xab" but not in "abx".
    m_lastEndsText = length < search.size();
    m_runs.emplace_back();
    while (at < end) {
        const char32_t c = readCharacter(at, end);
        if (c == '%')
            m_runs.emplace_back();
        else
            m_runs.back().push_back(c == '_' ? kAnyOne : foldAscii(c));
    }
}

// For "a%b" in "xayb", the first run matches at byte 1 and ends at 2; the second is looked for
// from byte 2 on and matches at 3.
bool TextSearch::foundIn(QByteArrayView utf8) const
{
    const auto *at = reinterpret_cast<const unsigned char *>(utf8.data());
    const unsigned char *end = at + (utf8.isEmpty() ? 0 : textLength(at, int(utf8.size())));
    // Each run takes its first place after the one before: a run always
    // spans the same number of characters, so no later place does better.
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const std::vector<char32_t> &run = m_runs[i];
        const bool mustEnd = m_lastEndsText && i + 1 == m_runs.size();
        if (run.empty() && !mustEnd)
            continue;
        // A run that starts with an ASCII character can only start at that
        // byte (in either case): such a byte always starts a character.
        const char32_t first = run.empty() ? kAnyOne : run.front();
        // kAnyOne must be 0x80 or above, or a run that starts with it would be looked for as a
        // plain byte.
        const bool asciiFirst = first < 0x80;
        for (;;) {
            if (asciiFirst) {
                while (at < end && foldAscii(*at) != first)
                    ++at;
                if (at == end)
                    return false;
            }
            const unsigned char *matchEnd = runMatchesAt(run, kAnyOne, at, end);
            // A last run that must end the text goes on past earlier matches: "ab" in "abab" first
            // ends at byte 2, is passed over, and is accepted at byte 4.
            if (matchEnd && (!mustEnd || matchEnd == end)) {
                at = matchEnd;
                break;
            }
            if (at == end)
                return false;
            // Moves on by a whole character, so that no match starts in the middle of one.
            readCharacter(at, end);
        }
    }
    return true;
}

// SQLite functions belong to one connection, so open() registers them anew each time. The
// deterministic flag tells SQLite that equal arguments give equal results.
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

// Reaches connections opened from now on; those already open are not shown to the new observer.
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

bool Database::textIsUtf8() const
{
    if (m_encodingOf != m_db) {
        m_encodingOf = m_db;
        m_utf8Text = false;
        sqlite3_stmt *pragma = nullptr;
        if (m_db && sqlite3_prepare_v2(m_db, "PRAGMA encoding", -1, &pragma, nullptr) == SQLITE_OK
            && sqlite3_step(pragma) == SQLITE_ROW) {
            const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(pragma, 0));
            m_utf8Text = name && std::strcmp(name, "UTF-8") == 0;
        }
        sqlite3_finalize(pragma);
    }
    return m_utf8Text;
}

// Only a kept connection carries such state, one slot per type; any other gives nullptr.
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
    // SQLite does no locking of its own on this connection, so two threads must not use it at the
    // same time.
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
    // The observer is copied under the lock and called outside it, so it may itself open a
    // database without a deadlock.
    std::function<void(sqlite3 *)> observer;
    {
        std::lock_guard lock(openObserver().mutex);
        observer = openObserver().call;
    }
    if (observer)
        observer(db);
    // Set last, so a failed open leaves the object closed and errorMessage() says that the
    // database is not open.
    m_db = db;
    m_path = path;
    return true;
}

void Database::close()
{
    // A later connection may get the same address, and textIsUtf8() would then take the old file's
    // encoding for the new one's.
    m_encodingOf = nullptr;
    if (m_kept) {
        m_db = nullptr;
        if (m_kept->statementsOut > 0) {
            // A statement outlives its connection: it still points into this
            // connection's cache, so the connection is neither reused nor freed.
            qWarning().noquote() << "A kept database connection was closed with a statement still open:" << m_path;
            m_kept.release();
            return;
        }
        // The keeper is read out first, because m_kept is moved away in the call.
        KeptConnections *keeper = m_kept->keeper;
        keeper->giveBack(std::move(m_kept));
        return;
    }
    if (m_db) {
        // sqlite3_close refuses while a statement is not finalized, and the handle is forgotten
        // right after, so statements have to be gone by now.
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

// May run several statements separated by semicolons, and bypasses the statement cache of a kept
// connection.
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
        // sqlite3_exec does not supply a message for every failure; the general text for the code
        // stands in. A message it does supply must be freed here.
        if (error)
            *error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

// On a kept connection the command goes through Statement, so BEGIN and COMMIT can come from its
// cache.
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

// IMMEDIATE takes the write lock now, so a busy file shows up here and not at the first write.
// `error` holds the message of the last failed try, and may be set even when a later try succeeds.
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

// A plain BEGIN takes no lock yet: the view of the data is fixed by the first read after it.
bool Database::beginRead(QString *error)
{
    return run("BEGIN", error);
}

bool Database::commit(QString *error)
{
    if (run("COMMIT", error))
        return true;
    // A COMMIT that fails on a lock leaves the transaction open; without the rollback the
    // connection would go on holding it. `error` is already filled by then.
    rollback();
    return false;
}

void Database::rollback()
{
    // SQLite ends a transaction by itself after some errors, such as a full disk, and a ROLLBACK
    // would then fail.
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
    // The name is compared case-sensitively, though SQLite itself ignores ASCII case in table
    // names. Views and temporary tables are not found.
    Statement lookup(*this, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    lookup.bindText(1, table);
    return lookup.next();
}

// On failure m_stmt stays null, and the other methods then answer with SQLITE_MISUSE, NULL or
// zero, so a caller may go on and test the last result. Just the first statement of `sql` is
// prepared.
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
            // Kept as the key under which finalize() gives the statement back.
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

// The bytes are not copied: they must stay in place until the parameter is bound again or the
// statement is finalized. With a null `utf8` the size must be 0.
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

// The end of the rows and an error both give false; use step() where the difference matters.
bool Statement::next()
{
    return step() == SQLITE_ROW;
}

void Statement::reset()
{
    if (m_stmt) {
        // sqlite3_reset keeps the bound values, so they are cleared separately; parameters are
        // NULL until bound again.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

// A second call does nothing, because m_stmt is cleared. A cached statement goes back to its
// connection and is not destroyed here.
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

// Keeps NULL and empty apart: NULL gives a null QString, an empty text a non-null one.
QString Statement::text(int column) const
{
    if (isNull(column))
        return QString();
    // Read where it lies, as utf8() reads it.
    const QByteArrayView bytes = utf8(column);
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
}

// The view points into SQLite's memory and ends with the next step, reset or finalize; copy what
// must last longer.
QByteArrayView Statement::utf8(int column) const
{
    // A text of a UTF-8 file is read where it lies: sqlite3_column_text
    // copies it first to end it with a NUL, an allocation per value.
    if (m_stmt && sqlite3_column_type(m_stmt, column) == SQLITE_TEXT && m_db.textIsUtf8()) {
        // sqlite3_column_blob gives a null pointer for a text of no bytes; the view of "" keeps it
        // apart from NULL.
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        return data ? QByteArrayView(data, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView("", 0);
    }
    // Numbers and texts in another encoding are converted here, so the length is read after the
    // conversion.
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

// A statement that returns a row gives false, so this suits commands without a result.
bool execute(Database &db, const QString &sql)
{
    Statement statement(db, sql);
    return statement.isPrepared() && statement.step() == SQLITE_DONE;
}

QString jsonTextArray(const QStringList &values)
{
    QString out;
    // Two brackets, then two quotes and a comma per value: for "a" and "b" that reserves 10 for
    // the 9 characters of ["a","b"]. Escapes can make the text longer, and it then grows.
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
    // The stepped statement still holds a read transaction, and the checkpoint would fail as
    // locked on this connection.
    schema.finalize();
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

} // namespace sqlite
