#pragma once

// Cookies of the web engine and of the HTTP client, set and observed the
// way a server sees them.

#include <QByteArray>
#include <QString>
#include <QUrl>

class QWebEnginePage;
class QWebEngineProfile;

namespace webcookies {

// Cookies of the HTTP client for the address, read on the network thread
// (after everything queued there before).
int httpClientCookieCount(const QUrl &site);
void addHttpClientCookie(const QByteArray &name, const QString &domain);

// Loads the address in the page (or in a page of its own); true once it
// finished well. A page kept for several loads keeps its renderer process,
// which makes each load much faster.
bool load(QWebEnginePage *page, const QUrl &url);
bool load(QWebEngineProfile *profile, const QUrl &url);

} // namespace webcookies
