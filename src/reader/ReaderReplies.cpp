/*
 * Builds the JSON texts that answer the page and reads single values out of its requests. The
 * functions keep no state; withReason parses what baseReply made and writes it out again.
 */
#include "reader/ReaderReplies.h"

#include "productdb/TextForm.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ReaderReplies {

QString baseReply(const QString &code, const QString &message)
{
    const QJsonObject inner{{QStringLiteral("code"), code}, {QStringLiteral("diagMessage"), message}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("object"), inner}}).toJson(QJsonDocument::Indented));
}

QString withReason(const QString &reply, const QString &reason)
{
    QJsonObject outer = QJsonDocument::fromJson(reply.toUtf8()).object();
    QJsonObject inner = outer.value(QStringLiteral("object")).toObject();
    inner.insert(QStringLiteral("reason"), reason);
    // toObject() gave a copy, so the inner object has to be put back or the added reason would be
    // lost.
    outer.insert(QStringLiteral("object"), inner);
    return QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Indented));
}

// Written out as text because QJsonObject sorts its keys and would put code before diagMessage.
// Both values are filled in one pass, so a %2 inside message is not replaced.
QString audioStatusReply(const QString &code, const QString &message)
{
    // Member order as the page has always received it.
    return QStringLiteral("{\"audio\":{\"diagMessage\":\"%1\",\"code\":\"%2\"}}").arg(message, code);
}

QString requestText(const QVariantMap &request, const char *key)
{
    return TextForm::of(request.value(QString::fromLatin1(key)));
}

bool isTeacherSubmission(const QString &resourceType)
{
    return TextForm::leadingInt(resourceType) == 2;
}

} // namespace ReaderReplies
