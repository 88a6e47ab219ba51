// A verify phase: the calibration as the module holds it, applied to a new
// flat field as the phone's pipeline will apply it, and what is left of the
// shading and the colour cast judged.
#include <cmath>

#include "moduletest/calibration_phases.h"
#include "image/calibration.h"
#include "image/shading.h"
#include "moduletest/catalogue.h"
#include "moduletest/image_measures.h"
#include "moduletest/otp_report.h"
#include "plan_calibration.h"

namespace zorvcap::moduletest {
namespace {

namespace m = zorv::measure;
namespace img = zorv::measure::image;

// Corner windows large enough that noise stays well under the residuals judged.
constexpr int kWindowPx = 64;

const std::vector<double>& numbersOf(const OtpDecoded& d, const std::string& name) {
    static const std::vector<double> none;
    auto v = d.values.find(name);
    return v == d.values.end() ? none : v->second.numbers;
}

bool allAboveZero(const std::vector<double>& v) {
    for (double x : v)
        if (!(x > 0)) return false;
    return !v.empty();
}

}  // namespace

MeasureResult verifyModule(const VerifyInput& in) {
    const OtpDecoded decoded = decodeOtp(in.layout, in.bank);
    const std::string problem = otpProblem(in.layout, decoded);
    const m::Cfa cfa = in.flat.format.cfa;
    const CalibrateSettings& c = in.phase.calibrate;

    // The phone brings the unit to the golden modules' colour: gains of the
    // target over the unit's own ratios.
    const std::vector<double>& ratios = numbersOf(decoded, "wb_ratios");
    const double target[3] = {in.golden ? in.golden->mean[0] : 1.0, in.golden ? in.golden->mean[1] : 1.0,
                              in.golden ? in.golden->mean[2] : 1.0};
    img::WhiteBalance wb;
    const bool wbUsable = ratios.size() == 3 && allAboveZero(ratios);
    if (wbUsable) {
        wb.rOverGr = ratios[0] / target[0];
        wb.bOverGr = ratios[1] / target[1];
        wb.gbOverGr = ratios[2] / target[2];
    }
    img::ShadingGrid grid;
    grid.columns = c.columns;
    grid.rows = c.rows;
    bool gridUsable = true;
    for (const std::string& name : shadingFieldNames()) {
        grid.gains.push_back(numbersOf(decoded, name));
        gridUsable = gridUsable && allAboveZero(grid.gains.back()) &&
                     grid.gains.back().size() == static_cast<std::size_t>(c.columns * c.rows);
    }

    const std::vector<std::uint16_t> mean = averageOf(in.flat);
    const m::FrameView flat{mean.data(), in.flat.format.width, in.flat.format.height};
    img::CalibrationParams p;
    p.cfa = cfa;
    p.blackDn = blackLevelOf(in.dark);
    p.columns = c.columns;
    p.rows = c.rows;
    std::vector<std::uint16_t> corrected;
    img::applyCalibration(flat, p, wbUsable ? &wb : nullptr, gridUsable ? &grid : nullptr, corrected, 65535);
    const m::FrameView view{corrected.data(), flat.width, flat.height};

    MeasureResult out;
    img::ShadingParams sp;
    sp.cfa = cfa;
    sp.blackDn = p.blackDn;
    sp.windowPx = kWindowPx;
    const img::ShadingReport shading = img::measureShading(view, sp);
    if (!shading.error.empty()) out.unmeasured["residual_shading"] = "residual shading: " + shading.error;
    for (std::size_t ch = 0; ch < shading.channels.size(); ++ch) {
        double worst = 0;
        for (double corner : shading.channels[ch].corner) worst = std::max(worst, std::fabs(corner - 1));
        // A grid the module does not hold corrects nothing: all of the shading is left.
        out.values[resultName("residual_shading", m::channelName(cfa, static_cast<int>(ch)))] = gridUsable ? worst : 1.0;
    }
    const img::WhiteBalance after = img::measureWhiteBalance(view, p);
    if (!after.error.empty()) out.unmeasured["residual_wb"] = "residual white balance: " + after.error;
    else {
        const double got[3] = {after.rOverGr, after.bOverGr, after.gbOverGr};
        const char* const channels[3] = {"R", "B", "Gb"};
        for (int i = 0; i < 3; ++i)
            out.values[resultName("residual_wb", channels[i])] = wbUsable ? std::fabs(got[i] / target[i] - 1) : 1.0;
    }
    if (!problem.empty())
        for (const auto& [name, value] : out.values) out.failed[name] = "the module's calibration: " + problem;
    return out;
}

}  // namespace zorvcap::moduletest
