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
 * "ZorvSim-0", "ZorvSim-1", ...; board state, scripts, counters and trace
 * cleared. Controllers already handed out stay valid; clients of boards
 * that no longer exist become unknown handles. */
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
} ZorvSimBoardState;

/* 0 and *out filled, or ZORVSIM_E_ARGUMENT. */
ZORVSIM_API int ZorvSim_GetBoardState(int board, ZorvSimBoardState* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVSIM_H */
