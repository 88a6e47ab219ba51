/*
 * zorvsim.h - control API of the simulated board library.
 *
 * Tests and tools use it to shape the simulated world (boards and their
 * names), script results and faults per board function, read the call
 * trace and inspect a board's state. The library itself never includes it.
 *
 * Call trace: every Zorv_ call is recorded as one line, in call order, e.g.
 *     Zorv_SetSensorClock(board0, 240)
 *     Zorv_SetSensorPower(board0, [0,1,2,3,4], [1200,2800,1800,0,0], [10,10,10,10,10], 5)
 * Handles print as ctlN (the Nth controller handed out since load), boardN
 * (client of board N), null, or bad for anything else. Pointers to single
 * values print as ptr or null; arrays print their first `count` entries.
 * ZorvSim_TraceResult gives what each traced call returned.
 */
#ifndef ZORVSIM_H
#define ZORVSIM_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(ZORVSDK_BUILD)
#    define ZORVSIM_API __declspec(dllexport)
#  else
#    define ZORVSIM_API __declspec(dllimport)
#  endif
#else
#  define ZORVSIM_API __attribute__((visibility("default")))
#endif

/* Error codes of the simulated board library (all negative). */
#define ZORVSIM_E_HANDLE    (-1)   /* null or unknown handle */
#define ZORVSIM_E_ARGUMENT  (-2)   /* null pointer, bad count or size */
#define ZORVSIM_E_NO_BOARD  (-3)   /* no board of that name */
#define ZORVSIM_E_BUFFER    (-4)   /* buffer smaller than the frame */
#define ZORVSIM_E_FAULT     (-9)   /* default result of a scripted fault */

/* Why a grab delivers no frame: the first unmet streaming condition, in
 * this order (see sim/README.md). */
#define ZORVSIM_E_NO_POWER     (-10)  /* dvdd, avdd or dovdd at 0 mV */
#define ZORVSIM_E_VOLTAGE      (-11)  /* a sensor rail outside its rating */
#define ZORVSIM_E_CLOCK        (-12)  /* master clock off or outside its range */
#define ZORVSIM_E_RESET_LINE   (-13)  /* GPIO line 0x80 not high */
#define ZORVSIM_E_PIN_LINE     (-14)  /* the sensor's other GPIO line not high */
#define ZORVSIM_E_FRAME_PARAM  (-15)  /* frame parameters not set, or no usable size */
#define ZORVSIM_E_MIPI         (-16)  /* MIPI parameters not set or outside the sensor's range */
#define ZORVSIM_E_UNCONFIGURED (-17)  /* no register write reached the sensor since it woke */
#define ZORVSIM_E_FRAME_SIZE   (-18)  /* frame size differs from the sensor's output size */
#define ZORVSIM_E_STANDBY      (-19)  /* stream register not set */
#define ZORVSIM_E_VIDEO_OFF    (-20)  /* board video off */

/* Register access refused by the bus or the sensor. */
#define ZORVSIM_E_I2C_NACK      (-21) /* nobody answers the slave address (or sensor asleep) */
#define ZORVSIM_E_I2C_REGISTER  (-22) /* no such register */
#define ZORVSIM_E_I2C_READ_ONLY (-23) /* register is read-only */
#define ZORVSIM_E_I2C_MODE      (-24) /* unknown access mode, or one the sensor cannot decode */
#define ZORVSIM_E_I2C_RANGE     (-25) /* address or value wider than the mode allows */

#define ZORVSIM_E_CONFIG        (-30) /* simulator configuration rejected */

/* How a scripted result applies to the calls of one function. */
#define ZORVSIM_NEXT    0   /* the next n calls */
#define ZORVSIM_FROM    1   /* every call from the n-th (1 = next call) on */
#define ZORVSIM_ALWAYS  2   /* every call */

#define ZORVSIM_MAX_BOARDS 16
#define ZORVSIM_DEFAULT_BOARDS 2

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the default world: ZORVSIM_DEFAULT_BOARDS boards named
 * "ZorvSim-0", "ZorvSim-1", ... (or the boards, limits, pacing and faults
 * of the simulator configuration, if one was loaded); board state, sensors,
 * scripts, counters and trace cleared; the manual clock off. Controllers
 * already handed out stay valid; clients of boards that no longer exist
 * become unknown handles. */
ZORVSIM_API void ZorvSim_Reset(void);

/* Replace the boards: `count` (0 to ZORVSIM_MAX_BOARDS) boards with the
 * given names (null: default names). 0, or ZORVSIM_E_ARGUMENT. */
ZORVSIM_API int ZorvSim_SetBoards(int count, const char* const* names);
ZORVSIM_API int ZorvSim_BoardCount(void);

/* Script the result of `function` (e.g. "Zorv_GrabFrame"). A call that takes
 * a scripted result is traced and counted but does nothing else. Scripts of
 * one function are checked newest first. 0, or ZORVSIM_E_ARGUMENT for an
 * unknown function name. */
