#pragma once

#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What a library tile shows, decided from the product's shelf record: the
// state of the product and every part of the tile that goes with it. The
// grid paints this; the tile's operations (download progress, messages, the
// unpacking spinner) change a copy of it in place.

enum class TileKind { Product, Folder };

enum class TileStateKind {
    NotDownloaded,
    Unpacking,
    ExternalTool,
    WebLaunch,
    Downloaded,
    Folder,
};

// The frames that the tile lays out for its title, author line and option
// band, measured with y upward from the bottom edge: the title and author
// inside the information band, the option band inside the tile.
struct TileFrames
{
    QRectF title;
    QRectF author;
    QRectF options;
    bool infoBandHidden = false;

    friend bool operator==(const TileFrames &, const TileFrames &) = default;
};

struct TileLook
{
    TileKind kind = TileKind::Product;
    TileStateKind state = TileStateKind::NotDownloaded;
    QString tag; // the product id

    QString title;
    bool titleHidden = false; // a folder tile's title
    QString author;           // the whole author line
    bool authorHidden = true;

    // The download, pause and archive button: its image, and its state
    // word (what the tile actions read; a screen reader hears the title).
    bool downloadButtonHidden = false;
    bool downloadButtonEnabled = false;
    QString downloadImage = QStringLiteral("download");
    QString stateWord;

    bool updateButtonHidden = true;
    QString updateImage; // "force_update" or "optional_update"

    bool ringHidden = true;
    double ringValue = 0.0;
    bool maskHidden = true;
    bool spinner = false; // shown and spinning

    bool externalButtonHidden = true;
    QString externalTitle;
    bool launchButtonHidden = true;
    bool infoButtonHidden = false;
    bool optionsBandHidden = false;

    bool messageHidden = true;
    QString message;
    bool dots = false; // the message's dots shown and running

    TileFrames frames;

    // Whether painting it needs the animation timer.
    bool isAnimating() const { return spinner || (!messageHidden && dots); }

    friend bool operator==(const TileLook &, const TileLook &) = default;
};

Q_DECLARE_METATYPE(TileLook)

// Equal looks hash alike (pictures of drawn tiles are kept by look).
size_t qHash(const TileLook &look, size_t seed = 0);

// Everything besides the record that a tile's look depends on.
struct TileContext
{
    QString productID;
    bool myResourcesVisible = false;   // "MyResourcesVisibility"
    bool hideTitleAndAuthor = false;   // "HideTitleAndAuthorInfo"
    QStringList themesDownloading;     // reader-theme ids being downloaded
    QVariantMap preprocessingMessages; // product id → {"message", "shouldAnimate"}
    // The folder browser's tiles: no preprocessing message, and the mask
    // over an installed product only for a forced update or a theme.
    bool folderBrowser = false;
    // The product's last unpacking stopped with its package kept (no disk
    // space, its folder lost): it waits for a click, nothing is under way.
    bool unpackStopped = false;

    // The context as it stands now, from the settings and the shelf.
    static TileContext current(const QString &productID);
};

// The text form of a record value ("(null)" when missing) and its flag.
QString recordText(const QVariantMap &record, const QString &key);
bool recordFlag(const QVariantMap &record, const QString &key);

// The look of a freshly configured tile for the record (an empty record
// counts as a product that is not downloaded).
TileLook tileStateFor(const QVariantMap &record, const TileContext &context);

// ---- the tile's own operations, applied to a look ----

// Ring, mask and button image from the record's download progress.
void applyProgressBar(TileLook &look, const QVariantMap &record);
// The message panel shown over the thumbnail; the dots run when `animate`
// or when the product's stored entry says so.
void applyShowMessage(TileLook &look, const QString &message, bool animate, const QVariantMap &preprocessingMessages);
// Hidden unless the product's stored message is still pending.
void applyHideMessage(TileLook &look, const QVariantMap &preprocessingMessages);
// The preprocessing-message step for a downloaded book.
void applyMessageStep(TileLook &look, const QVariantMap &record, const TileContext &context);
// The unpacking spinner, unless the record has a non-empty "folder".
void applyRemoveMaskImage(TileLook &look, const QVariantMap &record);
// The download controls after a download stopped or ended.
void applyDownloadReset(TileLook &look, const QVariantMap &record);
// Title, author line and option band laid out for the current title.
void applyCellFrame(TileLook &look, bool hideTitleAndAuthor);

// A progress text read as a number: its leading number, 0 without one.
double leadingNumber(const QString &text);
