// The path configuration file on arbitrary bytes.
#include "FuzzSupport.h"

#include "app/TavrixManager.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzz::home() + QStringLiteral("/PathConfig.xml");
    QFile file(path);
    // Truncate drops the previous input, so a short one is not followed by the tail of a longer
    // one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(fuzz::bytes(data, size)) != qint64(size))
        return 0;
    // The parser gets only the path, so the buffered bytes must be on disk first.
    file.close();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->parsePathConfig(path);
    store->setMultiTenantData(QVariant());
    return 0;
}
