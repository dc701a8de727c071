/*
 * Hands each picture request to a fetcher that comes from a shared library or was linked in
 * beforehand; when there is none, the caller still gets an ordinary answer, one with a network
 * error and no response.
 */
#include "server/PictureFetch.h"

#include "util/LoadedLibrary.h"

namespace {

LoadedCode<PictureFetcher> &fetcherCode()
{
    static LoadedCode<PictureFetcher> code("libtavrix_http.so", "tavrixPictureFetcher", "pictures' HTTP client");
    return code;
}

} // namespace

namespace PictureFetch {

ServiceResponseInfo get(const URLRequest &request)
{
    if (PictureFetcher *fetcher = fetcherCode().get())
        return fetcher->get(request);
    ServiceResponseInfo info;
    info.error = ServiceResponseInfo::Error{QNetworkReply::UnknownNetworkError, QStringLiteral("the pictures' HTTP client is missing")};
    return info;
}

void setLinkedFetcher(PictureFetcher *fetcher)
{
    fetcherCode().setLinked(fetcher);
}

void setLibraryPath(const QString &path)
{
    fetcherCode().setPath(path);
}

} // namespace PictureFetch
