#pragma once

// The code of the program's loaded libraries (web, direct HTTP client,
// ZIP reader) is linked into this program: it is registered, and no library
// is loaded.
void useLinkedLibraries();
