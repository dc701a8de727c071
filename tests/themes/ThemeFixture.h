#pragma once

// Shared set-up of the reader-theme tests: a signed-in user against the fake
// tenant with its theme packages, fake screens to put on top of the
// controller stack, and reads of the themes folder and the product database.

#include "../server/ServerFixture.h"
#include "FakeReaderThemes.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "themes/ReaderThemeManager.h"
#include "themes/ReaderThemesDownloadServices.h"
#include "ui/ViewController.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

namespace themetest {

using namespace servertest;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

inline QString themesFolder()
{
    return store()->readerThemesDownloadPath();
}

inline QString themePath(const QString &id, const QString &suffix = QString())
{
    return themesFolder() + u'/' + id + suffix;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file under `root`, relative, sorted.
inline QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Names in the themes folder, hidden ones included, sorted.
inline QStringList themesFolderEntries()
{
    QStringList names = QDir(themesFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

inline QByteArray noise(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

inline QVariantMap themeRow(const QString &id)
{
    return DatabaseConnect::getReaderThemeDataForReaderThemeWithId(id);
}

inline QVariantMap entry(const QString &id, const QString &version)
{
    return {{"readerThemeId", id}, {"readerThemeVersion", version}};
}

// A signed-in user "ann" with the tenant's configuration in use and the
// tenant's theme packages served.
class ThemeFixture : public TenantFixture
{
public:
    std::unique_ptr<fake::ReaderThemes> themes;

    void startSignedIn()
    {
        start();
        configure();
        themes = std::make_unique<fake::ReaderThemes>(server, *tenant);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
        // Made once here, not by two queues at once on first use.
        DatabaseConnect::connectToDatabase();
        ApplicationHooks::install();
    }

    // Starts the theme's download as the shelf does and waits until the
    // download, the unpacking and the records are done.
    void fetch(const QString &id)
    {
        ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*shelf(), id);
        drain();
    }
};

// ---- fake screens ----

class FakeLibrary : public ViewController, public LibraryScreen
{
    Q_OBJECT

public:
    int gridReloads = 0;
    QStringList themeReloads;
    void populateViewWithProducts(const QStringList &, bool) override {}
    void reloadCollectionView() override { ++gridReloads; }
    void reloadViewForTheme(const QString &readerThemeID) override { themeReloads << readerThemeID; }
};

class FakeProductDetail : public ViewController, public ProductDetailScreen
{
    Q_OBJECT

public:
    QString shown;
    int productDataRefreshes = 0;
    int shownAsReady = 0;
    int messageRedraws = 0;
    QString selectedProductID() const override { return shown; }
    void setProductData() override { ++productDataRefreshes; }
    void managePreprocessingMessages() override { ++messageRedraws; }
    void updateViewAfterUnzippingOfProduct() override { ++shownAsReady; }
};

// Puts the screens on the controller stack, bottom first.
inline void setStack(const QList<ViewController *> &screens)
{
    ControllerStack::replace({});
    for (ViewController *screen : screens)
        Utility::presentViewController(screen);
}

} // namespace themetest
