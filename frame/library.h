// Internal view of the library object and the board slots.
#ifndef ZORV_FRAME_LIBRARY_H
#define ZORV_FRAME_LIBRARY_H

#include "ZorvDLL.h"

namespace zorv {

// The one process-wide library object that the CV_ functions act on. The
// library defines it (instance.cpp); a program linked with the core instead
// defines its own.
ZorvDLL& library();

// True for a device index that names one of the four slots.
constexpr bool isSlot(long long index) { return index >= 0 && index < CV_DEVICE_SLOTS; }

// The client bound to slot `index`, or null for an unusable index or an
// empty slot: callers then refuse the operation without a board call.
void* boundClient(const ZorvDLL& self, long long index);

}  // namespace zorv

// Storage shared between copies of a ZorvDLL.
struct ZorvFrame {
    static void share(ZorvDLL& self);
    static void leave(ZorvDLL& self);
    static bool join(ZorvDLL& self, const ZorvDLL& other);

    // Fresh, empty main-list storage for `self` and every object sharing its
    // storage; the old arrays are released. False, and nothing changed, when
    // the storage cannot be had.
    static bool renewMainList(ZorvDLL& self);
};

#endif
