// Product database timings, each beside a reference doing the same work
// through the SQLite C API, measured alternately in one run:
// - writes: 5,000 catalogue products as a sign-in writes them: batches of
//   500 products, one transaction each, a savepoint per product and the
//   batch's ids added to "All Books" before the commit; the reference runs
//   the same statements (savepoint, existence check, row insert, filter
//   rows, the collection's read and write) in the same transactions, on one
//   connection with the client's pragmas and its statements prepared once;
// - query: the bookshelf query on 10,000 and 50,000 products in a folder,
//   at the top level with a search, and for a user who sees all three
//   resource groups; the reference runs the client's statement, expanded
//   with its values, as one plain statement does the whole job (DISTINCT,
//   and the caller's ids tested in SQL where the client tests them as it
//   reads), on a kept connection whose id tables hold the same ids (the
//   filtered ones filled by the client's own statement); and, without
//   a reference, the first query after the filters change, which refills
//   the filtered ids.
//
// bench_productdb [writes|query]
#include "BenchSupport.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/ShelfIdTable.h"
#include "productdb/Sqlite.h"
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

const char *const kWords[] = {"ocean", "desert", "forest", "river", "mountain", "planet", "history", "number", "story", "music"};
const char *const kSubjects[] = {"science", "math", "reading", "art", "history", "music"};

int runs(int fallback)
{
    const int asked = qEnvironmentVariableIntValue("BENCH_RUNS");
    return asked > 0 ? asked : fallback;
}

void printRatio(const QString &name, double ratio, double goal)
{
    std::printf("%s: ratio = %.2f (goal <= %.2f)\n", qPrintable(name), ratio, goal);
}

QVariantMap shelfRecord(int i)
{
    const QString id = QString::number(100000 + i);
    return {
        {"productId", id},
        {"productType", i % 97 == 0 ? "assessment" : "ebook"},
        {"title", QStringLiteral("%1 %2 volume %3").arg(QLatin1String(kWords[i % 10]), QLatin1String(kWords[(i / 10) % 10])).arg(i)},
        {"isbn13", QStringLiteral("978%1").arg(i, 10, 10, QLatin1Char('0'))},
        {"renderMetadata", "{\"pages\":24}"},
        {"readingLevel", QStringLiteral("%1L").arg(200 + (i * 37) % 1000)},
        {"gridThumbnailPath", "/thumbs/grid/" + id + ".png"},
        {"listThumbnailPath", "/thumbs/list/" + id + ".png"},
        {"isThumbnailDownloaded", "true"},
        {"isProductDownloaded", i % 3 == 0 ? "true" : "false"},
        {"downloadPath", "https://tenant.example/content/" + id + ".zip"},
        {"productProgess", "0"},
        {"totalSize", QString::number(1000000 + i)},
        {"author", QStringLiteral("Author %1").arg(i % 500)},
        {"isArchived", "false"},
        {"totalContent", "1"},
        {"isProductExtracted", "false"},
        {"productOrder", QString::number(i % 50 + 1)},
        {"ContentVersion", "1.0"},
        {"ForceUpdate", "false"},
        {"description", QStringLiteral("A book about the %1 for young readers").arg(QLatin1String(kWords[(i / 3) % 10]))},
        {"keywords", QLatin1String(kWords[(i / 7) % 10])},
        {"readerThemeId", "theme1"},
        {"readerThemeVersion", "1"},
        {"isAvlToTeachers", QString::number(i % 3)},
        {"thumbnailVersion", "1"},
        {"launchToolId", ""},
        {"launchToolType", ""},
        {"folder", "false"},
        {"parent", i % 4 == 0 ? QStringLiteral("folder%1").arg(i % 5) : QString("")},
    };
}

QVariantMap filterDict(int i)
{
    return {{"grade", QStringList{QString::number(i % 8 + 1), QString::number((i + 1) % 8 + 1)}},
            {"subjects", QStringList{QLatin1String(kSubjects[i % 6])}}};
}

