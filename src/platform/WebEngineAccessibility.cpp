#include "platform/WebEngineAccessibility.h"

#include <QtGlobal>

namespace WebEngineAccessibility {

void exposePages()
{
    // A value someone set is theirs (a later engine reads "0" as off).
    if (!qEnvironmentVariableIsSet(Variable))
        qputenv(Variable, "1");
}

} // namespace WebEngineAccessibility
