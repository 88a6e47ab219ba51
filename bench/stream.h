// Brings board 0 of the simulated world to streaming 1920x1080 frames with
// the example settings file, through the CV_ functions.
#ifndef ZORV_BENCH_STREAM_H
#define ZORV_BENCH_STREAM_H

namespace zorvbench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameBytes = kWidth * kHeight * 2;

// True when a frame could be grabbed afterwards.
bool startStreaming();

}  // namespace zorvbench

#endif
