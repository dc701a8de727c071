#pragma once

#include <QString>

#include <functional>

// libcurl is loaded on the transport's first call (net/CurlLibrary.cpp). A
// library that is missing, damaged or lacks a function the transport calls
// leaves the program without a transport: every request then ends at once
// with an error, and the handler set here hears it once.
namespace CurlLibrary {

// Whether the library is loaded with every function the transport calls;
// the first call loads it. Any thread.
bool isLoaded();

// Why the library cannot be used (the loader's words); empty while it can,
// or before anything tried to load it.
QString problem();

// Called once, on the thread that tried to load the library, when it cannot
// be used; when that was found before, at once. Set once, at start-up.
void setUnavailableHandler(std::function<void(const QString &problem)> handler);

} // namespace CurlLibrary
