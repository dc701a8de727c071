// The tables beside Products: collections, purchased products, reader
// engine versions, notifications and reader themes.
#include "productdb/DatabaseConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QStringMatcher>

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <string>

using sqlite::Database;
using sqlite::Statement;

using namespace dbconnect;

namespace {

// `list`, a comma-separated id list, with each id of `added` not yet in it
// appended in order: repeated catalogue runs do not grow it without end.
// The list grows to every product of the catalogue and a catalogue adds a
// few ids at a time: only the added ids are hashed, the list is scanned.
QString withIdsAdded(const QString &list, const QString &added)
{
    // The set of missing ids has no order, so newIds holds the order of appending. With list "3,7"
    // and added "7,9,9,4", newIds becomes 7, 9, 4, the scan strikes out 7, and the result is
    // "3,7,9,4".
    QStringList newIds;
    // The set holds views into `added`, which must stay unchanged while the set is in use.
    QSet<QStringView> missing;
    for (const QStringView id : QStringView(added).split(u',', Qt::SkipEmptyParts)) {
        if (!missing.contains(id)) {
            missing.insert(id);
            newIds << id.toString();
        }
    }
    // Whole ids are compared, not substrings: a stored 12 does not count as a stored 2. The scan
    // ends as soon as every added id has been found, so a long list is often read only in part.
    for (const QStringView id : QStringView(list).tokenize(u',')) {
        if (missing.isEmpty())
            break;
        missing.remove(id);
    }
    QString result = list;
    for (const QString &id : std::as_const(newIds)) {
        if (missing.contains(id))
            result += u',' + id;
    }
    return result;
}

} // namespace

// ============================================================ collections, counts

void DatabaseConnect::insertDataToProductCollection(const QVariantMap &collectionData, const QString &collectionName)
{
    // When the open fails nothing is written, and the caller gets no sign of it.
    Database db;
    if (openKept(db))
        insertDataToProductCollection(collectionData, collectionName, db);
}

// Looks the collection up by name, then either inserts a new row or merges the product ids into
// the stored one. All statements run on the caller's connection.
void DatabaseConnect::insertDataToProductCollection(const QVariantMap &collectionData, const QString &collectionName, Database &db)
{
    static const char *const kOperation = "+[DatabaseConnect insertDataToProductCollection:collectionName:]";
    QString storedName;
    // The inner scope ends the SELECT before anything is written, so no read is still in progress
    // on this connection during the INSERT or UPDATE.
    bool found = false;
    {
        Statement exists(db, QStringLiteral("Select COLLECTION_NAME from Product_Collection WHERE COLLECTION_NAME = ?"));
        if (exists.bindText(1, collectionName) == SQLITE_OK && exists.next()) {
            found = true;
            storedName = exists.text(0);
        }
    }

    if (!found) {
        LoggedStatement insert(db, kOperation,
                               QStringLiteral("INSERT INTO Product_Collection (COLLECTION_NAME,LAST_UPDATED,PRODUCT_ID) VALUES(?,?,?)"));
        // An absent value is passed on as a null QString and not as a text form. The name written
        // is the one in collectionData, while the lookup used the collectionName parameter: both
        // must agree for a later call to find this row.
        const auto valueOrNull = [&](const char *key) {
            const QVariant value = collectionData.value(QLatin1String(key));
            return isAbsent(value) ? QString() : TextForm::of(value);
        };
        insert.textOrNull(valueOrNull("collectionName")).textOrNull(valueOrNull("lastUpdated")).textOrNull(valueOrNull("productIds")).run();
        return;
    }

    QString storedIds;
    {
        Statement read(db, QStringLiteral("SELECT PRODUCT_ID FROM Product_Collection where COLLECTION_NAME = ?"));
        if (read.bindText(1, storedName) != SQLITE_OK || !read.next()) {
            // The row was found but its ids cannot be read: writing now
            // could replace them with the new ids alone.
            return;
        }
        // A NULL column is turned into the same mark that a stored "(null)" text has, so one test
        // below covers both.
        storedIds = read.isNull(0) ? QStringLiteral("(null)") : read.text(0);
    }

    const QString newIds = text(collectionData, "productIds");
    QString ids = storedIds;
    // Stored ids containing "null" in any letter case are no list to extend: they are replaced, so
    // "(null)" with new ids "4,5" gives "4,5" and not "(null),4,5". Otherwise the new ids are
    // merged in, and if there are none the stored list is written back unchanged while
    // LAST_UPDATED still changes. The matcher is static so that its search table is built once.
    static const QStringMatcher nullMark(QStringLiteral("null"), Qt::CaseInsensitive);
    if (nullMark.indexIn(storedIds) >= 0)
        ids = newIds;
    else if (!isAbsent(collectionData.value(QStringLiteral("productIds"))) && !newIds.isEmpty())
        ids = withIdsAdded(storedIds, newIds);

    // The row is addressed by its stored name because COLLECTION_NAME is itself one of the columns
    // set. The values are bound in the order of the question marks, the WHERE value last.
    LoggedStatement update(db, kOperation,
                           QStringLiteral("UPDATE Product_Collection SET LAST_UPDATED = ? , PRODUCT_ID = ?,COLLECTION_NAME = ? "
                                          "WHERE COLLECTION_NAME = ?"));
    update.text(text(collectionData, "lastUpdated")).text(ids).text(text(collectionData, "collectionName")).text(storedName).run();
}

