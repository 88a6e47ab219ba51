// See failing_new.h.
#include "support/failing_new.h"

#include <cstdlib>
#include <new>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>
#endif

namespace {

long madeSinceArmed = 0;
long failAt = 0;  // the allocation (from 1) that fails; 0: none
std::size_t largest = 0;  // allocations above this fail; 0: none
bool armed = false;

#if !defined(_WIN32)
// Here the board library shares this operator new. Its allocations are its
// own business, not the library's, so they are neither counted nor failed.
bool forTheBoardLibrary() {
    static bool walking = false;  // backtrace may allocate itself
    if (walking) return true;
    walking = true;
    void* frames[64];
    int n = backtrace(frames, 64);
    bool board = false;
    for (int i = 0; i < n && !board; ++i) {
        Dl_info info;
        board = dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, "ZorvSdk");
    }
    walking = false;
    return board;
}
#else
// The board library is a DLL with its own runtime: its allocations never come here.
bool forTheBoardLibrary() { return false; }
#endif

void* allocate(std::size_t n) {
    if (armed && !forTheBoardLibrary() && (++madeSinceArmed == failAt || (largest && n > largest))) return nullptr;
    return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }


namespace zorvtest {

void failAllocation(long k) {
    madeSinceArmed = 0;
    failAt = k;
    largest = 0;
    armed = true;
}

void failAllocationsOver(unsigned long bytes) {
    madeSinceArmed = 0;
    failAt = 0;
    largest = bytes;
    armed = true;
}

long disarm() {
    armed = false;
    return madeSinceArmed;
}

}  // namespace zorvtest
