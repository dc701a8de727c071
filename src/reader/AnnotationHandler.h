#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "productdb/DataObjectReaderVO.h"

// Turns the reader page's annotation requests into reader items and back.
// Stateless; runs on the reader-database queue.
class AnnotationHandler
{
public:
    // Every item read or written is `userName`'s of the book `productID`
    // (the signed-in user and the open book), whatever the request names.
    //
    // A new item: every listed key's text form, the type as a whole number,
    // the whole request as the item's JSON, not yet uploaded.
    bool insertAnnotationDataToDB(const QVariantMap &dictionary, const QString &userName, const QString &productID);
    // A changed item: type, id, modification date, action and JSON.
    bool updateAnnotationDataToDB(const QVariantMap &dictionary, const QString &userName, const QString &productID);
    // The stored JSON texts of the request's type.
    QStringList getAnnotationDataFromDB(const QVariantMap &dictionary, const QString &userName, const QString &productID);

    static DataObjectReaderVO newItemRecord(const QVariantMap &dictionary);
    static DataObjectReaderVO changedItemRecord(const QVariantMap &dictionary);
    // The type as stored: the whole-number value of "type_id", 0 without one.
    static QString typeText(const QVariantMap &dictionary);
    // The page's reply to a get: {"annotations":{"object":…}} from the
    // stored texts, or the null answer with code "200" when there are none.
    static QString annotationsReply(const QStringList &items);
};
