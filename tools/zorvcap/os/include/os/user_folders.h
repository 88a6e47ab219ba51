// The per-user folders a tool keeps its data and its configuration in, as
// the system names them.
#ifndef ZORVCAP_OS_USER_FOLDERS_H
#define ZORVCAP_OS_USER_FOLDERS_H

#include <string>

namespace zorvcap {

// Where a user's data lives: $XDG_DATA_HOME (else ~/.local/share) on POSIX
// systems, %LOCALAPPDATA% (else %USERPROFILE%\AppData\Local) on Windows. A
// relative $XDG_DATA_HOME is ignored, as the XDG rules say.
std::string userDataFolder();

// Where a user's configuration lives: $XDG_CONFIG_HOME (else ~/.config) on
// POSIX systems, %APPDATA% (else %USERPROFILE%\AppData\Roaming) on Windows.
std::string userConfigFolder();

}  // namespace zorvcap

#endif
