// user_folders.h on POSIX systems: the XDG base directories.
#include "os/user_folders.h"

#include <cstdlib>

namespace zorvcap {

namespace {

// $NAME when it is an absolute path, else $HOME/FALLBACK.
std::string xdgFolder(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + fallback;
}

}  // namespace

std::string userDataFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace zorvcap
