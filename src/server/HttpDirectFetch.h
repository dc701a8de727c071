#pragma once

#include "server/DirectFetch.h"

// The direct HTTP client on cpp-httplib: the code of libtavrix_http.so.
DirectFetcher *httpDirectFetcher();
