#pragma once

#include <QString>

// Logging goes through Qt's qDebug/qInfo/qWarning/qCritical. The handler
// installed here writes to standard error and passes every message through
// maskSecrets first, so tokens, passwords and keys never reach the output.
namespace Log {

// Installs the masking handler. Idempotent; call once at start-up.
void install();

// Replaces the value of every secret-looking field by "****": query and form
// fields (token=…), JSON and property-list pairs ("token": "…"), and
// "Bearer …" credentials. Field names that end in token, password, passwd,
// secret, key or credentials count as secret, in any letter case.
QString maskSecrets(const QString &message);

} // namespace Log
