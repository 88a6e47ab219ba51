// Which benchmark is measured against which baseline, and the goal.
#ifndef ZORV_BENCH_PAIRS_H
#define ZORV_BENCH_PAIRS_H

#include <vector>

namespace zorvbench {

// One row of the ratio table: main looks up the subject's timings by name, turns them into a ratio
// and compares that with the goal. A row that yields no positive ratio prints as not measured and
// makes the exit status 1; a missed goal does not.
struct Pair {
    const char* label;
    // Must equal the registered function name without its arguments, since results are collected
    // under that name.
    const char* subject;
    const char* baseline;  // null: the subject measures its baseline itself and reports "ratio"
    const char* what;
    double goal;
    // Also picks the goal's test, >= or <=. With a baseline of 0.9 ms and a subject of 1.0 ms,
    // true gives 0.9, which meets a goal of 0.8.
    bool higherIsBetter;  // subject's throughput over the baseline's; else time over time
};

inline const std::vector<Pair>& pairs() {
    // Built on the first call; the ratios print in this order.
    static const std::vector<Pair> all = {
        {"save", "SaveVsWrite_1920x1080", nullptr, "SaveImage throughput / one write a file", 0.95,
         true},
        {"grab", "Grab_1920x1080", "Memcpy_1920x1080", "simulated grab bandwidth / memcpy", 0.8, true},
        {"settings", "InitIniFile_4096", "ReadLines_4096", "InitIniFile time / one line-by-line pass",
         3.0, false},
        {"image", "ImageMeasurements_1920x1080", nullptr,
         "image measurements of a module (1920x1080, 20 edges) / 100 ms", 1.0, false},
        {"calibrate", "Calibration_1920x1080", nullptr,
         "white balance, 17x13 shading grid and their application at 1920x1080 / 50 ms", 1.0, false},
        {"emva", "Characterize_400x1920x1080", nullptr, "EMVA 1288 of 400 frames, CPU s / 0.8 s", 1.0, false},
        {"emva-end", "CharacterizeTail_1920x1080", nullptr,
         "EMVA 1288 last frame to figures, 2 threads, s / 50 ms", 1.0, false},
        {"physics", "Physics_1920x1080", nullptr,
         "full-model frames a second at 1920x1080 on one core / 60", 1.0, true},
        {"focus", "Refocus_1920x1080", nullptr, "a focus change on the chart at 1920x1080, time / 5 ms", 1.0,
         false},
        {"sweep", "FocusSweep_1920x1080", nullptr,
         "the 16-code focus sweep at 1920x1080 (frames, 5 region MTFs each) / 1 s", 1.0, false},
    };
    return all;
}

}  // namespace zorvbench

#endif