// ---- the reference: the SQLite C API ----

// One product as the reference binds it: the row's values in the insert's
// column order, and its filter rows (column, value), all UTF-8.
struct ReferenceRow
{
    std::vector<std::string> text; // the 32 columns; numbers at kNumberColumns
    std::vector<std::pair<std::string, std::string>> filters;
};

constexpr const char *kInsertColumns[] = {
    "ProductId", "ProductType", "Title", "ISBN13", "RenderMetaData", "ReadingLevel", "GridThumbnailPath", "ListThumbnailPath",
    "isThumbnailDownloaded", "isProductDownloaded", "ProductServerPath", "Downloaded", "TotalSize", "Author", "isArchived",
    "TotalContent", "ModifiedDate", "ReadingLevelAsDigit", "isProductExtracted", "ProductOrder", "ContentVersion", "ForceUpdate",
    "description", "keywords", "ReaderThemeId", "ReaderThemeVersion", "isAvlToTeachers", "thumbnailVersion", "launchToolId",
    "launchToolType", "folder", "parent"};
constexpr int kReadingLevelColumn = 17;
constexpr int kOrderColumn = 19;

ReferenceRow referenceRow(int i)
{
    const QVariantMap r = shelfRecord(i);
    const auto v = [&](const char *key) { return r.value(QLatin1String(key)).toString().toStdString(); };
    ReferenceRow row;
    row.text = {v("productId"), v("productType"), v("title"), v("isbn13"), v("renderMetadata"), v("readingLevel"),
                v("gridThumbnailPath"), v("listThumbnailPath"), v("isThumbnailDownloaded"), v("isProductDownloaded"),
                v("downloadPath"), v("productProgess"), v("totalSize"), v("author"), v("isArchived"), v("totalContent"),
                "2024-01-01 00:00:00 +0000", std::to_string(r.value("readingLevel").toString().remove('L').toInt()),
                v("isProductExtracted"), v("productOrder"), v("ContentVersion"), v("ForceUpdate"), v("description"), v("keywords"),
                v("readerThemeId"), v("readerThemeVersion"), v("isAvlToTeachers"), v("thumbnailVersion"), v("launchToolId"),
                v("launchToolType"), v("folder"), v("parent")};
    const QVariantMap filters = filterDict(i);
    for (auto it = filters.cbegin(); it != filters.cend(); ++it) {
        for (const QString &value : it.value().toStringList())
            row.filters.emplace_back(it.key().toStdString(), value.toStdString());
    }
    return row;
}

