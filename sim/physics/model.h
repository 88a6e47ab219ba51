// The physical model of a camera module: from the light, the registers and
// the frame counter to a frame's samples, and the truth of what it models.
// A frame is a pure function of the module (seed included), the frame
// counter, the readout settings and the light.
#ifndef ZORV_SIM_PHYSICS_MODEL_H
#define ZORV_SIM_PHYSICS_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/physics/module.h"

namespace zorvsim::physics {

struct Frame;   // the constants of one frame's pixel formula (model.cpp)

// What the sensor's registers and clock set for the next frame.
struct Readout {
    int width = 0, height = 0;   // output size (the array's top-left corner)
    double line_time_s = 0;
    unsigned exposure_lines = 0;
    double analog_gain = 1;
    int black_level_dn = 64;
    int focus_code = 512;
    bool frame_stamp = true;
    double exposureSeconds() const { return exposure_lines * line_time_s; }
};

class Model {
public:
    Model() = default;
    explicit Model(const Module& m);

    const Module& module() const { return m_; }
    // Light and temperature may change at any time: no table depends on them.
    Light& light() { return m_.light; }
    double& temperature() { return m_.temperature_c; }

    // True when frames come from the physics; else from the digital patterns
    // the TEST_PATTERN register selects (scene "pattern").
    bool active() const;
    // Writes width x height little-endian 16-bit samples.
    void render(unsigned char* out, const Readout& r, unsigned counter);
    // Builds the tables a frame of this size and focus needs (render does
    // when they are missing).
    void prepare(const Readout& r);
    std::string truthJson(const Readout& r) const;
    double psfSigma(double x, double y, int focus) const;
    const std::vector<Defect>& defects() const { return defects_; }

private:
    struct Tables {
        int width = 0, height = 0, focus = -1;
        double wavelength_nm = 0;   // the QE's, with a curve
        std::vector<float> gain;    // electrons per incident photon
        std::vector<float> offset;  // DSNU, electrons
        float leastGain = 0;        // of `gain`: whether a frame has small means
        // The chart, kept apart so that a focus change redraws only the
        // pixels near an edge: each band of rows' pixels in order of their
        // distance to the nearest edge, nearEnd[band * buckets + b] ending
        // those of the band closer than b + 1 pixels (a band's gains stay in
        // cache while it is redrawn).
        struct Edges {
            std::vector<std::uint32_t> index;
            std::vector<float> lensGain;        // the gain without the chart
            std::vector<float> edgeU, edgeV;    // signed distances to the nearest edges (Chart::edges)
            std::vector<float> spread;          // PSF variance in focus
        } edges;
        std::vector<std::size_t> nearEnd;
        float widestSpread = 0;     // of the spreads
    };
    void buildTables(const Readout& r);
    void refocus(int from, int to);
    void drawEdges(std::size_t from, std::size_t to, float defocus2);
    void makePatterns();
    void renderDefects(unsigned char* out, const Frame& f) const;

    Module m_;
    std::vector<Defect> defects_;
    std::vector<float> prnu_, dsnu_;   // relative and electrons, over the array
    Tables t_;
};

// Photons a second on one pixel from the light (0 when capped).
double photonsPerPixelPerSecond(const Module& m);
// This unit's quantum efficiency of channel `ch` at the light's wavelength.
double qeNow(const Module& m, int ch);
// Dark current in e-/s at the module's temperature: doubles every dark_doubling_c.
double darkCurrentNow(const Module& m, double atReference);

}  // namespace zorvsim::physics

#endif