ZORVSIM_API int ZorvSim_Script(const char* function, int how, int n, int result);
ZORVSIM_API void ZorvSim_ClearScripts(void);

/* When on, Zorv_GetDeviceController stores nothing (and still returns 0). */
ZORVSIM_API void ZorvSim_SetControllerStoresNothing(int on);

/* Calls of `function` since the last reset or ZorvSim_ClearTrace; null: all. */
ZORVSIM_API long ZorvSim_CallCount(const char* function);

/* Trace: number of lines, line i (valid until the trace changes), clear. */
ZORVSIM_API size_t ZorvSim_TraceSize(void);
ZORVSIM_API const char* ZorvSim_TraceLine(size_t i);
ZORVSIM_API void ZorvSim_ClearTrace(void);
/* Result of the call traced as line i: 1 with *result set once the call has
 * returned; 0 while it runs, for no such line, or for a null result. */
ZORVSIM_API int ZorvSim_TraceResult(size_t i, int* result);
/* Tracing on (default) or off; counters run either way. */
ZORVSIM_API void ZorvSim_SetTracing(int on);

/* Handles, for tests that compare them with what the library holds. */
ZORVSIM_API void* ZorvSim_ClientOf(int board);   /* null when no such board */
ZORVSIM_API int   ZorvSim_LiveControllers(void);

/* State of board `board` as the calls left it. */
typedef struct ZorvSimBoardState {
    int          resets;
    int          gpioFixed;        /* level of pin 0x80 (-1 never set) */
    int          gpioPin;          /* last other pin driven (-1 none) */
    int          gpioPinLevel;     /* its level (-1 never set) */
    unsigned int clock;            /* 0.1 MHz units */
    unsigned int rails[5];         /* identifiers of the last power call */
    int          voltages[5];      /* mV per rail identifier 0..4 */
    int          frame[5];         /* last Zorv_SetFrameParam values */
    int          framesSet;
    int          mipi[3];
    int          mipiSet;
    int          timeout;
    int          port;
    int          video;
    unsigned int registersWritten; /* entries of discrete and single writes */
    /* The virtual sensor behind the board. */
    int          streamBlocker;    /* what a grab would answer now: 0 or ZORVSIM_E_* */
    int          sensorAwake;      /* 1 when the sensor answers on I2C */
    int          lastFrame;        /* counter of the last frame delivered (-1 none) */
    unsigned int registersAccepted;/* entries the sensor took */
    int          i2cResult;        /* result of the last register access (0 none yet) */
    int          i2cFailedAt;      /* entry at which the last discrete write stopped (-1 none) */
} ZorvSimBoardState;

/* 0 and *out filled, or ZORVSIM_E_ARGUMENT. */
ZORVSIM_API int ZorvSim_GetBoardState(int board, ZorvSimBoardState* out);

/* What a grab on `board` would answer now: 0 (a frame) or the code of the
 * first unmet streaming condition; ZORVSIM_E_ARGUMENT for no such board. */
ZORVSIM_API int ZorvSim_StreamBlocker(int board);

/* Version of the simulated board library, e.g. "0.1.0". */
ZORVSIM_API const char* ZorvSim_Version(void);

/* A short English text for any ZORVSIM_E_* code (and 0); never null. */
ZORVSIM_API const char* ZorvSim_ErrorText(int code);

/* Ratings and address of a board's virtual sensor. Rails 0, 1, 2 are dvdd,
 * avdd and dovdd; rails 3 and 4 are not connected to the sensor. */
typedef struct ZorvSimSensorLimits {
    int          slave;         /* 7-bit I2C address (106) */
    int          pin;           /* GPIO line that must be high besides 0x80 (3) */
    int          railMin[3];    /* mV: 1140, 2660, 1710 */
    int          railMax[3];    /* mV: 1260, 2940, 1890 */
    unsigned int clockMin;      /* 0.1 MHz units: 60 (6 MHz) */
    unsigned int clockMax;      /* 270 (27 MHz) */
    int          mipiFreqMin;   /* Mbit/s per lane: 80 */
    int          mipiFreqMax;   /* 2500 */
    int          maxLanes;      /* 1, 2 or 4 lanes, up to this many: 4 */
} ZorvSimSensorLimits;

/* Limits of board `board`'s sensor; board -1: the limits that boards made
 * by ZorvSim_SetBoards get. 0, or ZORVSIM_E_ARGUMENT. Setting them keeps
 * the sensor's registers. */
ZORVSIM_API int ZorvSim_GetSensorLimits(int board, ZorvSimSensorLimits* out);
ZORVSIM_API int ZorvSim_SetSensorLimits(int board, const ZorvSimSensorLimits* limits);

