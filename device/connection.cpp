// Finding boards and binding them to the slots.
#include "ZorvSdk.h"
#include "device/device.h"

namespace zorv::device {

int enumerate(void* controller, char* names[], int* count) {
    int result = Zorv_EnumerateDevice(controller, names, count);
    return result == 0 ? 1 : result;
}

// A board that could not be bound leaves the slot empty: the slot's earlier
// board is neither reset nor left for later calls to reach by mistake.
int open(void* controller, const char* name, void*& slot) {
    int bound = Zorv_GetDeviceClient(controller, name, &slot);
    if (bound != 0) {
        slot = nullptr;
        return bound;
    }
    void* client = slot;
    // Nothing bound: say why rather than hand the board a null client.
    if (!client) return CV_E_ARGUMENT;
    Zorv_IsOpen(client);
    return Zorv_ResetDevice(client);
}

// The slot stays bound: later operations on it still reach the board.
int close(void* client) { return Zorv_ResetDevice(client); }

}  // namespace zorv::device
