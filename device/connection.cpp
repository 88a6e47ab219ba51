// Finding boards and binding them to the four slots.
#include "device/ZorvSdk.h"
#include "frame/library.h"

using zorv::boundClient;
using zorv::isSlot;

int ZorvDLL::EnumerateDevice(char* names[], int* count) {
    if (!names || !count || !controller) return CV_E_ARGUMENT;
    int result = Zorv_EnumerateDevice(controller, names, count);
    return result == 0 ? 1 : result;
}

int ZorvDLL::OpenDevice(const char* name, int index) {
    if (!name || !isSlot(index) || !controller) return CV_E_ARGUMENT;
    int bound = Zorv_GetDeviceClient(controller, name, &clients[index]);
    void* client = clients[index];
    // Nothing bound: say why rather than hand the board a null client.
    if (!client) return bound != 0 ? bound : CV_E_ARGUMENT;
    Zorv_IsOpen(client);
    return Zorv_ResetDevice(client);
}

// The slot stays bound: later operations on it still reach the board.
int ZorvDLL::CloseDevice(const char* /*name*/, int index) {
    void* client = boundClient(*this, index);
    if (!client) return CV_E_ARGUMENT;
    return Zorv_ResetDevice(client);
}