void DatabaseConnect::deleteDataFromProductCollection(const QString &collectionName)
{
    Database db;
    if (!openKept(db))
        return;
    Statement remove(db, QStringLiteral("DELETE FROM Product_Collection WHERE COLLECTION_NAME = ?"));
    // SQLITE_DONE means that the statement ran to its end; it is also the answer when no row had
    // this name.
    if (remove.isPrepared() && remove.bindText(1, collectionName) == SQLITE_OK && remove.step() == SQLITE_DONE)
        qInfo().noquote() << "data DELETED to DB : Product Collection Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to Delete data from DB : Product Collection Table : Error %1").arg(db.errorMessage());
}

void DatabaseConnect::updateDataToProductCollection(const QVariantMap &collectionData)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductCollection:]";
    Database db;
    if (!openKept(db))
        return;
    // Finds the row by its PRODUCT_COLLECTION_ID, so the name can change too, and replaces the id
    // list without merging. The map keys here are "productIDs" and "productCollectionID"; keys are
    // case-sensitive, so the "productIds" read by insertDataToProductCollection is a different
    // entry.
    LoggedStatement update(db, kOperation,
                           QStringLiteral("UPDATE Product_Collection SET COLLECTION_NAME = ?, LAST_UPDATED = ?, PRODUCT_ID = ? "
                                          "WHERE PRODUCT_COLLECTION_ID = ?"));
    update.text(text(collectionData, "collectionName"))
        .text(text(collectionData, "lastUpdated"))
        .text(text(collectionData, "productIDs"))
        .text(text(collectionData, "productCollectionID"))
        .run();
}

QStringList DatabaseConnect::getCollectionNamesFromProductCollection()
{
    // An empty list means either an empty table or a failed open. A NULL name still gives an
    // entry, "(null)", so the list has one entry for each row read.
    QStringList names;
    Database db;
    if (!openKept(db))
        return names;
    Statement select(db, QStringLiteral("SELECT COLLECTION_NAME FROM Product_Collection"));
    while (select.next())
        names << (select.isNull(0) ? QStringLiteral("(null)") : select.text(0));
    return names;
}

QString DatabaseConnect::getProductIdFromProductCollection(const QString &collectionName)
{
    // The result starts as an empty string that is not null, and stays so when the open or the
    // bind fails or no row matches. A matching row with a NULL column gives "(null)" instead.
    QString ids = QStringLiteral("");
    Database db;
    if (!openKept(db))
        return ids;
    Statement select(db, QStringLiteral("SELECT PRODUCT_ID FROM Product_Collection WHERE COLLECTION_NAME = ?"));
    if (select.bindText(1, collectionName) != SQLITE_OK)
        return ids;
    // If several rows have the same name, the last one read decides the result.
    while (select.next())
        ids = select.isNull(0) ? QStringLiteral("(null)") : select.text(0);
    return ids;
}

