/*
 * Builds the environment that the reader-data tests run in and gives them helpers to write and
 * read the rows of ProductInformation. Fixture::start() wires the core, two loopback servers and a
 * recording launcher together once; reset() then brings the shared state back to an online,
 * signed-in user with an empty table before a case. The helpers reach the table through
 * onReaderQueue, which returns after its work is done, so a test can read results on the next
 * line. The launcher notes each launch under a mutex, and launches() hands the notes out as a
 * copy.
 */
#pragma once

// Shared set-up of the reader-data tests: the application core in the test's
// data folder, a fake tenant with its annotation services and a player
// service on 127.0.0.1, the tenant's configuration in use, a user signed in,
// a main window for the loader and a recording product launcher.

#include "../app/CoreFixture.h"
#include "FakeAnnotations.h"
#include "FakePlayerService.h"
#include "FakeReachability.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LocalizedKey.h"

#include "app/AppDelegate.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "readerdata/AnnotationSyncServices.h"
#include "readerdata/ReaderDataSync.h"
#include "server/ServiceRequest.h"
#include "server/TenantConfigurationServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "app/Utility.h"

#include <QJsonDocument>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace readerdatatest {

using namespace core;
using Annotations = fake::TenantAnnotations;

inline AnnotationSyncServices *services()
{
    return AnnotationSyncServices::sharedInstance();
}

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

// An annotation object as the reader page stores it and the server sends it.
inline QVariantMap annotation(const QString &id, const QString &book, const QString &user, const QVariantMap &changes = {})
{
    QVariantMap item{{"transactionId", id},  {"content_id", book},   {"object_id", "3"},
                     {"userName", user},     {"type_id", "2"},       {"action", "insert"},
                     {"creationDate", "2024-01-02 10:00:00"},        {"modifyDate", "2024-01-02 10:00:00"},
                     {"data", "note " + id}};
    // A valid value in changes replaces or adds its key, an invalid QVariant takes the key away:
    // {"type_id", QVariant()} gives an item without type_id.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            item.insert(it.key(), it.value());
        else
            item.remove(it.key());
    }
    return item;
}

// Works for maps and lists; QJsonDocument makes no document from a bare number or text, so such a
// value gives an empty string.
inline QString compactJson(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

template <typename Operation>
void onReaderQueue(Operation operation)
{
    // Callers capture locals by reference and read them right after, as rows() does, so the wait
    // below must stay.
    store()->readerDatabaseQueue().async(operation);
    store()->readerDatabaseQueue().waitUntilIdle();
}

// Stores items as rows: "false" waits for upload, "true" came from the server.
inline void storeItems(const QList<QVariantMap> &items, const QString &isDirty = QStringLiteral("false"))
{
    ReaderItemList records;
    for (const QVariantMap &item : items) {
        DataObjectReaderVO record = DatabaseReaderConnect::convertAnnotationDicToDataObjectReaderVO(item);
        record.isDirty = isDirty;
        records << record;
    }
    onReaderQueue([records] { DatabaseReaderConnect::insertDataToProductInformationTable(records); });
}

// Transaction_ID → isDirty of every row, or of one book's rows.
inline QMap<QString, QString> rows(const QString &book = QString())
{
    // Keyed by id, so two rows with the same Transaction_ID show up as one, the last one read;
    // rowStates() of the sync test keeps both.
    QMap<QString, QString> found;
    onReaderQueue([&] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
        sqlite::Statement read(db, QStringLiteral("SELECT Transaction_ID, isDirty, ProductID FROM ProductInformation"));
        while (read.next()) {
            // A null book means no filter, while an empty but non-null text would match just the
            // rows with an empty ProductID.
            if (book.isNull() || read.text(2) == book)
                found.insert(read.text(0), read.text(1));
        }
    });
    return found;
}

inline void emptyTable()
{
    onReaderQueue([] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
        sqlite::execute(db, QStringLiteral("DELETE FROM ProductInformation"));
    });
}

class Fixture
{
public:
    // Password and token hold characters that form encoding gives a meaning to: sent unescaped, a
    // plus sign would be read as a blank and an ampersand would end the value early.
    static constexpr const char *Password = "pl+ss&=word";
    static constexpr const char *Token = "tok+en/=1";

