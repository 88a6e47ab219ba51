// user_folders.h on Windows: the profile's local and roaming application data.
#include "os/user_folders.h"

#include <cstdlib>

namespace zorvcap {

namespace {

// %NAME%, else %USERPROFILE%\FALLBACK.
std::string profileFolder(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
    const char* profile = std::getenv("USERPROFILE");
    return std::string(profile ? profile : "") + "\\" + fallback;
}

}  // namespace

std::string userDataFolder() { return profileFolder("LOCALAPPDATA", "AppData\\Local"); }
std::string userConfigFolder() { return profileFolder("APPDATA", "AppData\\Roaming"); }

}  // namespace zorvcap
