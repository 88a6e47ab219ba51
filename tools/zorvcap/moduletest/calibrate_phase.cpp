// A calibrate phase: what makes this unit differ from the others, measured
// on the flat field, each figure rounded to the step the module's memory
// stores it at, so the record holds what a later read gives back.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "moduletest/calibration_phases.h"
#include "image/calibration.h"
#include "image/shading.h"
#include "moduletest/catalogue.h"
#include "moduletest/image_measures.h"
#include "plan_calibration.h"

namespace zorvcap::moduletest {
namespace {

namespace m = zorv::measure;
namespace img = zorv::measure::image;

// Scaling makes one storage step equal to 1, so rounding there picks the nearest value the field
// can hold. With a scale of 256, 1.3 becomes 332.8, then 333, then 1.30078125. Halves go away from
// zero.
double roundTo(double v, const OtpEncoding& e) { return std::round(v * e.scale()) / e.scale(); }

// Every number of `values` as its [otp] field stores it.
void roundToLayout(OtpValues& values, const OtpLayout* layout) {
    // Without a layout there is no step to round to, so the values keep full precision.
    if (!layout) return;
    // A name the layout lacks passes through unrounded, so callers may put in every name they
    // know. Ascii fields are skipped because they hold text, not numbers.
    for (auto& [name, value] : values)
        if (const OtpField* f = layout->field(name); f && f->encoding.kind != OtpEncoding::Ascii)
            for (double& v : value.numbers) v = roundTo(v, f->encoding);
}

// Averages a stack of frames and keeps the pixels alive for the view. pixels must stay declared
// before view: members are initialised in that order, and view takes the address of the pixel
// data.
struct Averaged {
    explicit Averaged(const FrameStack& s) : pixels(averageOf(s)), view{pixels.data(), s.format.width, s.format.height} {}
    std::vector<std::uint16_t> pixels;
    m::FrameView view;
};

// Fills both outputs: out.values for the module's memory and out.measured for the record. On an
// error all six result names get the reason, so none of them goes missing without a word.
void whiteBalance(const CalibrateInput& in, const img::WhiteBalance& wb, Calibrated& out) {
    static const char* const names[3] = {"wb_r_gr", "wb_b_gr", "wb_gb_gr"};
    if (!wb.error.empty()) {
        for (const char* n : names) out.measured.unmeasured[n] = "white balance: " + wb.error;
        for (const char* n : names) out.measured.unmeasured[std::string(n) + "_golden_ratio"] = "white balance: " + wb.error;
        return;
    }
    OtpValues v;
    v["wb_ratios"].numbers = {wb.rOverGr, wb.bOverGr, wb.gbOverGr};
    // Rounded before anything is derived, so the scalars and the golden ratios below start from
    // the stored ratios and not from the raw ones.
    roundToLayout(v, in.layout);
    // The scalars are the array's elements as stored, whichever of them the layout has.
    const std::vector<double> ratios = v["wb_ratios"].numbers;
    for (int i = 0; i < 3; ++i) v[names[i]].numbers = {ratios[static_cast<std::size_t>(i)]};
    if (in.golden) {
        std::vector<double>& golden = v["wb_golden_ratios"].numbers;
        // The stored ratio over the golden mean: 0.5 against a mean of 0.4 gives 1.25.
        for (int i = 0; i < 3; ++i) golden.push_back(ratios[static_cast<std::size_t>(i)] / in.golden->mean[static_cast<std::size_t>(i)]);
    }
    // The second pass is for the scalars and golden ratios added since the first. wb_ratios
    // already sits on its steps and does not move.
    roundToLayout(v, in.layout);
    for (int i = 0; i < 3; ++i) {
        out.measured.values[names[i]] = ratios[static_cast<std::size_t>(i)];
        const std::string golden = std::string(names[i]) + "_golden_ratio";
        if (in.golden) out.measured.values[golden] = v["wb_golden_ratios"].numbers[static_cast<std::size_t>(i)];
        else out.measured.unmeasured[golden] = "the plan names no golden reference";
    }
    out.values.insert(v.begin(), v.end());
}

// Puts one gain grid per colour channel into the values and reports the largest gain of each. On
// failure no grid is stored, and gridCsv later skips those channels.
void shadingGrid(const CalibrateInput& in, const img::ShadingGrid& grid, m::Cfa cfa, Calibrated& out) {
    // The grid count doubles as the Bayer test: without an error, a number of grids other than the
    // number of shading fields is taken as a frame without the Bayer channels.
    if (!grid.error.empty() || grid.gains.size() != shadingFieldNames().size()) {
        out.measured.unmeasured["lsc_max_gain"] = "lens shading: " + (grid.error.empty() ? "not a Bayer frame" : grid.error);
        return;
    }
    const std::optional<OtpEncoding>& format = in.phase.calibrate.gainFormat;
    for (std::size_t c = 0; c < grid.gains.size(); ++c) {
        std::vector<double> gains = grid.gains[c];
        // The step comes from the phase's gainFormat here, not from the layout. The largest gain
        // is taken after rounding, so it is one of the numbers in the grid.
        if (format)
            for (double& g : gains) g = roundTo(g, *format);
        double largest = 0;
        for (double g : gains) largest = std::max(largest, g);
        out.measured.values[resultName("lsc_max_gain", m::channelName(cfa, static_cast<int>(c)))] = largest;
        out.values[shadingFieldNames()[c]].numbers = std::move(gains);
    }
}

// Measures the centre on the averaged flat field with the same black level as the white balance
// and the grid. Either both coordinates are stored or neither is, and a failure gives both the
// same reason.
void opticalCentre(const CalibrateInput& in, const m::FrameView& flat, double black, m::Cfa cfa, Calibrated& out) {
    img::ShadingParams p;
    p.cfa = cfa;
    p.blackDn = black;
    const img::ShadingReport r = img::measureShading(flat, p);
    if (!r.error.empty() || !r.centreFound) {
        const std::string why = r.error.empty() ? "no optical centre: the field shows no fall-off" : "shading: " + r.error;
        out.measured.unmeasured["optical_centre_x"] = out.measured.unmeasured["optical_centre_y"] = why;
        return;
    }
    OtpValues v;
    v["oc_x"].numbers = {r.centreX};
    v["oc_y"].numbers = {r.centreY};
    roundToLayout(v, in.layout);
    out.measured.values["optical_centre_x"] = v["oc_x"].numbers[0];
    out.measured.values["optical_centre_y"] = v["oc_y"].numbers[0];
    out.values.insert(v.begin(), v.end());
}

// All of them counted; the max_defects a phone's own correction fixes
// least listed, x and y each, the rest zero.
void defectMap(const CalibrateInput& in, Calibrated& out) {
    static const std::vector<PixelRegion> none;
    img::DefectReport r;
    try {
        r = measureDefects({in.flat, &in.dark, none, false, in.phase.defects});
    } catch (const std::exception& e) {
        // A failed defect search costs only its own result; the caller goes on to the focus code
        // and the attachments.
        out.measured.unmeasured["defect_count"] = e.what();
        return;
    }
    const std::size_t listed = static_cast<std::size_t>(in.phase.calibrate.maxDefects);
    const std::vector<img::Defect> kept = img::defectsToStore(r, in.phase.calibrate.maxDefects);
    // The length depends on maxDefects alone, as a fixed field needs. With maxDefects 4 and the
    // defects (10,20) and (30,40) the list is 10, 20, 30, 40, 0, 0, 0, 0.
    std::vector<double> xy(2 * listed, 0.0);
    for (std::size_t i = 0; i < kept.size() && i < listed; ++i) {
        xy[2 * i] = kept[i].x;
        xy[2 * i + 1] = kept[i].y;
    }
    // The count is of all defects found and can exceed the pairs listed: 10 defects with
    // maxDefects 4 store a count of 10 and at most four pairs. It must not be used as the length
    // of the list.
    out.values["defect_count"].numbers = {static_cast<double>(r.defects.size())};
    out.values["defect_xy"].numbers = std::move(xy);
    out.measured.values["defect_count"] = static_cast<double>(r.defects.size());
}

void focusCode(const CalibrateInput& in, Calibrated& out) {
    if (!in.focusCode) {
        out.measured.unmeasured["focus_code"] = "no focus phase found a best code before this one";
        return;
    }
    OtpValues v;
    // Rounded to a whole code first and to the layout's step after that, so 312.6 is recorded as
    // 313 where the step is 1.
    v["focus_code"].numbers = {std::round(*in.focusCode)};
    roundToLayout(v, in.layout);
    out.measured.values["focus_code"] = v["focus_code"].numbers[0];
    out.values.insert(v.begin(), v.end());
}

// The shading grid, one line per node row of each channel.
std::string gridCsv(const OtpValues& values, const CalibrateSettings& c) {
    std::string csv = "channel,row";
    for (int i = 0; i < c.columns; ++i) csv += ",x" + std::to_string(i);
    csv += "\n";
    // The order has to match shadingFieldNames(), as both are indexed by ch; otherwise gains would
    // be printed under the wrong channel.
    static const char* const channels[4] = {"R", "Gr", "Gb", "B"};
    for (std::size_t ch = 0; ch < 4; ++ch) {
        auto grid = values.find(shadingFieldNames()[ch]);
        if (grid == values.end()) continue;
        for (int j = 0; j < c.rows; ++j) {
            csv += std::string(channels[ch]) + "," + std::to_string(j);
            for (int i = 0; i < c.columns; ++i) {
                char g[24];
                // The grid is stored row after row: with 17 columns, row 2 and column 3 is element
                // 2 * 17 + 3 = 37.
                std::snprintf(g, sizeof g, ",%.6g", grid->second.numbers[static_cast<std::size_t>(j * c.columns + i)]);
                csv += g;
            }
            csv += "\n";
        }
    }
    return csv;
}

// Writes the rounded values together with what they depend on: the grid's size and format, and the
// path and hash of the golden reference when there is one.
std::string calibrationJson(const CalibrateInput& in, const OtpValues& values) {
    nlohmann::json j;
    j["grid"] = {{"columns", in.phase.calibrate.columns}, {"rows", in.phase.calibrate.rows}};
    if (in.phase.calibrate.gainFormat) j["grid"]["format"] = in.phase.calibrate.gainFormat->name();
    if (in.golden) j["golden"] = {{"path", in.golden->path}, {"sha256", in.golden->sha256}};
    // Starting from an empty object makes a run without values give {} and not null.
    nlohmann::json& v = j["values"] = nlohmann::json::object();
    for (const auto& [name, value] : values) v[name] = value.numbers;
    return j.dump(1) + "\n";
}

}  // namespace

// One level for the whole frame: the mean of all pixels of the averaged dark frames, with no split
// by channel. An empty average gives 0, which also avoids a division by zero.
double blackLevelOf(const FrameStack& dark) {
    const std::vector<std::uint16_t> mean = averageOf(dark);
    double sum = 0;
    for (std::uint16_t v : mean) sum += v;
    return mean.empty() ? 0 : sum / static_cast<double>(mean.size());
}

// Runs the measurements one after another on one averaged flat field. Each step records its own
// failure and lets the next go on, so the result can be partly filled.
Calibrated calibrateModule(const CalibrateInput& in) {
    const CalibrateSettings& c = in.phase.calibrate;
    const m::Cfa cfa = in.flat.format.cfa;
    const Averaged flat(in.flat);
    img::CalibrationParams p;
    p.cfa = cfa;
    p.blackDn = blackLevelOf(in.dark);
    p.windowFraction = c.wbWindow;
    p.columns = c.columns;
    p.rows = c.rows;
    p.maxGain = c.maxGain;
    p.smoothing = c.smoothing;
    Calibrated out;
    const img::FlatFieldCalibration both = img::measureFlatField(flat.view, p);
    whiteBalance(in, both.whiteBalance, out);
    shadingGrid(in, both.shading, cfa, out);
    opticalCentre(in, flat.view, p.blackDn, cfa, out);
    defectMap(in, out);
    focusCode(in, out);
    // The attachments come last because they are written from out.values, which the steps above
    // fill.
    out.measured.attachments.push_back({"calibration.json", calibrationJson(in, out.values)});
    out.measured.attachments.push_back({"shading_grid.csv", gridCsv(out.values, c)});
    return out;
}

// Decides whether the memory already holds a calibration that fits this unit, and returns the
// stored values if so. A short bank, a failed decode, another serial or figures too far apart all
// give nullopt.
std::optional<OtpValues> keptCalibration(const OtpLayout& layout, const std::vector<std::uint8_t>& bank,
                                         const OtpValues& measured, const std::string& serial) {
    if (bank.size() < layout.bankSize) return std::nullopt;
    const OtpDecoded stored = decodeOtp(layout, bank);
    if (!stored.ok()) return std::nullopt;
    if (layout.field("serial") && stored.values.at("serial").text != serial) return std::nullopt;
    // Within what one measurement of the unit differs from the next.
    const auto near = [&](const std::string& name, double within) {
        // A name missing on either side counts as agreement, so a layout that stores only some of
        // the figures can still match. Arrays of different length do not.
        auto now = measured.find(name), then = stored.values.find(name);
        if (now == measured.end() || then == stored.values.end()) return true;
        if (now->second.numbers.size() != then->second.numbers.size()) return false;
        // The difference is relative to the new measurement: 0.612 stored against 0.610 measured
        // is about 0.0033 and passes a limit of 0.005. The negated comparison makes a NaN, as from
        // 0 / 0, count as a mismatch.
        for (std::size_t i = 0; i < now->second.numbers.size(); ++i)
            if (!(std::fabs(then->second.numbers[i] / now->second.numbers[i] - 1) <= within)) return false;
        return true;
    };
    bool same = near("wb_ratios", 0.005);
    for (const std::string& grid : shadingFieldNames()) same = same && near(grid, 0.02);
    if (!same) return std::nullopt;
    // Takes the old numbers and not the new ones, which may differ slightly within the limits.
    // Fields with a value set in the layout, and the serial, are left out.
    OtpValues kept;
    for (const OtpField& f : layout.fields)
        if (!f.value && f.name != "serial") kept[f.name] = stored.values.at(f.name);
    return kept;
}

}  // namespace zorvcap::moduletest
