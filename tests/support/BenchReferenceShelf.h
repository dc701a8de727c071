#pragma once

// The reference of the catalogue benchmarks: a plain program doing the work
// of a sign-in's catalogue road against the fake tenant.

#include "shelf/ProductCatalogueServices.h"
#include "util/Resources.h"

#include <httplib.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// A plain, lean program doing the catalogue's work: the same answers
// fetched, a record built and held for each product, the rows written
// through the SQLite C API in the client's transactions (500 products, a
// savepoint each, the ids added to "All Books"), the pictures fetched four
// at a time and written to files. No answer is kept once its rows are
// written: what it holds is the records and the pictures' addresses. Its
// next sign-in fetches the answers again, builds the records, compares each
// row with its item and checks the pictures' files, writing nothing when
// nothing changed.
class ReferenceShelf
{
public:
    // Products per catalogue answer, as the client asks for them.
    static constexpr int kAnswerBatch = ProductCatalogueServices::BatchSize;

    ReferenceShelf(const QUrl &base, const QStringList &productIds, const QString &folder)
        : m_base(base)
        , m_ids(productIds)
        , m_folder(folder)
    {
    }
    ~ReferenceShelf()
    {
        for (auto &[sql, statement] : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    bool open()
    {
        const QString path = m_folder + QStringLiteral("/Tavrix.sqlite");
        QFile::remove(path);
        if (!QFile::copy(Resources::path(QStringLiteral("Tavrix.sqlite")), path))
            return false;
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(m_db, 5000);
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_stmt *columns = statement("PRAGMA table_info(ProductFilters)");
        while (sqlite3_step(columns) == SQLITE_ROW)
            m_filterColumns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(columns, 1)));
        sqlite3_reset(columns);
        return true;
    }

    // The first sign-in's catalogue: the answers one after the other on one
    // connection, each turned into its records and written into the rows at
    // once; a transaction holds 500 products and may span answers. Only the
    // records and the pictures' addresses outlive their answer.
    // `answerSeconds`: the time spent fetching and reading the answers.
    bool fetchAndWriteRows(double *answerSeconds)
    {
        m_records.clear();
        m_pictures.clear();
        QStringList inTransaction;
        bool ok = true;
        const auto commit = [&] {
            ok = addToAllBooks(inTransaction) && ok;
            ok = step("COMMIT") && ok;
            inTransaction.clear();
        };
        const bool fetched = forEachAnswer(answerSeconds, [&](const QVariantList &items) {
            buildRecords(items);
            for (const QVariant &value : items) {
                const QVariantMap item = value.toMap();
                const QString id = text(item, "productId");
                m_pictures.emplace_back(QUrl(text(item, "thumnailImage")).path().toStdString(), picturePath(id, "grid"));
                m_pictures.emplace_back(QUrl(text(item, "cartImage")).path().toStdString(), picturePath(id, "list"));
                if (inTransaction.isEmpty())
                    ok = step("BEGIN IMMEDIATE") && ok;
                ok = step("SAVEPOINT product_write") && ok;
                ok = insertRow(item) && ok;
                ok = step("RELEASE product_write") && ok;
                inTransaction << id;
                if (inTransaction.size() == kTransaction)
                    commit();
            }
        });
        if (!inTransaction.isEmpty())
            commit();
        return fetched && ok;
    }

    // The next sign-in's catalogue: each answer turned into its records and
    // compared with the rows and picture files, then dropped.
    bool fetchAndCheckRows(double *answerSeconds, int *unchanged)
    {
        m_records.clear();
        *unchanged = 0;
        bool ok = true;
        const bool fetched = forEachAnswer(answerSeconds, [&](const QVariantList &items) {
            buildRecords(items);
            int same = 0;
            ok = checkRows(items, &same) && ok;
            *unchanged += same;
        });
        return fetched && ok;
    }

