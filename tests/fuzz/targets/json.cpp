// A server answer on arbitrary bytes: the services' JSON parse, the shared
// parse result checked against Qt's own conversion, and the record helpers
// run over every value of the result.
#include "FuzzSupport.h"

#include "server/ServiceRequest.h"
#include "util/RecordHelpers.h"

#include <QJsonDocument>

#include <cstdlib>

namespace {

const QStringList kSecretKeys = {QStringLiteral("token"), QStringLiteral("password")};

void walk(const QVariant &value, int depth)
{
    isStringValid(value);
    validStringValue(value);
    isAbsent(value);
    ServiceRequest::integerValue(value);
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        QVariantMap copy;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            objectForCaseInsensitiveKey(map, it.key().toUpper());
            setValue(copy, it.value(), it.key());
            setValidObject(copy, it.value(), it.key());
            removeOccuranceOfStrings(it.key(), {QStringLiteral("a"), QString()});
            walk(it.value(), depth + 1);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i)
            walk(customObjectAtIndex(list, quint64(i)), depth + 1);
        customObjectAtIndex(list, quint64(list.size()));
    } else if (value.typeId() == QMetaType::QString) {
        validStringValue(value.toString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const QVariant parsed = ServiceRequest::parseJSON(body);
    if (!parsed.isValid())
        return 0;
    // The shared-string conversion must give what Qt's own gives.
    if (parsed != QJsonDocument::fromJson(body).toVariant())
        std::abort();
    walk(parsed, 0);
    ServiceRequest::recordForLog(parsed, kSecretKeys);
    return 0;
}
