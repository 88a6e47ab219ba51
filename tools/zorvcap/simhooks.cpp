/*
 * Fills a table of function pointers by looking names up in the board library already in the
 * process. A name that is not found leaves its pointer null, so callers test before they call. The
 * trace printer remembers how many lines it has written and sends only newer ones to stderr.
 */
#include "simhooks.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zorvcap {

namespace {

#if defined(_WIN32)
void* lookup(const char* name) {
    // Finds the module only if it is already loaded, and takes no reference on it.
    HMODULE sdk = GetModuleHandleA("ZorvSdk.dll");
    return sdk ? reinterpret_cast<void*>(GetProcAddress(sdk, name)) : nullptr;
}
#else
void* lookup(const char* name) {
    // The board library is loaded as a dependency of the library; NOLOAD
    // only finds it, never loads a second copy.
    static void* sdk = dlopen("libZorvSdk.so", RTLD_LAZY | RTLD_NOLOAD);
    return dlsym(sdk ? sdk : RTLD_DEFAULT, name);
}
#endif

template <typename F>
void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(lookup(name));
}

}  // namespace

SimHooks findSimHooks() {
    SimHooks h;
    bind(h.callCount, "ZorvSim_CallCount");
    bind(h.traceSize, "ZorvSim_TraceSize");
    bind(h.traceLine, "ZorvSim_TraceLine");
    bind(h.setTracing, "ZorvSim_SetTracing");
    bind(h.streamBlocker, "ZorvSim_StreamBlocker");
    bind(h.errorText, "ZorvSim_ErrorText");
    return h;
}

std::string SimHooks::whyNoFrame(int board) const {
    // Missing hooks, code 0 and a null text all give "", and grabOne then uses its own wording.
    if (!streamBlocker || !errorText) return "";
    int code = streamBlocker(board);
    if (code == 0) return "";
    const char* text = errorText(code);
    return text ? text : "";
}

void TracePrinter::flush() {
    if (!hooks_.traces()) return;
    std::size_t n = hooks_.traceSize();
    if (n < printed_) printed_ = 0;  // trace was cleared meanwhile
    for (; printed_ < n; ++printed_) {
        const char* line = hooks_.traceLine(printed_);
        std::fprintf(stderr, "trace: %s\n", line ? line : "");
    }
    std::fflush(stderr);
}

}  // namespace zorvcap
