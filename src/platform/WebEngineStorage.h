#pragma once

class QWebEngineProfile;

// The web engine's side of WebStorage: the HTTP caches and cookies of the
// default profile and of every named profile registered here.
//
// Web views keep a zero-capacity HTTP cache in memory from their first page
// on: nothing is stored, so nothing is left to clear. The web engine starts
// only with the first web view: until a view is made, the default profile
// is left alone (it holds nothing yet). (The program shrinks the cache to
// nothing as soon as a web screen loads anyway, and in this engine changing
// or clearing a profile's cache while it loads a page can leave that load
// hanging for good.) A profile configured otherwise by someone else is
// cleared with clearHttpCache().
//
// Calls from other threads are posted to the main thread.
namespace WebEngineStorage {

// Prepares the default profile: call when making a web view, before its
// first page (only the first call does anything). The window shows before
// the web engine has started.
void prepareDefaultProfile();
// A named profile the program uses (the reader's). Call before the profile
// shows its first page. Kept until the profile is destroyed.
void registerProfile(QWebEngineProfile *profile);

void clearHttpCaches();
void deleteAllCookies();
void useMinimalCaching();

} // namespace WebEngineStorage
