// libraries.h on POSIX systems, and the library opened at run time for the
// forwarders of library_forwarders.cpp.
#include "os/libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "base/errors.h"
#include "library_symbols.h"

namespace zorvcap {

namespace {

constexpr const char* kLibrary = "libZorvDLL.so.0";
constexpr const char* kBoardLibrary = "libZorvSdk.so";

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(0, p.find_last_of('/') + 1);
}

// Beside the tool (the build tree), in the library folder of its
// installation, else where the system keeps libraries.
void* openLibrary() {
    const std::string folder = executableFolder();
    void* handle = nullptr;
    for (const char* place : {"", ZORVCAP_LIBRARY_FOLDER})
        if (!handle && !folder.empty()) handle = dlopen((folder + place + kLibrary).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        throw Error(kNoBoard, std::string("the library ") + kLibrary + " could not be loaded" +
                                  (why ? std::string(": ") + why : std::string()));
    }
    return handle;
}

void* library() {
    static void* handle = openLibrary();
    return handle;
}

// The board library came with the library; NOLOAD only finds it.
void* boardLibrary() {
    library();
    static void* sdk = dlopen(kBoardLibrary, RTLD_LAZY | RTLD_NOLOAD);
    return sdk;
}

std::string pathOf(const void* symbol) {
    Dl_info info{};
    if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
    return info.dli_fname;
}

}  // namespace

void* libraryFunction(const char* name) {
    void* f = dlsym(library(), name);
    if (!f) throw Error(kNoBoard, std::string("the library ") + kLibrary + " has no " + name);
    return f;
}

void* boardLibrarySymbol(const char* name) {
    void* sdk = boardLibrary();
    return dlsym(sdk ? sdk : RTLD_DEFAULT, name);
}

std::string boardLibraryPath() { return pathOf(boardLibrarySymbol("Zorv_GetDeviceController")); }
std::string libraryPath() { return pathOf(dlsym(library(), "CV_InitIniFile")); }

}  // namespace zorvcap
