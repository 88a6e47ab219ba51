// libraries.h on Windows.
#include "os/libraries.h"

#include <windows.h>

namespace zorvcap {

namespace {

constexpr const char* kBoardLibrary = "ZorvSdk.dll";

HMODULE boardLibrary() { return GetModuleHandleA(kBoardLibrary); }

std::string modulePath(HMODULE module) {
    char path[MAX_PATH];
    DWORD n = module ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

}  // namespace

void* boardLibrarySymbol(const char* name) {
    HMODULE sdk = boardLibrary();
    return sdk ? reinterpret_cast<void*>(GetProcAddress(sdk, name)) : nullptr;
}

std::string boardLibraryPath() { return modulePath(boardLibrary()); }
std::string libraryPath() { return modulePath(GetModuleHandleA("ZorvDLL.dll")); }
// Linked: the tool would not have started without it.
std::string postgresLibraryProblem() { return ""; }

}  // namespace zorvcap
