/*
 * ZorvDLL.h - drive a camera-module test board from your application.
 *
 * One library object per process holds every setting and board handle.
 * Reach it through the plain CV_ functions (C linkage, unadorned names,
 * usable from any language) or through the class ZorvDLL (C++ callers
 * built with the same toolchain as the library).
 *
 * A typical run, every result checked:
 *
 *     if (CV_InitIniFile("sensor.ini") != 1) ...  keys and register lists; 0: file not read
 *     char* names[4]; int n = 4;
 *     if (CV_EnumerateDevice(names, &n) != 1 || n < 1) ...
 *     if (CV_OpenDevice(names[0], 0) != 0) ...    bind board to device index 0, reset it
 *     if (CV_OpenCamera(0) != 1) ...              power, configure, write registers, stream
 *     if (CV_SaveImage("cap/img_", 10, 0) != 1) ...  cap/img_000000.raw ... img_000009.raw
 *     CV_CloseCamera(0);                          rails and clock off, video off
 *     CV_CloseDevice(names[0], 0);
 *
 * The settings path is taken relative to the working folder; the folder of
 * a SaveImage prefix must exist.
 *
 * Results. Three conventions, and each function below says which it uses:
 *
 *   kind                         success   failure
 *   ---------------------------  --------  ----------------------------------------
 *   our own result               1         0 (SaveImage: 0 or -1, see there)
 *   the board library's result   0         the board library's nonzero code, or
 *                                          CV_E_ARGUMENT for an unusable argument
 *   no result                    -         CV_GetConfig, CV_Display
 *
 *   CV_EnumerateDevice turns the board library's 0 into 1; a failure is its
 *   code unchanged (CV_E_ARGUMENT for an unusable argument).
 *
 * An unusable argument is a device index outside 0 to 3, a slot with no
 * board bound, or a null pointer the call needs: the call does nothing and
 * touches no board. A sequence of board calls (SetPower, PowerOn,
 * OpenCamera, CloseCamera) is always issued whole, in order, whatever a
 * step answers; its result is 1 only when every call in it succeeded. No
 * call throws: running out of memory gives the failure result.
 *
 * Register access modes (the `mode` of the settings file and of the
 * register calls) give the address and data widths on the I2C bus:
 *
 *   mode  register address  data
 *   0     8 bits            8 bits
 *   1     8 bits            16 bits
 *   2     16 bits           16 bits (two registers, high byte at the address)
 *   3     16 bits           8 bits (the settings file's default)
 *
 * The library hands the mode on unchanged; which modes a sensor decodes is
 * the board's matter (the simulated sensor takes 2 and 3 only).
 *
 * Calls are not thread-safe: serialise them.
 */
#ifndef ZORVDLL_H
#define ZORVDLL_H

#include <stdint.h>

/* ZORVDLL_LOADED_AT_RUN_TIME: for a program that is not linked with the
 * DLL but loads it itself (LoadLibrary) and defines the functions it calls,
 * each forwarding to the DLL's own; the functions are then declared without
 * dllimport. */
