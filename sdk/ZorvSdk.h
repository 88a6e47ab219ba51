/*
 * ZorvSdk.h - the board library's functions, as this library calls them.
 *
 * Any library that exports these names with these signatures can stand in
 * for the board library (the simulated board in sim/ is one). Every function
 * returns int; where the caller examines it, 0 means success and anything
 * else is the board library's own error code. Handles are opaque: the caller
 * never looks inside them and never passes a null one.
 */
#ifndef ZORVSDK_H
#define ZORVSDK_H

#if defined(_WIN32)
#  if defined(ZORVSDK_BUILD)
#    define ZORVSDK_API __declspec(dllexport)
#  else
#    define ZORVSDK_API __declspec(dllimport)
#  endif
#else
#  define ZORVSDK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Store a new controller handle in *controller. */
ZORVSDK_API int Zorv_GetDeviceController(void** controller);
/* Release a controller; names it handed out become invalid. */
ZORVSDK_API int Zorv_DestroyDeviceController(void* controller);
/* List boards: on entry *count is how many entries names[] has, on return
 * how many were filled. Never writes past the caller's entries. Each name
 * stays valid until the controller is destroyed. */
ZORVSDK_API int Zorv_EnumerateDevice(void* controller, char* names[], int* count);
/* Store the client handle of board `name` in *client. */
ZORVSDK_API int Zorv_GetDeviceClient(void* controller, const char* name, void** client);
/* Whether the client's board is open (0 when open). */
ZORVSDK_API int Zorv_IsOpen(void* client);
/* Reset the board. */
ZORVSDK_API int Zorv_ResetDevice(void* client);
/* Drive a sensor GPIO line: level 0 low, 1 high. */
ZORVSDK_API int Zorv_SetSensorGpioPinLevel(void* client, unsigned short pin, int level);
/* Master clock in units of 0.1 MHz; 0 switches it off. */
ZORVSDK_API int Zorv_SetSensorClock(void* client, unsigned int clock);
/* Switch `count` rails: identifiers, voltages in mV, companion values. */
ZORVSDK_API int Zorv_SetSensorPower(void* client, unsigned int* rails, int* voltages,
                                    int* companions, int count);
/* Frame parameters: type, output format, width, height, type. */
ZORVSDK_API int Zorv_SetFrameParam(void* client, int type, int outFormat, int width,
                                   int height, int type2);
/* MIPI lanes, frequency and option. */
ZORVSDK_API int Zorv_SetMipiParam(void* client, int lanes, int frequency, int option);
/* Frame grab timeout. */
ZORVSDK_API int Zorv_SetGrabTimeout(void* client, int timeout);
/* Sensor interface (port). */
ZORVSDK_API int Zorv_SetSensorInterface(void* client, int port);
/* Write `count` registers in array order: addresses[i] = values[i]. */
ZORVSDK_API int Zorv_WriteDiscreteI2c(void* client, int slave, int rate, int mode,
                                      unsigned int* addresses, unsigned int* values,
                                      unsigned int* aux, unsigned int count);
/* Video stream on (1) or off (0). */
ZORVSDK_API int Zorv_VideoControl(void* client, int on);
/* Read one register into *value. */
ZORVSDK_API int Zorv_ReadSingleI2c(void* client, int slave, int rate, int mode, int reg,
                                   int* value);
/* Write one register. */
ZORVSDK_API int Zorv_WriteSingleI2c(void* client, int slave, int rate, int mode, int reg,
                                    int value);
/* Current readout; the meaning of a, b, c and n is the board library's. */
ZORVSDK_API int Zorv_GetCurrent(void* client, void* a, void* b, void* c, int n);
/* Grab one frame of `size` bytes into buffer: 0 when a frame came. */
ZORVSDK_API int Zorv_GrabFrame(void* client, unsigned char* buffer, int size,
                               unsigned long long* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVSDK_H */
