#include <cstdlib>
#include <stdexcept>

#include "os/environment.h"

namespace zorvcap {

// _putenv_s sets both the C runtime's copy (getenv) and the process's
// block, which CreateProcess hands to the workers.
void setEnvironment(const std::string& name, const std::string& value) {
    if (_putenv_s(name.c_str(), value.c_str()) != 0) throw std::runtime_error("cannot set " + name);
}

}  // namespace zorvcap
