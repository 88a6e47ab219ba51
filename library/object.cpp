// ZorvDLL objects: construction, destruction, copy assignment and the
// storage that copies share. The library object is one of them (instance.cpp).
#include "library/object.h"

#include <algorithm>
#include <new>
#include <vector>

#include "ZorvSdk.h"
#include "device/device.h"
#include "library/members.h"
#include "settings/vocabulary.h"

namespace {

namespace vocabulary = zorv::vocabulary;
constexpr unsigned kDefaultCapacity = vocabulary::listSpec(vocabulary::List::Main).capacity;
constexpr unsigned kShortList = vocabulary::listSpec(vocabulary::List::Exposure).capacity;
static_assert(kShortList == vocabulary::listSpec(vocabulary::List::Gain).capacity,
              "the exposure and gain arrays are allocated alike");

unsigned* zeroed(unsigned n) { return new (std::nothrow) unsigned[n](); }
unsigned* uncleared(unsigned n) { return new (std::nothrow) unsigned[n]; }

}  // namespace

// What copies share: the controller and the arrays, and who uses them, so
// that the last user releases them and a renewed main list reaches all.
struct ZorvDLL::Shared {
    void* controller = nullptr;
    unsigned* arrays[8] = {};  // regAddr, regValue, regAux, exp*, gain*, powerPins
    std::vector<ZorvDLL*> users;

    ~Shared() {
        if (controller) Zorv_DestroyDeviceController(controller);
        for (unsigned* a : arrays) delete[] a;
    }
};

// Every member starts at zero or null, the settings at the values of a fresh
// object (settings::Settings); then the arrays, then the controller.
ZorvDLL::ZorvDLL()
    : controller(nullptr), clients{}, iniPath(nullptr), slaveId(0), width(0), height(0),
      lanes(0), mipiFreq(0), mode(0), type(0), outFormat(0), mipiOption(0), timeout(0),
      pin(0), port(0), regAddr(nullptr), regValue(nullptr), expAddr(nullptr),
      expValue(nullptr), gainAddr(nullptr), gainValue(nullptr), regAux(nullptr),
      regCapacity(kDefaultCapacity), regCount(0), expCount(0), gainCount(0),
      powerPins(nullptr), summary{}, shared_(nullptr) {
    zorv::members::store(zorv::settings::Settings{}, *this);
    powerPins = zeroed(zorv::device::kRails);
    regAddr = zeroed(regCapacity);
    regValue = zeroed(regCapacity);
    regAux = zeroed(regCapacity);
    expAddr = uncleared(kShortList);
    expValue = uncleared(kShortList);
    gainAddr = uncleared(kShortList);
    gainValue = uncleared(kShortList);
    Zorv_GetDeviceController(&controller);

    ZorvSharing::share(*this);
}

// Record this object's controller and arrays as storage to share. Without
// the memory for that record the object gives back what it obtained and is
// left with no controller and no storage: its operations then refuse.
void ZorvSharing::share(ZorvDLL& self) {
    unsigned* ZorvDLL::*const arrays[8] = {&ZorvDLL::regAddr,  &ZorvDLL::regValue, &ZorvDLL::regAux,
                                            &ZorvDLL::expAddr,  &ZorvDLL::expValue, &ZorvDLL::gainAddr,
                                            &ZorvDLL::gainValue, &ZorvDLL::powerPins};
    ZorvDLL::Shared* shared = new (std::nothrow) ZorvDLL::Shared;
    self.shared_ = nullptr;
    try {
        if (shared) shared->users.push_back(&self);
    } catch (const std::bad_alloc&) {
        delete shared;  // holds nothing yet
        shared = nullptr;
    }
    if (!shared) {
        if (self.controller) Zorv_DestroyDeviceController(self.controller);
        self.controller = nullptr;
        for (auto array : arrays) {
            delete[] (self.*array);
            self.*array = nullptr;
        }
        return;
    }
    self.shared_ = shared;
    shared->controller = self.controller;
    for (std::size_t i = 0; i < 8; ++i) shared->arrays[i] = self.*arrays[i];
}

// Stop using the shared storage; the last user releases it.
void ZorvSharing::leave(ZorvDLL& self) {
    ZorvDLL::Shared* shared = self.shared_;
    self.shared_ = nullptr;
    if (!shared) return;
    auto& users = shared->users;
    users.erase(std::remove(users.begin(), users.end(), &self), users.end());
    if (users.empty()) delete shared;
}

// Use what `other` uses. The room for the new user is made first: when it
// cannot be had nothing has changed and the answer is false.
bool ZorvSharing::join(ZorvDLL& self, const ZorvDLL& other) {
    if (self.shared_ == other.shared_) return true;
    ZorvDLL::Shared* shared = other.shared_;
    try {
        if (shared) shared->users.reserve(shared->users.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    leave(self);
    self.shared_ = shared;
    if (shared) shared->users.push_back(&self);  // within the room reserved
    return true;
}

ZorvDLL::~ZorvDLL() { ZorvSharing::leave(*this); }

// Copies every member, so both objects use one controller, one set of board
// slots and one list storage from now on. Without the memory to record the
// sharing the target stays as it was.
ZorvDLL& ZorvDLL::operator=(const ZorvDLL& other) {
    if (this == &other) return *this;
    if (!ZorvSharing::join(*this, other)) return *this;
    zorv::members::forEach([&](const auto& m) { zorv::members::copy(m, *this, other); });
    return *this;
}

bool ZorvSharing::renewMainList(ZorvDLL& self) {
    ZorvDLL::Shared* shared = self.shared_;
    if (!shared) return false;  // an object left without storage at construction
    unsigned* addr = zeroed(self.regCapacity);
    unsigned* value = zeroed(self.regCapacity);
    if (!addr || !value) {
        delete[] addr;
        delete[] value;
        return false;
    }
    delete[] shared->arrays[0];
    delete[] shared->arrays[1];
    shared->arrays[0] = addr;
    shared->arrays[1] = value;
    for (ZorvDLL* user : shared->users) {
        user->regAddr = addr;
        user->regValue = value;
        user->regCount = 0;
    }
    return true;
}

namespace zorv {

void* boundClient(const ZorvDLL& self, long long index) {
    return isSlot(index) ? self.clients[index] : nullptr;
}

}  // namespace zorv
