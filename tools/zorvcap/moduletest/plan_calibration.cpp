// Calibrate and verify phases against the rest of their plan. A figure
// that the layout cannot store as measured (a grid of another size, gains
// beyond the format, a defect map of another length) would only show when
// the first module is programmed; it is refused here, at its line.
#include "plan_calibration.h"

#include <cmath>

namespace zorvcap::moduletest {
namespace {

// Holds the calibrate and verify phases against the [otp] layout, the [golden] table and the
// phases before them, and writes back into the plan the settings the layout decides. run() takes
// the calibrate phases in plan order, then the verify phases, which may copy a calibrate phase's
// grid, and last the shapes of the layout's fields. Findings are appended to the caller's error
// list and nothing is thrown, so one pass shows them all. The layout, the golden table and the
// phases must have been read before.
class Checker {
public:
    Checker(Plan& plan, std::vector<std::string>& errors) : plan_(plan), errors_(errors) {}

    void errorAt(int line, const std::string& what) {
        errors_.push_back(plan_.path + ":" + std::to_string(line) + ": " + what);
    }

    void run() {
        // Points into plan_.phases, which holds because no phase is added or removed while the
        // checks run. After the loop it is the last calibrate phase of the whole plan.
        const Phase* lastCalibrate = nullptr;
        bool focusBefore = false;
        for (Phase& p : plan_.phases) {
            // Set in plan order, so a calibrate phase sees just the focus phases listed above it.
            if (p.kind == PhaseKind::Focus) focusBefore = true;
            if (p.kind == PhaseKind::Calibrate) {
                calibrate(p, focusBefore);
                lastCalibrate = &p;
            }
        }
        // A second loop, because verify() copies the grid of a calibrate phase and that phase must
        // have been through calibrate() first.
        for (Phase& p : plan_.phases)
            if (p.kind == PhaseKind::Verify) verify(p, lastCalibrate);
        if (plan_.otp)
            for (const OtpField& f : plan_.otp->fields) fieldShape(f);
    }

private:
    void calibrate(Phase& p, bool focusBefore) {
        CalibrateSettings& c = p.calibrate;
        for (const PlannedMeasurement& m : p.measurements) {
            const std::string name(m.entry->name);
            if (name.find("_golden_ratio") != std::string::npos && !plan_.golden)
                errorAt(m.line, name + " needs the golden modules' reference: a [golden] table");
            if (name == "focus_code" && !focusBefore)
                errorAt(m.line, "focus_code needs a focus phase before phase " + p.name);
        }
        if (!plan_.otp) return;
        for (const std::string& name : shadingFieldNames()) {
            const OtpField* f = plan_.otp->field(name);
            if (!f) continue;
            // A grid left at the default is blamed on the phase, a grid that was given on the
            // field. With grid = [9, 7] a shading field must hold 63 gains; with none given it
            // must hold 17 * 13 = 221.
            if (!c.gridGiven && f->count != static_cast<std::size_t>(c.columns * c.rows))
                errorAt(p.line, "phase " + p.name + " needs grid = [columns, rows]: the [otp] field " + name +
                                    " holds " + std::to_string(f->count) + " gains, not the default 17 x 13");
            else if (f->count != static_cast<std::size_t>(c.columns * c.rows))
                errorAt(f->line, "the [otp] field " + name + " holds " + std::to_string(f->count) +
                                     " gains, but phase " + p.name + " measures a grid of " +
                                     std::to_string(c.columns) + " x " + std::to_string(c.rows));
            if (c.gainFormat && c.gainFormat->name() != f->encoding.name())
                errorAt(p.line, "phase " + p.name + ": gain_format " + c.gainFormat->name() + " is not " +
                                    f->encoding.name() + ", the encoding of the [otp] field " + name);
            // The first shading field found decides the format when the phase gives none. The
            // fields after it are then compared with it above, so a layout with two encodings
            // among its shading fields is refused.
            if (!c.gainFormat) c.gainFormat = f->encoding;
        }
        if (c.gainFormat) {
            const OtpEncoding& e = *c.gainFormat;
            // The bits left for the magnitude: 16 for an unsigned format of two bytes, 15 for a
            // signed one, whose top bit is the sign.
            const int bits = 8 * e.bytes - (e.kind == OtpEncoding::Signed ? 1 : 0);
            const double largest = (std::ldexp(1.0, bits) - 1) / e.scale();
            // With u4.12 (a scale of 4096) the largest gain is 65535 / 4096, just under 16, so
            // max_gain = 16 is refused although readCalibrate accepts it.
            if (c.maxGain > largest)
                errorAt(p.line, "phase " + p.name + ": max_gain " + std::to_string(c.maxGain).substr(0, 6) +
                                    " is beyond what " + e.name() + " holds");
        }
        if (const OtpField* f = plan_.otp->field("defect_xy")) {
            // A field of 200 numbers sets 100 defects, x and y for each. An odd count is not
            // halved: it fails the next test, as twice a whole number is even.
            if (!c.maxDefectsGiven && f->count % 2 == 0) c.maxDefects = static_cast<int>(f->count / 2);
            if (f->count != 2 * static_cast<std::size_t>(c.maxDefects))
                errorAt(f->line, "the [otp] field defect_xy holds " + std::to_string(f->count) +
                                     " numbers, not x and y of phase " + p.name + "'s max_defects " +
                                     std::to_string(c.maxDefects));
        }
        if (plan_.otp->field("focus_code") && !focusBefore)
            errorAt(plan_.otp->field("focus_code")->line,
                    "the [otp] field focus_code needs a focus phase before phase " + p.name);
        if (plan_.otp->field("wb_golden_ratios") && !plan_.golden)
            errorAt(plan_.otp->field("wb_golden_ratios")->line,
                    "the [otp] field wb_golden_ratios needs the golden modules' reference: a [golden] table");
    }

