#pragma once

#include "LogCapture.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>

// Helpers shared by the product database tests: a fresh data folder per
// test, shelf records, direct SQL on a file and a log capture.
namespace productdbtest {

// Creates a new data folder (and reader folder) under the test's HOME and
// points the state store at them. Returns the data folder.
QString freshFolders();

// The product database file of the current data folder (created from the
// seed on first use).
QString productDb();

// Direct SQL on a file, outside the code under test.
void exec(const QString &path, const QString &sql);
QList<QStringList> rows(const QString &path, const QString &sql, const QStringList &binds = {});
QString scalar(const QString &path, const QString &sql, const QStringList &binds = {});
QStringList columns(const QString &path, const QString &table);
qint64 userVersion(const QString &path);

// A complete shelf product record; an invalid QVariant in `changes` removes
// the key.
QVariantMap shelfRecord(const QString &id, const QVariantMap &changes = {});

// The user type stored under the settings key the user-type tests read:
// "teacher", "student", or anything else for another user.
void setUserType(const QString &kind);


} // namespace productdbtest
