#include "LinkedLibraries.h"

#include "platform/WebLibrary.h"
#include "server/HttpDirectFetch.h"
#include "util/ZipExtraction.h"
#include "wiring/WebComponentsLibrary.h"

void useLinkedLibraries()
{
    WebLibrary::setLinkedComponents(webComponents());
    DirectFetch::setLinkedFetcher(httpDirectFetcher());
    ZipArchive::setLinkedExtractor(libarchiveZipExtractor());
}
