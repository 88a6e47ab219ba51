/* CV_GrabFrame in a C loop, as a small shared library: the C side of the
 * Python grab comparison (python/benchmarks/grab_rate.py). It runs in the
 * Python process, on the same board and into the same buffer, so the two
 * sides differ only in who makes the calls: where a buffer sits against the
 * board library's own frame changes the copy's speed, and that differs from
 * one process to the next. */
#include <time.h>

#include "ZorvDLL.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Grabs into buffer, 64 frames at a time, until `seconds` have passed:
 * frames per second, or -1 when a grab fails. */
__attribute__((visibility("default"))) double zorvbench_grab_loop(unsigned char* buffer, int size, int index,
                                                                  double seconds) {
    long frames = 0;
    double start = now(), end;
    do {
        for (int k = 0; k < 64; ++k, ++frames)
            if (CV_GrabFrame(buffer, size, index) != 1) return -1;
        end = now();
    } while (end - start < seconds);
    return (double)frames / (end - start);
}
