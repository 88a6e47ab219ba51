#include <dlfcn.h>

#include "sim_control.h"

namespace zorvcap {

// The board library is loaded as a dependency of the library; NOLOAD only
// finds it, never loads a second copy.
void* boardLibraryFunction(const char* name) {
    static void* sdk = dlopen("libZorvSdk.so", RTLD_LAZY | RTLD_NOLOAD);
    return dlsym(sdk ? sdk : RTLD_DEFAULT, name);
}

}  // namespace zorvcap
