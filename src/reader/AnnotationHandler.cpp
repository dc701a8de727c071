/*
 * Copies a request of the page into a DataObjectReaderVO, key by key, and passes it to
 * DatabaseReaderConnect together with the user and product given by the caller. Beside the single
 * fields, the record carries the whole request as JSON. A get takes the opposite path: the stored
 * texts come back as a list, and annotationsReply wraps them for the page without parsing them
 * again.
 */
#include "reader/AnnotationHandler.h"

#include "productdb/DatabaseReaderConnect.h"
#include "productdb/TextForm.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A key that the request lacks is written as "(null)" and a JSON null as "<null>", so the record
// shows which of the two the page sent.
QString field(const QVariantMap &dictionary, const char *key)
{
    return TextForm::of(dictionary.value(QString::fromLatin1(key)));
}

// Serialises the whole request, so keys without a field of their own in the record are kept too.
QString itemJson(const QVariantMap &dictionary)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact));
}

} // namespace

// Saving, changing and reading all go through here, so a type sent as 3 or as "3" is the same "3"
// in each of them.
QString AnnotationHandler::typeText(const QVariantMap &dictionary)
{
    const QVariant type = dictionary.value(QStringLiteral("type_id"));
    return QString::number(type.isValid() && !type.isNull() ? TextForm::intValue(type) : 0);
}

DataObjectReaderVO AnnotationHandler::newItemRecord(const QVariantMap &dictionary)
{
    DataObjectReaderVO record;
    record.transactionId = field(dictionary, "transactionId");
    record.content_id = field(dictionary, "content_id");
    record.type_id = typeText(dictionary);
    record.object_id = field(dictionary, "object_id");
    record.creationDate = field(dictionary, "creationDate");
    record.modifyDate = field(dictionary, "modifyDate");
    record.action = field(dictionary, "action");
    record.userName = field(dictionary, "userName");
    record.strJSON = itemJson(dictionary);
    record.isDirty = QStringLiteral("false");
    return record;
}

// content_id, object_id, creationDate and userName are not copied from the request and keep their
// default values.
DataObjectReaderVO AnnotationHandler::changedItemRecord(const QVariantMap &dictionary)
{
    DataObjectReaderVO record;
    record.type_id = typeText(dictionary);
    record.transactionId = field(dictionary, "transactionId");
    record.modifyDate = field(dictionary, "modifyDate");
    record.action = field(dictionary, "action");
    record.strJSON = itemJson(dictionary);
    record.isDirty = QStringLiteral("false");
    return record;
}

bool AnnotationHandler::insertAnnotationDataToDB(const QVariantMap &dictionary, const QString &userName, const QString &productID)
{
    return DatabaseReaderConnect::insertAnnotationDataToProductInformationTable(newItemRecord(dictionary), userName, productID);
}

bool AnnotationHandler::updateAnnotationDataToDB(const QVariantMap &dictionary, const QString &userName, const QString &productID)
{
    return DatabaseReaderConnect::updateAnnotationDataToProductInformationTable(changedItemRecord(dictionary), userName, productID);
}

QStringList AnnotationHandler::getAnnotationDataFromDB(const QVariantMap &dictionary, const QString &userName, const QString &productID)
{
    return DatabaseReaderConnect::getDataFromProductInformationTable(userName, productID, typeText(dictionary));
}

QString AnnotationHandler::annotationsReply(const QStringList &items)
{
    if (items.isEmpty()) {
        QJsonObject inner;
        inner.insert(QStringLiteral("object"), QJsonValue::Null);
        inner.insert(QStringLiteral("code"), QStringLiteral("200"));
        QJsonObject outer;
        outer.insert(QStringLiteral("annotations"), inner);
        return QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Indented));
    }
    const QString joined = items.join(u',');
    // One item goes in bare, two or more as an array: a and b give
    // {"annotations":{"object":[a,b]}}. The texts are inserted as they are, so each must be valid
    // JSON by itself.
    const QString object = items.size() == 1 ? joined : u'[' + joined + u']';
    return QStringLiteral("{\"annotations\":{\"object\":%1}}").arg(object);
}
