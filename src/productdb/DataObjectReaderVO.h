#pragma once

#include <QList>
#include <QString>

// One reader item (an annotation of a book, or a pending learning statement)
// on its way between the reader page, the reader database and the server.
// Every field is text. A new record holds the empty text everywhere; a null
// QString stands for "no value", which the tables store differently from
// the empty text (NULL or "(null)").
struct DataObjectReaderVO
{
    QString title = QStringLiteral("");
    QString visibility = QStringLiteral("");
    QString transactionId = QStringLiteral(""); // Transaction_ID: the item's id
    QString content_id = QStringLiteral("");    // ProductID: the book
    QString type_id = QStringLiteral("");       // Product_Data_Type
    QString object_id = QStringLiteral("");     // Page_Num
    QString userName = QStringLiteral("");      // Login_ID, stored lower-cased
    QString strJSON = QStringLiteral("");       // Product_Data: the item's whole JSON text
    QString creationDate = QStringLiteral("");
    QString modifyDate = QStringLiteral("");
    QString action = QStringLiteral("");
    QString isDirty = QStringLiteral(""); // "false" until the server has the item, then "true"
    QString tinCanType = QStringLiteral("");
    QString data = QStringLiteral("");
    QString coord_x = QStringLiteral("");
    QString coord_y = QStringLiteral("");
    QString body_text = QStringLiteral("");
    QString tenant = QStringLiteral("");
    QString index = QStringLiteral("");
    QString pageTitle = QStringLiteral("");
    QString href = QStringLiteral("");
    QString date = QStringLiteral("");
    QString path = QStringLiteral("");
    QString color = QStringLiteral("");
    QString style = QStringLiteral("");
    QString cfi = QStringLiteral("");
    QString type = QStringLiteral("");
    QString src = QStringLiteral("");
    QString zenthoUserId = QStringLiteral("");
    QString zenthusStatusId = QStringLiteral("");
    QString zenthoSharedByFullName = QStringLiteral("");

    // Replaces strJSON with a compact JSON object of the fields that hold a
    // usable text (isStringValid), every value a string. "id" repeats the
    // transaction id; "type" is `type` when usable, else `tinCanType`.
    // strJSON and the player-service ids are never written.
    void setJsonData();

    // A log text of 31 "label :: value" lines; "(null)" for no value.
    QString description() const;

    bool operator==(const DataObjectReaderVO &) const = default;
};

using ReaderItemList = QList<DataObjectReaderVO>;
