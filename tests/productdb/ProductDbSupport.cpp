/*
 * Gives the product database tests their folders, records and direct access to a database file.
 * freshFolders points the shared TavrixManager at new folders, so productDb and later
 * DatabaseConnect calls work there. exec, rows and columns open a connection of their own for each
 * call and therefore see committed data, not a transaction still open elsewhere. scalar and
 * userVersion are built on rows.
 */
#include "ProductDbSupport.h"

#include "TestMain.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"

#include <QDir>
#include <QUuid>
#include <QtTest>

#include <atomic>

namespace productdbtest {

QString freshFolders()
{
    // A random id in the name gives each call a folder of its own, so files of an earlier test
    // cannot show up in a later one.
    const QString root = QDir(testsupport::isolatedHome()).filePath(QStringLiteral("data-") + QUuid::createUuid().toString(QUuid::Id128));
    const QString data = root + QStringLiteral("/Downloaded_Data");
    const QString reader = root + QStringLiteral("/WebKit/Databases/file__0");
    QDir().mkpath(data);
    QDir().mkpath(reader);
    TavrixManager::singletonInstance()->setDataDownloadPath(data);
    TavrixManager::singletonInstance()->setReaderDataPath(reader);
    // Sort types and user types are texts of the selected language.
    if (Language::selectedLanguage().isEmpty())
        Language::setLanguage(QStringLiteral("en"));
    return data;
}

QString productDb()
{
    return DatabaseConnect::connectToDatabase();
}

void exec(const QString &path, const QString &sql)
{
    // This mode creates a file that is not there, so a mistyped path yields an empty database and
    // then an SQL error about the missing table.
    sqlite::Database db(path, sqlite::OpenMode::ReadWriteCreate);
    QString error;
    if (!db.exec(sql, &error))
        QTest::qFail(qPrintable(QStringLiteral("SQL failed: %1: %2").arg(sql.left(80), error)), __FILE__, __LINE__);
}

QList<QStringList> rows(const QString &path, const QString &sql, const QStringList &binds)
{
    QList<QStringList> out;
    sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
    sqlite::Statement statement(db, sql);
    // qFail records the failure but does not leave the function, so the calling test runs on after
    // it.
    if (!statement.isPrepared())
        QTest::qFail(qPrintable(QStringLiteral("SQL did not prepare: %1: %2").arg(sql, db.errorMessage())), __FILE__, __LINE__);
    // SQLite counts parameters from 1. The values are bound as text, which keeps an id such as
    // 0042 distinct from 42.
    for (int i = 0; i < binds.size(); ++i)
        statement.bindText(i + 1, binds.at(i));
    while (statement.next()) {
        QStringList row;
        // NULL is returned as the text "<NULL>", so that a comparison can tell it from an empty
        // string.
        for (int c = 0; c < statement.columnCount(); ++c)
            row << (statement.isNull(c) ? QStringLiteral("<NULL>") : statement.text(c));
        out << row;
    }
    return out;
}

QString scalar(const QString &path, const QString &sql, const QStringList &binds)
{
    const QList<QStringList> result = rows(path, sql, binds);
    // A query without a row gives a null QString, which compares equal to "", while a NULL value
    // in the row gives "<NULL>".
    return result.isEmpty() || result.first().isEmpty() ? QString() : result.first().first();
}

QStringList columns(const QString &path, const QString &table)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadOnly);
    return db.columnNames(table);
}

qint64 userVersion(const QString &path)
{
    return scalar(path, QStringLiteral("PRAGMA user_version")).toLongLong();
}

QVariantMap shelfRecord(const QString &id, const QVariantMap &changes)
{
    QVariantMap record{
        {"productId", id},
        {"productType", "ebook"},
        {"title", "Title " + id},
        {"isbn13", "978" + id},
        {"renderMetadata", "{\"pages\":10}"},
        {"readingLevel", "520L"},
        {"gridThumbnailPath", "/thumbs/grid/" + id},
        {"listThumbnailPath", "/thumbs/list/" + id},
        {"isThumbnailDownloaded", "true"},
        {"isProductDownloaded", "false"},
        {"downloadPath", "https://tenant.example/" + id + ".zip"},
        {"productProgess", "0"},
        {"totalSize", "1000"},
        {"author", "Author " + id},
        {"isArchived", "false"},
        {"totalContent", "1"},
        {"isProductExtracted", "false"},
        {"productOrder", "3"},
        {"ContentVersion", "1.0"},
        {"ForceUpdate", "false"},
        {"description", "Description " + id},
        {"keywords", "keyword"},
        {"readerThemeId", "theme1"},
        {"readerThemeVersion", "1"},
        {"isAvlToTeachers", "0"},
        {"thumbnailVersion", "1"},
        {"launchToolId", ""},
        {"launchToolType", ""},
        {"folder", "false"},
        {"parent", ""},
    };
    // The changes are applied last and so win over the defaults. Keys the defaults lack are added,
    // for example NewContentVersion.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            record.insert(it.key(), it.value());
        else
            record.remove(it.key());
    }
    return record;
}

void setUserType(const QString &kind)
{
    // The key and the stored type are both localized texts, so they fit the language selected at
    // the time of the call; freshFolders makes sure that one is selected.
    const QString key = CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE"));
    if (kind == QLatin1String("teacher"))
        TavrixManager::singletonInstance()->setAppSetting(key, CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE")));
    else if (kind == QLatin1String("student"))
        TavrixManager::singletonInstance()->setAppSetting(key, CustomLocalizedString(QStringLiteral("ID_USER_LEARNER_TYPE")));
    else
        TavrixManager::singletonInstance()->setAppSetting(key, QVariant());
}


} // namespace productdbtest
