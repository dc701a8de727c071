#pragma once

// Shared set-up of the tests of the learning-statement composer: the
// statement fixture (core, fake tenant, reader database) plus the stored
// user record the composer reads, and the rows it stored.

#include "StatementsFixture.h"

#include "app/Language.h"
#include "productdb/Sqlite.h"
#include "shelf/BookshelfManager.h"
#include "statements/TincanOperations.h"

#include <QJsonObject>
#include <QWebEnginePage>

namespace composertest {

using namespace statementtest;

inline QString userKey(const char *localisationKey)
{
    return CustomLocalizedString(QLatin1String(localisationKey));
}

// The stored user name and type; a null name removes it.
inline void storeUser(const QString &userName, const QString &userType = QStringLiteral("LEARNER"))
{
    store()->updateAppSettings([&](QVariantMap &settings) {
        if (userName.isNull())
            settings.remove(userKey("ID_USERDETAIL_USER_NAME"));
        else
            settings.insert(userKey("ID_USERDETAIL_USER_NAME"), userName);
        settings.insert(userKey("ID_USERDETAIL_TYPE"), userType);
    });
}

inline void setLaunched(const QString &type, const QString &title)
{
    BookshelfManager::singletonInstance()->setLaunchedProductType(type);
    BookshelfManager::singletonInstance()->setLaunchBookTitle(title);
}

inline TincanOperations *composer()
{
    return TincanOperations::sharedInstance();
}

struct Row
{
    QString type;
    QString id;
    QString json;
    QString loginID; // "<null>" for NULL
    QString tenantID;

    QJsonObject statement() const { return QJsonDocument::fromJson(json.toUtf8()).object(); }
    QString verb() const { return statement().value("verb").toObject().value("display").toObject().value("en-US").toString(); }
    // A value the page echoed from what it was given.
    QString echoed(const QString &name) const
    {
        return statement().value("context").toObject().value("extensions").toObject().value("urn:tavrix:" + name).toString();
    }
};

// Every row of the statement table, in row order, read outside the code
// under test once the queues are idle.
inline QList<Row> storedRows()
{
    drain();
    QList<Row> rows;
    sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
    sqlite::Statement read(db, "SELECT TinCanType, Transaction_ID, TinCanObject, Login_ID, Tenant_ID FROM ProductTinCanInformation "
                               "ORDER BY rowid");
    auto text = [&](int column) { return read.isNull(column) ? QStringLiteral("<null>") : read.text(column); };
    while (read.next())
        rows.append({text(0), text(1), text(2), text(3), text(4)});
    return rows;
}

inline QStringList storedVerbs()
{
    QStringList verbs;
    for (const Row &row : storedRows())
        verbs << row.verb();
    return verbs;
}

inline void emptyTable()
{
    drain();
    sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
    QVERIFY(db.exec("DELETE FROM ProductTinCanInformation"));
}

// The statement fixture with "ann" stored and the composer made.
inline void start(Fixture &fixture)
{
    fixture.start();
    storeUser("ann");
    QVERIFY(composer());
}

// Every test starts with "ann" stored, an ebook launched and an empty table.
inline void reset(Fixture &fixture)
{
    fixture.reset();
    storeUser("ann");
    setLaunched("ebook", "Tide Pools");
    emptyTable();
}

} // namespace composertest
