// Reader themes: download start, unpacking and installation, records,
// cancel, and the refresh of the screen on top.
#include "themes/ReaderThemeManager.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "themes/ReaderThemesDownloadServices.h"
#include "util/DispatchQueue.h"
#include "util/InUseLock.h"
#include "util/JsonVariant.h"
#include "util/PrivateFolder.h"
#include "util/SafePath.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString themesFolder()
{
    return TavrixManager::singletonInstance()->readerThemesDownloadPath();
}

// Removes a file or folder, but only inside the themes folder; a link is
// removed itself, never followed.
void removeInsideThemes(const QString &path)
{
    const QString themes = themesFolder();
    // An empty themes path refuses everything, so a missing setting cannot widen what may be
    // deleted.
    if (path.isEmpty() || themes.isEmpty() || !SafePath::isInside(themes, path)) {
        qWarning().noquote() << QStringLiteral("Reader themes: refused to remove %1").arg(path);
        return;
    }
    PrivateFolder::removeItem(path);
}

// Writes *error only on failure; after a success it keeps whatever it held before.
bool renamePath(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Unpacks "<id>.zip" into a fresh "<id>_temp" and swaps it in place of
// "<id>". False when the package did not unpack whole: then "<id>" is left
// as it was and no temporary folder stays behind. Unpack queue.
bool unpackAndSwap(BookshelfManager &shelf, const QString &readerThemeID)
{
    // All the names derive from this path: for the id "abc" they are "abc", "abc_temp" and
    // "abc.zip", side by side in the themes folder.
    const QString installed = ReaderThemeManager::readerThemeFolderPath(readerThemeID);
    if (installed.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Reader theme \"%1\" not unpacked: no usable folder").arg(readerThemeID);
        return false;
    }
    const QString temporary = installed + QStringLiteral("_temp");
    const QString package = installed + QStringLiteral(".zip");

    // Whatever an earlier attempt left there is not part of this package.
    removeInsideThemes(temporary);
    const ZipArchive::Result unpacked = ZipArchive::extractAll(package, temporary);
    // A result that is ok but left no folder is refused as well, since there would be nothing to
    // swap in. The package file stays on this path; it is deleted only after a whole unpacking.
    if (!unpacked.ok() || !QFileInfo(temporary).isDir()) {
        if (!unpacked.ok())
            shelf.ErrorMessage(unpacked.message);
        removeInsideThemes(temporary);
        return false;
    }
    QFile::remove(package);

    // The old theme moves aside first, so a failed rename can put it back.
    const QFileInfo current(installed);
    // exists() follows links and is false for one whose target is gone. Such a link still occupies
    // the name, so it is asked about separately.
    const bool hadOld = current.exists() || current.isSymLink();
    // A name in the same folder, so that moving aside is a plain rename. For "abc" it is
    // ".abc.replaced-" and 12 hex digits, which keep it apart from the remains of another
    // replacement.
    const QString aside = themesFolder() + QStringLiteral("/.") + readerThemeID + QStringLiteral(".replaced-")
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QString error;
    // Locked before it gets the name a start's sweep puts back: a second
    // start's sweep leaves it to this replacement.
    const InUseLock oldTheme = hadOld ? InUseLock::take(installed) : InUseLock();
    if (hadOld && !renamePath(installed, aside, &error)) {
        qWarning().noquote() << error;
        removeInsideThemes(temporary);
        // Still true, because the answer tells only whether the package unpacked. The old theme is
        // in place, and the caller reads the version from that folder.
        return true;
    }
    if (!renamePath(temporary, installed, &error)) {
        qWarning().noquote() << error;
        if (hadOld)
            renamePath(aside, installed, &error);
        removeInsideThemes(temporary);
        return true;
    }
    // The old theme is deleted last, once the new one has its name; until then it is what a failed
    // rename puts back.
    if (hadOld)
        removeInsideThemes(aside);
    return true;
}

// On the main thread the task has run by the time this returns; from another thread it runs later,
// so callers must not count on its effects.
void onMainThread(std::function<void()> task)
{
    if (DispatchQueue::isMainThread())
        task();
    else
        DispatchQueue::main().async(std::move(task));
}

} // namespace

QString ReaderThemeManager::readerThemeFolderPath(const QString &readerThemeID)
{
    // Empty when there is no themes path or the id gives no usable child path. Callers test for
    // that before they touch the disk.
    const QString themes = themesFolder();
    return themes.isEmpty() ? QString() : SafePath::childPath(themes, readerThemeID);
}

QString ReaderThemeManager::readerThemePackagePath(const QString &readerThemeID)
{
    const QString folder = readerThemeFolderPath(readerThemeID);
    return folder.isEmpty() ? QString() : folder + QStringLiteral(".zip");
}

ProductDetailScreen *ReaderThemeManager::productDetailOnTop()
{
    return ShelfScreens::productDetailOnTop();
}

// ---- download and installation ----

void ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(BookshelfManager &shelf,
                                                                           const QString &readerThemeID)
{
    qInfo().noquote() << QStringLiteral("Reader Theme downloadig process started with Theme ID = %1").arg(readerThemeID);
    // Checked before the request, so an id without a usable path is neither fetched nor listed as
    // downloading.
    if (readerThemePackagePath(readerThemeID).isEmpty()) {
        qWarning().noquote() << QStringLiteral("Reader theme \"%1\" not fetched: the id cannot name a folder").arg(readerThemeID);
        return;
    }
    ReaderThemesDownloadServices::sharedInstance()->requestForReaderDownloading(
        WebServices::singletonInstance()->strReaderThemeDownloadService(), readerThemeID);
    // The id is added without looking for an earlier entry, so it can stand in the list twice. The
    // places that take it out use removeAll() for that reason.
    shelf.updateArrReaderThemesDownloading([readerThemeID](QStringList &ids) { ids.append(readerThemeID); });
}

