// The simulated module's full physics at 1920x1080 on one core, against
// the sensor's 60 frames a second; beside today's copied frames (Grab_1920x1080).
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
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

}  // namespace
