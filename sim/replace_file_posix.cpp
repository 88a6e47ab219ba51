#include "sim/replace_file.h"

#include <cstdio>

namespace zorvsim {
bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
}  // namespace zorvsim
