// The process's environment, which the programs it starts inherit: a way
// to hand them a value that must not show in their command lines (which
// any user may list), such as a database URL with its password.
#ifndef ZORVCAP_OS_ENVIRONMENT_H
#define ZORVCAP_OS_ENVIRONMENT_H

#include <string>

namespace zorvcap {

// Sets `name` to `value` for this process and those it starts from now
// on. Throws std::runtime_error when the system refuses.
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace zorvcap

#endif