bool check(sqlite3 *db, int rc, const char *what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "reference: %s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// A connection as the client keeps one: write-ahead log, synchronous
// NORMAL, the same busy time-out, temporary tables in memory.
sqlite3 *openReference(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, sqlite::Database::kBusyTimeoutMs);
    sqlite::registerFunctions(db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    return db;
}

class ReferenceWriter
{
public:
    explicit ReferenceWriter(sqlite3 *db)
        : m_db(db)
    {
        std::string insert = "INSERT INTO Products (";
        for (int c = 0; c < 32; ++c)
            insert += std::string(c ? "," : "") + kInsertColumns[c];
        insert += ") VALUES (?";
        for (int c = 1; c < 32; ++c)
            insert += ",?";
        insert += ")";
        m_begin = prepare("BEGIN IMMEDIATE");
        m_savepoint = prepare("SAVEPOINT product_write");
        m_release = prepare("RELEASE product_write");
        m_collectionRead = prepare("SELECT PRODUCT_ID FROM Product_Collection WHERE COLLECTION_NAME = ?");
        m_collectionInsert = prepare("INSERT INTO Product_Collection (COLLECTION_NAME,LAST_UPDATED,PRODUCT_ID) VALUES(?,?,?)");
        m_collectionUpdate = prepare("UPDATE Product_Collection SET LAST_UPDATED = ?, PRODUCT_ID = ? WHERE COLLECTION_NAME = ?");
        m_count = prepare("SELECT count(ProductId) FROM Products WHERE ProductId = ?");
        m_insert = prepare(insert.c_str());
        m_deleteFilters = prepare("DELETE FROM ProductFilters WHERE ProductId = ?");
        m_commit = prepare("COMMIT");
    }
    ~ReferenceWriter()
    {
        for (sqlite3_stmt *s : {m_begin, m_count, m_insert, m_deleteFilters, m_commit, m_savepoint, m_release, m_collectionRead,
                                m_collectionInsert, m_collectionUpdate})
            sqlite3_finalize(s);
        for (auto &[column, s] : m_filterInserts)
            sqlite3_finalize(s);
    }

    // Products [first, last) in one transaction, each in a savepoint, and
    // their ids added to the collection `collection`.
    bool writeBatch(const std::vector<ReferenceRow> &rows, std::size_t first, std::size_t last, const std::string &collection)
    {
        bool ok = step(m_begin, "begin");
        std::string ids;
        for (std::size_t i = first; i < last; ++i) {
            ok = step(m_savepoint, "savepoint") && ok;
            ok = writeRow(rows[i]) && ok;
            ok = step(m_release, "release") && ok;
            ids += (ids.empty() ? "" : ",") + rows[i].text[0];
        }
        ok = addToCollection(collection, ids) && ok;
        return step(m_commit, "commit") && ok;
    }

    // One product in a transaction of its own (to fill a shelf for the
    // query benchmark).
    bool write(const ReferenceRow &row)
    {
        const bool ok = step(m_begin, "begin") && writeRow(row);
        return step(m_commit, "commit") && ok;
    }

private:
    // The ids not yet in the stored list are appended to it, as the client
    // does; a new collection gets a row.
    bool addToCollection(const std::string &collection, const std::string &ids)
    {
        static const std::string date = "2024-01-01 00:00:00 +0000";
        sqlite3_bind_text(m_collectionRead, 1, collection.c_str(), int(collection.size()), SQLITE_STATIC);
        const bool found = sqlite3_step(m_collectionRead) == SQLITE_ROW;
        std::string stored = found && sqlite3_column_text(m_collectionRead, 0)
            ? reinterpret_cast<const char *>(sqlite3_column_text(m_collectionRead, 0)) : std::string();
        sqlite3_reset(m_collectionRead);
        if (!found) {
            sqlite3_bind_text(m_collectionInsert, 1, collection.c_str(), int(collection.size()), SQLITE_STATIC);
            sqlite3_bind_text(m_collectionInsert, 2, date.c_str(), int(date.size()), SQLITE_STATIC);
            sqlite3_bind_text(m_collectionInsert, 3, ids.c_str(), int(ids.size()), SQLITE_STATIC);
            return step(m_collectionInsert, "collection insert");
        }
        std::unordered_set<std::string_view> present;
        for (std::size_t at = 0; at <= stored.size();) {
            const std::size_t comma = std::min(stored.find(',', at), stored.size());
            present.insert(std::string_view(stored).substr(at, comma - at));
            at = comma + 1;
        }
        std::string merged = stored;
        for (std::size_t at = 0; at <= ids.size();) {
            const std::size_t comma = std::min(ids.find(',', at), ids.size());
            const std::string id = ids.substr(at, comma - at);
            if (!present.count(id))
                merged += "," + id;
            at = comma + 1;
        }
        sqlite3_bind_text(m_collectionUpdate, 1, date.c_str(), int(date.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_collectionUpdate, 2, merged.c_str(), int(merged.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_collectionUpdate, 3, collection.c_str(), int(collection.size()), SQLITE_STATIC);
        return step(m_collectionUpdate, "collection update");
    }

    // One product's row and filter rows, inside the caller's transaction.
    bool writeRow(const ReferenceRow &row)
    {
        const std::string &id = row.text[0];
        bool ok = true;
        sqlite3_bind_text(m_count, 1, id.c_str(), int(id.size()), SQLITE_STATIC);
        ok = ok && sqlite3_step(m_count) == SQLITE_ROW && sqlite3_column_int(m_count, 0) == 0;
        sqlite3_reset(m_count);
        for (int c = 0; c < 32; ++c) {
            if (c == kReadingLevelColumn || c == kOrderColumn)
                sqlite3_bind_int(m_insert, c + 1, std::stoi(row.text[std::size_t(c)]));
            else
                sqlite3_bind_text(m_insert, c + 1, row.text[std::size_t(c)].c_str(), int(row.text[std::size_t(c)].size()), SQLITE_STATIC);
        }
        ok = ok && step(m_insert, "insert");
        sqlite3_bind_text(m_deleteFilters, 1, id.c_str(), int(id.size()), SQLITE_STATIC);
        ok = ok && step(m_deleteFilters, "delete filters");
        for (const auto &[column, value] : row.filters) {
            sqlite3_stmt *insert = filterInsert(column);
            sqlite3_bind_text(insert, 1, id.c_str(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, value.c_str(), int(value.size()), SQLITE_STATIC);
            ok = ok && step(insert, "filter insert");
        }
        return ok;
    }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        check(m_db, sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), sql);
        return s;
    }
    sqlite3_stmt *filterInsert(const std::string &column)
    {
        for (auto &[name, s] : m_filterInserts) {
            if (name == column)
                return s;
        }
        m_filterInserts.emplace_back(column, prepare(("INSERT INTO ProductFilters (ProductId, " + column + ") VALUES (?,?)").c_str()));
        return m_filterInserts.back().second;
    }
    bool step(sqlite3_stmt *s, const char *what)
    {
        const bool ok = check(m_db, sqlite3_step(s), what);
        sqlite3_reset(s);
        return ok;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_count = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_deleteFilters = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    sqlite3_stmt *m_savepoint = nullptr;
    sqlite3_stmt *m_release = nullptr;
    sqlite3_stmt *m_collectionRead = nullptr;
    sqlite3_stmt *m_collectionInsert = nullptr;
    sqlite3_stmt *m_collectionUpdate = nullptr;
    std::vector<std::pair<std::string, sqlite3_stmt *>> m_filterInserts;
};

QString freshDataFolder(const QTemporaryDir &root, const QString &name)
{
    const QString folder = root.filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    TavrixManager::singletonInstance()->setDataDownloadPath(folder);
    return folder;
}

QString freshSeedCopy(const QTemporaryDir &root, const QString &name)
{
    const QString folder = root.filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Tavrix.sqlite");
    QFile::copy(Resources::path(QStringLiteral("Tavrix.sqlite")), path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// ---- writes ----

bool benchWrites(const QTemporaryDir &root)
{
    constexpr int kWrites = 5000;
    // As the shelf hands its pending rows to the product database.
    constexpr int kBatch = 500;
    const QString collection = QStringLiteral("All Books");
    const int rounds = std::max(5, runs(5));
    QList<DatabaseConnect::ProductWrite> writes;
    std::vector<ReferenceRow> rows;
    for (int i = 0; i < kWrites; ++i) {
        const QVariantMap record = shelfRecord(i);
        writes.append({record, record.value("productId").toString(), filterDict(i)});
        rows.push_back(referenceRow(i));
    }
    const QVariantMap entry{{"collectionName", collection}, {"lastUpdated", "2024-01-01 00:00:00 +0000"}};

    std::vector<double> client;
    std::vector<double> reference;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        // The client: the batch write the shelf makes after a catalogue.
        freshDataFolder(root, QStringLiteral("writes"));
        DatabaseConnect::releaseKeptConnections();
        QElapsedTimer timer;
        timer.start();
        for (int start = 0; start < kWrites; start += kBatch) {
            for (const bool written : DatabaseConnect::insertOrUpdateDataToProductTableForProducts(writes.mid(start, kBatch), collection, entry))
                failed += written ? 0 : 1;
        }
        client.push_back(timer.nsecsElapsed() / 1e9);
        DatabaseConnect::releaseKeptConnections();

        // The reference: the same statements in the same transactions on one connection.
        const QString path = freshSeedCopy(root, QStringLiteral("writes-reference"));
        timer.restart();
        sqlite3 *db = openReference(path);
        {
            ReferenceWriter writer(db);
            for (std::size_t start = 0; start < rows.size(); start += kBatch) {
                if (!writer.writeBatch(rows, start, std::min(rows.size(), start + kBatch), collection.toStdString()))
                    ++failed;
            }
        }
        reference.push_back(timer.nsecsElapsed() / 1e9);
        sqlite3_close(db);
    }

    std::printf("Product writes: %d catalogue products in transactions of %d, each product in a savepoint, added to \"All Books\";\n"
                "  median of %d alternating rounds (%d failed writes)\n",
                kWrites, kBatch, rounds, failed);
    std::printf("  client (catalogue batch write):      %7.3f s\n", bench::median(client));
    std::printf("  reference (SQLite C API):            %7.3f s\n", bench::median(reference));
    printRatio(QStringLiteral("catalogue product writes, batches of %1").arg(kBatch), bench::median(client) / bench::median(reference), 1.5);
    return failed == 0;
}

// ---- query ----

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The bookshelf statement as the client last ran it, with its values, and
// the statement that last filled its table of filtered ids.
struct CapturedStatement
{
    std::mutex mutex;
    std::string sql;
    std::string filtered;
};

CapturedStatement &captured()
{
    static CapturedStatement statement;
    return statement;
}

// The bookshelf statement's starts: its ids, or its ids and sort keys when
// the client sorts the rows by title itself.
constexpr const char *kIdsSelect = "SELECT ProductId FROM Products WHERE";
constexpr const char *kTitlesSelect = "SELECT ProductId, lower(Products.Title) FROM Products WHERE";

int captureBookshelfStatement(unsigned, void *, void *statement, void *)
{
    const char *text = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    const bool select = text && (std::strncmp(text, kIdsSelect, std::strlen(kIdsSelect)) == 0
                                 || std::strncmp(text, kTitlesSelect, std::strlen(kTitlesSelect)) == 0);
    if (!select && !(text && std::strncmp(text, "INSERT", 6) == 0 && std::strstr(text, "INTO temp.BookshelfFiltered")))
        return 0;
    char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
    std::lock_guard lock(captured().mutex);
    (select ? captured().sql : captured().filtered) = expanded ? expanded : "";
    sqlite3_free(expanded);
    return 0;
}

// The client's statement as a plain program would write it: the rows' ids
// each once and, without filter categories, only the caller's, in the
// shelf's order (by title in SQL, where the client sorts the rows itself).
std::string referenceStatement(const std::string &client)
{
    const bool byTitle = client.rfind(kTitlesSelect, 0) == 0;
    std::string statement = std::string("SELECT DISTINCT ProductId") + client.substr(client.find(" FROM Products WHERE"));
    if (statement.find("temp.BookshelfFiltered") == std::string::npos) {
        const std::string ids = " AND Products.ProductId IN (SELECT ProductId FROM temp.BookshelfIds)";
        const size_t order = statement.find(" ORDER BY");
        statement.insert(order == std::string::npos ? statement.size() : order, ids);
    }
    if (byTitle)
        statement += " ORDER BY lower(Products.Title)";
    return statement;
}

// Fills a shelf of `count` products in one transaction.
bool fillShelf(const QString &path, int count)
{
    sqlite3 *db = openReference(path);
    bool ok = db != nullptr;
    {
        ReferenceWriter writer(db);
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        for (int i = 0; ok && i < count; ++i) {
            ReferenceRow row = referenceRow(i);
            ok = writer.write(row);
        }
    }
    // Varied dates, so that a sort by date has something to do.
    sqlite3_exec(db, "UPDATE Products SET ModifiedDate = printf('2024-01-%02d 10:%02d:00 +0000', rowid % 28 + 1, rowid % 60)", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

struct QueryCase
{
    const char *name;
    const char *userType; // "teacher" or "" (another user)
    const char *search;
    const char *folder;
};

void setBenchFilters(const QStringList &subjects)
{
    TavrixManager::singletonInstance()->updateDicFilterForSQLQuery(
        [&](QVariantMap &filters) { filters = {{"grade", QStringList{"'3'", "'5'"}}, {"subjects", subjects}}; });
}

// The shown ids with their look-up table, made once and kept while they
// stay the same, as the shelf manager hands them to every query.
using ShownIds = std::shared_future<std::shared_ptr<const ShelfIdTable>>;

// The first query after the filters change, which fills the table of ids
// that pass them: the filters alternate between two choices.
void benchFilterChange(const QString &search, const ShownIds &ids, const BookshelfQueryState &state, int runs)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    QElapsedTimer timer;
    for (int run = 0; run < std::max(5, runs / 5); ++run) {
        setBenchFilters(run % 2 ? QStringList{"'science'", "'math'"} : QStringList{"'science'"});
        const double cpuBefore = threadCpuMilliseconds();
        timer.restart();
        DatabaseConnect::updateBookShelf(search, ids, state);
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(threadCpuMilliseconds() - cpuBefore);
    }
    setBenchFilters({"'science'", "'math'"});
    std::printf("  50000 products, first query after the filters change: client %7.3f ms (CPU %7.3f ms)\n", bench::median(wall),
                bench::median(cpu));
}

bool benchQuery(const QTemporaryDir &root)
{
    const int kRuns = runs(101);
    // The sort is the title sort, as the library shows it: its text comes
    // from the string table.
    freshDataFolder(root, QStringLiteral("settings"));
    TavrixManager::singletonInstance()->createSettingsPlistFile();
    Language::setLanguage(QStringLiteral("en"));
    const QString titleSort = CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE"));
    if (titleSort == QLatin1String("ID_LABEL_OPTIONS_MENU_TITLE")) {
        std::fprintf(stderr, "query: the string table did not load\n");
        return false;
    }
    const QString typeKey = CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"));
    setBenchFilters({"'science'", "'math'"});
    const QueryCase cases[] = {
        {"in a folder", "teacher", "ocean", "folder2"},
        {"top level with search", "teacher", "ocean", ""},
        {"all groups", "", "ocean", ""},
    };

    std::printf("Bookshelf query: search \"ocean\", grades 3 or 5 and subjects science or math, title sort\n"
                "  (\"%s\"); a teacher in the class resources, or another user who sees all three groups;\n"
                "  the caller's ids unchanged between calls; medians of %d runs\n",
                qPrintable(titleSort), kRuns);
    bool ok = true;
    for (const int shelf : {10000, 50000}) {
        const QString folder = freshDataFolder(root, QStringLiteral("shelf%1").arg(shelf));
        DatabaseConnect::releaseKeptConnections();
        const QString path = DatabaseConnect::connectToDatabase();
        if (!fillShelf(path, shelf))
            return false;
        QStringList idList;
        for (int i = 0; i < shelf; ++i)
            idList << QString::number(100000 + i);
        const ShownIds ids = ShelfIdTable::ready(idList);

        for (const QueryCase &c : cases) {
            TavrixManager::singletonInstance()->setAppSetting(
                typeKey, *c.userType ? QVariant(CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE"))) : QVariant());
            const BookshelfQueryState state{titleSort, QStringLiteral("All Books"), 0, QString::fromLatin1(c.folder)};
            const QString search = QString::fromLatin1(c.search);

            // The first call, on a connection whose statements are traced,
            // fills the client's id table and shows the statement it runs.
            sqlite::Database::setOpenObserverForTesting(
                [](sqlite3 *db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT, captureBookshelfStatement, nullptr); });
            const QStringList first = DatabaseConnect::updateBookShelf(search, ids, state);
            sqlite::Database::setOpenObserverForTesting(nullptr);
            std::string statement;
            std::string filtered;
            {
                std::lock_guard lock(captured().mutex);
                statement.swap(captured().sql);
                filtered.swap(captured().filtered);
            }
            DatabaseConnect::updateBookShelf(search, ids, state); // warm, on an untraced connection

            sqlite3 *db = openReference(path);
            sqlite3_exec(db, "CREATE TEMP TABLE BookshelfIds (ProductId TEXT PRIMARY KEY) WITHOUT ROWID; BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO temp.BookshelfIds VALUES (?)", -1, &insert, nullptr);
            for (const QString &id : idList) {
                const QByteArray utf8 = id.toUtf8();
                sqlite3_bind_text(insert, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            // The ids that pass the filters, kept the same way.
            if (!filtered.empty()) {
                sqlite3_exec(db, "CREATE TEMP TABLE BookshelfFiltered (ProductId TEXT PRIMARY KEY) WITHOUT ROWID", nullptr, nullptr,
                             nullptr);
                if (!check(db, sqlite3_exec(db, filtered.c_str(), nullptr, nullptr, nullptr), "filtered ids")) {
                    sqlite3_close(db);
                    return false;
                }
            }
            sqlite3_stmt *select = nullptr;
            if (statement.empty()
                || !check(db, sqlite3_prepare_v3(db, referenceStatement(statement).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr),
                                            "bookshelf statement")) {
                std::fprintf(stderr, "query: the client's statement was not captured\n");
                sqlite3_close(db);
                return false;
            }

            std::vector<double> client;
            std::vector<double> clientCpu;
            std::vector<double> reference;
            int clientFound = 0;
            int referenceFound = 0;
            QElapsedTimer timer;
            for (int run = 0; run < kRuns; ++run) {
                const double cpuBefore = threadCpuMilliseconds();
                timer.restart();
                clientFound = int(DatabaseConnect::updateBookShelf(search, ids, state).size());
                client.push_back(timer.nsecsElapsed() / 1e6);
                clientCpu.push_back(threadCpuMilliseconds() - cpuBefore);

                timer.restart();
                referenceFound = 0;
                while (sqlite3_step(select) == SQLITE_ROW) {
                    if (sqlite3_column_text(select, 0))
                        ++referenceFound;
                }
                sqlite3_reset(select);
                reference.push_back(timer.nsecsElapsed() / 1e6);
            }
            sqlite3_finalize(select);
            sqlite3_close(db);

            const double c0 = bench::median(client);
            const double r0 = bench::median(reference);
            std::printf("  %d products, %-22s client %7.3f ms (CPU %7.3f ms), reference %7.3f ms (%d ids; reference %d)\n", shelf,
                        c.name, c0, bench::median(clientCpu), r0, clientFound, referenceFound);
            ok = ok && clientFound == referenceFound && clientFound == first.size();
            printRatio(QStringLiteral("query %1 %2").arg(QLatin1String(c.name)).arg(shelf), c0 / r0, 1.3);
            // The machine is shared: the work itself is the calling thread's
            // CPU time, which waiting for a processor does not inflate.
            if (shelf == 50000 && QLatin1String(c.name) == QLatin1String("top level with search")) {
                // A frame's time is what a keystroke's query may take: a budget.
                std::printf("query top level with search 50000, CPU time: budget = %.2f ms (goal <= 16 ms)\n", bench::median(clientCpu));
                benchFilterChange(search, ids, state, kRuns);
            }
        }
    }
    DatabaseConnect::releaseKeptConnections();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // A home of its own.
    QTemporaryDir home;
    bench::isolateHome(home);
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    // Only the figures and real warnings go to the output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    if (!root.autoRemove())
        std::fprintf(stderr, "keeping %s\n", qPrintable(root.path()));

    bool ok = true;
    if (only.isEmpty() || only == QLatin1String("writes"))
        ok = benchWrites(root) && ok;
    if (only.isEmpty() || only == QLatin1String("query"))
        ok = benchQuery(root) && ok;
    return ok ? 0 : 1;
}
