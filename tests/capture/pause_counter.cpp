/*
 * Counts pauses instead of sleeping them, so that tests of retries need not wait. On Windows
 * intercept() must first redirect the library's import of Sleep; elsewhere this program's own
 * nanosleep takes over from the start and intercept() only checks that it is the one found. Both
 * replacements report to counted(), whose two atomics the functions in zorvtest::pauses read and
 * clear.
 */
#include "capture/pause_counter.h"

#include <atomic>

namespace {
std::atomic<long> pauseCount{0};
std::atomic<unsigned> lastPause{0};

void counted(unsigned ms) {
    ++pauseCount;
    lastPause = ms;
}
}  // namespace

namespace zorvtest::pauses {
long count() { return pauseCount; }
unsigned lastMs() { return lastPause; }
void reset() {
    pauseCount = 0;
    lastPause = 0;
}
}  // namespace zorvtest::pauses

#if defined(_WIN32)

#include <windows.h>

#include <cstring>

namespace {

// The library calls this through Sleep's import slot, so the calling convention and parameter must
// match Sleep exactly.
void WINAPI countingSleep(DWORD ms) { counted(ms); }

// Points the import of `function` from `dll` in `module`'s import address
// table at `replacement`. Imports by ordinal are not looked at.
bool patchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name;
         ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
        // Loading overwrites the FirstThunk table with addresses, so the names are read from
        // OriginalFirstThunk where there is one. Entry i of the names belongs to slot i.
        DWORD lookup = imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + lookup);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            // The import table may sit on a read-only page, so it is made writable for the one
            // store and then put back.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

}  // namespace

bool zorvtest::pauses::intercept() {
    // Runs once and keeps its answer, even a false one, so the library must be loaded before the
    // first call; GetModuleHandleA does not load it.
    static const bool patched = [] {
        HMODULE library = GetModuleHandleA("ZorvDLL.dll");
        return library &&
               patchImport(library, "kernel32.dll", "Sleep", reinterpret_cast<void*>(&countingSleep));
    }();
    return patched;
}

#else

#include <dlfcn.h>
#include <time.h>

// Replaces the C library's nanosleep for the whole test program: counts the
// pause in whole milliseconds and returns at once.
extern "C" __attribute__((visibility("default"))) int nanosleep(const struct timespec* wanted,
                                                                 struct timespec* left) {
    // 1 s and 500000000 ns count as 1500 ms. A pause under a millisecond is recorded as 0 ms but
    // still adds to the count.
    counted(static_cast<unsigned>(wanted->tv_sec * 1000 + wanted->tv_nsec / 1000000));
    // Nothing is left to sleep, so a caller that loops on the remaining time stops.
    if (left) *left = timespec{};
    return 0;
}

// The library's reference binds to what a global lookup finds first.
bool zorvtest::pauses::intercept() {
    return dlsym(RTLD_DEFAULT, "nanosleep") == reinterpret_cast<void*>(&nanosleep);
}

#endif