QVariantList DatabaseConnect::countPurchasedDownloadedAndPendingProductsIDsFromPurchasedProduct()
{
    Database db;
    if (!openKept(db))
        return {};
    // The answer is a list with one map of counts as strings, such as "3". A query that gives no
    // row leaves its key out of the map, and a failed open gives an empty list without a map.
    QVariantMap counts;
    // Pending and Available compare the column with the texts 'false' and 'true'; a product with
    // NULL or another text there is in neither count.
    const std::pair<const char *, const char *> queries[] = {
        {"Purchased", "Select count(*) from PurchasedProducts"},
        {"Pending", "Select count(*) from Products where isProductDownloaded = 'false'"},
        {"Available", "Select count(*) from Products where isProductDownloaded = 'true'"},
    };
    for (const auto &[key, sql] : queries) {
        Statement count(db, QLatin1String(sql));
        if (count.next())
            counts.insert(QLatin1String(key), QString::number(count.intValue(0)));
    }
    return {counts};
}

void DatabaseConnect::insertPurchasedProduct(const QStringList &) {}

// ============================================================ reader engine versions

void DatabaseConnect::insertReaderDataToTable(const QVariantMap &readerData)
{
    static const char *const kOperation = "+[DatabaseConnect insertReaderDataToTable:]";
    // Each entry opens the database for itself, so a failed open skips that entry and the loop
    // still tries the others.
    for (auto it = readerData.cbegin(); it != readerData.cend(); ++it) {
        Database db;
        if (!openKept(db))
            continue;
        // OR IGNORE drops a row that would break a uniqueness constraint of the table, without an
        // error. The version already stored then stays; updateReaderVersionToDatabase is the way
        // to change it.
        LoggedStatement insert(db, kOperation, QStringLiteral("INSERT OR IGNORE INTO Reader_Types(Reader_Name,Reader_Version_Update) VALUES(?,?)"));
        insert.text(it.key()).text(TextForm::of(it.value())).run();
    }
}

QString DatabaseConnect::getReaderVersionFromDatabase(const QString &readerName)
{
    // Stays a null string when the open or the bind fails, when the reader has no row, or when its
    // version is NULL.
    QString version;
    Database db;
    if (!openKept(db))
        return version;
    Statement select(db, QStringLiteral("SELECT Reader_Version_Update FROM Reader_Types WHERE Reader_Name = ?"));
    if (select.bindText(1, readerName) != SQLITE_OK)
        return version;
    // NULL versions are passed over, so with several rows the last version that is not NULL is
    // returned.
    while (select.next()) {
        if (!select.isNull(0))
            version = select.text(0);
    }
    return version;
}

QStringList DatabaseConnect::getReaderNameFromDatabase()
{
    // A failed open gives the same empty list as an empty table, and updateReaderVersionToDatabase
    // takes both to mean that there is nothing to update.
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, QStringLiteral("Select Reader_Name from Reader_Types"));
    return readIds(select);
}

void DatabaseConnect::updateReaderVersionToDatabase(const QString &readerName, const QString &readerVersion)
{
    static const char *const kOperation = "+[DatabaseConnect updateReaderVersionToDatabase:ReaderVersion:]";
    // A table with names in it gets an UPDATE, an empty one an INSERT through
    // insertReaderDataToTable. The name query uses a Database of its own, which has ended before
    // this one opens.
    if (!getReaderNameFromDatabase().isEmpty()) {
        Database db;
        if (!openKept(db))
            return;
        LoggedStatement update(db, kOperation, QStringLiteral("UPDATE Reader_Types SET Reader_Version_Update = ? WHERE Reader_Name=?"));
        update.textOrNull(readerVersion).text(readerName).run();
        return;
    }
    // Without a version there is nothing to insert, whereas the UPDATE above also accepts a null
    // version.
    if (!readerVersion.isNull())
        insertReaderDataToTable({{readerName, readerVersion}});
}

// Copies the numeric Reader_Version of each reader, as formatted text, into the column columnName.
// The other overload writes one row and is called once for each row read here.
void DatabaseConnect::updateReaderVersionColumn(const QString &columnName, Database &database)
{
    Statement select(database, QStringLiteral("SELECT Reader_Name,Reader_Version FROM Reader_Types"));
    // Preparation fails when the table or one of the two columns does not exist; there is then
    // nothing to convert.
    if (!select.isPrepared())
        return;
    while (select.next()) {
        const QString name = select.text(0);
        const double version = select.doubleValue(1);
        updateReaderVersionColumn(columnName, formatReaderVersionNumber(version), database, name);
    }
}

