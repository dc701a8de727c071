#include "LinkedLibraries.h"

#include "platform/WebLibrary.h"
#include "server/HttpPictureFetch.h"
#include "util/ZipExtraction.h"
#include "wiring/WebComponentsLibrary.h"

void useLinkedLibraries()
{
    WebLibrary::setLinkedComponents(webComponents());
    PictureFetch::setLinkedFetcher(httpPictureFetcher());
    ZipArchive::setLinkedExtractor(libarchiveZipExtractor());
}
