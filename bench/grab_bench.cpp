// The simulated board's grab against memcpy of the same frame size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ZorvDLL.h"
#include "stream.h"

namespace {

using zorvbench::kFrameBytes;

// bench_main looks this name and Memcpy_1920x1080 up by the strings in pairs.h, so a rename must
// be made there too or the pair prints as not measured.
void Grab_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    std::vector<unsigned char> frame(kFrameBytes);
    for (auto _ : state) {
        if (CV_GrabFrame(frame.data(), kFrameBytes, 0) != 1) return state.SkipWithError("no frame");
        // Nothing here reads the frame; the clobber makes the compiler treat memory as used, so
        // the copy stays.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(Grab_1920x1080);

void Memcpy_1920x1080(benchmark::State& state) {
    std::vector<unsigned char> source(kFrameBytes, 0x5A), frame(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(Memcpy_1920x1080);

}  // namespace
