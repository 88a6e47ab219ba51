// A small deterministic sensor for the characterization tests: frames with a
// known gain, quantum efficiency, read noise, dark current, fixed patterns
// (row, column and pixel parts, offsets and gains) and a full well or ADC clip.
#ifndef ZORV_TESTS_MEASURE_EMVA_SYNTHETIC_SENSOR_H
#define ZORV_TESTS_MEASURE_EMVA_SYNTHETIC_SENSOR_H

#include <cstdint>
#include <random>
#include <vector>

#include "frame.h"

namespace zorv::measure::emva::testing {

struct Truth {
    int width = 128, height = 96;
    Cfa cfa = Cfa::Mono;
    int bits = 12;
    double k = 0.25;                          // DN per electron
    double eta[4] = {0.6, 0.6, 0.6, 0.6};     // per channel, report order
    double readNoiseE = 8;
    double darkCurrentEPerS = 2000;
    double blackDn = 64;
    double dsnuPixelE = 4, dsnuRowE = 1.5, dsnuColE = 1.5;
    double prnuPixel = 0.006, prnuRow = 0.003, prnuCol = 0.003;  // fractions of the signal
    double fullWellE = 0;                     // 0: no full well, the ADC clips first
    std::uint64_t seed = 1;

    double maxDn() const { return static_cast<double>((1 << bits) - 1); }
    double dsnuE() const;
    double prnuPercent() const;
};

class SyntheticSensor {
public:
    explicit SyntheticSensor(const Truth& truth);

    // A frame under `photons` photons a pixel, exposed `exposureS` seconds.
    std::vector<std::uint16_t> frame(double photons, double exposureS);
    FrameView view(const std::vector<std::uint16_t>& f) const { return {f.data(), truth_.width, truth_.height}; }

private:
    double normal();

    Truth truth_;
    std::mt19937_64 random_;
    bool spare_ = false;
    double second_ = 0;
    std::vector<double> offsetE_, gain_, eta_;  // per pixel
};

}  // namespace zorv::measure::emva::testing

#endif
