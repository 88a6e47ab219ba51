// The three register lists, read from a settings file.
#include <fstream>

#include "settings/settings.h"

namespace zorv::settings {

bool readRegisterLists(const char* path, const paralist::Targets& lists) {
    std::ifstream in(path);  // text mode; fstreams share the file with other openers
    if (!in) return false;
    paralist::readLists(in, lists);
    return !in.bad();
}

}  // namespace zorv::settings
