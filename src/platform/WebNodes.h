#pragma once

// The web engine's own accessible nodes are built without type information:
// the sanitizer's check of a virtual call cannot read their type and reports
// every call on them, so a function that calls into nodes a page may hold
// leaves exactly that check out.
#define TAVRIX_CALLS_WEB_NODES __attribute__((no_sanitize("vptr")))
