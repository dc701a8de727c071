#pragma once

// Shared set-up of the download tests: a signed-in user against the fake
// tenant, which serves the product packages and takes the completion
// reports; fake screens that record what the downloads tell them; packages
// built on the fly.

#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeDeviceFacts.h"
#include "TestZip.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/ProductDownloadServices.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "ui/ViewController.h"
#include "app/Utility.h"
#include "wiring/ApplicationHooks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

namespace downloadtest {

using namespace servertest;

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

inline ProductDownloadServices *service()
{
    return ProductDownloadServices::sharedInstance();
}

inline QString contentFolder()
{
    return store()->productDownloadPath();
}

// A file or folder in the content folder.
inline QString content(const QString &name)
{
    return contentFolder() + u'/' + name;
}

inline QString partialFile(const QString &id)
{
    return store()->dataDownloadPath() + QStringLiteral("/Incomplete/Caches") + id;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Bytes that do not compress, so a package is about as large as its content.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

// A ZIP package of `entries` (name → content, names as stored).
inline QByteArray zipPackage(const QList<testzip::Entry> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    if (!testzip::write(path, entries))
        return QByteArray();
    return readFile(path);
}

// The package of a book: its files in the folder named by the product.
inline QByteArray bookPackage(const QString &id, const QMap<QString, QByteArray> &files)
{
    QList<testzip::Entry> entries{{id + u'/', {}}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append({id + u'/' + it.key(), it.value()});
    return zipPackage(entries);
}

// Every file under `root`, relative to it.
inline QStringList filesUnder(const QString &root)
{
    QStringList all;
    const QDir dir(root);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : entries) {
        if (info.isDir() && !info.isSymLink()) {
            for (const QString &inner : filesUnder(info.absoluteFilePath()))
                all << info.fileName() + u'/' + inner;
        } else {
            all << info.fileName();
        }
    }
    all.sort();
    return all;
}

// Stores `record` on the shelf with `changes` applied (an invalid value
// removes its key).
inline void putShelfRecord(const QString &id, QVariantMap record, const QVariantMap &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            record.insert(it.key(), it.value());
        else
            record.remove(it.key());
    }
    shelf()->updateBookShelfProductsData([id, record](QVariantMap &records) { records.insert(id, record); });
}

// ---- fake screens ----

struct ScreenCalls
{
    QList<QPair<QString, float>> progress;
    QList<QPair<QString, qint64>> bytes; // updateDownloadedBytes
    QStringList hidden;   // hideBookDownloadingProgressAndArchive
    QStringList finished; // updateBookShelfOnDownloadOfProduct
    QStringList messages; // updateMessageViewWithIndex
    int gridReloads = 0;
    QList<QStringList> populated;
    QList<QPair<int, QString>> tileActions; // updateCellAtIndexPath
};

class FakeLibrary : public ViewController, public LibraryScreen
{
    Q_OBJECT

public:
    ScreenCalls calls;
    QStringList shownIDs; // arrProductList
    void populateViewWithProducts(const QStringList &ids, bool) override { calls.populated << ids; }
    void reloadCollectionView() override { ++calls.gridReloads; }
    void updateMessageViewWithIndex(const QString &id) override { calls.messages << id; }
    void updateProgressBar(float progress, const QString &id) override { calls.progress.append({id, progress}); }
    void hideBookDownloadingProgressAndArchive(const QString &id) override { calls.hidden << id; }
    void updateBookShelfOnDownloadOfProduct(const QString &id) override { calls.finished << id; }
    QStringList arrProductList() const override { return shownIDs; }
    void updateCellAtIndexPath(int index, const QString &id) override { calls.tileActions.append({index, id}); }
};

class FakeFolderBrowser : public ViewController, public FolderBrowserScreen
{
    Q_OBJECT

public:
    ScreenCalls calls;
    QStringList shownIDs; // arrProductList
    void populateViewWithProducts(const QStringList &ids, bool) override { calls.populated << ids; }
    void reloadCollectionView() override { ++calls.gridReloads; }
    void updateProgressBar(float progress, const QString &id) override { calls.progress.append({id, progress}); }
    void hideBookDownloadingProgressAndArchive(const QString &id) override { calls.hidden << id; }
    void updateBookShelfOnDownloadOfProduct(const QString &id) override { calls.finished << id; }
    QStringList arrProductList() const override { return shownIDs; }
    void updateCellAtIndexPath(int index, const QString &id) override { calls.tileActions.append({index, id}); }
};

class FakeProductDetail : public ViewController, public ProductDetailScreen
{
    Q_OBJECT

public:
    QString shown;
    ScreenCalls calls;
    int refreshed = 0;        // setProductData
    int messageRedraws = 0;   // managePreprocessingMessages
    int readyAfterUnpack = 0; // updateViewAfterUnzippingOfProduct
    int downloadActions = 0;  // updateProductDetailView
    QString selectedProductID() const override { return shown; }
    void setProductData() override { ++refreshed; }
    void managePreprocessingMessages() override { ++messageRedraws; }
    void updateViewAfterUnzippingOfProduct() override { ++readyAfterUnpack; }
    void updateProgressBar(float progress, const QString &id) override { calls.progress.append({id, progress}); }
    void updateDownloadedBytes(qint64 bytes, float progress, const QString &id) override
    {
        calls.bytes.append({id, bytes});
        calls.progress.append({id, progress});
    }
    void hideBookDownloadingProgressAndArchive(const QString &id) override { calls.hidden << id; }
    void updateBookShelfOnDownloadOfProduct() override { calls.finished << shown; }
    void updateProductDetailView() override { ++downloadActions; }
};

// Puts the screens on the controller stack, bottom first.
inline void setStack(const QList<ViewController *> &screens)
{
    ControllerStack::replace({});
    for (ViewController *screen : screens)
        Utility::presentViewController(screen);
}

// ---- the fixture ----

class DownloadsFixture : public TenantFixture
{
public:
    FakeDeviceFacts device;
    std::unique_ptr<fake::AlertPresenter> alerts;

