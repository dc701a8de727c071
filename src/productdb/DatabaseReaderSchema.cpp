// Schema version and table changes of the reader database.
#include "productdb/DatabaseReaderConnect.h"

#include "productdb/ReaderConnection.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"

#include <QDebug>
#include <QRegularExpression>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;
using namespace readerdb;

namespace {

// Table and column names are spliced into the statement, so only plain
// identifiers, the usual column types and a NULL or numeric default pass.
bool isIdentifier(const QString &name)
{
    // SQLite placeholders can stand for values but not for table or column names, which is why
    // names are checked by pattern: "Page_Num" passes, "1st" and "a b" do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

bool isKnownType(const QString &type)
{
    // The whole text has to equal an entry, whatever its case: "text" passes, "VARCHAR(20)" does
    // not.
    static const QStringList types{QStringLiteral("TEXT"), QStringLiteral("INTEGER"), QStringLiteral("INT"),
                                   QStringLiteral("REAL"), QStringLiteral("NUMERIC"), QStringLiteral("BLOB")};
    return types.contains(type, Qt::CaseInsensitive);
}

bool isPlainDefault(const QString &value)
{
    // "NULL", "0" and "-1.5" pass. ".5" and quoted text are refused, so a text default cannot be
    // given.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    return value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 || number.match(value).hasMatch();
}

bool isColumnDefinition(const QString &column, const QString &type, const QString &defaultValue)
{
    // Shared by createSQLTable and alterSQLTable, so both accept the same columns.
    return isIdentifier(column) && isKnownType(type) && isPlainDefault(defaultValue);
}

void logRefused(const char *operation, const QString &what)
{
    qWarning().noquote() << QStringLiteral("%1: refused: %2").arg(QLatin1String(operation), what);
}

// Runs one schema statement on a connection of its own: true when done.
bool runSchemaStatement(const QString &sql)
{
    Database db;
    if (!open(db, OpenMode::ReadWriteCreate))
        return false;
    Statement statement(db, sql);
    // A table or column that exists already makes the statement fail, since the SQL has no IF NOT
    // EXISTS, so false does not always mean that the schema lacks it.
    return statement.isPrepared() && statement.step() == SQLITE_DONE;
}

} // namespace

// Returns 0 if the database cannot be read, which is also the user_version SQLite gives a database
// where none was set. Callers cannot tell the two apart by the result.
int DatabaseReaderConnect::queryReaderDatabaseVersion()
{
    static const char *const kOperation = "+[DatabaseReaderConnect queryReaderDatabaseVersion]";
    assertOnQueue();
    Database db;
    if (!open(db, OpenMode::ReadOnly))
        return 0;
    Statement pragma(db, QStringLiteral("PRAGMA user_version"));
    if (!pragma.isPrepared()) {
        qWarning().noquote() << QStringLiteral("%1: ERROR Preparing: , %2").arg(QLatin1String(kOperation), db.errorMessage());
        return 0;
    }
    int version = 0;
    while (pragma.next()) {
        version = pragma.intValue(0);
        qInfo().noquote() << QStringLiteral("%1: version %2").arg(QLatin1String(kOperation)).arg(version);
    }
    qInfo().noquote() << QStringLiteral("%1: the databaseVersion is: %2").arg(QLatin1String(kOperation)).arg(version);
    return version;
}

int DatabaseReaderConnect::updateReaderDatabaseVersion(const QVariant &versionNumber)
{
    static const char *const kOperation = "+[DatabaseReaderConnect updateReaderDatabaseVersion:]";
    assertOnQueue();
    int result = -1;
    // The version is spliced into the PRAGMA: only a whole number that fits
    // the 32-bit user version passes.
    const QString text = TextForm::of(versionNumber).trimmed();
    bool whole = false;
    // toInt refuses "1.5", an empty text and 3000000000, which is beyond 32 bits. " 7 " passes
    // because the blanks were trimmed. The number, not the given text, goes into the SQL.
    const int version = text.toInt(&whole);
    if (!whole) {
        logRefused(kOperation, QStringLiteral("the user version is not a whole number"));
        return result;
    }
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return result;
    Statement pragma(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
    while (pragma.next())
        result = pragma.intValue(0);
    return result;
}

bool DatabaseReaderConnect::createSQLTable(const QString &tableName, const QStringList &columnNames, const QStringList &dataTypes,
                                           const QString &defaultValue)
{
    static const char *const kOperation = "+[DatabaseReaderConnect createSQLTable:columnName:dataType:defaultValue:]";
    assertOnQueue();
    // Names and types are paired by index, so the equal sizes have to be established before the
    // loop calls at(i) on both lists.
    bool acceptable = isIdentifier(tableName) && !columnNames.isEmpty() && columnNames.size() == dataTypes.size();
    QStringList definitions;
    for (int i = 0; acceptable && i < columnNames.size(); ++i) {
        acceptable = isColumnDefinition(columnNames.at(i), dataTypes.at(i), defaultValue);
        // Gives for instance "LoginID TEXT DEFAULT null". A refused column is appended too, but
        // the check after the loop returns before the list is used.
        definitions << QStringLiteral("%1 %2 DEFAULT %3").arg(columnNames.at(i), dataTypes.at(i), defaultValue);
    }
    if (!acceptable) {
        logRefused(kOperation, QStringLiteral("not a plain table definition"));
        return false;
    }
    return runSchemaStatement(QStringLiteral("CREATE TABLE %1 (%2)").arg(tableName, definitions.join(u',')));
}

bool DatabaseReaderConnect::alterSQLTable(const QString &tableName, const QString &columnName, const QString &dataType,
                                          const QString &defaultValue)
{
    static const char *const kOperation = "+[DatabaseReaderConnect alterSQLTable:columnName:dataType:defaultValue:]";
    assertOnQueue();
    if (!isIdentifier(tableName) || !isColumnDefinition(columnName, dataType, defaultValue)) {
        logRefused(kOperation, QStringLiteral("not a plain column definition"));
        return false;
    }
    // The column is added at the end of the table, and rows already there read the default in it.
    return runSchemaStatement(
        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT %4").arg(tableName, columnName, dataType, defaultValue));
}

// Can be run again on a database that has these tables: the creates then fail one by one and the
// rest still goes on, because each step uses its own connection and no transaction spans them. On
// such a run the result is false, as the last column is there already. The queue check happens in
// the methods called.
bool DatabaseReaderConnect::updateDatabaseSchema()
{
    const QString text = QStringLiteral("TEXT");
    const QString null = QStringLiteral("null");
    // Repeats TEXT once per column, which gives createSQLTable the two equally long lists it
    // requires.
    const auto create = [&](const QString &table, const QStringList &columns) {
        return createSQLTable(table, columns, QStringList(columns.size(), text), null);
    };
    create(QStringLiteral("AssessmentHotspotInfo"),
           {"AssignmentID", "AssessmentID", "LoginID", "ContentID", "PageNum", "HotspotData"});
    create(QStringLiteral("AssessmentInfo"),
           {"AssignmentID", "AssessmentID", "LoginID", "DueDate", "AssignDate", "AssessmentData", "ModifiedDate", "IsDirty"});
    create(QStringLiteral("AssessmentQuestionsInfo"),
           {"AssignmentID", "AssessmentID", "QuestionID", "LoginID", "ModifiedDate", "CreatedDate", "IsDirty"});
    create(QStringLiteral("AssessmentZipInfo"), {"AssessmentID", "LoginID", "ZipURL", "LinkedProducts", "ModifiedDate", "IsDownloaded"});
    // Only the last step's outcome is the result.
    bool result = false;
    for (const char *column : {"dueStatus", "TeacherUserName", "TeacherFirstName", "TeacherProfileImagePath", "TeacherProfileImageAdded"})
        result = alterSQLTable(QStringLiteral("AssignmentDetails"), QLatin1String(column), text, null);
    return result;
}

// Upgrades a version 0 database to version 1. Any other version returns false before the database
// is opened, so false also covers a database that needs no upgrade.
bool DatabaseReaderConnect::updateExistingReaderDatabaseSchemaWithVersion(qint64 version)
{
    assertOnQueue();
    if (version != 0)
        return false;
    Database db;
    if (!open(db, OpenMode::ReadWriteCreate) || begin(db) != SQLITE_OK)
        return false;
    // Either column may be there already.
    db.exec(QStringLiteral("ALTER TABLE AssignmentDetails ADD COLUMN SyncStatus TEXT DEFAULT null"));
    // A duplicate column makes its ALTER fail without ending the transaction, so the statements
    // after it still run.
    db.exec(QStringLiteral("ALTER TABLE ProductTinCanInformation ADD COLUMN TinCanType TEXT DEFAULT null"));
    // SQLite keeps the user version in the database file and covers it by the transaction, so the
    // new version and the added columns are committed together or not at all.
    db.exec(QStringLiteral("PRAGMA user_version = 1"));
    return commit(db) == SQLITE_OK;
}
