#pragma once

#include "server/URLSession.h"

#include <QVariant>
#include <QVariantMap>

// The tenant's external menu links for this client, kept as the store's
// dicExternalLinkInfo (the whole answer); each successful answer is also
// written to "ExternalLinksData.json" of the data folder (an XML property
// list). Class operations only.
class GetExternalLinkService
{
public:
    static URLRequest getExternalLinkAsynchronousRequest();
    // Despite its name, synchronous: returns once the answer was handled.
    // No alert.
    static void executeAsynchronousRequestForExternalLinkData();
    static void onSuccessResponse(const QVariantMap &answer);
    // The answer as it came (an invalid QVariant: none), which replaces the
    // stored links; the file stays.
    static void onFaliureResponse(const QVariant &answer);
    // "<data folder>/ExternalLinksData.json"; "" while the folder is unset.
    static QString externalLinksDataPath();
};
