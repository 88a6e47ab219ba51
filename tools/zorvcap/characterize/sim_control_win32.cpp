/*
 * Finds functions in the already loaded ZorvSdk.dll; null when either is absent.
 */
#include <windows.h>

#include "sim_control.h"

namespace zorvcap {

void* boardLibraryFunction(const char* name) {
    HMODULE sdk = GetModuleHandleA("ZorvSdk.dll");
    return sdk ? reinterpret_cast<void*>(GetProcAddress(sdk, name)) : nullptr;
}

}  // namespace zorvcap
