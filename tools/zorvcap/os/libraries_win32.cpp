// libraries.h on Windows, and the library opened at run time for the
// forwarders of library_forwarders.cpp.
#include "os/libraries.h"

#include <windows.h>

#include <string>

#include "base/errors.h"
#include "library_symbols.h"

namespace zorvcap {

namespace {

constexpr const char* kLibrary = "ZorvDLL.dll";
constexpr const char* kBoardLibrary = "ZorvSdk.dll";

std::string modulePath(HMODULE module) {
    char path[MAX_PATH];
    DWORD n = module ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

std::string lastErrorText() {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
    return std::string(text, n);
}

// Beside the tool, where the installation puts the DLLs too, else by the
// system's search (which also starts there).
HMODULE openLibrary() {
    std::string folder = modulePath(GetModuleHandleA(nullptr));
    folder = folder.substr(0, folder.find_last_of("\\/") + 1);
    HMODULE module = folder.empty() ? nullptr : LoadLibraryA((folder + kLibrary).c_str());
    if (!module) module = LoadLibraryA(kLibrary);
    if (!module)
        throw Error(kNoBoard, std::string("the library ") + kLibrary + " could not be loaded: " + lastErrorText());
    return module;
}

HMODULE library() {
    static HMODULE module = openLibrary();
    return module;
}

// The board library came with the library.
HMODULE boardLibrary() {
    library();
    return GetModuleHandleA(kBoardLibrary);
}

}  // namespace

void* libraryFunction(const char* name) {
    void* f = reinterpret_cast<void*>(GetProcAddress(library(), name));
    if (!f) throw Error(kNoBoard, std::string("the library ") + kLibrary + " has no " + name);
    return f;
}

void* boardLibrarySymbol(const char* name) {
    HMODULE sdk = boardLibrary();
    return sdk ? reinterpret_cast<void*>(GetProcAddress(sdk, name)) : nullptr;
}

std::string boardLibraryPath() { return modulePath(boardLibrary()); }
std::string libraryPath() { return modulePath(library()); }
// Linked: the tool would not have started without it.
std::string postgresLibraryProblem() { return ""; }

}  // namespace zorvcap