void ReaderThemeManager::finishedDownloadReaderThemeZipFile(BookshelfManager &shelf, const QString &readerThemeID)
{
    unZipReaderTheme(shelf, readerThemeID);
}

void ReaderThemeManager::unZipReaderTheme(BookshelfManager &shelf, const QString &readerThemeID)
{
    // The task holds a shared pointer, which keeps the shelf alive until the unpacking and the
    // main-thread work after it are done.
    TavrixManager::singletonInstance()->autoUnzipQueue().async([shelf = shelf.shared_from_this(), readerThemeID] {
        // A failed unpacking writes no theme record; the refresh takes the id off the downloading
        // list and updates the screens.
        if (!unpackAndSwap(*shelf, readerThemeID)) {
            DispatchQueue::main().async([shelf, readerThemeID] { refreshScreensAfterTheme(*shelf, readerThemeID); });
            return;
        }
        // Read here, in the same task as the swap, so a later unpacking of
        // the same theme cannot change the folder in between.
        const QString version = getReaderThemeVersionAfterUnzippingForReaderVersion(readerThemeID);
        DispatchQueue::main().async([shelf, readerThemeID, version] {
            setReaderThemesDataAfterUnzipped(*shelf, readerThemeID, version);
            shelf->updateArrReaderThemesDownloading([readerThemeID](QStringList &ids) { ids.removeAll(readerThemeID); });
            shelf->reloadCollectionView();
        });
    });
}

void ReaderThemeManager::setReaderThemesDataAfterUnzipped(BookshelfManager &shelf, const QString &readerThemeID,
                                                          const QString &readerThemeVersion)
{
    const QVariantMap entry{{QStringLiteral("readerThemeId"), readerThemeID},
                            {QStringLiteral("readerThemeVersion"), readerThemeVersion}};
    // The shelf's copy changes first, then the database on its own queue, and only after that
    // write are the screens refreshed on the main thread.
    shelf.updateReaderThemeData([readerThemeID, entry](QVariantMap &themes) { themes.insert(readerThemeID, entry); });
    TavrixManager::singletonInstance()->databaseQueue().async([shelf = shelf.shared_from_this(), readerThemeID, entry] {
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(entry);
        DispatchQueue::main().async([shelf, readerThemeID] { refreshScreensAfterTheme(*shelf, readerThemeID); });
    });
}

QString ReaderThemeManager::getReaderThemeVersionAfterUnzippingForReaderVersion(const QString &readerThemeID)
{
    const QString folder = readerThemeFolderPath(readerThemeID);
    if (folder.isEmpty())
        return QStringLiteral("");
    QFile file(folder + QStringLiteral("/version.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("");
    const QJsonDocument document = JsonVariant::parse(file.readAll(), "Reader theme version file");
    // Anything but an object reads like an unreadable file.
    const QJsonValue value = document.object().value(QStringLiteral("readerThemeVersion"));
    if (value.isString())
        return value.toString();
    // A version written without quotes is accepted too: 3 gives "3" and true gives "true". A
    // missing key, null, an array or an object gives "".
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    return QStringLiteral("");
}

void ReaderThemeManager::cancelDownloadReaderThemeZipFile(BookshelfManager &shelf, const QString &readerThemeID)
{
    ReaderThemesDownloadServices::sharedInstance()->requestForCancelDownloading(readerThemeID);
    onMainThread([shelf = shelf.shared_from_this(), readerThemeID] {
        // Nothing to undo when the theme is no longer listed, for instance because its
        // installation finished before this task ran.
        if (!shelf->arrReaderThemesDownloading().contains(readerThemeID))
            return;
        shelf->updateArrReaderThemesDownloading([readerThemeID](QStringList &ids) { ids.removeAll(readerThemeID); });
        if (ProductDetailScreen *detail = productDetailOnTop()) {
            if (shelf->arrArchiveEBooks().contains(detail->selectedProductID()))
                detail->setProductData();
            detail->managePreprocessingMessages();
        }
        shelf->reloadCollectionView();
    });
}

void ReaderThemeManager::refreshScreensAfterTheme(BookshelfManager &shelf, const QString &readerThemeID)
{
    // After a success the id is already gone and this changes nothing; after a failed unpacking it
    // is the step that removes it.
    shelf.updateArrReaderThemesDownloading([readerThemeID](QStringList &ids) { ids.removeAll(readerThemeID); });
    if (ProductDetailScreen *detail = productDetailOnTop()) {
        const QVariantMap record = shelf.productRecord(detail->selectedProductID());
        // The view is updated only if the product shown uses this theme. The test for an empty
        // record keeps a product without one from matching an empty theme id. The messages and the
        // collection are refreshed either way.
        if (!record.isEmpty() && record.value(QStringLiteral("readerThemeId")).toString() == readerThemeID)
            detail->updateViewAfterUnzippingOfProduct();
        detail->managePreprocessingMessages();
    }
    shelf.reloadCollectionView();
}
