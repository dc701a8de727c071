#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// How the reader window's request handlers answer the page. The window
// makes a reply on the main thread while it serves the request, for the
// page function the request names; the reply may then be called from any
// thread and reaches that page function from the main queue, only while the
// page that asked is still shown.
using PageReply = std::function<void(const QVariant &text)>;
using PageReplyFactory = std::function<PageReply(const QVariant &function)>;

namespace ReaderReplies {

// {"object": {"code", "diagMessage"}}, indented.
QString baseReply(const QString &code, const QString &message);
// The fixed compact recording replies: {"audio":{"diagMessage":…,"code":…}}.
QString audioStatusReply(const QString &code, const QString &message);
// A base reply with the reason of a failure the reader window has already
// told the user about ("reason" beside "code" and "diagMessage").
QString withReason(const QString &reply, const QString &reason);
// A request value as text: a text as it is, a number in decimal, a missing
// key "(null)".
QString requestText(const QVariantMap &request, const char *key);
// Resource type 2 (a teacher submission): the whole number of the text is 2.
bool isTeacherSubmission(const QString &resourceType);

} // namespace ReaderReplies