void DatabaseConnect::updateReaderVersionColumn(const QString &columnName, const QString &oldReaderVersion,
                                                Database &database, const QString &readerName)
{
    static const char *const kOperation = "+[DatabaseConnect updateReaderVersionColumn:oldReaderVersion:databaseHandle:readerName:]";
    // The column name becomes statement text: it must be a column of the table.
    const QString column = declaredColumn(database.columnNames(QStringLiteral("Reader_Types")), columnName);
    // An unknown column is logged in the way of a statement that failed to prepare, and the row is
    // left alone.
    if (column.isNull()) {
        logPrepareFailure(kOperation, QStringLiteral("no such column: %1").arg(columnName), SQLITE_ERROR);
        return;
    }
    // SQL parameters can stand for values but not for identifiers, so the column name is quoted
    // into the text while the version and the reader name stay bound.
    LoggedStatement update(database, kOperation,
                           QStringLiteral("UPDATE Reader_Types SET %1 = ? WHERE Reader_Name = ?").arg(quotedIdentifier(column)));
    update.text(oldReaderVersion).textOrNull(readerName).run();
}

QString DatabaseConnect::formatReaderVersionNumber(double version)
{
    // The number is kept in single precision, then rounded half to even at
    // two fraction digits on its exact decimal expansion.
    const double value = double(float(version));
    // Infinity and NaN have no decimal point in their text, and the slicing below depends on one.
    if (!std::isfinite(value))
        return QString::number(value);
    // to_chars ignores the process locale; 160 digits hold any float exactly.
    char buffer[400];
    // The sign is left out here and put back at the end. With a fixed precision of 160 there is
    // always a point followed by 160 digits. The largest float has 39 whole digits, so at most 200
    // characters are written and the buffer cannot run out.
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, 160);
    const std::string expansion(buffer, converted.ptr);
    const std::size_t dot = expansion.find('.');
    // The point is dropped so that a carry can run from the fraction into the whole part: 12.5
    // becomes "1250", read as 12 and 50.
    std::string digits = expansion.substr(0, dot) + expansion.substr(dot + 1, 2); // whole part and two fraction digits
    const std::string rest = expansion.substr(dot + 3);

    // The first digit cut off decides, unless it is a 5. Then any later digit other than zero
    // means more than half, as for 1.115, which a float holds as 1.1150000095..., giving 1.12. An
    // exact half goes to the even digit: 0.125 stays at 0.12, while 0.375 goes up to 0.38.
    bool roundUp = false;
    if (!rest.empty() && rest[0] > '5') {
        roundUp = true;
    } else if (!rest.empty() && rest[0] == '5') {
        const bool moreThanHalf = rest.find_first_not_of('0', 1) != std::string::npos;
        roundUp = moreThanHalf || ((digits.back() - '0') % 2 == 1);
    }
    if (roundUp) {
        // Adds one to the last digit and carries over nines. If all digits were nines, a new
        // leading 1 is needed: 9.999 has the digits "999", which become "000" and then "1000",
        // giving "10".
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[std::size_t(i)] == '9')
            digits[std::size_t(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[std::size_t(i)];
    }
    // The last two characters are still the fraction after a carry, because an extra digit is
    // added only at the front.
    std::string whole = digits.substr(0, digits.size() - 2);
    std::string fraction = digits.substr(digits.size() - 2);
    // Leading zeros go, but one digit must remain: for "0" the search finds nothing and the
    // minimum makes the erased length 0.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // A small negative number that rounds to zero is written without a sign: -0.001 gives "0" and
    // not "-0".
    const bool isZero = whole == "0" && fraction.empty();
    std::string out = (value < 0 && !isZero ? "-" : "") + whole;
    if (!fraction.empty())
        out += "." + fraction;
    return QString::fromStdString(out);
}

// ============================================================ notifications

