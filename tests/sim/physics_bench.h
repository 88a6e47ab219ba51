// A simulated board whose module runs the physics, brought up at a small
// frame size, and the statistics the physics tests measure it with.
#ifndef ZORV_TESTS_SIM_PHYSICS_BENCH_H
#define ZORV_TESTS_SIM_PHYSICS_BENCH_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace zorvtest {

using Frame = std::vector<std::uint16_t>;

struct PhysicsBoard {
    int width, height;
    void* client = nullptr;

    // Board 0 with the module `moduleJson` (on top of physics on, flat scene,
    // this size, no stamp), streaming.
    PhysicsBoard(int w, int h, const std::string& moduleJson);
    Frame grab() const;
    std::vector<Frame> grab(int n) const;
    void setExposureLines(unsigned lines) const;
    void setRegister(int reg, int value) const;
    void setLight(double irradiance, bool cap = false) const;
    nlohmann::json truth() const;
};

// Per pixel over frames: mean and unbiased temporal variance.
struct PixelStats {
    std::vector<double> mean, variance;
    double meanOfMeans() const;
    double meanOfVariances() const;
};
PixelStats pixelStats(const std::vector<Frame>& frames);

// Parts of a width x height field: standard deviations (divided by the
// count) of its row means, its column means, and of what is left after both
// are removed.
struct Parts {
    double row, col, pixel;
};
Parts spatialParts(const std::vector<double>& field, int width, int height);

// 64-bit FNV-1a of a frame's bytes, little-endian words.
std::uint64_t frameHash(const Frame& f);

}  // namespace zorvtest

#endif
