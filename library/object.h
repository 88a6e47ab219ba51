// Inside view of ZorvDLL objects: the library object, the board slots and
// the storage copies share.
#ifndef ZORV_LIBRARY_OBJECT_H
#define ZORV_LIBRARY_OBJECT_H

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

// Shares an object's controller and arrays among its copies; the last one
// to let go releases them.
struct ZorvSharing {
    // Records a newly built object's storage (or, without memory for the
    // record, gives it back).
    static void share(ZorvDLL& self);
    // Stops using the shared storage.
    static void leave(ZorvDLL& self);
    // Uses what `other` uses; false, and nothing changed, without memory.
    static bool join(ZorvDLL& self, const ZorvDLL& other);

    // Fresh, empty main-list storage for `self` and every object sharing its
    // storage; the old arrays are released. False, and nothing changed, when
    // the storage cannot be had.
    static bool renewMainList(ZorvDLL& self);
};

#endif
