#pragma once

#include "productdb/Sqlite.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace sqlite {

// Connections to database files kept open between operations. Opening a
// connection, setting its pragmas and reading the schema cost more than a
// small operation itself; a kept connection does that once and keeps its
// prepared statements for reuse.
//
// An operation borrows a connection with lend() and gives it back by
// closing its Database (or letting it go out of scope). A connection serves
// one operation at a time; operations that run at the same time on several
// threads get a connection each, and at most a few stay open per file. A
// kept connection holds no transaction and no statement in progress between
// operations, so it sees what other connections committed.
//
// A file replaced or deleted behind the keeper's back (an upgrade moving a
// working copy into place, a folder removed) is noticed at the next lend:
// its connections are closed and a new one opens on the new file.
class KeptConnections
{
public:
    // Runs on every new connection before its first use (pragmas); a false
    // answer runs it again at the next lend of that connection.
    using Prepare = std::function<bool(Database &)>;

    explicit KeptConnections(Prepare prepare, int maxIdlePerFile = 4);
    ~KeptConnections();
    KeptConnections(const KeptConnections &) = delete;
    KeptConnections &operator=(const KeptConnections &) = delete;

    // Lends `db` a connection to the database file at `path`, opened for
    // reading and writing (the file must exist). False when it cannot be
    // opened; `db` is then closed.
    bool lend(Database &db, const QString &path);

    // Closes every idle connection; those lent out close when given back.
    void closeAll();

    // How many connections are open, lent or idle (tests).
    int openCount() const;

private:
    friend class Database;
    void giveBack(std::unique_ptr<detail::KeptConnection> connection);

    Prepare m_prepare;
    const int m_maxIdlePerFile;
    mutable std::mutex m_mutex;
    quint64 m_generation = 0;
    int m_open = 0;
    std::map<QString, std::vector<std::unique_ptr<detail::KeptConnection>>> m_idle;
};

} // namespace sqlite

namespace sqlite::detail {

// One kept connection with its prepared statements, given to a Database
// while lent.
struct KeptConnection
{
    ~KeptConnection();

    // A prepared statement of `sql`: an idle one of the cache, or a new one.
    sqlite3_stmt *takeStatement(const QString &sql, int *result);
    // Back into the cache, reset and without bindings (finalised when the
    // cache is full).
    void giveStatement(const QString &sql, sqlite3_stmt *statement);

    sqlite3 *handle = nullptr;
    QString path;
    KeptConnections *keeper = nullptr;
    quint64 generation = 0;     // the keeper's, when opened
    quint64 observerSerial = 0; // the test observer's, when opened
    quint64 device = 0;         // the file opened
    quint64 inode = 0;
    bool prepared = false;
    int statementsOut = 0;
    std::map<std::type_index, std::any> states; // see Database::keptState
    std::map<QString, std::vector<sqlite3_stmt *>> idleStatements;
    int cachedStatements = 0;
};

// Changes whenever the test observer of new connections changes.
quint64 openObserverSerial();

} // namespace sqlite::detail
