/*
 * grab_frames: open the first board, start the sensor from a settings file,
 * grab one frame into a buffer, save a short series as raw files, and take
 * everything down again. Every result is checked.
 *
 *     grab_frames SETTINGS OUTPUT_FOLDER
 *
 * SETTINGS is opened relative to the current folder; OUTPUT_FOLDER must exist.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZorvDLL.h"

enum { kSlot = 0, kSeries = 3 };

static int fail(const char* step, int result) {
    fprintf(stderr, "grab_frames: %s failed (result %d)\n", step, result);
    return 1;
}

/* Streams with the board in slot kSlot open; the caller closes the board. */
static int stream(const char* folder) {
    CONFIG_SUMMARY config;
    char prefix[260];
    unsigned char* frame;
    int size, result, status = 0;

    CV_GetConfig(&config);
    size = config.width * config.height * 2; /* 16-bit samples */
    if (size == 0) {
        fprintf(stderr, "grab_frames: the settings give no frame size\n");
        return 1;
    }

    result = CV_OpenCamera(kSlot); /* 1: every board call of the start succeeded */
    if (result != 1) status = fail("CV_OpenCamera", result);

    frame = (unsigned char*)malloc((size_t)size);
    if (!status && !frame) status = fail("allocating the frame buffer", 0);
    if (!status) {
        result = CV_GrabFrame(frame, size, kSlot); /* 1: a frame came */
        if (result != 1) status = fail("CV_GrabFrame", result);
        else printf("grabbed %u x %u, first sample %u\n", (unsigned)config.width,
                    (unsigned)config.height, (unsigned)(frame[0] | frame[1] << 8));
    }
    free(frame);

    if (!status) {
        snprintf(prefix, sizeof prefix, "%s/frame_", folder);
        result = CV_SaveImage(prefix, kSeries, kSlot); /* 1 all stored, 0 a file failed, -1 no frame */
        if (result != 1) status = fail("CV_SaveImage", result);
        else printf("saved %s000000.raw ... %s%06d.raw\n", prefix, prefix, kSeries - 1);
    }

    result = CV_CloseCamera(kSlot); /* always: rails and clock off */
    if (result != 1 && !status) status = fail("CV_CloseCamera", result);
    return status;
}

int main(int argc, char** argv) {
    char* names[CV_DEVICE_SLOTS];
    int count = CV_DEVICE_SLOTS, result, status;

    if (argc != 3) {
        fprintf(stderr, "usage: grab_frames SETTINGS OUTPUT_FOLDER\n");
        return 2;
    }
    result = CV_InitIniFile(argv[1]); /* 0: the file could not be read */
    if (result != 1) return fail("CV_InitIniFile", result);

    result = CV_EnumerateDevice(names, &count); /* 1, else the board library's code */
    if (result != 1) return fail("CV_EnumerateDevice", result);
    if (count < 1) {
        fprintf(stderr, "grab_frames: no board found\n");
        return 1;
    }
    /* The names belong to the library and stay valid while it is loaded. */
    printf("board %s\n", names[0]);

    result = CV_OpenDevice(names[0], kSlot); /* the board library's result: 0 */
    if (result != 0) return fail("CV_OpenDevice", result);

    status = stream(argv[2]);

    result = CV_CloseDevice(names[0], kSlot);
    if (result != 0 && !status) status = fail("CV_CloseDevice", result);
    return status;
}
