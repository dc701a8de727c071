#pragma once

// Shared set-up of the learning-statement tests: the application core in
// the test's data folder, a fake tenant with its statement receiver on
// 127.0.0.1, the tenant's configuration in use and "ann" signed in.

#include "../app/CoreFixture.h"
#include "FakeReachability.h"
#include "FakeStatements.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "server/TenantConfigurationServices.h"
#include "server/TinCanWebServices.h"
#include "server/WebServices.h"

#include <QJsonDocument>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace statementtest {

using namespace core;

inline TinCanWebServices *uploads()
{
    return TinCanWebServices::sharedInstance();
}

// Runs a table operation on the reader-database queue and waits for it.
template <typename Operation>
void onReaderQueue(Operation operation)
{
    store()->readerDatabaseQueue().async(operation);
    store()->readerDatabaseQueue().waitUntilIdle();
}

// The JSON text of a statement with this id.
inline QString statementText(const QString &id)
{
    return QStringLiteral("{\"id\":\"%1\",\"verb\":{\"id\":\"http://adlnet.gov/expapi/verbs/experienced\"},"
                          "\"object\":{\"id\":\"book/%1\"}}")
        .arg(id);
}

class Fixture
{
public:
    static constexpr const char *TenantName = "SchoolA";

    FakeReachability reachability{true};
    fake::TenantServer server;
    std::unique_ptr<fake::Tenant> tenant;
    std::unique_ptr<fake::StatementReceiver> receiver;

    void start()
    {
        startCore();
        drain();
        QVERIFY(server.start());
        tenant = std::make_unique<fake::Tenant>(server);
        tenant->setTenantName(QString::fromLatin1(TenantName));
        receiver = std::make_unique<fake::StatementReceiver>(server);
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        uploads();
        bool configured = false;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(),
                                                                       [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);
        signIn(QStringLiteral("ann"));
    }

    // Every test starts with an empty table, a fresh receiver and ann signed in.
    void reset()
    {
        drain();
        receiver->clear();
        server.clearRequests();
        reachability.setOnline(true);
        signIn(QStringLiteral("ann"));
        onReaderQueue([] { DatabaseReaderConnect::deleteStatementsFromProductTinCanInformationTable(allRowIds()); });
    }

    static void signIn(const QString &userName)
    {
        store()->setStrUserName(userName);
        store()->setIsUserLoggedIn(true);
    }

    static LearningStatementOwner owner(const QString &userName = QStringLiteral("ann"))
    {
        return {userName, QString::fromLatin1(TenantName).toLower()};
    }

    // Stores statements with these ids, in order, for `owner`.
    static void storeStatements(const QStringList &ids, const LearningStatementOwner &statementOwner = owner())
    {
        onReaderQueue([ids, statementOwner] {
            for (const QString &id : ids)
                DatabaseReaderConnect::insertDataToProductTinCanInformationTable(QVariantList{id, statementText(id), QString("")},
                                                                                 statementOwner);
        });
    }

    // The same, written in one transaction outside the code under test
    // (one insert a statement costs a commit each).
    static void storeManyStatements(const QStringList &ids)
    {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
        QVERIFY(db.begin());
        sqlite::Statement insert(db, "INSERT INTO ProductTinCanInformation VALUES ('', ?, ?, ?, ?)");
        for (const QString &id : ids) {
            insert.reset();
            insert.bindText(1, id);
            insert.bindText(2, statementText(id));
            insert.bindText(3, owner().loginID);
            insert.bindText(4, owner().tenantID);
            QVERIFY(insert.step() == SQLITE_DONE);
        }
        insert.finalize();
        QVERIFY(db.commit());
    }

    // The Transaction_ID of every stored row, in row order.
    static QStringList storedIds()
    {
        QStringList ids;
        onReaderQueue([&] {
            for (const QString &text : DatabaseReaderConnect::getDataFromProductTinCanInformationTable())
                ids << QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap().value("id").toString();
        });
        return ids;
    }

    static QList<qint64> allRowIds()
    {
        QList<qint64> rowIds;
        for (const QString &tenantName : {QString::fromLatin1(TenantName).toLower(), QStringLiteral("schoolb")}) {
            for (const auto &s : DatabaseReaderConnect::getStatementsFromProductTinCanInformationTable(tenantName, 0, 100000))
                rowIds << s.rowId;
        }
        std::sort(rowIds.begin(), rowIds.end());
        rowIds.erase(std::unique(rowIds.begin(), rowIds.end()), rowIds.end());
        return rowIds;
    }

    // The tenant's configuration again, with the tenant called `name`; no
    // one is signed in meanwhile, so the change signs nobody out.
    void configureTenant(const QString &name)
    {
        const bool signedIn = store()->isUserLoggedIn();
        store()->setIsUserLoggedIn(false);
        tenant->setTenantName(name);
        bool configured = false;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(),
                                                                       [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);
        store()->setIsUserLoggedIn(signedIn);
    }

    // One pass, to its end and the deletes it ordered.
    static void runPass()
    {
        QVERIFY(uploads()->syncStoredStatements());
        drain();
    }
};

} // namespace statementtest
