/*
 * Turns a reader record into compact JSON text and into a readable listing for the log. Each
 * output is driven by a table that pairs a name with a pointer to a member, so a field is added to
 * an output by adding a table row. The JSON is stored in strJSON and is not refreshed when a field
 * changes; as the listing prints strJSON too, setJsonData() has to run after the last change and
 * before description() for the two to agree.
 */
#include "productdb/DataObjectReaderVO.h"

#include "util/RecordHelpers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Field = QString DataObjectReaderVO::*;

// One table row: the text written out and the member its value is read from.
struct Entry
{
    // Read as Latin-1 by both methods, so keep it to plain ASCII.
    const char *key;
    Field field;
};

// JSON keys in writing order; a key written twice keeps the later value.
const Entry kJsonFields[] = {
    {"title", &DataObjectReaderVO::title},
    {"visibility_id", &DataObjectReaderVO::visibility},
    {"transactionId", &DataObjectReaderVO::transactionId},
    {"creationDate", &DataObjectReaderVO::creationDate},
    {"modifyDate", &DataObjectReaderVO::modifyDate},
    {"body_text", &DataObjectReaderVO::body_text},
    {"tenant", &DataObjectReaderVO::tenant},
    {"action", &DataObjectReaderVO::action},
    {"object_id", &DataObjectReaderVO::object_id},
    {"userName", &DataObjectReaderVO::userName},
    {"content_id", &DataObjectReaderVO::content_id},
    {"coord_x", &DataObjectReaderVO::coord_x},
    {"coord_y", &DataObjectReaderVO::coord_y},
    {"type_id", &DataObjectReaderVO::type_id},
    {"index", &DataObjectReaderVO::index},
    {"pageTitle", &DataObjectReaderVO::pageTitle},
    {"href", &DataObjectReaderVO::href},
    {"id", &DataObjectReaderVO::transactionId},
    {"date", &DataObjectReaderVO::date},
    {"color", &DataObjectReaderVO::color},
    {"path", &DataObjectReaderVO::path},
    {"type", &DataObjectReaderVO::tinCanType},
    {"style", &DataObjectReaderVO::style},
    {"isDirty", &DataObjectReaderVO::isDirty},
    {"cfi", &DataObjectReaderVO::cfi},
    {"data", &DataObjectReaderVO::data},
    {"type", &DataObjectReaderVO::type},
    {"src", &DataObjectReaderVO::src},
};

// Log labels, spelled as the log has always shown them; `cfi` has no line.
const Entry kDescriptionLines[] = {
    {"title", &DataObjectReaderVO::title},
    {"visibilty", &DataObjectReaderVO::visibility},
    {"transactionId", &DataObjectReaderVO::transactionId},
    {"content_id", &DataObjectReaderVO::content_id},
    {"type_id", &DataObjectReaderVO::type_id},
    {"object_id", &DataObjectReaderVO::object_id},
    {"userName", &DataObjectReaderVO::userName},
    {"strJSON", &DataObjectReaderVO::strJSON},
    {"creationDate", &DataObjectReaderVO::creationDate},
    {"modifyDate", &DataObjectReaderVO::modifyDate},
    {"action", &DataObjectReaderVO::action},
    {"isDirty", &DataObjectReaderVO::isDirty},
    {"tinCanType", &DataObjectReaderVO::tinCanType},
    {"coord_x", &DataObjectReaderVO::coord_x},
    {"coord_y", &DataObjectReaderVO::coord_y},
    {"body_text", &DataObjectReaderVO::body_text},
    {"tenant", &DataObjectReaderVO::tenant},
    {"index", &DataObjectReaderVO::index},
    {"pageTitle", &DataObjectReaderVO::pageTitle},
    {"href", &DataObjectReaderVO::href},
    {"date", &DataObjectReaderVO::date},
    {"path", &DataObjectReaderVO::path},
    {"color", &DataObjectReaderVO::color},
    {"style", &DataObjectReaderVO::style},
    {"data", &DataObjectReaderVO::data},
    {"type", &DataObjectReaderVO::type},
    {"src", &DataObjectReaderVO::src},
    {"iD", &DataObjectReaderVO::transactionId},
    {"zenthoUserID", &DataObjectReaderVO::zenthoUserId},
    {"zenthoStatusID", &DataObjectReaderVO::zenthusStatusId},
    {"zenthoSharedByFullName", &DataObjectReaderVO::zenthoSharedByFullName},
};

} // namespace

// Builds the object afresh and replaces the previous strJSON. All values are written as JSON
// strings, coordinates and index included.
void DataObjectReaderVO::setJsonData()
{
    QJsonObject object;
    for (const Entry &entry : kJsonFields) {
        const QString &value = this->*entry.field;
        // A field that fails the test gets no key, and cannot displace an earlier value under the
        // same key. With tinCanType "a" and type "b" the result holds "type":"b"; if type fails
        // the test, "a" stays.
        if (isStringValid(value))
            object.insert(QLatin1String(entry.key), value);
    }
    // When no field passes, the text is "{}" and not an empty string.
    strJSON = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString DataObjectReaderVO::description() const
{
    QStringList lines;
    lines.reserve(int(std::size(kDescriptionLines)));
    for (const Entry &entry : kDescriptionLines) {
        const QString &value = this->*entry.field;
        // A null string is shown as "(null)" while an empty one leaves nothing after the
        // separator, so the log tells them apart. A title "Intro" gives "title :: Intro".
        lines << QLatin1String(entry.key) + QStringLiteral(" :: ") + (value.isNull() ? QStringLiteral("(null)") : value);
    }
    // No newline follows the last entry. Values are not escaped, so one that contains a line break
    // spreads over several lines.
    return lines.join(u'\n');
}
