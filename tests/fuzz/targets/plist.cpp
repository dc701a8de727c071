// The property-list reader on arbitrary bytes (XML and binary lists), and
// the writer on whatever the reader accepted: what was read must write, and
// the written list must read again.
#include "FuzzSupport.h"

#include "util/PropertyList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QVariant value = PropertyList::fromData(fuzz::bytes(data, size));
    if (!value.isValid())
        return 0;
    const QByteArray xml = PropertyList::toXml(value);
    if (PropertyList::isPropertyListValue(value) && !PropertyList::fromData(xml).isValid())
        std::abort();
    return 0;
}