    FakeReachability reachability{true};
    // Members are destroyed in reverse order, so the servers stay declared ahead of the fakes that
    // are built on them.
    fake::TenantServer server;
    fake::TenantServer playerServer;
    std::unique_ptr<fake::Tenant> tenant;
    std::unique_ptr<Annotations> annotations;
    std::unique_ptr<fake::PlayerService> player;
    std::unique_ptr<QWidget> window;

    struct Launch
    {
        QString productID;
        bool loaderShown = false;
    };
    mutable std::mutex launchMutex;
    QList<Launch> launchList;

    void start()
    {
        startCore();
        drain();
        QVERIFY(server.start());
        QVERIFY(playerServer.start());
        tenant = std::make_unique<fake::Tenant>(server);
        annotations = std::make_unique<Annotations>(server);
        player = std::make_unique<fake::PlayerService>(playerServer);
        tenant->setTenantName(QStringLiteral("School A"));
        tenant->setPlayerSettings(QStringLiteral("bucket"), player->domain(), QString::fromLatin1(Password), QStringLiteral("realm-1"));
        qputenv("TAVRIX_CONFIG_ENDPOINT", tenant->configurationEndpointUrl().toUtf8());
        services();
        bool configured = false;
        // configured is captured by reference and tested in the next statement, so the callback
        // has to come before this call returns.
        TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant->appId(),
                                                                       [&](bool ok, ServiceResponseCode) { configured = ok; });
        QVERIFY(configured);

        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        AppDelegate::sharedDelegate()->setMainWindow(window.get());

        ReaderDataSync::install();
        // What the launch does with the loader and the guard.
        ReaderDataSync::setProductLauncher([this](const QString &productID) {
            QWidget *view = AppDelegate::sharedDelegate()->mainContentView();
            {
                std::lock_guard lock(launchMutex);
                // Looked up before stopDZLoaderInView below takes the loader away; afterwards
                // loaderShown could no longer tell whether the user saw it.
                launchList << Launch{productID, !Utility::allDZLoadersForView(view).isEmpty()};
            }
            shelf()->setIsProductLaunchInProgress(false);
            Utility::stopDZLoaderInView(view);
        });
    }

    void reset()
    {
        // Work left over from the case before must end first, or it could write rows or launches
        // after they have been cleared here.
        drain();
        annotations->clear();
        player->clearFaults();
        server.clearRequests();
        playerServer.clearRequests();
        reachability.setOnline(true);
        ServiceRequest::setRequestTimeoutMs(0);
        setZenthoVisibility(false);
        signIn(QStringLiteral("ann"));
        shelf()->setLaunchBookID(QStringLiteral("101"));
        shelf()->setIsProductLaunchInProgress(false);
        emptyTable();
        std::lock_guard lock(launchMutex);
        launchList.clear();
    }

    static void signIn(const QString &userName)
    {
        // The name is kept twice, as a setting and as strUserName; noStoredUserLaunchesAtOnce
        // removes the setting alone.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), userName);
        store()->setAppSetting(settingKey("ID_TOKEN"), QString::fromLatin1(Token));
        store()->setAppSetting(settingKey("ID_USERDETAIL_TENANT_NAME"), QStringLiteral("School A"));
        store()->setStrUserName(userName);
        store()->setIsUserLoggedIn(true);
    }

    static void setZenthoVisibility(bool on)
    {
        // The map is copied, changed and stored again, so the other features keep their values;
        // the flag is text, not a bool.
        QVariantMap features = store()->dicBookshelfConfigParamInfo();
        features.insert(QStringLiteral("ZenthoVisibility"), QVariantMap{{"visibilty", on ? "true" : "false"}});
        store()->setDicBookshelfConfigParamInfo(features);
    }

    QList<Launch> launches() const
    {
        std::lock_guard lock(launchMutex);
        return launchList;
    }

    int launchCount() const { return int(launches().size()); }

    static bool loaderShown()
    {
        return !Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).isEmpty();
    }
};

} // namespace readerdatatest