void DatabaseConnect::insertNotificationToTable(const NotificationVO &notification)
{
    static const char *const kOperation = "+[DatabaseConnect insertNotificationToTable:]";
    Database db;
    if (!openKept(db))
        return;
    // A notification whose id is already stored is not written again. The existing row keeps all
    // its values, including a read status changed since it was inserted.
    if (countRows(db, QStringLiteral("Select count(NotificationID) from User_Notifications where NotificationID = ?"),
                  notification.strNotificationId)
        != 0) {
        qInfo().noquote() << "Data already available to DB : User_Notifications Table";
        return;
    }
    LoggedStatement insert(db, kOperation,
                           QStringLiteral("INSERT INTO User_Notifications(NotificationID, NotificationTitle, NotificationType, "
                                          "NotificationDescription, NotificationCreatorUserName, NotificationIsRead, NotificationCreatedDate, "
                                          "NotificationGroup, NotificationCategory, NotificationTypeID, NotificationTypeTitle, "
                                          "NotificationTypeDescription, EntityID, EntityTitle, EntityAuthor, EntityDescription, EntityType, "
                                          "ActionURL, ActionName, EntityObjectID,NotificationMessage) "
                                          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // The lambda below hides the text() helper for maps used elsewhere here.
    const NotificationVO &n = notification;
    // Every property is stored as its text form; an unset one as "(null)".
    const auto text = [](const QString &value) { return value.isNull() ? QStringLiteral("(null)") : value; };
    // The 21 values must follow the order of the column list above, since they are bound by
    // position. The creator's name is put in lower case after the null check, which leaves the
    // "(null)" mark as it is.
    insert.text(text(n.strNotificationId))
        .text(text(n.strNotificationTitle))
        .text(text(n.strNotificationType))
        .text(text(n.strNotificationDescription))
        .text(text(n.strCreatorUserName).toLower())
        .text(text(n.strNotificationIsRead))
        .text(text(n.strNotificationCreatedOn))
        .text(text(n.strNotificationGroup))
        .text(text(n.strNotificationCategory))
        .text(text(n.notificationTypeID))
        .text(text(n.notificationTypeTitle))
        .text(text(n.notificationTypeDescription))
        .text(text(n.strEntityID))
        .text(text(n.strEntityTitle))
        .text(text(n.strEntityAuthor))
        .text(text(n.strEntityDescription))
        .text(text(n.strEntityType))
        .text(text(n.strActionURL))
        .text(text(n.strActionName))
        .text(text(n.strEntityObjectID))
        .text(text(n.strNotificationMessage))
        .run();
}

NotificationList DatabaseConnect::getAllNotificationDataFromTable()
{
    NotificationList list;
    Database db;
    if (!openKept(db))
        return list;
    Statement select(db, QStringLiteral("SELECT NotificationID, NotificationTitle, NotificationType, NotificationDescription, "
                                        "NotificationCreatorUserName, NotificationIsRead, NotificationCreatedDate, NotificationGroup, "
                                        "NotificationCategory, NotificationTypeID, NotificationTypeTitle, NotificationTypeDescription, "
                                        "EntityID, EntityTitle, EntityAuthor, EntityDescription, EntityType, ActionURL, ActionName, "
                                        "EntityObjectID, NotificationMessage FROM User_Notifications ORDER BY rowid"));
    while (select.next()) {
        NotificationVO n;
        // Column i of the SELECT goes to member i of this array, so both lists must change
        // together. The pointers refer to the `n` of this pass and are used before it is copied
        // into the list.
        QString *const fields[] = {
            &n.strNotificationId, &n.strNotificationTitle, &n.strNotificationType, &n.strNotificationDescription,
            &n.strCreatorUserName, &n.strNotificationIsRead, &n.strNotificationCreatedOn, &n.strNotificationGroup,
            &n.strNotificationCategory, &n.notificationTypeID, &n.notificationTypeTitle, &n.notificationTypeDescription,
            &n.strEntityID, &n.strEntityTitle, &n.strEntityAuthor, &n.strEntityDescription, &n.strEntityType,
            &n.strActionURL, &n.strActionName, &n.strEntityObjectID, &n.strNotificationMessage,
        };
        // A NULL column leaves its member as constructed. An unset value saved by
        // insertNotificationToTable is not NULL, however, and comes back as the text "(null)".
        for (int i = 0; i < int(std::size(fields)); ++i) {
            if (!select.isNull(i))
                *fields[i] = select.text(i);
        }
        list << n;
    }
    return list;
}

void DatabaseConnect::updateNotificationStatusTo(const QString &status, const QString &notificationID)
{
    static const char *const kOperation = "+[DatabaseConnect updateNotificationStatusTo:ForID:]";
    Database db;
    if (!openKept(db))
        return;
    // The status is stored as the text given; NotificationVO::isRead later interprets that text.
    // An id without a row changes nothing.
    LoggedStatement update(db, kOperation, QStringLiteral("UPDATE User_Notifications SET NotificationIsRead = ? WHERE NotificationID = ?"));
    update.text(status).text(notificationID).run();
}

void DatabaseConnect::updateAllNotificationStatusTo(const QString &status)
{
    static const char *const kOperation = "+[DatabaseConnect updateAllNotificationStatusTo:]";
    Database db;
    if (!openKept(db))
        return;
    // There is no WHERE clause: every stored notification gets this status.
    LoggedStatement update(db, kOperation, QStringLiteral("UPDATE User_Notifications SET NotificationIsRead = ?"));
    update.text(status).run();
}

void DatabaseConnect::deleteDataFromNotificationTable()
{
    Database db;
    if (!openKept(db))
        return;
    // Removes all rows but keeps the table itself. The error text is filled through the pointer
    // and used only on the failure branch.
    QString error;
    if (db.exec(QStringLiteral("Delete from User_Notifications"), &error))
        qInfo().noquote() << "data deleteSQL to DB : User_Notifications Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to deleteSQL data to DB : User_Notifications Table :Error %1").arg(error);
}

void DatabaseConnect::queueDeleteDataFromNotificationTable()
{
    // The deletion is handed to the database queue, so a caller must not count on the table being
    // empty when this returns. The lambda captures nothing and depends on no object of the caller.
    TavrixManager::singletonInstance()->databaseQueue().async([] { deleteDataFromNotificationTable(); });
}

// ============================================================ reader themes

void DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(const QVariantMap &readerThemeData)
{
    static const char *const kOperation = "+[DatabaseConnect insertOrUpdateReaderThemeInfoToTable:]";
    Database db;
    if (!openKept(db))
        return;
    const QString id = text(readerThemeData, "readerThemeId");
    const QString version = text(readerThemeData, "readerThemeVersion");
    // The count decides between UPDATE and INSERT, so a theme already stored gets its new version
    // without a second row.
    const bool stored = countRows(db, QStringLiteral("Select count(ReaderThemeId) from ReaderTheme where ReaderThemeId = ?"), id) != 0;
    // Both statements take the version first and the id second, which lets the single chain of
    // bindings below serve either one. Changing the order in one of them would swap the two
    // values.
    LoggedStatement write(db, kOperation,
                          stored ? QStringLiteral("Update ReaderTheme SET ReaderThemeVersion = ? WHERE ReaderThemeId = ?")
                                 : QStringLiteral("INSERT INTO ReaderTheme(ReaderThemeVersion, ReaderThemeId) VALUES(?,?)"));
    write.text(version).text(id).run();
}

namespace {

// Reads the current row, so next() must have returned true before the call. Columns are taken by
// position: a SELECT used with it must list the id first and the version second. A NULL column
// leaves its key out, and the keys are those that insertOrUpdateReaderThemeInfoToTable reads.
QVariantMap themeRecord(const Statement &row)
{
    QVariantMap record;
    if (!row.isNull(0))
        record.insert(QStringLiteral("readerThemeId"), row.text(0));
    if (!row.isNull(1))
        record.insert(QStringLiteral("readerThemeVersion"), row.text(1));
    return record;
}

} // namespace

QVariantList DatabaseConnect::getAllReaderThemesData()
{
    // An empty list stands for both a failed open and a table without themes.
    QVariantList themes;
    Database db;
    if (!openKept(db))
        return themes;
    Statement select(db, QStringLiteral("SELECT ReaderThemeId, ReaderThemeVersion FROM ReaderTheme ORDER BY rowid"));
    while (select.next())
        themes << themeRecord(select);
    return themes;
}

QVariantMap DatabaseConnect::getReaderThemeDataForReaderThemeWithId(const QString &readerThemeId)
{
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, QStringLiteral("SELECT ReaderThemeId, ReaderThemeVersion FROM ReaderTheme WHERE ReaderThemeId = ?"));
    // Only the first matching row is used. An unknown id, a failed bind and a failed open all give
    // an empty map.
    if (select.bindText(1, readerThemeId) != SQLITE_OK || !select.next())
        return {};
    return themeRecord(select);
}
