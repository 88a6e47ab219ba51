// What the POSIX forwarders share: a function of a library opened with
// dlopen, looked up once, on the forwarder's first call.
#ifndef ZORVCAP_OS_LIBRARY_SYMBOLS_POSIX_H
#define ZORVCAP_OS_LIBRARY_SYMBOLS_POSIX_H

// Defines `f`, the function `name` as `lookup(#name)` finds it, typed as
// the declaration of `name` is.
#define ZORVCAP_FORWARD(lookup, name) static auto* const f = reinterpret_cast<decltype(&name)>(lookup(#name))

#endif