#if defined(_WIN32)
#  if defined(ZORVDLL_BUILD)
#    define ZORVDLL_API __declspec(dllexport)
#  elif defined(ZORVDLL_LOADED_AT_RUN_TIME)
#    define ZORVDLL_API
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

    /* Settings. Read the "Sensor" keys, then the register lists, and give the
     * main list fresh, empty storage first. 1; 0 for a null path, or when the
     * file cannot be opened or read (it is no regular file, say a folder, FIFO
     * or device): every key then takes its default and the main list is
     * emptied all the same. The path is only read during the call. */
    ZORVDLL_API int InitIniFile(char* path);
    /* Reload the three register lists from a settings file. 1; 0 for a null
     * path or a file that cannot be opened or read (the lists then stay). */
    ZORVDLL_API int GetParaList(char* path);
    /* Replace the process-wide SENSOR record. 1. */
    ZORVDLL_API int SetSensorConfig(SENSOR config);

    /* Boards. List boards: names[] gets *count entries at most, *count the number
     * listed. 1 on success, else the board library's code. The name strings
     * belong to the board library: they stay valid until the controller is
     * released, that is until the library (or this object) goes away; copy
     * them to keep them longer, never free them. */
    ZORVDLL_API int EnumerateDevice(char* names[], int* count);
    /* Bind board `name` to slot `index` and reset it: the reset's result (0),
     * the board library's code, or CV_E_ARGUMENT. */
    ZORVDLL_API int OpenDevice(const char* name, int index);
    /* Reset the board in slot `index` (name unused; the slot stays bound):
     * the reset's result. */
    ZORVDLL_API int CloseDevice(const char* name, int index);

    /* Power. on != 0: GPIO low, clock off, rails off then on, GPIO high,
     * clock on. on == 0: the same up to rails off. 1 when the board took
     * every call, else 0 (the sequence is still issued whole). */
    ZORVDLL_API int SetPower(int index, int on);
    /* Switch the five rails to the configured voltages. 1, or 0 when the
     * board refused. */
    ZORVDLL_API int PowerOn(int index);
    /* Switch the five rails to 0 mV: the board library's result. */
    ZORVDLL_API int PowerOff(int index);
    /* Write the rail identifiers 0..4 into pins[0..4]. 1; 0 for null. */
    ZORVDLL_API int GetPowerPin(unsigned int* pins);

    /* Camera. Power up, set frame, MIPI, timeout and interface, write the
     * main register list in one call, video on. 1 when the board took every
     * call, else 0 (say a register pair the sensor refused; the sequence is
     * still issued whole). */
    ZORVDLL_API int OpenCamera(int index);
    /* GPIO low, clock off, rails off, video off. 1 when the board took every
     * call, else 0. */
    ZORVDLL_API int CloseCamera(int index);

    /* Capture. One frame of `size` bytes into buffer, one attempt: 1, 0 when
     * no frame came (or an unusable argument). */
    ZORVDLL_API int GrabFrame(unsigned char* buffer, int size, int index);
    /* Grab `count` frames of height x width x 2 bytes into <prefix>NNNNNN.raw
     * (six digits at least, from 0). Each frame has up to 220 attempts with
     * 210 pauses of 20 ms between them. 1 all stored; 0 some file could not be
     * created or written in full, or its name would exceed 299 characters (the
     * series goes on); -1 a frame never came (the series stops, earlier files
     * stay), the frame size is negative or exceeds an int, or an unusable
     * argument. */
    ZORVDLL_API int SaveImage(char* prefix, int count, int index);
    /* Write width*height bytes of buffer to path: 1; 0 when not written in
     * full (a partial regular file is removed) or the product exceeds 32 bits. */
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
ZORVDLL_API int  CV_InitIniFile(char* path);                  /* 1; 0: null path, file not read */
ZORVDLL_API int  CV_SetSensorConfig(SENSOR* config);          /* 1; 0 for null */
ZORVDLL_API void CV_GetConfig(CONFIG_SUMMARY* out);           /* null: no effect */

/* Boards. The names CV_EnumerateDevice hands back stay valid until the
 * library is unloaded (its controller released); they are not the caller's
 * to free. */
ZORVDLL_API int  CV_EnumerateDevice(char* names[], int* count); /* 1, or the board's code */
ZORVDLL_API int  CV_OpenDevice(const char* name, int index);    /* the board's result, 0 success */
ZORVDLL_API int  CV_CloseDevice(const char* name, int index);   /* the board's result, 0 success */
/* No display facility: leaves every slot as it is and returns index. */
ZORVDLL_API int  CV_Display(int value, int index);

/* Power and camera: 1 when the board took every call of the sequence, else 0. */
ZORVDLL_API int  CV_SetPower(int index, int on);
ZORVDLL_API int  CV_OpenCamera(int index);
ZORVDLL_API int  CV_CloseCamera(int index);

/* Single registers: the board library's result (0 success), CV_E_ARGUMENT
 * for an unusable argument. `slave` is the sensor's 7-bit I2C address and
 * `mode` the register access mode (see the top of this file); the I2C rate
 * is the SENSOR record's. The register address comes second here but goes
 * to the board after the rate and mode. */
ZORVDLL_API int  CV_ReadSensorReg(int slave, int reg, int* value, int mode, unsigned int index);
ZORVDLL_API int  CV_WriteSensorReg(int slave, int reg, int value, int mode, unsigned int index);
/* Current readout: a, b, c and n go to the board library unchanged, and its
 * result comes back. The simulated board takes them as
 *   a  int[n], out: the current of rails 0 .. n-1 in microamps (required)
 *   b  int[n], out: their voltages in mV as last set, or null
 *   c  int*,   out: the sum of those currents in microamps, or null
 *   n  the number of rails, 1 to 5 (rail 0 dvdd, 1 avdd, 2 dovdd, 3 and 4
 *      the spare rails), and writes only n entries. */
ZORVDLL_API int  CV_GetCurrent(void* a, void* b, void* c, int n, int index);

/* Capture (see the class methods of the same name). */
ZORVDLL_API int  CV_GrabFrame(unsigned char* buffer, int size, int index);   /* 1; 0 no frame */
ZORVDLL_API int  CV_SaveImage(char* prefix, int count, int index);           /* 1; 0; -1 */
ZORVDLL_API int  CV_SaveRawFile(const char* path, unsigned char* buffer,
                                unsigned int width, unsigned int height);    /* 1; 0 */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVDLL_H */