/* Frame pacing: when on, a grab waits for the sensor's next frame at its
 * frame rate, and frames the caller was too slow for are missed (their
 * counters skipped). Off by default. */
ZORVSIM_API void ZorvSim_SetPacing(int on);

/* Paced grabs read a clock in microseconds: the steady clock, or, when
 * manual, a clock that only ZorvSim_AdvanceClock and waiting grabs move
 * (a grab that must wait jumps the clock instead of sleeping). */
ZORVSIM_API void ZorvSim_SetManualClock(int on);
ZORVSIM_API void ZorvSim_AdvanceClock(long long microseconds);
ZORVSIM_API long long ZorvSim_ClockNow(void);

/* Frame period of board `board`'s sensor in microseconds at its current
 * registers and master clock; 0 when the clock is off or no such board. */
ZORVSIM_API double ZorvSim_FramePeriod(int board);

/* Configure the world from a JSON file (format in sim/README.md) and reset
 * it. The file named by the environment variable ZORVSIM_CONFIG is read at
 * first use; ZorvSim_Reset goes back to the configured world. 0, or
 * ZORVSIM_E_CONFIG with the world unchanged and the reason in
 * ZorvSim_ConfigError. A null path goes back to the built-in defaults. */
ZORVSIM_API int ZorvSim_LoadConfig(const char* path);
ZORVSIM_API const char* ZorvSim_ConfigError(void);   /* "" when none */


/* ---- The camera module behind each board's sensor (sim/README.md, "Physics") ----
 * With "physics" on in the board's module and a scene other than "pattern",
 * frames come from a model of light, silicon and lens instead of the digital
 * patterns of the TEST_PATTERN register. */

/* The light in front of a board's module. */
typedef struct ZorvSimLight {
    double irradiance_w_per_m2;  /* at the sensor, monochromatic, 0 or more */
    double wavelength_nm;        /* 200 to 2000, e.g. 525 */
    int    cap;                  /* 1: the lens is capped, no light reaches the sensor */
} ZorvSimLight;
/* 0, or ZORVSIM_E_ARGUMENT (no such board, null, or a value out of range).
 * The light holds until ZorvSim_Reset; the next frame sees it. */
ZORVSIM_API int ZorvSim_SetLight(int board, const ZorvSimLight* light);
ZORVSIM_API int ZorvSim_GetLight(int board, ZorvSimLight* out);

/* Die temperature in degrees Celsius, -60 to 150 (dark current doubles
 * every dark_doubling_c). 0, or ZORVSIM_E_ARGUMENT. */
ZORVSIM_API int ZorvSim_SetTemperature(int board, double celsius);

/* Exposure time in seconds of the next frame: EXPOSURE lines times the line
 * time (LINE_LENGTH over the pixel clock); 0 with the clock off or no board. */
ZORVSIM_API double ZorvSim_ExposureSeconds(int board);

/* PSF sigma in pixels at pixel (x, y) with the focus register as it is now;
 * 0 for no such board. */
ZORVSIM_API double ZorvSim_PsfSigma(int board, double x, double y);

/* The whole truth of the board's module as JSON text (keys as in the
 * configuration's "module" object, with what the registers and light make of
 * them now and the defects where they are); valid until the next call for
 * that board; null for no such board. */
ZORVSIM_API const char* ZorvSim_TruthJson(int board);

/* Replace board `board`'s module by the JSON text of a "module" object read
 * on top of the module it has (e.g. "{\"physics\": true}"). The registers
 * keep their values. 0, ZORVSIM_E_ARGUMENT for no such board or null text, or
 * ZORVSIM_E_CONFIG with the reason in ZorvSim_ConfigError. ZorvSim_Reset
 * returns to the configured module. */
ZORVSIM_API int ZorvSim_SetModuleJson(int board, const char* json);

/* ---- The module's one-time memory (sim/README.md, "OTP") ---- */

/* How a scripted cut interrupts a page program. */
#define ZORVSIM_OTP_POWER_LOSS  1  /* the sensor's supply drops: the rails read 0 mV */
#define ZORVSIM_OTP_BUS_FAILURE 2  /* the program command's write returns `result` */

/* Script the page programs (every board's, in order) as ZorvSim_Script
 * scripts a function: the programs the script takes burn only the first
 * `bytes` (0 to 64) bytes of the page buffer, then fail as `cut` says.
 * 0, or ZORVSIM_E_ARGUMENT. ZorvSim_ClearScripts clears these too. */
ZORVSIM_API int ZorvSim_ScriptOtpCut(int how, int n, int bytes, int cut, int result);

/* Copies up to `size` bytes of board `board`'s module memory (2048 bytes)
 * into out, whatever the sensor's power. The count copied, or
 * ZORVSIM_E_ARGUMENT for no such board, a null out or a negative size. */
ZORVSIM_API int ZorvSim_OtpRead(int board, unsigned char* out, int size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVSIM_H */
