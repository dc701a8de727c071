/*
 * Passes the result of webComponents() to WebLibrary as its linked components.
 */
#include "LinkedLibraries.h"

#include "platform/WebLibrary.h"
#include "wiring/WebComponentsLibrary.h"

void useLinkedLibraries()
{
    WebLibrary::setLinkedComponents(webComponents());
}
