#pragma once

// What web pages and the HTTP client leave behind: the web engine's HTTP
// caches and cookies (WebEngineStorage, once the web components are loaded:
// before that no page has stored anything) and the cookie jar and cache of
// the program's QNetworkAccessManager (NetworkThread).
//
// Web-engine work runs on the main thread (posted there when called from
// elsewhere); network work is posted to the network thread. Every call
// returns at once.
namespace WebStorage {

// Removes every cached response.
void clearHttpCaches();
// Deletes every cookie.
void deleteAllCookies();
// From now on for the rest of the process: no HTTP cache for web pages or
// the HTTP client.
void useMinimalCaching();

} // namespace WebStorage
