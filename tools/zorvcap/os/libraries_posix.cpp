// libraries.h on POSIX systems. The tool is not linked with the library: it
// is opened when a command first calls it, so a command that needs no board
// (convert, preview, check, info) does not pay for loading it and the board
// library it brings. The CV_ functions the tool calls are defined here and
// forward to the library's own.
#include "os/libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "ZorvDLL.h"
#include "base/errors.h"
#include "library_symbols_posix.h"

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

void* libraryFunction(const char* name) {
    void* f = dlsym(library(), name);
    if (!f) throw Error(kNoBoard, std::string("the library ") + kLibrary + " has no " + name);
    return f;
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

void* boardLibrarySymbol(const char* name) {
    void* sdk = boardLibrary();
    return dlsym(sdk ? sdk : RTLD_DEFAULT, name);
}

std::string boardLibraryPath() { return pathOf(boardLibrarySymbol("Zorv_GetDeviceController")); }
std::string libraryPath() { return pathOf(dlsym(library(), "CV_InitIniFile")); }

}  // namespace zorvcap

// Each resolved on its first call.
#define ZORVCAP_RESOLVED(name) ZORVCAP_FORWARD(zorvcap::libraryFunction, name)

extern "C" {
int CV_InitIniFile(char* path) { ZORVCAP_RESOLVED(CV_InitIniFile); return f(path); }
int CV_EnumerateDevice(char* names[], int* count) { ZORVCAP_RESOLVED(CV_EnumerateDevice); return f(names, count); }
int CV_OpenDevice(const char* name, int index) { ZORVCAP_RESOLVED(CV_OpenDevice); return f(name, index); }
int CV_CloseDevice(const char* name, int index) { ZORVCAP_RESOLVED(CV_CloseDevice); return f(name, index); }
int CV_SetPower(int index, int on) { ZORVCAP_RESOLVED(CV_SetPower); return f(index, on); }
int CV_OpenCamera(int index) { ZORVCAP_RESOLVED(CV_OpenCamera); return f(index); }
int CV_CloseCamera(int index) { ZORVCAP_RESOLVED(CV_CloseCamera); return f(index); }
int CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index) {
    ZORVCAP_RESOLVED(CV_ReadSensorReg);
    return f(slave, reg, value, mode, index);
}
int CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index) {
    ZORVCAP_RESOLVED(CV_WriteSensorReg);
    return f(slave, reg, value, mode, index);
}
int CV_GetCurrent(void* a, void* b, void* c, int n, int index) {
    ZORVCAP_RESOLVED(CV_GetCurrent);
    return f(a, b, c, n, index);
}
void CV_GetConfig(CONFIG_SUMMARY* out) { ZORVCAP_RESOLVED(CV_GetConfig); f(out); }
int CV_GrabFrame(unsigned char* buffer, int size, int index) { ZORVCAP_RESOLVED(CV_GrabFrame); return f(buffer, size, index); }
int CV_SaveImage(char* prefix, int count, int index) { ZORVCAP_RESOLVED(CV_SaveImage); return f(prefix, count, index); }
int CV_SaveRawFile(const char* path, unsigned char* buffer, unsigned int stride, unsigned int height) {
    ZORVCAP_RESOLVED(CV_SaveRawFile);
    return f(path, buffer, stride, height);
}
}
