/*
 * Passes each call to the one HTTP client behind fetcherCode(), which is either loaded from its
 * library or registered by the program.
 */
#include "server/DirectFetch.h"

#include "util/LoadedLibrary.h"

namespace {

LoadedCode<DirectFetcher> &fetcherCode()
{
    // A function-local static is built on the first call, and C++ makes that thread-safe.
    static LoadedCode<DirectFetcher> code("libtavrix_http.so", "tavrixDirectFetcher", "direct HTTP client");
    return code;
}

} // namespace

namespace DirectFetch {

ServiceResponseInfo get(const URLRequest &request)
{
    if (DirectFetcher *fetcher = fetcherCode().get())
        return fetcher->get(request);
    // No client: the error is set, while response and data stay empty.
    ServiceResponseInfo info;
    info.error = ServiceResponseInfo::Error{QNetworkReply::UnknownNetworkError, QStringLiteral("the direct HTTP client is missing")};
    return info;
}

bool isAvailable()
{
    return fetcherCode().get() != nullptr;
}

void setLinkedFetcher(DirectFetcher *fetcher)
{
    fetcherCode().setLinked(fetcher);
}

void setLibraryPath(const QString &path)
{
    fetcherCode().setPath(path);
}

} // namespace DirectFetch
