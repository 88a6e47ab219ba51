// The system's source of secret random bytes.
#ifndef ZORVCAP_OS_RANDOM_H
#define ZORVCAP_OS_RANDOM_H

#include <cstddef>

namespace zorvcap {

// Fills `n` bytes; false when the system gave none.
bool systemRandom(unsigned char* out, std::size_t n);

}  // namespace zorvcap

#endif
