#include "productdb/ProductIndexes.h"

#include "productdb/Sqlite.h"

#include <QDebug>
#include <QFile>
#include <QLatin1String>

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include <sys/stat.h>

namespace productindexes {

bool ensure(sqlite::Database &db)
{
    static const char *const kIndexes[] = {
        "CREATE INDEX IF NOT EXISTS Products_ProductId ON Products(ProductId)",
        "CREATE INDEX IF NOT EXISTS Products_shelf ON Products(isAvlToTeachers, parent, ProductType, isProductDownloaded, "
        "ProductId, Title, Author, ISBN13, description, keywords, ModifiedDate, ReadingLevelAsDigit, ProductOrder)",
        "CREATE INDEX IF NOT EXISTS ProductFilters_ProductId ON ProductFilters(ProductId, grade, subjects, readinglevel, theme, "
        "dralevel, readingearly, readingguided, contentgroup, popularcat, productmetalanguage, productmetapublisher)",
    };
    bool all = true;
    for (const char *sql : kIndexes) {
        if (!sqlite::execute(db, QLatin1String(sql))) {
            qWarning().noquote() << QStringLiteral("Could not create an index: %1").arg(db.errorMessage());
            all = false;
        }
    }
    return all;
}

void ensureOncePerFile(sqlite::Database &db)
{
    const QByteArray path = QFile::encodeName(db.path());
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return;
    using FileKey = std::tuple<std::string, quint64, quint64>;
    const FileKey key{path.toStdString(), quint64(st.st_dev), quint64(st.st_ino)};
    // Held while the indexes are made: a second connection opened meanwhile
    // finds them made instead of waiting on the write lock to make them too.
    static std::mutex mutex;
    static std::set<FileKey> done;
    std::lock_guard lock(mutex);
    if (done.count(key))
        return;
    // A failure is tried again on the next new connection.
    if (ensure(db))
        done.insert(key);
}

} // namespace productindexes
