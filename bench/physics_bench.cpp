// The simulated module's full physics at 1920x1080 on one core, against
// the sensor's 60 frames a second; beside today's copied frames (Grab_1920x1080).
// PhysicsDark_1920x1080: the frames of small means (Poisson counts drawn
// exactly), capped (0) and lit for one line (1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "image/chart.h"
#include "image/sharpness.h"
#include "sim/zorvsim.h"
#include "stream.h"

namespace {

using zorvbench::kFrameBytes;

// The module of the example bench configuration, on board 0.
bool usePhysics(bool on) {
    if (!on) return ZorvSim_SetModuleJson(0, R"({"physics": false})") == 0;
    std::ifstream in(ZORV_BENCH_MODULE);
    nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.contains("module")) return false;
    return ZorvSim_SetModuleJson(0, config["module"].dump().c_str()) == 0;
}

void Physics_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    if (!usePhysics(true)) return state.SkipWithError("no physics module");
    std::vector<unsigned char> frame(kFrameBytes);
    CV_GrabFrame(frame.data(), kFrameBytes, 0);  // tables built outside the time
    for (auto _ : state) {
        if (CV_GrabFrame(frame.data(), kFrameBytes, 0) != 1) return state.SkipWithError("no frame");
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60,
                                                 benchmark::Counter::kIsRate);
    usePhysics(false);
}
BENCHMARK(Physics_1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

// The lens's focus code, high byte first (mode 3: 16-bit addresses).
void setFocus(int code) {
    CV_WriteSensorReg(106, 0x3020, code >> 8, 3, 0);
    CV_WriteSensorReg(106, 0x3021, code & 0xFF, 3, 0);
}

// A focus change on the chart: frames at alternating codes 16 apart, as a
// sweep steps, against frames at one code; the ratio is the cost of one
// change over 5 ms.
void Refocus_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    if (!usePhysics(true)) return state.SkipWithError("no physics module");
    ZorvSim_SetModuleJson(0, R"({"scene": "slanted_edge"})");
    std::vector<unsigned char> frame(kFrameBytes);
    auto grabs = [&](int n, bool step) {
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < n; ++k) {
            if (step) setFocus(k % 2 ? 496 : 512);
            CV_GrabFrame(frame.data(), kFrameBytes, 0);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
    };
    grabs(1, false);  // tables built outside the time
    double still = 0, stepped = 0;
    for (auto _ : state) {
        still += grabs(4, false);
        stepped += grabs(4, true);
    }
    state.counters["ratio"] = (stepped - still) / static_cast<double>(state.iterations()) / 5e-3;
    setFocus(512);
    usePhysics(false);
}
BENCHMARK(Refocus_1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

// The example plan's focus sweep on the simulated 1080p module: 16 codes 64
// apart, at each a frame and the MTF50 of the five regions found on the
// chart (centre and the four corners at 0.8 of the half-diagonal), found
// once on the first frame; the ratio is a sweep's time over 1 s.
void FocusSweep_1920x1080(benchmark::State& state) {
    namespace img = zorv::measure::image;
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    if (!usePhysics(true)) return state.SkipWithError("no physics module");
    ZorvSim_SetModuleJson(0, R"({"scene": "slanted_edge"})");
    std::vector<unsigned char> frame(kFrameBytes);
    auto view = [&] {
        return zorv::measure::FrameView{reinterpret_cast<const std::uint16_t*>(frame.data()), 1920, 1080};
    };
    setFocus(512);
    CV_GrabFrame(frame.data(), kFrameBytes, 0);  // tables built outside the time
    const std::vector<img::ChartEdge> edges =
        img::edgesNear(img::findChartEdges(view(), img::ChartParams{}),
                       {{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}}, true, 1920, 1080);
    if (edges.size() != 5) return state.SkipWithError("no chart");
    double seconds = 0, sum = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int code = 32; code <= 992; code += 64) {
            setFocus(code);
            if (CV_GrabFrame(frame.data(), kFrameBytes, 0) != 1) return state.SkipWithError("no frame");
            for (const img::ChartEdge& e : edges) sum += img::slantedEdgeMtf(view(), zorv::measure::Cfa::RGGB, e.region).mtf50;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ratio"] = seconds / static_cast<double>(state.iterations());
    setFocus(512);
    usePhysics(false);
}
BENCHMARK(FocusSweep_1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

// The exposure registers of the example settings (mode 3: 16-bit addresses).
void setExposureLines(int lines) {
    CV_WriteSensorReg(106, 0x3000, lines >> 8, 3, 0);
    CV_WriteSensorReg(106, 0x3001, lines & 0xFF, 3, 0);
}

void setCap(bool cap) {
    ZorvSimLight light{};
    ZorvSim_GetLight(0, &light);
    light.cap = cap ? 1 : 0;
    ZorvSim_SetLight(0, &light);
}

void PhysicsDark_1920x1080(benchmark::State& state) {
    if (!zorvbench::startStreaming()) return state.SkipWithError("board does not stream");
    if (!usePhysics(true)) return state.SkipWithError("no physics module");
    const bool oneLine = state.range(0) == 1;
    setCap(!oneLine);
    if (oneLine) setExposureLines(1);
    std::vector<unsigned char> frame(kFrameBytes);
    CV_GrabFrame(frame.data(), kFrameBytes, 0);
    for (auto _ : state) {
        if (CV_GrabFrame(frame.data(), kFrameBytes, 0) != 1) return state.SkipWithError("no frame");
        benchmark::ClobberMemory();
    }
    setCap(false);
    setExposureLines(1000);
    usePhysics(false);
}
BENCHMARK(PhysicsDark_1920x1080)->ArgName("one_line")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
