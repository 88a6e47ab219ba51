// What each system's file gives the worker's end of its channel.
#ifndef ZORVCAP_OS_WORKER_PLATFORM_H
#define ZORVCAP_OS_WORKER_PLATFORM_H

#include <cstdint>
#include <string>

namespace zorvcap {

// The handles `value` names, into `ends`; throws std::runtime_error.
void openParentEnds(const std::string& value, std::intptr_t ends[3]);
// Writes all of `bytes`; false once the parent is gone.
bool writeToParent(const std::intptr_t ends[3], const std::string& bytes);
// Whether the parent's end has closed. Never waits.
bool parentEndClosed(const std::intptr_t ends[3]);
void closeParentEnds(std::intptr_t ends[3]);

}  // namespace zorvcap

#endif
