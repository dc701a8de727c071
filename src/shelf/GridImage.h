#pragma once

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QString>

// A tile image as the shelf keeps it on display: which file it comes from
// and how large that file says it is, read from the file's header only. The
// pixels are decoded on demand, at the size the reader needs, so a shelf of
// thousands of products holds no decoded images of its own.
//
// Cheap to copy; safe to make and read on any thread.
class GridImage
{
public:
    GridImage() = default;

    // The file's header read: a handle when it names an image format we can
    // read and a size, else a null handle. A file whose body turned out
    // broken at an earlier decode (and has not changed since) counts as no
    // image either.
    static GridImage fromFile(const QString &path);
    // The folder picture of the resources.
    static GridImage folder();
    // The handle in the shelf's cache of images on display for the product
    // ("gridImage"), else one read from the product's grid thumbnail file.
    static GridImage forProduct(const QString &productID);
    // "<data folder>/<id>_GRID_THUMBNAIL.png", or "" for an id that cannot
    // be a file name.
    static QString gridThumbnailPath(const QString &productID);

    bool isNull() const { return m_serial == 0; }
    bool isFolder() const { return m_folder; }
    QString path() const { return m_path; }
    // The size that the header gives.
    QSize size() const { return m_size; }
    // Identifies this reading of the file: a new handle of the same file
    // gets a new serial, so caches keyed by it never serve an older picture.
    quint64 serial() const { return m_serial; }

    // Decodes the file, scaled to `pixelSize` when that is valid. A null
    // image when the body cannot be decoded; the file is then remembered as
    // broken until it changes.
    QImage decode(const QSize &pixelSize = QSize()) const;

    // Whether a decode of this file (as it is now) has failed.
    static bool isKnownBroken(const QString &path);

    friend bool operator==(const GridImage &a, const GridImage &b) { return a.m_serial == b.m_serial; }

private:
    QString m_path;
    QSize m_size;
    quint64 m_serial = 0;
    bool m_folder = false;
};

Q_DECLARE_METATYPE(GridImage)
