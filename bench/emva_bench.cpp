// The EMVA 1288 characterization of 1920 x 1080 10-bit Bayer frames: an
// exposure sweep of 50 points (two bright and two dark frames each) and two
// stacks of 100, reduced as they arrive and then finalised. Reports "ratio":
// the time over its goal: 0.8 s of CPU for everything; 50 ms from the last
// frame to the figures, spectrograms and histograms included, on 2 threads,
// in the order of the shortest wait (CharacterizeTail).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "emva/characterization.h"

namespace {

namespace emva = zorv::measure::emva;
using zorv::measure::Cfa;
using zorv::measure::FrameView;

constexpr int kWidth = 1920, kHeight = 1080, kPoints = 50, kStack = 100;
constexpr int kDistinct = 16;  // distinct frames, cycled: together larger than the caches

// Frames of noise about a level that rises with the index, 10-bit.
const std::vector<std::vector<std::uint16_t>>& frames() {
    static const std::vector<std::vector<std::uint16_t>> all = [] {
        std::vector<std::vector<std::uint16_t>> f(kDistinct);
        std::uint32_t state = 12345;
        for (int i = 0; i < kDistinct; ++i) {
            f[i].resize(static_cast<std::size_t>(kWidth) * kHeight);
            for (auto& v : f[i]) {
                state = state * 1664525u + 1013904223u;
                v = static_cast<std::uint16_t>(64 + i * 50 + (state >> 26));
            }
        }
        return f;
    }();
    return all;
}

FrameView frame(int i) { return {frames()[static_cast<std::size_t>(i % kDistinct)].data(), kWidth, kHeight}; }

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void feedSweep(emva::Characterization& c) {
    for (int i = 0; i < kPoints; ++i) {
        const double t = 1e6 * (i + 1);
        c.addBrightPair(t, 100.0 * (i + 1), frame(4 * i), frame(4 * i + 1));
        c.addDarkPair(t, frame(4 * i + 2), frame(4 * i + 3));
    }
}

void feed(emva::Characterization& c) {
    feedSweep(c);
    for (int i = 0; i < kStack; ++i) {
        c.addSpatialBright(frame(i));
        c.addSpatialDark(frame(i + 7));
    }
}

void Characterize_400x1920x1080(benchmark::State& state) {
    frames();
    double worst = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        emva::Characterization c(kWidth, kHeight, Cfa::RGGB);
        feed(c);
        benchmark::DoNotOptimize(c.compute());
        const double s = cpuSeconds() - start;
        worst = s > worst ? s : worst;
    }
    state.counters["ratio"] = worst / 0.8;
    state.counters["cpu_s"] = worst;
}
BENCHMARK(Characterize_400x1920x1080)->Unit(benchmark::kMillisecond)->Iterations(3);

const emva::Characterization& fed() {
    static const emva::Characterization* c = [] {
        auto* fresh = new emva::Characterization(kWidth, kHeight, Cfa::RGGB);
        feed(*fresh);
        return fresh;
    }();
    return *c;
}

// The wall time from the last frame to the figures (the finalising runs on
// a few threads, state.range(0): 0 one per core), and its CPU time beside it.
void CharacterizeFinal_1920x1080(benchmark::State& state) {
    const emva::Characterization& c = fed();
    emva::Options options;
    options.threads = static_cast<int>(state.range(0));
    double worst = 0, worstCpu = 0;
    for (auto _ : state) {
        const double cpu = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(c.compute(options));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = s > worst ? s : worst;
        worstCpu = std::max(worstCpu, cpuSeconds() - cpu);
    }
    state.counters["wall_ms"] = worst * 1e3;
    state.counters["cpu_ms"] = worstCpu * 1e3;
}
BENCHMARK(CharacterizeFinal_1920x1080)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(0)->Arg(2)->Arg(1);

// From the last frame to the figures in the order of the shortest wait: the
// sweep, the dark stack (finished at once), the bright stack; the wall time
// of the last bright frame's reduction and compute(), on state.range(0) threads.
void CharacterizeTail_1920x1080(benchmark::State& state) {
    frames();
    emva::Options options;
    options.threads = static_cast<int>(state.range(0));
    double worst = 0, worstCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        emva::Characterization c(kWidth, kHeight, Cfa::RGGB);
        feedSweep(c);
        for (int i = 0; i < kStack; ++i) c.addSpatialDark(frame(i + 7));
        c.finishSpatialDark(options);
        for (int i = 0; i + 1 < kStack; ++i) c.addSpatialBright(frame(i));
        state.ResumeTiming();
        const double cpu = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        c.addSpatialBright(frame(kStack - 1));
        benchmark::DoNotOptimize(c.compute(options));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = s > worst ? s : worst;
        worstCpu = std::max(worstCpu, cpuSeconds() - cpu);
    }
    if (options.threads == 2) state.counters["ratio"] = worst / 0.05;  // the goal's case
    state.counters["wall_ms"] = worst * 1e3;
    state.counters["cpu_ms"] = worstCpu * 1e3;
}
BENCHMARK(CharacterizeTail_1920x1080)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(2)->Arg(1);

}  // namespace