    // Signed in as "ann" (a learner) with a token the tenant accepts, the
    // tenant's configuration in use and the start-up wiring installed.
    void startSignedIn()
    {
        start();
        configure();
        storeValidToken();
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
        store()->setIsUserLoggedIn(true);
        ApplicationHooks::install();
        // Theme downloads after unpacking are tested with the themes.
        BookshelfDownloads::setReaderThemeDownloadStarter({});
        alerts = std::make_unique<fake::AlertPresenter>();
        alerts->setAutoAnswer(1000);
    }

    // A catalogue product whose file the tenant serves, with its shelf
    // record built the way the catalogue builds it (and its product row).
    QVariantMap addProduct(const QString &id, const QByteArray &file, const QVariantMap &changes = {})
    {
        QVariantMap item = tenant->addCatalogueProduct(id, changes);
        const QString path = QUrl(item.value(QStringLiteral("downloadPath")).toString()).path();
        tenant->setPackage(path.mid(QStringLiteral("/content/").size()), file);
        shelf()->setBookShelfProductsDataWithValue(item, id);
        drain();
        return shelf()->productRecord(id);
    }

    // What the click decision does: the record marked as downloading, the
    // counter, the running list, then the download itself.
    static void startDownload(const QString &id)
    {
        QVariantMap record = shelf()->productRecord(id);
        record.insert(QStringLiteral("isProductDownloading"), QStringLiteral("true"));
        if (record.value(QStringLiteral("productProgess")).toString() == QLatin1String("-1"))
            record.insert(QStringLiteral("productProgess"), QStringLiteral("0"));
        shelf()->updateBookShelfProductsData([id, record](QVariantMap &records) { records.insert(id, record); });
        shelf()->updateProductDownloadCounter(id);
        shelf()->updateArrBooksDownloading([id](QStringList &ids) { ids << id; });
        service()->requestForProductDownloading(record.value(QStringLiteral("downloadPath")).toString(), id);
    }

    // Waits until the answer to the product's running download began (its
    // status arrived): the server has then chosen how to answer it. A
    // request the server has only recorded may still be answered after a
    // later one.
    static bool waitForAnswer(const QString &id)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            for (const auto &op : service()->productDownloadQueue().operations()) {
                if (op->productID() == id && !op->isPaused() && op->statusCode() != 0)
                    return true;
            }
            QTest::qWait(5);
        }
        return false;
    }

    // The messages of the alerts shown so far.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : alerts->shown())
            messages << shown.alert.message;
        return messages;
    }

    // Forgets the shelf, the queue's paused downloads and what the server saw.
    void reset()
    {
        server.releaseStalledAnswers();
        drain();
        service()->productDownloadQueue().removeOperations([](const ProductDownloadOperation &) { return true; });
        shelf()->setBookShelfProductsData({});
        shelf()->setDicProductDownloadCounter({});
        shelf()->setDicTotalSizeOfDownloadingProduct({});
        shelf()->setDicPreprocessingMessage({});
        shelf()->setArrBooksDownloading({});
        shelf()->setArrArchiveEBooks({});
        shelf()->setArrReaderThemesDownloading({});
        setStack({});
        tenant->clearFaults();
        tenant->clearDownloadCompletionReports();
        server.clearRequests();
        device.setFreeSpace(qint64(1) << 40);
        reachability.setOnline(true);
        drain();
        QDir(contentFolder()).removeRecursively();
        QDir().mkpath(contentFolder());
        QDir(store()->dataDownloadPath() + QStringLiteral("/Incomplete")).removeRecursively();
        alerts.reset();
        alerts = std::make_unique<fake::AlertPresenter>();
        alerts->setAutoAnswer(1000);
    }
};

} // namespace downloadtest
