#pragma once

// A fresh temporary HOME (and XDG folders) for a test or fuzz process, so
// nothing touches the developer's files and parallel processes never share a
// data folder.

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// Makes the folder from `pattern` (ending in "XXXXXX"), points HOME and the
// XDG folders at it and returns it; aborts when it cannot be made.
inline std::string makeIsolatedHome(std::string pattern)
{
    const char *dir = mkdtemp(pattern.data());
    if (!dir)
        std::abort();
    const std::string home = dir;
    const std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return home;
}

} // namespace testsupport
