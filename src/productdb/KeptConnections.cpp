#include "productdb/KeptConnections.h"

#include "productdb/UpgradeGate.h"

#include <QFile>

#include <sqlite3.h>

#include <sys/stat.h>

namespace sqlite {

namespace {

// Prepared statements kept per connection. The statement texts of one
// program are few; the cap only bounds texts built from changing parts.
constexpr int kMaxCachedStatements = 64;

struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool exists = false;
};

FileIdentity identityOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

} // namespace

namespace detail {

KeptConnection::~KeptConnection()
{
    for (auto &[sql, statements] : idleStatements) {
        for (sqlite3_stmt *statement : statements)
            sqlite3_finalize(statement);
    }
    // close_v2: a statement still out (a caller's fault) keeps the handle
    // alive until it is finalised instead of leaking it.
    sqlite3_close_v2(handle);
}

sqlite3_stmt *KeptConnection::takeStatement(const QString &sql, int *result)
{
    ++statementsOut;
    const auto idle = idleStatements.find(sql);
    if (idle != idleStatements.end() && !idle->second.empty()) {
        sqlite3_stmt *statement = idle->second.back();
        idle->second.pop_back();
        --cachedStatements;
        *result = SQLITE_OK;
        return statement;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    *result = sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (*result != SQLITE_OK) {
        sqlite3_finalize(statement);
        --statementsOut;
        return nullptr;
    }
    return statement;
}

void KeptConnection::giveStatement(const QString &sql, sqlite3_stmt *statement)
{
    --statementsOut;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (cachedStatements >= kMaxCachedStatements) {
        sqlite3_finalize(statement);
        return;
    }
    idleStatements[sql].push_back(statement);
    ++cachedStatements;
}

} // namespace detail

KeptConnections::KeptConnections(Prepare prepare, int maxIdlePerFile)
    : m_prepare(std::move(prepare))
    , m_maxIdlePerFile(maxIdlePerFile)
{
}

KeptConnections::~KeptConnections()
{
    closeAll();
}

bool KeptConnections::lend(Database &db, const QString &path)
{
    db.close();
    // The file's identity is taken before the open: not while the upgrade
    // may still replace the file.
    UpgradeGate::wait();
    const FileIdentity file = identityOf(path);
    if (!file.exists)
        return false;
    const quint64 observerSerial = detail::openObserverSerial();

    std::unique_ptr<detail::KeptConnection> kept;
    std::vector<std::unique_ptr<detail::KeptConnection>> stale;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
        const auto idle = m_idle.find(path);
        if (idle != m_idle.end()) {
            auto &connections = idle->second;
            while (!connections.empty() && !kept) {
                std::unique_ptr<detail::KeptConnection> candidate = std::move(connections.back());
                connections.pop_back();
                if (candidate->device == file.device && candidate->inode == file.inode && candidate->observerSerial == observerSerial)
                    kept = std::move(candidate);
                else
                    stale.push_back(std::move(candidate));
            }
            // Connections to a file that has been replaced all go.
            if (!stale.empty()) {
                for (auto &c : connections)
                    stale.push_back(std::move(c));
                connections.clear();
            }
        }
        m_open -= int(stale.size());
    }
    stale.clear(); // closed outside the lock

    if (!kept) {
        Database fresh;
        if (!fresh.open(path, OpenMode::ReadWrite))
            return false;
        kept = std::make_unique<detail::KeptConnection>();
        kept->handle = fresh.m_db;
        fresh.m_db = nullptr;
        kept->path = path;
        kept->keeper = this;
        kept->generation = generation;
        kept->observerSerial = observerSerial;
        // The file as opened: a replacement between the look above and the
        // open is caught at the next lend.
        const FileIdentity opened = identityOf(path);
        kept->device = opened.device;
        kept->inode = opened.inode;
        std::lock_guard lock(m_mutex);
        ++m_open;
    }

    db.m_db = kept->handle;
    db.m_path = path;
    db.m_kept = std::move(kept);
    if (!db.m_kept->prepared)
        db.m_kept->prepared = !m_prepare || m_prepare(db);
    return true;
}

void KeptConnections::giveBack(std::unique_ptr<detail::KeptConnection> connection)
{
    // A transaction left open by a failed operation ends here, so the next
    // one starts clean.
    if (!sqlite3_get_autocommit(connection->handle))
        sqlite3_exec(connection->handle, "ROLLBACK", nullptr, nullptr, nullptr);
    {
        std::lock_guard lock(m_mutex);
        auto &connections = m_idle[connection->path];
        if (connection->generation == m_generation && int(connections.size()) < m_maxIdlePerFile) {
            connections.push_back(std::move(connection));
            return;
        }
        --m_open;
    }
    connection.reset();
}

void KeptConnections::closeAll()
{
    std::map<QString, std::vector<std::unique_ptr<detail::KeptConnection>>> closing;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        closing.swap(m_idle);
        for (const auto &[path, connections] : closing)
            m_open -= int(connections.size());
    }
}

int KeptConnections::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

} // namespace sqlite
