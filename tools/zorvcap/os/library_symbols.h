// What the forwarders share: a function of a library opened at run time,
// looked up once, on the forwarder's first call.
#ifndef ZORVCAP_OS_LIBRARY_SYMBOLS_H
#define ZORVCAP_OS_LIBRARY_SYMBOLS_H

// Defines `f`, the function `name` as `lookup(#name)` finds it, typed as
// the declaration of `name` is.
#define ZORVCAP_FORWARD(lookup, name) static auto* const f = reinterpret_cast<decltype(&name)>(lookup(#name))

namespace zorvcap {

// The library's function `name`, the library opened on the first call
// (libraries_posix.cpp, libraries_win32.cpp); throws Error(kNoBoard) when
// the library or the function is missing.
void* libraryFunction(const char* name);

}  // namespace zorvcap

#endif
