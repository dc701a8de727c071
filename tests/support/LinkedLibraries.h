#pragma once

// The code of the program's loaded web library is linked into this
// program: it is registered, and the library is not loaded.
void useLinkedLibraries();
