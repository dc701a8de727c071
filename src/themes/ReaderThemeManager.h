#pragma once

#include <QString>
#include <QVariantMap>

class BookshelfManager;
class ProductDetailScreen;

// The shelf's reader themes. A book names the theme it opens with
// ("readerThemeId", "readerThemeVersion" of its shelf record); an installed
// theme is the folder "<themes folder>/<theme id>", its `ReaderTheme` row in
// the product database and its entry in the shelf's readerThemeData. The
// shelf's arrReaderThemesDownloading names the themes being fetched or
// unpacked; their books wait meanwhile.
//
// A theme is fetched by ReaderThemesDownloadServices into "<id>.zip",
// unpacked on the unpack queue into "<id>_temp" (a stale one is removed
// first), checked, and swapped into place; a package that does not unpack
// whole leaves the installed theme as it was. Theme ids come from the
// server: one that cannot be a single folder name is refused before it
// names anything, and nothing outside the themes folder is ever removed.
//
// The operations take the shelf they work for (the one a sign-out releases
// keeps its own downloads). Unless said otherwise they run on the main
// thread.
class ReaderThemeManager
{
public:
    // ---- download and installation ----
    // Starts the theme's download and puts the id on the downloading list.
    // Neither the network nor a running download of the same theme is
    // looked at; callers start only themes not on the list.
    static void startReaderThemeDownloadingProcessWithProductData(BookshelfManager &shelf, const QString &readerThemeID);
    // The package "<id>.zip" lies in the themes folder: unpack and install.
    static void finishedDownloadReaderThemeZipFile(BookshelfManager &shelf, const QString &readerThemeID);
    // Queues the unpacking and installation on the unpack queue; the
    // records and the screens follow on the main thread.
    static void unZipReaderTheme(BookshelfManager &shelf, const QString &readerThemeID);
    // Records an installed theme in the shelf's map and (on the product
    // database queue) in its `ReaderTheme` row, then refreshes the screens.
    static void setReaderThemesDataAfterUnzipped(BookshelfManager &shelf, const QString &readerThemeID,
                                                 const QString &readerThemeVersion);
    // "readerThemeVersion" of the installed theme's "version.json" as text;
    // "" when the file, the object or the key is missing. Any thread.
    static QString getReaderThemeVersionAfterUnzippingForReaderVersion(const QString &readerThemeID);
    // Cancels the theme's transfers; when the id is on the downloading list
    // it leaves it and the screens are refreshed. Any thread.
    static void cancelDownloadReaderThemeZipFile(BookshelfManager &shelf, const QString &readerThemeID);

    // ---- theme sync ----
    // Adds the `ReaderTheme` rows to the shelf's readerThemeData (rows
    // with an empty id are skipped). Reads on the calling thread.
    static void getReaderThemesDataFromDB(BookshelfManager &shelf);
    // Loads the installed themes (calling thread), then on the main thread
    // starts the download of every theme that an unpacked "ebook" assigned
    // to the user needs in a version other than the installed one, unless
    // the theme is already being fetched. Any thread.
    static void startReaderThemeSyncProcess();

    // The end of a sign-in: resumes the unpacking left pending on the
    // shelf, then brings the themes up to date. Any thread.
    static void syncAfterSignIn();

    // ---- helpers ----
    // "<themes folder>/<id>.zip", or "" when the id is not a safe name or
    // no themes folder is set.
    static QString readerThemePackagePath(const QString &readerThemeID);
    // "<themes folder>/<id>", or "" as above.
    static QString readerThemeFolderPath(const QString &readerThemeID);
    // The detail screen when it is the last controller of the stack,
    // whatever product it shows.
    static ProductDetailScreen *productDetailOnTop();

private:
    static void refreshScreensAfterTheme(BookshelfManager &shelf, const QString &readerThemeID);
};
