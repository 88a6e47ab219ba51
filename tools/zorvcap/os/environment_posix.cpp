/*
 * Sets a variable through setenv, replacing any value already there, and throws with errno's text
 * when that fails.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "os/environment.h"

namespace zorvcap {

void setEnvironment(const std::string& name, const std::string& value) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0)
        throw std::runtime_error("cannot set " + name + ": " + std::strerror(errno));
}

}  // namespace zorvcap
