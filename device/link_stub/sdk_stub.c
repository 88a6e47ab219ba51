/* Every board library call answers "not there": should this stand-in ever be
 * loaded instead of the real board library, no call pretends to succeed. */
#include "ZorvSdk.h"

#include <stddef.h>

/* This value must be neither 0 nor 1. The device code takes 0 as success, and enumerate() turns 0
   into 1 but passes other codes through, so an answer of 1 would read as a finished listing. */
enum { kAbsent = -1 };

int Zorv_GetDeviceController(void** controller) {
    /* The handle is cleared as well as refused, so a caller that ignores the result holds null
       instead of an uninitialised pointer. */
    if (controller) *controller = NULL;
    return kAbsent;
}
int Zorv_DestroyDeviceController(void* controller) { (void)controller; return kAbsent; }
int Zorv_EnumerateDevice(void* controller, char* names[], int* count) {
    (void)controller; (void)names;
    /* A caller may pass the capacity of `names` in through `count`, as grab_frames does. Left
       alone, that number would look like boards found, with names that were never written. */
    if (count) *count = 0;
    return kAbsent;
}
int Zorv_GetDeviceClient(void* controller, const char* name, void** client) {
    (void)controller; (void)name;
    /* open() passes the device slot itself here, so this clears any client bound to it earlier. */
    if (client) *client = NULL;
    return kAbsent;
}
int Zorv_IsOpen(void* client) { (void)client; return kAbsent; }
int Zorv_ResetDevice(void* client) { (void)client; return kAbsent; }
int Zorv_SetSensorGpioPinLevel(void* client, unsigned short pin, int level) {
    (void)client; (void)pin; (void)level; return kAbsent;
}
int Zorv_SetSensorClock(void* client, unsigned int clock) { (void)client; (void)clock; return kAbsent; }
int Zorv_SetSensorPower(void* client, unsigned int* rails, int* voltages, int* companions, int count) {
    (void)client; (void)rails; (void)voltages; (void)companions; (void)count; return kAbsent;
}
int Zorv_SetFrameParam(void* client, int type, int outFormat, int width, int height, int type2) {
    (void)client; (void)type; (void)outFormat; (void)width; (void)height; (void)type2; return kAbsent;
}
int Zorv_SetMipiParam(void* client, int lanes, int frequency, int option) {
    (void)client; (void)lanes; (void)frequency; (void)option; return kAbsent;
}
int Zorv_SetGrabTimeout(void* client, int timeout) { (void)client; (void)timeout; return kAbsent; }
int Zorv_SetSensorInterface(void* client, int port) { (void)client; (void)port; return kAbsent; }
int Zorv_WriteDiscreteI2c(void* client, int slave, int rate, int mode, unsigned int* addresses,
                          unsigned int* values, unsigned int* aux, unsigned int count) {
    (void)client; (void)slave; (void)rate; (void)mode; (void)addresses; (void)values; (void)aux; (void)count;
    return kAbsent;
}
int Zorv_VideoControl(void* client, int on) { (void)client; (void)on; return kAbsent; }
int Zorv_ReadSingleI2c(void* client, int slave, int rate, int mode, int reg, int* value) {
    (void)client; (void)slave; (void)rate; (void)mode; (void)reg;
    /* 0 can also be a real register content, so only the result tells a caller that nothing was
       read. */
    if (value) *value = 0;
    return kAbsent;
}
int Zorv_WriteSingleI2c(void* client, int slave, int rate, int mode, int reg, int value) {
    (void)client; (void)slave; (void)rate; (void)mode; (void)reg; (void)value; return kAbsent;
}
int Zorv_GetCurrent(void* client, void* a, void* b, void* c, int n) {
    (void)client; (void)a; (void)b; (void)c; (void)n; return kAbsent;
}
/* Neither the buffer nor the status is written: both keep what they held before, and only the
   result says that no frame came. */
int Zorv_GrabFrame(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    (void)client; (void)buffer; (void)size; (void)status; return kAbsent;
}
