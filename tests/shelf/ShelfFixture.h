/*
 * Gives a test the means to drive the one BookshelfManager and to see what it tells the screens. A
 * test puts fake screens on the stack with setStack, calls the shelf, and then reads the counters
 * and lists the fakes filled in. FakeLibrary also closes the loop: unless told otherwise, it
 * answers a notice of new icons by asking the shelf to reload. The file and SQL helpers go round
 * the shelf, to prepare a state or check a result independently.
 */
#pragma once

// Shared set-up of the shelf tests: the core and a signed-in user against
// the fake tenant, fake screens to put on top of the controller stack, and
// direct reads of the product database.

#include "../server/ServerFixture.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"
#include "app/Utility.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <QStringList>

#include <sqlite3.h>

namespace shelftest {

using namespace servertest;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

inline QString dataFolder()
{
    return store()->dataDownloadPath();
}

inline QString thumbnailFile(const QString &id, const char *suffix)
{
    return dataFolder() + u'/' + id + QLatin1String(suffix) + QStringLiteral(".png");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a file for writing creates the file but not its folder, so the folder has to be made
    // first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed check inside a helper marks the test as failed but returns only from the helper;
    // the calling test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one, so use QFile::exists where the
    // difference matters.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs one statement on the product database, outside the code under test.
inline void execSql(const QString &sql)
{
    const QString path = DatabaseConnect::connectToDatabase();
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases its buffer, and the check waits until the
    // connection is closed because a failing QVERIFY2 returns at once.
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// A signed-in user "ann" with a token the tenant accepts and the tenant's
// configuration in use.
class ShelfFixture : public TenantFixture
{
public:
    void startSignedIn()
    {
        start();
        configure();
        storeValidToken();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
    }
};

// ---- fake screens ----

class FakeLibrary : public ViewController, public LibraryScreen, public ShelfHeaderView
{
    Q_OBJECT

public:
    // This list and forceFlags grow together, so the entries at one index belong to the same call.
    QList<QStringList> populated;
    QList<bool> forceFlags;
    QString search;
    int newIcons = 0;
    int dismissedSearch = 0;
    int filtersUpdated = 0;
    int filterButtonPresses = 0;
    int gridReloads = 0;
    QStringList themeReloads;
    bool animating = false;
    // Set this to false when a test counts notices or looks at the shelf at each one, so that no
    // reload is started from inside the notice.
    bool reloadOnNewIcons = true;
    std::function<void()> onNewIcons; // run at each notice, before its reload

    ShelfHeaderView *headerView() override { return this; }
    QString searchFieldText() const override { return search; }
    void dismissSearchBar() override
    {
        ++dismissedSearch;
        search.clear();
    }
    void newIconsAdded() override
    {
        // The count goes up before the callback runs, so onNewIcons already sees the current
        // notice included.
        ++newIcons;
        if (onNewIcons)
            onNewIcons();
        if (reloadOnNewIcons)
            BookshelfManager::singletonInstance()->reloadBookshelf();
    }
    void populateViewWithProducts(const QStringList &productIDs, bool forceReload) override
    {
        populated << productIDs;
        forceFlags << forceReload;
    }
    void reloadCollectionView() override { ++gridReloads; }
    void reloadViewForTheme(const QString &readerThemeID) override { themeReloads << readerThemeID; }
    void updateFilters() override { ++filtersUpdated; }
    void btnFilterProductsPressed() override { ++filterButtonPresses; }

    bool isSyncViewAnimating() const override { return animating; }
    void startSyncAnimation() override { animating = true; }
    void stopSyncAnimation() override { animating = false; }
};

class FakeFolderBrowser : public ViewController, public FolderBrowserScreen
{
    Q_OBJECT

public:
    QList<QStringList> populated;
    int gridReloads = 0;
    // The force flag is dropped here; only FakeLibrary records it.
    void populateViewWithProducts(const QStringList &productIDs, bool) override { populated << productIDs; }
    void reloadCollectionView() override { ++gridReloads; }
};

class FakeProductDetail : public ViewController, public ProductDetailScreen
{
    Q_OBJECT

public:
    QString shown;
    int messageRedraws = 0;
    QString selectedProductID() const override { return shown; }
    void managePreprocessingMessages() override { ++messageRedraws; }
};

// Puts the screens on the controller stack, bottom first.
inline void setStack(const QList<ViewController *> &screens)
{
    // The old screens are cleared first, since presenting adds to the stack; the last screen in
    // the list ends up on top.
    ControllerStack::replace({});
    for (ViewController *screen : screens)
        Utility::presentViewController(screen);
}

} // namespace shelftest
