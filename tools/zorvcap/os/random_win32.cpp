// random.h on Windows.
#include "os/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace zorvcap {

bool systemRandom(unsigned char* out, std::size_t n) {
    // The flag selects the system's generator, which is why the algorithm handle is null.
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace zorvcap
