/*
 * Writes Qt's messages as time-stamped lines to standard error. The handler caps a message's
 * length, then runs it through four masking passes, each working on the text the one before it
 * left, and writes the line under a mutex. The patterns share one layout: group 1 is what precedes
 * a value, group 2 the value, and replaceValues() swaps group 2 alone for asterisks.
 */
#include "util/Log.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>
#include <mutex>

namespace {

// Field names whose values are secret: "token", "access_token", "consumerKey",
// "userPassword", ... in any letter case.
const QString kSecretName = QStringLiteral("[A-Za-z_]*(?:token|password|passwd|pwd|secret|key|credentials?)");

// Both parts must be free of capturing groups of their own, or the value would no longer be group
// 2; hence the (?:...) groups in the pieces passed in.
QRegularExpression secretPattern(const QString &before, const QString &value)
{
    return QRegularExpression(QStringLiteral("(%1)(%2)").arg(before, value), QRegularExpression::CaseInsensitiveOption);
}

// The value is either a quoted string, in which an escaped quote does not end the match, or a bare
// run up to a blank, comma or closing bracket.
const QRegularExpression &jsonPairPattern()
{
    // "token": "value"  /  "token" : value
    static const QRegularExpression re = secretPattern(QStringLiteral(R"re("%1"\s*[:=]\s*)re").arg(kSecretName),
                                                       QStringLiteral(R"re("(?:[^"\\]|\\.)*"|[^\s,}\]]+)re"));
    return re;
}

const QRegularExpression &plistPairPattern()
{
    // <key>token</key><string>value</string>
    static const QRegularExpression re = secretPattern(QStringLiteral(R"re(<key>%1</key>\s*<string>)re").arg(kSecretName),
                                                       QStringLiteral("[^<]*"));
    return re;
}

const QRegularExpression &fieldPattern()
{
    // token=value in URLs, forms and free text; the value runs to & or a blank.
    static const QRegularExpression re = secretPattern(QStringLiteral(R"re((?<![A-Za-z0-9])%1\s*[=:]\s*)re").arg(kSecretName),
                                                       QStringLiteral(R"re([^&\s"',;}]+)re"));
    return re;
}

const QRegularExpression &bearerPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(((?:Bearer|Basic)\s+)([A-Za-z0-9._~+/=-]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// After "name:" in free text a short word of letters is part of the
// sentence ("Stored password: no usable keychain"), not a value.
bool isOrdinaryWord(const QRegularExpressionMatch &m)
{
    // With "password: no usable keychain" group 2 is "no", which fits, so it stays; "password:
    // abc123" has digits and is masked. After "=" even "no" is masked. Group 1 includes the blanks
    // after the colon, hence the trimming.
    static const QRegularExpression word(QStringLiteral("^[A-Z]?[a-z]{1,11}$"));
    return m.captured(1).trimmed().endsWith(u':') && word.match(m.captured(2)).hasMatch();
}

enum class Words { Masked, Kept };

// Copies the text between values and puts asterisks for each value. In "token=abc&x=1" the value
// spans 6 to 9, so "token=" is copied, "****" added, and "&x=1" follows as the rest.
QString replaceValues(const QString &text, const QRegularExpression &re, bool quoted, Words words = Words::Masked)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Skipping leaves `last` where it was, so the kept word is copied along with the next
        // stretch of plain text.
        if (words == Words::Kept && isOrdinaryWord(m))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(2) - last);
        const QString value = m.captured(2);
        // A quoted value gets its quotes back, which keeps the pair readable as JSON.
        if (quoted && value.startsWith(u'"'))
            out += QStringLiteral("\"****\"");
        else
            out += QStringLiteral("****");
        last = m.capturedEnd(2);
    }
    out += QStringView(text).mid(last);
    return out;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "log";
}

std::mutex gWriteMutex;

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Cut before masking: the masking then costs no more than the line, and
    // a secret cut in two is still masked as a value.
    const QByteArray line = QStringLiteral("%1 [%2] %3\n")
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                     QString::fromLatin1(levelName(type)), Log::maskSecrets(Log::bounded(message)))
                                .toLocal8Bit();
    {
        // Held for the write alone: the line is built beforehand, so threads wait only for the
        // output and their lines do not mix.
        std::lock_guard lock(gWriteMutex);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

namespace Log {

void install()
{
    // A second installation is skipped, so a handler set by other code after the first call is not
    // replaced.
    static std::once_flag once;
    std::call_once(once, [] { qInstallMessageHandler(handler); });
}

// A message of 5000 characters becomes its first 4096 and the note "... [cut: 5000 characters in
// all]", so the result is slightly longer than the limit.
QString bounded(const QString &message)
{
    if (message.size() <= MaximumLineCharacters)
        return message;
    return message.left(MaximumLineCharacters) + QStringLiteral("... [cut: %1 characters in all]").arg(message.size());
}

QString maskSecrets(const QString &message)
{
    QString text = replaceValues(message, jsonPairPattern(), true);
    text = replaceValues(text, plistPairPattern(), false);
    // Only this pass spares ordinary words, as its pattern also matches prose. In "token: Bearer
    // abc" it takes "Bearer" for such a word and leaves it, and the next pass masks "abc".
    text = replaceValues(text, fieldPattern(), false, Words::Kept);
    text = replaceValues(text, bearerPattern(), false);
    return text;
}

} // namespace Log
