#pragma once

class QWebEngineProfile;

// What web pages and the HTTP client leave behind: the web engine's HTTP
// caches and cookies (the default profile and every named profile that was
// registered here) and the cookie jar and cache of the program's
// QNetworkAccessManager (NetworkThread).
//
// Web views keep a zero-capacity HTTP cache in memory from their first page
// on: nothing is stored, so nothing is left to clear. The web engine starts
// only with the first web view: until a view is made, the default profile
// is left alone (it holds nothing yet). (The program shrinks
// the cache to nothing as soon as a web screen loads anyway, and in this
// engine changing or clearing a profile's cache while it loads a page can
// leave that load hanging for good.) A profile configured otherwise by
// someone else is cleared with clearHttpCache().
//
// Web-engine work runs on the main thread (posted there when called from
// elsewhere); network work is posted to the network thread. Every call
// returns at once.
namespace WebStorage {

// Prepares the default profile: call when making a web view, before its
// first page (only the first call does anything). The window shows before
// the web engine has started.
void prepareDefaultProfile();
// A named profile the program uses (the reader's). Call before the profile
// shows its first page. Kept until the profile is destroyed.
void registerProfile(QWebEngineProfile *profile);

// Removes every cached response.
void clearHttpCaches();
// Deletes every cookie.
void deleteAllCookies();
// From now on for the rest of the process: no HTTP cache for web pages or
// the HTTP client.
void useMinimalCaching();

} // namespace WebStorage
