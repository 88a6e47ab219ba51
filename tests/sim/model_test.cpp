// The model's tables, built once per output size and redrawn in part when
// the focus moves: a frame must not depend on the focus positions before it.
#include <gtest/gtest.h>

#include <vector>

#include "sim/physics/model.h"

namespace {

using zorvsim::physics::Model;
using zorvsim::physics::Module;
using zorvsim::physics::Readout;
using zorvsim::physics::Scene;

// The caller sets only how fast the blur grows per focus code, so the same chart serves a slow
// change (0.004) and a fast one (0.02).
Module chartModule(double sigmaPerCode) {
    Module m;
    m.physics = true;
    m.width = 192;
    m.height = 144;
    m.scene = Scene::kSlantedEdge;
    m.chart.square_px = 24;
    m.chart.angle_deg = 7;
    m.psf.sigma_per_code = sigmaPerCode;
    m.light.irradiance_w_per_m2 = 0.05;
    return m;
}

// Everything but size and focus is held constant, the final 7 included, so frames from like models
// can be compared byte for byte. The buffer takes two bytes per pixel.
std::vector<unsigned char> frameAt(Model& model, int width, int height, int focus) {
    Readout r;
    r.width = width;
    r.height = height;
    r.line_time_s = 3e-5;
    r.exposure_lines = 300;
    r.focus_code = focus;
    std::vector<unsigned char> out(2u * static_cast<unsigned>(width * height));
    model.render(out.data(), r, 7);
    return out;
}

struct FocusPath {
    const char* what;
    double sigmaPerCode;
    std::vector<int> before;   // focus positions rendered first
    int focus;
};

TEST(ModelTest, AFrameAfterFocusMovesEqualsOneMadeAtThatFocus) {
    const FocusPath paths[] = {
        {"from far defocus back to best", 0.004, {0, 1023}, 512},
        {"in focus to slightly off", 0.004, {512}, 530},
        {"a wide PSF narrowing", 0.02, {0, 900, 100}, 480},
        {"a narrow PSF widening past the square", 0.02, {512, 505}, 1023},
    };
    for (const FocusPath& p : paths) {
        for (int width : {192, 200}) {   // and an output wider than the array
            // Both models start from equal modules, but only the first carries tables left by
            // earlier focus positions. Those are rendered at the compared width, because another
            // size would build the tables anew and bypass the partial redraw.
            Model moved(chartModule(p.sigmaPerCode)), fresh(chartModule(p.sigmaPerCode));
            for (int f : p.before) frameAt(moved, width, 144, f);
            EXPECT_EQ(frameAt(moved, width, 144, p.focus), frameAt(fresh, width, 144, p.focus))
                << p.what << ", width " << width;
        }
    }
}

TEST(ModelTest, DefocusChangesTheChartButNotAFlatField) {
    Module chart = chartModule(0.02), flat = chart;
    flat.scene = Scene::kFlat;
    Model a(chart), b(flat);
    EXPECT_NE(frameAt(a, 192, 144, 512), frameAt(a, 192, 144, 100));
    // Equality here also shows that a second render on one model repeats the first, so the
    // difference above comes from the focus alone.
    EXPECT_EQ(frameAt(b, 192, 144, 512), frameAt(b, 192, 144, 100));
}

}  // namespace
