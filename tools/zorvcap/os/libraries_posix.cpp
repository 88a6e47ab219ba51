// libraries.h on POSIX systems.
#include "os/libraries.h"

#include <dlfcn.h>

#include "ZorvDLL.h"

namespace zorvcap {

namespace {

constexpr const char* kBoardLibrary = "libZorvSdk.so";

// The board library is loaded as a dependency of the library; NOLOAD only
// finds it, never loads a second copy.
void* boardLibrary() {
    static void* sdk = dlopen(kBoardLibrary, RTLD_LAZY | RTLD_NOLOAD);
    return sdk;
}

std::string pathOf(const void* symbol) {
    Dl_info info{};
    if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

}  // namespace

void* boardLibrarySymbol(const char* name) {
    void* sdk = boardLibrary();
    return dlsym(sdk ? sdk : RTLD_DEFAULT, name);
}

std::string boardLibraryPath() { return pathOf(boardLibrarySymbol("Zorv_GetDeviceController")); }
std::string libraryPath() { return pathOf(reinterpret_cast<const void*>(&CV_InitIniFile)); }

}  // namespace zorvcap
