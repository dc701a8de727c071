#pragma once

#include "launch/BookshelfLaunch.h"

#include <QString>
#include <QVariantMap>

// What the launch's source files share.
namespace launchsupport {

// The installed hooks (unset members are empty).
BookshelfLaunch::Hooks hooks();
// Stops the loader of the main window.
void stopLoader();
// A one-button alert titled with the application name: `prefix` followed by
// the text of `messageKey`.
void showAlert(const QString &messageKey, const QString &prefix = QString());
bool equalsIgnoringCase(const QString &text, const char *other);
// A record value as text ("(null)" when missing).
QString text(const QVariantMap &record, const char *key);
// Downloading and downloaded "true" (exactly), extracted "true" and
// archived "false" (any letter case).
bool isReady(const QVariantMap &record);
// Makes the launch the one the shelf screens reach through ProductLaunch.
void installProductLaunch();

} // namespace launchsupport
