#pragma once

#include "server/URLSession.h"

#include <QByteArray>
#include <QVariantMap>

#include <optional>

// The tenant's reader configuration: the signed-in tenant's entry of the
// answer (with "Smil" from the default entry) as the store's
// dicReaderConfigParamInfo, and the answer itself, byte for byte, in
// "ReaderConfig/ReaderConfig.json" of the shared user-data folder, which the
// reader page reads. Class operations only; failures are silent.
class ReaderConfigurationServices
{
public:
    static URLRequest getReaderConfigAsynchronousRequest();
    // Starts the request and returns at once; the answer is handled on a
    // background queue. When two requests overlap, the answer of the later
    // one wins, and the dictionary and the file always come from one answer.
    static void executeAsynchronousRequestForReaderConfigParameters();
    // Parses an answer, replaces dicReaderConfigParamInfo with the tenant's
    // entry and returns it; none when the answer has no entry for the tenant.
    // Also used at start-up with the stored file.
    static std::optional<QVariantMap> saveDataFromJson(const QByteArray &data);
    static void saveReaderConfigParameterDataOnFileSystem(const QByteArray &data);
    // "<user data>/ReaderConfig/ReaderConfig.json"; "" without a data folder.
    static QString readerConfigFilePath();
};
