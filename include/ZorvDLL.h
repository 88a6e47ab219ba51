/*
 * ZorvDLL.h - drive a camera-module test board from your application.
 *
 * One library object per process holds every setting and board handle.
 * Reach it through the plain CV_ functions (C linkage, unadorned names,
 * usable from any language) or through the class ZorvDLL (C++ callers
 * built with the same toolchain as the library).
 *
 * A typical run:
 *
 *     CV_InitIniFile("sensor.ini");          read "Sensor" keys and register lists
 *     char* names[4]; int n = 4;
 *     CV_EnumerateDevice(names, &n);         1 when boards were listed
 *     CV_OpenDevice(names[0], 0);            bind board to device index 0
 *     CV_OpenCamera(0);                      power, configure, write registers, stream
 *     CV_SaveImage("cap/img_", 10, 0);       cap/img_000000.raw ... img_000009.raw
 *     CV_CloseCamera(0);                     rails and clock off, video off
 *     CV_CloseDevice(names[0], 0);
 *
 * Device index: 0 to 3, one of four board slots. An index outside that
 * range, a slot with no board bound, or a null pointer the call needs is
 * refused without touching the board: the call returns 0 where 1 means
 * success, CV_E_ARGUMENT where the board library's own result is handed
 * back, and -1 from SaveImage.
 *
 * Board library results are 0 for success. Calls are not thread-safe:
 * serialise them.
 */
#ifndef ZORVDLL_H
#define ZORVDLL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZORVDLL_BUILD)
#    define ZORVDLL_API __declspec(dllexport)
#  else
#    define ZORVDLL_API __declspec(dllimport)
#  endif
#else
#  define ZORVDLL_API __attribute__((visibility("default")))
#endif

/* Returned instead of a board library result when an argument is unusable
 * (bad device index, unbound slot, null pointer). Never 0 or 1, and outside
 * the simulated board library's own codes. */
#define CV_E_ARGUMENT (-1000)

/* Number of board slots (device indices 0 to 3). */
#define CV_DEVICE_SLOTS 4