    // The first sign-in's pictures, four at a time, each written to its
    // file; their addresses are let go of after.
    bool fetchPictures()
    {
        std::vector<std::pair<std::string, QString>> pictures;
        pictures.swap(m_pictures);
        std::atomic<std::size_t> next{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                httplib::Client client(m_base.host().toStdString(), m_base.port());
                client.set_keep_alive(true);
                for (std::size_t i = next++; i < pictures.size(); i = next++) {
                    const auto answer = client.Get(pictures[i].first);
                    QFile file(pictures[i].second);
                    // A picture's header is checked before it is kept, as
                    // any program must: an error page is not a picture.
                    if (!answer || answer->status != 200 || !isPicture(answer->body) || !file.open(QIODevice::WriteOnly)
                        || file.write(answer->body.data(), qint64(answer->body.size())) != qint64(answer->body.size()))
                        ++failed;
                }
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        return failed == 0;
    }

    int records() const { return int(m_records.size()); }

    // Another user's products: the ids the next fetch asks for.
    void setProductIds(const QStringList &productIds) { m_ids = productIds; }

    // The records, in the order of the products asked for.
    QList<QJsonObject> recordsInOrder() const
    {
        QList<QJsonObject> out;
        for (const QString &id : m_ids) {
            const auto record = m_records.constFind(id);
            if (record != m_records.cend())
                out << *record;
        }
        return out;
    }

    // The records' titles, in the order of the products asked for.
    QStringList titles() const
    {
        QStringList out;
        for (const QString &id : m_ids) {
            const auto record = m_records.constFind(id);
            if (record != m_records.cend())
                out << record->value(QStringLiteral("title")).toString();
        }
        return out;
    }

private:
    // Products per transaction, as the client writes them.
    static constexpr qsizetype kTransaction = 500;

    // Fetches the answers in order, handing each one's items to `use`.
    template<typename Use>
    bool forEachAnswer(double *answerSeconds, Use use)
    {
        httplib::Client client(m_base.host().toStdString(), m_base.port());
        client.set_keep_alive(true);
        QElapsedTimer timer;
        qint64 nanoseconds = 0;
        bool ok = true;
        for (qsizetype start = 0; start < m_ids.size(); start += kAnswerBatch) {
            timer.start();
            const QString path = QStringLiteral("/services/catalog/productdetaillist.json?productids=%1&username=ann&version=1.0")
                                     .arg(m_ids.mid(start, kAnswerBatch).join(QStringLiteral("%2C")));
            const auto answer = client.Get(path.toStdString());
            if (!answer || answer->status != 200) {
                ok = false;
                break;
            }
            const QVariantList items = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body))
                                           .toVariant()
                                           .toMap()
                                           .value(QStringLiteral("productdetail"))
                                           .toList();
            nanoseconds += timer.nsecsElapsed();
            use(items);
        }
        *answerSeconds = nanoseconds / 1e9;
        return ok;
    }

    void buildRecords(const QVariantList &items)
    {
        for (const QVariant &value : items) {
            QVariantMap record = value.toMap();
            const QString id = text(record, "productId");
            record.insert(QStringLiteral("gridThumbnailPath"), picturePath(id, "grid"));
            record.insert(QStringLiteral("listThumbnailPath"), picturePath(id, "list"));
            record.insert(QStringLiteral("isThumbnailDownloaded"), QStringLiteral("true"));
            record.insert(QStringLiteral("isProductDownloaded"), QStringLiteral("false"));
            record.insert(QStringLiteral("productProgess"), QStringLiteral("-1"));
            // Held as a compact JSON object, as a lean program keeps it.
            m_records.insert(id, QJsonObject::fromVariantMap(record));
        }
    }

    // Each row read and compared with its item, the pictures' files
    // checked; a changed row would be rewritten.
    bool checkRows(const QVariantList &items, int *unchanged)
    {
        bool ok = true;
        *unchanged = 0;
        sqlite3_stmt *read = statement("SELECT Title, Author, ISBN13, ReadingLevel, description, ReaderThemeId, ReaderThemeVersion, "
                                       "thumbnailVersion, ProductOrder FROM Products WHERE ProductId = ?");
        sqlite3_stmt *filters = statement("SELECT * FROM ProductFilters WHERE ProductId = ?");
        for (const QVariant &value : items) {
            const QVariantMap item = value.toMap();
            const QByteArray id = text(item, "productId").toUtf8();
            sqlite3_bind_text(read, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            bool same = sqlite3_step(read) == SQLITE_ROW;
            const char *keys[] = {"title", "author", "isbn13", "readingLevel", "description", "readerThemeId", "readerThemeVersion",
                                  "thumbnailVersion", "productOrder"};
            for (int c = 0; same && c < 9; ++c)
                same = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, c))) == text(item, keys[c]);
            sqlite3_reset(read);
            sqlite3_bind_text(filters, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            int filterRows = 0;
            while (sqlite3_step(filters) == SQLITE_ROW)
                ++filterRows;
            sqlite3_reset(filters);
            same = same && filterRows == expectedFilterRows(item);
            const QString productId = text(item, "productId");
            same = same && QFileInfo::exists(picturePath(productId, "grid")) && QFileInfo::exists(picturePath(productId, "list"));
            if (same)
                ++*unchanged;
            else
                ok = false;
        }
        return ok;
    }

    // A PNG whose header names a size, or another format Qt reads that
    // names one.
    static bool isPicture(const std::string &body)
    {
        const QByteArray data = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
        if (data.startsWith("\x89PNG\r\n\x1a\n") && data.size() >= 24 && data.mid(12, 4) == "IHDR")
            return qFromBigEndian<quint32>(data.constData() + 16) > 0 && qFromBigEndian<quint32>(data.constData() + 20) > 0;
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        return !QImageReader(&buffer).size().isEmpty();
    }
    static QString text(const QVariantMap &item, const char *key)
    {
        const QVariant value = item.value(QLatin1String(key));
        return value.isNull() ? QString() : value.toString();
    }
    QString picturePath(const QString &id, const char *kind) const
    {
        return QStringLiteral("%1/%2_%3.png").arg(m_folder, id, QLatin1String(kind));
    }
    sqlite3_stmt *statement(const char *sql)
    {
        auto &kept = m_statements[sql];
        if (!kept && sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "reference: %s: %s\n", sql, sqlite3_errmsg(m_db));
        return kept;
    }
    bool step(const char *sql)
    {
        sqlite3_stmt *s = statement(sql);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    bool run(sqlite3_stmt *s, const QStringList &values)
    {
        QList<QByteArray> bytes;
        for (const QString &value : values)
            bytes << value.toUtf8();
        for (int i = 0; i < bytes.size(); ++i)
            sqlite3_bind_text(s, i + 1, bytes.at(i).constData(), int(bytes.at(i).size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    QString filterColumn(const QString &name) const
    {
        for (const QString &column : m_filterColumns) {
            if (column.compare(name, Qt::CaseInsensitive) == 0)
                return column;
        }
        return QString();
    }
    int expectedFilterRows(const QVariantMap &item) const
    {
        int rows = 0;
        for (const QVariant &entry : item.value(QStringLiteral("filterList")).toList()) {
            const QVariantMap filter = entry.toMap();
            if (!filterColumn(text(filter, "name")).isNull())
                rows += int(text(filter, "range").split(u',', Qt::SkipEmptyParts).size());
        }
        return rows;
    }
    bool insertRow(const QVariantMap &item)
    {
        const QString id = text(item, "productId");
        sqlite3_stmt *count = statement("SELECT count(ProductId) FROM Products WHERE ProductId = ?");
        bool ok = run(count, {id});
        sqlite3_stmt *insert = statement(
            "INSERT INTO Products (ProductId, ProductType, Title, ISBN13, RenderMetaData, ReadingLevel, GridThumbnailPath, "
            "ListThumbnailPath, isThumbnailDownloaded, isProductDownloaded, ProductServerPath, Downloaded, TotalSize, Author, "
            "isArchived, TotalContent, ModifiedDate, ReadingLevelAsDigit, isProductExtracted, ProductOrder, ContentVersion, "
            "ForceUpdate, description, keywords, ReaderThemeId, ReaderThemeVersion, isAvlToTeachers, thumbnailVersion, "
            "launchToolId, launchToolType, folder, parent) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        ok = run(insert, {id, text(item, "productType"), text(item, "title"), text(item, "isbn13"),
                          text(item, "renderMetadata").section(u'|', 0, 0), text(item, "readingLevel"), picturePath(id, "grid"),
                          picturePath(id, "list"), "true", "false", text(item, "downloadPath"), "-1", "null", text(item, "author"),
                          "true", text(item, "totalContent"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
                          QString::number(text(item, "readingLevel").remove(u'L').toInt()), "false", text(item, "productOrder"),
                          text(item, "contentVersion"), text(item, "forceUpdate"), text(item, "description"), text(item, "keywords"),
                          text(item, "readerThemeId"), text(item, "readerThemeVersion"), text(item, "isAvlToTeachers"),
                          text(item, "thumbnailVersion"), text(item, "launchToolId"), text(item, "launchToolType"),
                          text(item, "folder"), text(item, "parent")})
            && ok;
        ok = run(statement("DELETE FROM ProductFilters WHERE ProductId = ?"), {id}) && ok;
        for (const QVariant &entry : item.value(QStringLiteral("filterList")).toList()) {
            const QVariantMap filter = entry.toMap();
            const QString column = filterColumn(text(filter, "name"));
            if (column.isNull())
                continue;
            const QByteArray sql = QStringLiteral("INSERT INTO ProductFilters (ProductId, \"%1\") VALUES (?,?)").arg(column).toUtf8();
            for (const QString &value : text(filter, "range").split(u',', Qt::SkipEmptyParts))
                ok = run(statement(sql.constData()), {id, value}) && ok;
        }
        return ok;
    }
    bool addToAllBooks(const QStringList &ids)
    {
        sqlite3_stmt *read = statement("SELECT PRODUCT_ID FROM Product_Collection WHERE COLLECTION_NAME = 'All Books'");
        const bool found = sqlite3_step(read) == SQLITE_ROW;
        const QString stored = found ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, 0))) : QString();
        sqlite3_reset(read);
        const QString date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        if (!found)
            return run(statement("INSERT INTO Product_Collection (COLLECTION_NAME, LAST_UPDATED, PRODUCT_ID) VALUES ('All Books', ?, ?)"),
                       {date, ids.join(u',')});
        const QStringList present = stored.split(u',');
        const QSet<QString> known(present.cbegin(), present.cend());
        QString merged = stored;
        for (const QString &id : ids) {
            if (!known.contains(id))
                merged += u',' + id;
        }
        return run(statement("UPDATE Product_Collection SET LAST_UPDATED = ?, PRODUCT_ID = ? WHERE COLLECTION_NAME = 'All Books'"),
                   {date, merged});
    }

    const QUrl m_base;
    QStringList m_ids;
    const QString m_folder;
    sqlite3 *m_db = nullptr;
    std::map<std::string, sqlite3_stmt *> m_statements;
    QStringList m_filterColumns;
    QHash<QString, QJsonObject> m_records;
    std::vector<std::pair<std::string, QString>> m_pictures; // path on the tenant, file
};


} // namespace bench
