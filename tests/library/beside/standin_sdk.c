/* A board library that is not the simulated one: one board whose name says
 * which library answered. Used to prove which ZorvSdk the library loads. */
#include "ZorvSdk.h"

#include <stddef.h>

/* Answers the library's calls with fixed results and keeps no state that changes. Obtaining a
   controller, releasing it and listing boards succeed with 0, which lets which_board_library.c get
   a name to print. The remaining calls give 1, and the one that looks up a client also clears its
   output. */
static char kName[] = "StandIn-beside";
static int controller;

/* The handle is the address of a static, so it is non-null and stays valid while the library is
   loaded; releasing it has nothing to free. */
int Zorv_GetDeviceController(void** c) { *c = &controller; return 0; }
int Zorv_DestroyDeviceController(void* c) { (void)c; return 0; }
int Zorv_EnumerateDevice(void* c, char* names[], int* count) {
    (void)c;
    /* On entry *count is the room in names: with 4, names[0] is set and *count becomes 1; with 0,
       the array is left untouched. */
    if (*count > 0) names[0] = kName;
    *count = 1;
    return 0;
}
/* The cleared client and the nonzero result together tell the caller that there is nothing to bind
   to a slot. */
int Zorv_GetDeviceClient(void* c, const char* n, void** client) { (void)c; (void)n; *client = NULL; return 1; }
int Zorv_IsOpen(void* c) { (void)c; return 1; }
int Zorv_ResetDevice(void* c) { (void)c; return 1; }
int Zorv_SetSensorGpioPinLevel(void* c, unsigned short p, int l) { (void)c; (void)p; (void)l; return 1; }
int Zorv_SetSensorClock(void* c, unsigned int k) { (void)c; (void)k; return 1; }
int Zorv_SetSensorPower(void* c, unsigned int* r, int* v, int* m, int n) { (void)c; (void)r; (void)v; (void)m; (void)n; return 1; }
int Zorv_SetFrameParam(void* c, int a, int b, int w, int h, int t) { (void)c; (void)a; (void)b; (void)w; (void)h; (void)t; return 1; }
int Zorv_SetMipiParam(void* c, int l, int f, int o) { (void)c; (void)l; (void)f; (void)o; return 1; }
int Zorv_SetGrabTimeout(void* c, int t) { (void)c; (void)t; return 1; }
int Zorv_SetSensorInterface(void* c, int p) { (void)c; (void)p; return 1; }
int Zorv_WriteDiscreteI2c(void* c, int s, int r, int m, unsigned int* a, unsigned int* v, unsigned int* x, unsigned int n) {
    (void)c; (void)s; (void)r; (void)m; (void)a; (void)v; (void)x; (void)n; return 1;
}
int Zorv_VideoControl(void* c, int on) { (void)c; (void)on; return 1; }
int Zorv_ReadSingleI2c(void* c, int s, int r, int m, int g, int* v) { (void)c; (void)s; (void)r; (void)m; (void)g; (void)v; return 1; }
int Zorv_WriteSingleI2c(void* c, int s, int r, int m, int g, int v) { (void)c; (void)s; (void)r; (void)m; (void)g; (void)v; return 1; }
int Zorv_GetCurrent(void* c, void* a, void* b, void* d, int n) { (void)c; (void)a; (void)b; (void)d; (void)n; return 1; }
int Zorv_GrabFrame(void* c, unsigned char* b, int s, unsigned long long* st) { (void)c; (void)b; (void)s; (void)st; return 1; }