#ifdef __cplusplus
extern "C" {
#endif

/* Power, clock and I2C settings: 72 bytes, no padding. One process-wide
 * instance exists; InitIniFile sets mclk, avdd, dovdd and dvdd from the
 * settings file, SetSensorConfig replaces all of it. */
typedef struct SENSOR {
    double  mclk;      /* master clock, MHz (24.0) */
    int32_t avdd;      /* rail 1, mV (2800) */
    int32_t dovdd;     /* rail 2, mV (1800) */
    int32_t dvdd;      /* rail 0, mV (1200) */
    int32_t rail4;     /* rail 3, mV (0) */
    int32_t rail5;     /* rail 4, mV (0) */
    int32_t spare[9];  /* kept and copied, never read (1,1,1,0,0,0,1,1,100) */
    int32_t i2cRate;   /* handed with every I2C call (400) */
    int32_t spare2;    /* kept and copied, never read (0) */
} SENSOR;

/* Short copy of the main settings, filled by InitIniFile: each field is the
 * low bits of the 32-bit setting, truncated, not clamped. 8 bytes. */
typedef struct CONFIG_SUMMARY {
    uint16_t width;
    uint16_t height;
    uint8_t  type;
    uint8_t  pin;
    uint8_t  slaveId;
    uint8_t  mode;
} CONFIG_SUMMARY;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
/*
 * The library object's class. The CV_ functions act on the one library
 * object built at load; an object you construct yourself has its own lists
 * and controller, and its methods act on it.
 *
 * Copy assignment shares: both objects then use the same controller, board
 * slots and list storage. Shared storage is released when the last object
 * using it goes. Copy construction is not offered.
 */
class ZorvDLL {
public:
    ZORVDLL_API ZorvDLL();
    ZORVDLL_API ~ZorvDLL();
    ZORVDLL_API ZorvDLL& operator=(const ZorvDLL& other);
    ZorvDLL(const ZorvDLL&) = delete;

    /* Settings. Read the "Sensor" keys, then the register lists. 1; 0 for a null path. */
    ZORVDLL_API int InitIniFile(char* path);
    /* Reload the three register lists from a settings file. 1; 0 for a null path. */
    ZORVDLL_API int GetParaList(char* path);
    /* Replace the process-wide SENSOR record. 1. */
    ZORVDLL_API int SetSensorConfig(SENSOR config);

    /* Boards. List boards: names[] gets *count entries at most, *count the number
     * listed. 1 on success, else the board library's code. */
    ZORVDLL_API int EnumerateDevice(char* names[], int* count);
    /* Bind board `name` to slot `index` and reset it: the reset's result. */
    ZORVDLL_API int OpenDevice(const char* name, int index);
    /* Reset the board in slot `index` (name unused; the slot stays bound). */
    ZORVDLL_API int CloseDevice(const char* name, int index);

    /* Power. on != 0: GPIO low, clock off, rails off then on, GPIO high,
     * clock on. on == 0: the same up to rails off. 1. */
    ZORVDLL_API int SetPower(int index, int on);
    /* Switch the five rails to the configured voltages. 1. */
    ZORVDLL_API int PowerOn(int index);
    /* Switch the five rails to 0 mV: the board library's result. */
    ZORVDLL_API int PowerOff(int index);
    /* Write the rail identifiers 0..4 into pins[0..4]. 1; 0 for null. */
    ZORVDLL_API int GetPowerPin(unsigned int* pins);

    /* Camera. Power up, set frame, MIPI, timeout and interface, write the
     * main register list, video on. 1. */
    ZORVDLL_API int OpenCamera(int index);
    /* GPIO low, clock off, rails off, video off. 1. */
    ZORVDLL_API int CloseCamera(int index);

    /* Capture. One frame of `size` bytes into buffer: 1, 0 when no frame came. */
    ZORVDLL_API int GrabFrame(unsigned char* buffer, int size, int index);
    /* Grab `count` frames (up to 220 attempts each) into <prefix>NNNNNN.raw:
     * 1 all stored, 0 some file could not be written, -1 a frame never came. */
    ZORVDLL_API int SaveImage(char* prefix, int count, int index);
    /* Write width*height bytes of buffer to path: 1, 0 when not written in full. */
    ZORVDLL_API int SaveRawFile(const char* path, unsigned char* buffer,
                                unsigned int width, unsigned int height);

    /* State, public so callers can inspect it. Order is part of the interface. */
    void*          controller;      /* board controller, from load */
    void*          clients[CV_DEVICE_SLOTS]; /* bound boards */
    char*          iniPath;         /* last settings path (borrowed) */
    int            slaveId;         /* 106 */
    int            width;
    int            height;
    int            lanes;           /* 2 */
    int            mipiFreq;        /* 800 */
    int            mode;
    int            type;
    int            outFormat;
    int            mipiOption;      /* 1 */
    int            timeout;
    int            pin;
    int            port;
    unsigned int*  regAddr;         /* main list, regCapacity entries */
    unsigned int*  regValue;
    unsigned int*  expAddr;         /* exposure list, 10 entries */
    unsigned int*  expValue;
    unsigned int*  gainAddr;        /* gain list, 10 entries */
    unsigned int*  gainValue;
    unsigned int*  regAux;          /* all zero, third array of the list write */
    unsigned int   regCapacity;     /* 4096 */
    unsigned int   regCount;
    unsigned int   expCount;
    unsigned int   gainCount;
    unsigned int*  powerPins;       /* rail identifiers, 5 entries */
    CONFIG_SUMMARY summary;

private:
    struct Shared;                  /* storage and controller, shared by copies */
    Shared* shared_;
    friend struct ZorvSharing;
};
#endif /* __cplusplus */

#ifdef __cplusplus
extern "C" {
#endif

/* Settings (see the class methods of the same name). */
ZORVDLL_API int  CV_InitIniFile(char* path);
ZORVDLL_API int  CV_SetSensorConfig(SENSOR* config);          /* 1; 0 for null */
ZORVDLL_API void CV_GetConfig(CONFIG_SUMMARY* out);           /* null: no effect */

/* Boards. */
ZORVDLL_API int  CV_EnumerateDevice(char* names[], int* count);
ZORVDLL_API int  CV_OpenDevice(const char* name, int index);
ZORVDLL_API int  CV_CloseDevice(const char* name, int index);
/* No display facility: leaves every slot as it is and returns index. */
ZORVDLL_API int  CV_Display(int value, int index);

/* Power and camera. */
ZORVDLL_API int  CV_SetPower(int index, int on);
ZORVDLL_API int  CV_OpenCamera(int index);
ZORVDLL_API int  CV_CloseCamera(int index);

/* Single registers and current: the board library's result (0 success).
 * The register address comes second here but goes to the board after the
 * I2C rate and mode. */
ZORVDLL_API int  CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index);
ZORVDLL_API int  CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index);
ZORVDLL_API int  CV_GetCurrent(void* a, void* b, void* c, int n, int index);

/* Capture. */
ZORVDLL_API int  CV_GrabFrame(unsigned char* buffer, int size, int index);
ZORVDLL_API int  CV_SaveImage(char* prefix, int count, int index);
ZORVDLL_API int  CV_SaveRawFile(const char* path, unsigned char* buffer,
                                unsigned int width, unsigned int height);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVDLL_H */
