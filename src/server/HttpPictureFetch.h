#pragma once

#include "server/PictureFetch.h"

// The pictures' HTTP client on cpp-httplib: the code of libtavrix_http.so.
PictureFetcher *httpPictureFetcher();
