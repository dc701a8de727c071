#pragma once

#include <QString>

// Logging goes through Qt's qDebug/qInfo/qWarning/qCritical. The handler
// installed here writes to standard error and passes every message through
// bounded and maskSecrets first, so no line runs to megabytes and tokens,
// passwords and keys never reach the output.
namespace Log {

constexpr qsizetype MaximumLineCharacters = 4096;

// Installs the masking handler. Idempotent; call once at start-up.
void install();

// The message, or its first MaximumLineCharacters characters followed by a
// note of its full length.
QString bounded(const QString &message);

// Replaces the value of every secret-looking field by "****": query and form
// fields (token=…), JSON and property-list pairs ("token": "…"), and
// "Bearer …" credentials. Field names that end in token, password, passwd,
// secret, key or credentials count as secret, in any letter case. In free
// text ("Token: …") a short word of letters after the colon is taken for
// part of the sentence and stays.
QString maskSecrets(const QString &message);

} // namespace Log
