#pragma once

#include <QString>

// Plain holders of product data. Only Products is used, by the thumbnail
// download; none is read from or written to a table. Text fields start
// unset (null), flags false.

struct Products
{
    QString productID;
    QString productOrder;
    QString productType;
    QString metadata;
    QString title;
    QString isbn10;
    QString isbn13;
    QString readingLevel;
    QString gridThumbnailPath; // server address of the grid image; the local file once written
    QString listThumbnailPath; // server address of the list image
    QString thumbnailHeight;
    QString thumbnailWidth;
    QString isThumbnailDownloaded; // "YES" once the image file is written, else "NO"
    QString isProductDownloaded;
    QString downloadPath;
    QString productPath;
    QString downloaded;
    QString totalSize;
    QString author;
    QString udid;
    QString isArchived;
    QString totalContent;
    QString supportedOrientations;
    bool isThumbnailUpdateRequired = false; // existing thumbnails are being replaced
};

struct Product_Collection
{
    QString productCollectionID;
    QString collectionName;
    QString lastUpdated;
};

struct Product_Collection_Details
{
    QString productCollectionID;
    QString productID;
};

struct Users
{
    QString userID;
    QString userName;
    QString password;
    QString userTypeID;
    QString userStatus;
};
