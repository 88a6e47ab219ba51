// The image measurements of a module test on one 1920 x 1080 RGGB module:
// defects from a dark and a bright average, blemishes and shading of the
// bright one, and MTF50 at 20 edges of a slanted-edge chart found in the
// chart's frame. Reports "ratio": the time of one module over 100 ms.
// Calibration_1920x1080: the white balance, the 17 x 13 shading grid and
// their application to a frame of the same module; "ratio" over 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "image/blemishes.h"
#include "image/calibration.h"
#include "image/chart.h"
#include "image/defects.h"
#include "image/shading.h"
#include "image/sharpness.h"
#include "synthetic.h"

namespace {

using zorv::measure::Cfa;
using namespace zorv::measure::image;

struct Module {
    synthetic::Frame dark, bright, chart;
    std::vector<FieldPoint> field;  // 10 positions, each with a vertical and a horizontal edge
};

const Module& module() {
    static const Module m = [] {
        Module out;
        synthetic::FlatScene flat;
        flat.width = 1920, flat.height = 1080, flat.cfa = Cfa::RGGB, flat.signal = 0, flat.noiseDn = 1;
        out.dark = synthetic::flatField(flat);
        flat.signal = 600, flat.noiseDn = 8, flat.centreX = 980.5, flat.centreY = 530;
        const double falloff[4] = {0.3, 0.25, 0.25, 0.2};
        std::copy(falloff, falloff + 4, flat.falloff);
        flat.blemishes = {{300, 200, 12, 0.15}, {1500, 800, 30, 0.05}};
        out.bright = synthetic::flatField(flat);
        for (int i = 0; i < 40; ++i) out.dark.at(37 * i + 11, 23 * i + 7) += 200;
        synthetic::ChartScene chart;
        chart.width = 1920, chart.height = 1080, chart.cfa = Cfa::RGGB, chart.squarePx = 120, chart.pitchPx = 240;
        chart.originX = 120, chart.originY = 60, chart.sigma = 1.5, chart.noiseDn = 6;
        out.chart = synthetic::slantedChart(chart);
        out.field = {{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9},
                     {0.3, 0.3}, {0.7, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.5, 0.2}};
        return out;
    }();
    return m;
}

// Everything a module test measures on its frames, once.
bool measureModule(const Module& m) {
    DefectParams defects;
    defects.cfa = Cfa::RGGB;
    const DefectReport d = findDefects(m.dark.view(), m.bright.view(), defects);
    BlemishParams blemishes;
    blemishes.cfa = Cfa::RGGB, blemishes.blackDn = 64;
    const BlemishReport b = findBlemishes(m.bright.view(), blemishes);
    ShadingParams shading;
    shading.cfa = Cfa::RGGB, shading.blackDn = 64;
    const ShadingReport s = measureShading(m.bright.view(), shading);
    ChartParams chart;
    chart.alongPx = 64;
    const std::vector<ChartEdge> edges = findChartEdges(m.chart.view(), chart);
    int measured = 0;
    for (bool vertical : {true, false})
        for (const ChartEdge& e : edgesNear(edges, m.field, vertical, m.chart.width, m.chart.height))
            measured += slantedEdgeMtf(m.chart.view(), Cfa::RGGB, e.region).error.empty();
    return d.error.empty() && b.error.empty() && s.error.empty() && measured == 20;
}

void ImageMeasurements_1920x1080(benchmark::State& state) {
    const Module& m = module();
    if (!measureModule(m)) return state.SkipWithError("a measurement failed");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(measureModule(m));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / 0.1;
}

}  // namespace

BENCHMARK(ImageMeasurements_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

bool calibrateModule(const Module& m, std::vector<std::uint16_t>& fixed) {
    CalibrationParams p;
    p.cfa = Cfa::RGGB, p.blackDn = 64;
    const FlatFieldCalibration c = measureFlatField(m.bright.view(), p);
    applyCalibration(m.bright.view(), p, &c.whiteBalance, &c.shading, fixed);
    return c.whiteBalance.error.empty() && c.shading.error.empty();
}

void Calibration_1920x1080(benchmark::State& state) {
    const Module& m = module();
    std::vector<std::uint16_t> fixed;
    if (!calibrateModule(m, fixed)) return state.SkipWithError("the calibration failed");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(calibrateModule(m, fixed));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / 0.05;
}

}  // namespace

BENCHMARK(Calibration_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
