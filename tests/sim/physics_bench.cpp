/*
 * Brings up board 0 with a physics module and reduces the frames it delivers to statistics. The
 * constructor installs the module settings before the bring-up and keeps the client handle that
 * later grabs and register writes go through, while light and truth are addressed by board number.
 * A stack of grabbed frames goes through pixelStats, and the resulting mean field can be split by
 * spatialParts into row, column and pixel parts. Failed board calls are recorded as non-fatal test
 * failures, so a test carries on after them.
 */
#include "sim/physics_bench.h"

#include <cmath>

namespace zorvtest {

PhysicsBoard::PhysicsBoard(int w, int h, const std::string& moduleJson) : width(w), height(h) {
    nlohmann::json m = {{"physics", true}, {"scene", "flat"}, {"width", w}, {"height", h}, {"frame_stamp", false}};
    // The caller's keys replace the defaults of the same name; a nested object such as "light" is
    // taken over whole.
    m.update(nlohmann::json::parse(moduleJson));
    EXPECT_EQ(ZorvSim_SetModuleJson(0, m.dump().c_str()), 0) << ZorvSim_ConfigError();
    Bench bench;
    bench.width = w;
    bench.height = h;
    bench.registers = Bench::withStream(sizeRegisters(w, h));
    bench.registers.push_back({0x4002, 0});  // no stamp: every pixel is the physics'
    client = bench.bringUp();
}

Frame PhysicsBoard::grab() const {
    Grab g = zorvtest::grab(client, width, height);
    EXPECT_EQ(g.result, 0);
    return g.words;
}

std::vector<Frame> PhysicsBoard::grab(int n) const {
    std::vector<Frame> frames;
    for (int i = 0; i < n; ++i) frames.push_back(grab());
    return frames;
}

void PhysicsBoard::setExposureLines(unsigned lines) const { EXPECT_EQ(writeRegister(client, 0x3000, static_cast<int>(lines), 2), 0); }

void PhysicsBoard::setRegister(int reg, int value) const { EXPECT_EQ(writeRegister(client, reg, value), 0); }

void PhysicsBoard::setLight(double irradiance, bool cap) const {
    ZorvSimLight light{irradiance, 525, cap ? 1 : 0};
    EXPECT_EQ(ZorvSim_SetLight(0, &light), 0);
}

nlohmann::json PhysicsBoard::truth() const { return nlohmann::json::parse(ZorvSim_TruthJson(0)); }

PixelStats pixelStats(const std::vector<Frame>& frames) {
    // The first frame sets the size, so the stack must not be empty and the frames must be equally
    // long.
    std::size_t n = frames.front().size();
    double count = static_cast<double>(frames.size());
    PixelStats s;
    s.mean.assign(n, 0);
    s.variance.assign(n, 0);
    for (const Frame& f : frames)
        for (std::size_t i = 0; i < n; ++i) s.mean[i] += f[i];
    for (double& m : s.mean) m /= count;
    for (const Frame& f : frames)
        for (std::size_t i = 0; i < n; ++i) s.variance[i] += (f[i] - s.mean[i]) * (f[i] - s.mean[i]);
    // Dividing by n - 1 makes the variance unbiased and requires at least two frames.
    for (double& v : s.variance) v /= count - 1;
    return s;
}

namespace {
double average(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

double deviation(const std::vector<double>& v) {
    double m = average(v), squares = 0;
    for (double x : v) squares += (x - m) * (x - m);
    return std::sqrt(squares / static_cast<double>(v.size()));
}
}  // namespace

double PixelStats::meanOfMeans() const { return average(mean); }
double PixelStats::meanOfVariances() const { return average(variance); }

Parts spatialParts(const std::vector<double>& field, int width, int height) {
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::vector<double> rows(h, 0), cols(w, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            rows[y] += field[y * w + x] / static_cast<double>(w);
            cols[x] += field[y * w + x] / static_cast<double>(h);
        }
    // Rows are equally long, so the mean of their means is the mean of the whole field.
    double grand = average(rows);
    std::vector<double> rest(w * h);
    // Taking off the row and column means removes the grand mean twice, so it is added back once.
    // In the field 1 2 / 3 4 the first pixel gives 1 - 1.5 - 2 + 2.5 = 0.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) rest[y * w + x] = field[y * w + x] - rows[y] - cols[x] + grand;
    return {deviation(rows), deviation(cols), deviation(rest)};
}

std::uint64_t frameHash(const Frame& f) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint16_t w : f) {
        for (int b = 0; b < 2; ++b) {
            // Low byte first by shifting, so the hash does not depend on the host's byte order.
            h ^= (w >> (8 * b)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

}  // namespace zorvtest