    void verify(Phase& p, const Phase* calibrate) {
        CalibrateSettings& c = p.calibrate;
        // The phase's own grid comes first, then the calibrate phase's. With neither, the default
        // stands, provided the layout's lsc_r has exactly that many gains.
        if (!c.gridGiven && calibrate) c.columns = calibrate->calibrate.columns, c.rows = calibrate->calibrate.rows;
        else if (!c.gridGiven) {
            const OtpField* f = plan_.otp ? plan_.otp->field("lsc_r") : nullptr;
            if (!f || f->count != static_cast<std::size_t>(c.columns * c.rows))
                errorAt(p.line, "verify phase " + p.name + " needs grid = [columns, rows] (no calibrate phase gives it)");
        }
        // The checks below look fields up in the layout, so they cannot go on without one.
        if (!plan_.otp) return errorAt(p.line, "verify phase " + p.name + " reads the calibration by the plan's [otp] layout: the plan has none");
        std::vector<std::string> needed = {"wb_ratios"};
        needed.insert(needed.end(), shadingFieldNames().begin(), shadingFieldNames().end());
        for (const std::string& name : needed)
            if (!plan_.otp->field(name))
                errorAt(p.line, "verify phase " + p.name + " applies the [otp] field " + name + ": the layout has none");
            else if (name != "wb_ratios" && plan_.otp->field(name)->count != static_cast<std::size_t>(c.columns * c.rows))
                errorAt(p.line, "verify phase " + p.name + ": the [otp] field " + name + " is no grid of " +
                                    std::to_string(c.columns) + " x " + std::to_string(c.rows));
    }

    // A field named as a calibration figure holds that figure's shape.
    void fieldShape(const OtpField& f) {
        // Sizes of 0 and -1 depend on a phase's grid or defect map, so they are left to
        // calibrate() and verify(). A field whose name is not in the table may have any shape.
        for (const CalibrationName& n : calibrationNames()) {
            if (f.name != n.name) continue;
            const bool text = f.encoding.kind == OtpEncoding::Ascii;
            if (n.count == -2 && !text) errorAt(f.line, "the [otp] field " + f.name + " holds text: encoding ascii");
            if (n.count != -2 && text) errorAt(f.line, "the [otp] field " + f.name + " holds numbers, not ascii");
            // A wb_ratios field with count = 4 is refused here, for the figure has 3 numbers.
            if (n.count > 0 && !text && f.count != static_cast<std::size_t>(n.count))
                errorAt(f.line, "the [otp] field " + f.name + " holds " + std::to_string(n.count) +
                                    (n.count == 1 ? " number" : " numbers") + ", not " + std::to_string(f.count));
        }
    }

    Plan& plan_;
    std::vector<std::string>& errors_;
};

}  // namespace

const std::vector<CalibrationName>& calibrationNames() {
    static const std::vector<CalibrationName> names = {
        {"wb_ratios", 3},    {"wb_golden_ratios", 3}, {"wb_r_gr", 1}, {"wb_b_gr", 1}, {"wb_gb_gr", 1},
        {"lsc_r", 0},        {"lsc_gr", 0},           {"lsc_gb", 0},  {"lsc_b", 0},   {"oc_x", 1},
        {"oc_y", 1},         {"defect_count", 1},     {"defect_xy", -1}, {"focus_code", 1}, {"serial", -2},
    };
    return names;
}

const std::vector<std::string>& shadingFieldNames() {
    static const std::vector<std::string> names = {"lsc_r", "lsc_gr", "lsc_gb", "lsc_b"};
    return names;
}

void checkCalibration(Plan& plan, std::vector<std::string>& errors) { Checker(plan, errors).run(); }

}  // namespace zorvcap::moduletest
