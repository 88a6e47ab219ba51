// Small deterministic frames with known contents for the image measurement
// tests: flat fields with shading, blemishes, defects and noise, and
// slanted edges blurred by a Gaussian point spread.
#ifndef ZORV_TESTS_MEASURE_IMAGE_SYNTHETIC_H
#define ZORV_TESTS_MEASURE_IMAGE_SYNTHETIC_H

#include <cstdint>
#include <vector>

#include "frame.h"

namespace synthetic {

using zorv::measure::Cfa;
using zorv::measure::FrameView;

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint16_t> pixels;
    FrameView view() const { return FrameView{pixels.data(), width, height}; }
    std::uint16_t& at(int x, int y) { return pixels[y * width + x]; }
};

struct Disc {
    double x, y, diameter, depth;  // depth 0.2: 20 % darker inside
};

// Falloff with the distance from the channel's optical centre, rho = r / (r
// from centreX, centreY to the farthest corner): 1 - falloff rho^2, or
// (1 + k rho^2)^-2 with the same value there (a natural vignetting with a
// rho^4 part).
enum class Shape { Quadratic, Natural };

struct FlatScene {
    int width = 96, height = 64;
    Cfa cfa = Cfa::Mono;
    double black = 64, signal = 600;        // DN above black at the optical centre
    double gain[4] = {1, 1, 1, 1};          // per channel, in channel order
    double centreX = 47.5, centreY = 31.5;  // optical centre
    double shiftX[4] = {0, 0, 0, 0}, shiftY[4] = {0, 0, 0, 0};  // of each channel's centre from it
    double falloff[4] = {0, 0, 0, 0};       // per channel, at the farthest corner
    Shape shape = Shape::Quadratic;
    std::vector<Disc> blemishes;
    double noiseDn = 0;
    unsigned seed = 1;
};

// The shading factor of channel `channel` at pixel centre (x, y).
double shadingAt(const FlatScene& s, int channel, double x, double y);
Frame flatField(const FlatScene& s);

struct EdgeScene {
    int width = 80, height = 80;
    Cfa cfa = Cfa::Mono;
    double black = 64, dark = 60, light = 660;  // DN above black on either side
    double gain[4] = {1, 1, 1, 1};
    double angleDeg = 5;  // from the pixel column (vertical) or row
    bool vertical = true;
    bool darkFirst = true;        // dark on the left (or top)
    double x0 = 39.7, y0 = 40.2;  // a point of the edge
    double sigma = 1;             // Gaussian point spread, pixels
    double noiseDn = 0;
    unsigned seed = 1;
};

Frame slantedEdge(const EdgeScene& s);

// A slanted-edge chart: dark squares, each turned by angleDeg about its
// centre, on a light ground; centres on a grid of pitchPx from
// (originX, originY). Blurred by a Gaussian of sigma, averaged over each
// pixel by 4 x 4 points.
struct ChartScene {
    int width = 480, height = 320;
    Cfa cfa = Cfa::Mono;
    double black = 64, dark = 60, light = 660;
    double gain[4] = {1, 1, 1, 1};
    double squarePx = 60, pitchPx = 120, angleDeg = 5;
    double originX = 60, originY = 40;
    double sigma = 1;
    double noiseDn = 0;
    unsigned seed = 1;
};

Frame slantedChart(const ChartScene& s);

// The frequency (cycles per pixel) where a Gaussian point spread of sigma
// times a square pixel's aperture across an edge at angleDeg falls to 0.5;
// withPixel false: the Gaussian alone, 0.18739 / sigma.
double expectedMtf50(double sigma, double angleDeg, bool withPixel);

}  // namespace synthetic

#endif
