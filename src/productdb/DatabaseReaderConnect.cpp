/*
 * Locates the reader database and its index on disk, copies in whichever is missing, and converts
 * annotations between the server's key/value form and DataObjectReaderVO. Both paths derive from
 * TavrixManager's reader data folder, so an unset folder yields null paths. The conversions touch
 * no file: one fills a record through a table of keys and keeps the whole object as JSON, the
 * other parses such JSON back.
 */
#include "productdb/DatabaseReaderConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/ReaderConnection.h"
#include "productdb/TextForm.h"
#include "util/JsonVariant.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kReaderName = QStringLiteral("0000000000000001");
const QString kIndexName = QStringLiteral("Databases");
const QString kExtension = QStringLiteral("db");

using Field = QString DataObjectReaderVO::*;

// The keys an annotation object of the server fills, in reading order.
const struct
{
    // Matched exactly, letter case included; several differ from the field they fill, as
    // "visibility_id" fills visibility and "type" fills tinCanType, not type_id.
    const char *key;
    Field field;
} kAnnotationKeys[] = {
    {"title", &DataObjectReaderVO::title},
    {"visibility_id", &DataObjectReaderVO::visibility},
    {"transactionId", &DataObjectReaderVO::transactionId},
    {"content_id", &DataObjectReaderVO::content_id},
    {"type_id", &DataObjectReaderVO::type_id},
    {"object_id", &DataObjectReaderVO::object_id},
    {"creationDate", &DataObjectReaderVO::creationDate},
    {"modifyDate", &DataObjectReaderVO::modifyDate},
    {"action", &DataObjectReaderVO::action},
    {"data", &DataObjectReaderVO::data},
    {"userName", &DataObjectReaderVO::userName},
    {"coord_x", &DataObjectReaderVO::coord_x},
    {"coord_y", &DataObjectReaderVO::coord_y},
    {"body_text", &DataObjectReaderVO::body_text},
    {"tenant", &DataObjectReaderVO::tenant},
    {"index", &DataObjectReaderVO::index},
    {"pageTitle", &DataObjectReaderVO::pageTitle},
    {"href", &DataObjectReaderVO::href},
    {"date", &DataObjectReaderVO::date},
    {"style", &DataObjectReaderVO::style},
    {"color", &DataObjectReaderVO::color},
    {"path", &DataObjectReaderVO::path},
    {"type", &DataObjectReaderVO::tinCanType},
    {"cfi", &DataObjectReaderVO::cfi},
    {"isDirty", &DataObjectReaderVO::isDirty},
};

} // namespace

QString DatabaseReaderConnect::databaseIndexPath()
{
    const QString readerFolder = TavrixManager::singletonInstance()->readerDataPath();
    if (readerFolder.isEmpty())
        return QString();
    // cleanPath resolves the ".." in the text alone, so "/data/reader/.." becomes "/data" without
    // the folder having to exist.
    return DatabaseFiles::fileIn(QDir::cleanPath(readerFolder + QStringLiteral("/..")), kIndexName, kExtension);
}

QString DatabaseReaderConnect::connectToDatabase()
{
    const QString readerFolder = TavrixManager::singletonInstance()->readerDataPath();
    if (readerFolder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The reader data folder is not set."));
        return QString();
    }
    // The folder was checked above, so databaseIndexPath() has a folder to build on here. A
    // failure at this step leaves the reader database unseeded.
    if (!DatabaseFiles::seedIfMissing(kIndexName + u'.' + kExtension, databaseIndexPath()))
        return QString();
    const QString path = DatabaseFiles::fileIn(readerFolder, kReaderName, kExtension);
    if (!DatabaseFiles::seedIfMissing(kReaderName + u'.' + kExtension, path))
        return QString();
    return path;
}

DataObjectReaderVO DatabaseReaderConnect::convertAnnotationDicToDataObjectReaderVO(const QVariantMap &annotation)
{
    DataObjectReaderVO record;
    for (const auto &entry : kAnnotationKeys) {
        // An absent key leaves its field as constructed, whereas a key present with a null value
        // still goes through TextForm::of().
        const auto it = annotation.constFind(QLatin1String(entry.key));
        if (it != annotation.cend())
            record.*entry.field = TextForm::of(it.value());
    }
    // Built from the whole map, so keys missing from the table survive here. QVariantMap sorts its
    // keys, so the text need not match the server's byte for byte.
    record.strJSON = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(annotation)).toJson(QJsonDocument::Compact));
    return record;
}

QVariant DatabaseReaderConnect::convertDataObjectReaderVOToAnnotationDic(const QString &json)
{
    // Only a null string stops here; an empty one goes on to the parser.
    if (json.isNull())
        return QVariant();
    QString error;
    const QJsonDocument document = JsonVariant::parse(json.toUtf8(), &error);
    if (!error.isEmpty())
        return QVariant();
    if (document.isArray())
        return document.array().toVariantList();
    if (document.isObject())
        return document.object().toVariantMap();
    // A document that is neither array nor object gives the same invalid result as a parse error.
    return QVariant();
}

void DatabaseReaderConnect::setBusyTimeoutForTesting(int milliseconds)
{
    readerdb::setBusyTimeout(milliseconds);
}
