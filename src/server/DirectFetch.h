#pragma once

#include "server/URLSession.h"

// The direct HTTP client, as the program calls it.
class DirectFetcher
{
public:
    virtual ServiceResponseInfo get(const URLRequest &request) = 0;

protected:
    ~DirectFetcher() = default;
};

// A GET made on the calling thread, for the many small fetches of a sign-in:
// the catalogue's answers and the bookshelf's pictures. Each thread keeps
// its own connection per server, so an answer costs no hand-over between
// threads: through the network thread every answer crossed three threads,
// which took most of a first sign-in.
//
// The request is bound as a default session's would be (silence on the
// connection, a deadline, the size cap and throughput rule of its limits),
// carries the session's cookies and stores the ones its answer sets.
// Redirects are followed as the session follows them: to http or https,
// never from https to http. The answer has the same parts as a session's:
// a response once the status line came, the data only when the whole body
// came, and an error for any failure.
//
// The client and the TLS library under it live in a library of their own
// (libtavrix_http.so beside the executable), loaded with the first fetch.
// Programs that link its code in register it instead.
//
// Blocks: call it from a worker thread, never the main or network thread.
namespace DirectFetch {

// Without the library, an error (and a logged line, once).
ServiceResponseInfo get(const URLRequest &request);
// Whether the client is there (loading it if need be).
bool isAvailable();

void setLinkedFetcher(DirectFetcher *fetcher);
// Where the library is; by default beside the executable.
void setLibraryPath(const QString &path);

} // namespace DirectFetch
