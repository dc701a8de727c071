#pragma once

#include <QImage>
#include <QMetaType>
#include <QSharedData>
#include <QSize>
#include <QString>

// A tile image as the shelf keeps it on display: which file it comes from
// and, when its header was read, how large that file says it is. The pixels
// are decoded on demand, at the size the reader needs, so a shelf of
// thousands of products holds no decoded images of its own.
//
// Cheap to copy (one shared, unchanging record); safe to make and read on
// any thread.
class GridImage
{
public:
    GridImage() = default;

    // The file's header read: a handle when it names an image format we can
    // read and a size, else a null handle. A file whose body turned out
    // broken at an earlier decode (and has not changed since) counts as no
    // image either.
    static GridImage fromFile(const QString &path);
    // A handle to a file not read yet (a grid lists tens of thousands and
    // shows a few): no size until its decode reads the header, and a body
    // that is no image is found only then.
    static GridImage unread(const QString &path);
    // The same for the grid thumbnail of a product whose id is a safe file
    // name, in `dataFolder`: the path is put together when it is asked for
    // (a grid holds tens of thousands of handles and reads a few).
    static GridImage unreadThumbnail(const QString &dataFolder, const QString &productID);
    // The folder picture of the resources.
    static GridImage folder();
    // The handle in the shelf's cache of images on display for the product
    // ("gridImage"), else one read from the product's grid thumbnail file.
    static GridImage forProduct(const QString &productID);
    // "<data folder>/<id>_GRID_THUMBNAIL.png", or "" for an id that cannot
    // be a file name.
    static QString gridThumbnailPath(const QString &productID);

    bool isNull() const { return serial() == 0; }
    bool isFolder() const { return d && d->folder; }
    QString path() const;
    // The size that the header gives; invalid for an unread handle.
    QSize size() const { return d ? d->size : QSize(); }
    // Identifies this reading of the file: a new handle of the same file
    // gets a new serial, so caches keyed by it never serve an older picture.
    quint64 serial() const { return d ? d->serial : 0; }

    // Decodes the file, scaled to `pixelSize` when that is valid (for an
    // unread handle, whose size is not known, scaled to fit within it, its
    // proportions kept). A null image when the body cannot be decoded; the
    // file is then remembered as broken until it changes.
    QImage decode(const QSize &pixelSize = QSize()) const;

    // Whether a decode of this file (as it is now) has failed.
    static bool isKnownBroken(const QString &path);
    bool isKnownBroken() const;
    // The same for the grid thumbnail of a product in `dataFolder`, the file
    // an unreadThumbnail() handle names; costs nothing while no decode has
    // failed.
    static bool isThumbnailKnownBroken(const QString &dataFolder, const QString &productID);

    // Where the shared record lies, to have it read ahead of its use.
    const void *dataAddress() const { return d.data(); }
    friend bool operator==(const GridImage &a, const GridImage &b) { return a.serial() == b.serial(); }

private:
    struct Data : QSharedData
    {
        QString path; // or the folder, with `productID` set
        QString productID; // of a grid thumbnail in the folder `path`
        QSize size;
        quint64 serial = 0;
        bool folder = false;
    };
    GridImage(QString path, QSize size, quint64 serial, bool folder, QString productID = QString());

    // Small enough for a QVariant to hold without an allocation of its own.
    QExplicitlySharedDataPointer<const Data> d;
};

Q_DECLARE_TYPEINFO(GridImage, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(GridImage)
