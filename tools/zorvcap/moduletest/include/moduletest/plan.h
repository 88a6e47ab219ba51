// A module test plan: what to measure on a module, in which order, and the
// limits each result is judged against. Plans are TOML files (the format is
// in this module's README); readPlan refuses a plan with any error, each
// error named with its file and line, before a board is touched.
#ifndef ZORVCAP_MODULETEST_PLAN_H
#define ZORVCAP_MODULETEST_PLAN_H

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "moduletest/catalogue.h"
#include "moduletest/otp_layout.h"
#include "moduletest/thresholds.h"

namespace zorvcap::moduletest {

// Pass limits (inclusive) and the marginal band inside them, in the plan's units.
struct Limits {
    std::optional<double> low, high;
    std::optional<double> marginalLow, marginalHigh;
    bool hex = false;  // the plan writes them in hexadecimal (a chip id): values are shown so
};

struct PlannedMeasurement {
    const CatalogueEntry* entry = nullptr;
    const Unit* unit = nullptr;
    Limits limits;
    std::vector<std::string> channels;  // per-channel ones: those to judge; empty: every channel of the frame
    std::vector<std::string> regions;   // per-region ones: the plan's regions to measure in
    int line = 0;
};

// What happens when a phase fails: the run goes on, stops, or runs the
// phase again up to `repeats` more times and then goes on or stops.
enum class FailRule { Continue, Stop, Repeat };

struct RegisterWrite {
    unsigned address = 0;
    unsigned value = 0;
};

// The light in front of the module and the sensor's settings for the frames
// of the image phases that follow.
struct Conditions {
    double irradiance = 0;        // W/m2 at the sensor
    double wavelengthNm = 525;
    bool cap = false;             // lens capped: no light at all
    std::string scene = "flat";   // what the module looks at: "flat" or "slanted_edge"
    std::optional<unsigned> exposureLines;
    std::optional<unsigned> gainCode;
    int frames = 1;               // taken and handed to the measurements (averaged, paired)
    int settleFrames = 0;         // taken and dropped after the change, before those
    std::optional<double> dnPerElectron;  // the module's gain under these conditions, when known
};

// How a focus phase picks its codes: every `step` from `from` to `to`;
// that, then every `fineStep` across the best coarse code's neighbours; or
// the coarse steps, then a code either side of the peak fitted to them,
// where the curve's slope tells the peak best (fewer frames than a sweep).
enum class FocusSearch { Sweep, CoarseFine, Auto };

struct FocusSweep {
    unsigned from = 0, to = 1023, step = 32;
    FocusSearch search = FocusSearch::Sweep;
    unsigned fineStep = 8;
    // Where the sharpness is measured: the first sets the lens; the others
    // give their own best codes, for the spread across the field.
    std::vector<std::string> regions;
    int frames = 1;      // per position
};

// What a calibrate phase measures besides its measurements' limits: the
// lens-shading grid (nodes across the frame, corners included), how its
// gains are smoothed, bounded and stored, the white balance's centre window
// and how many defect pixels the map keeps.
struct CalibrateSettings {
    int columns = 17, rows = 13;
    std::optional<OtpEncoding> gainFormat;  // the gains rounded to it; unset: the [otp] lsc_* fields', else none
    int smoothing = 1;                      // passes of a 3 x 3 smoothing
    double maxGain = 4.0;                   // gains held to [1 / max_gain, max_gain]
    double wbWindow = 0.1;                  // side of the centre window, a fraction of the height
    int maxDefects = 32;                    // defect_xy holds the first this many
    bool gridGiven = false, maxDefectsGiven = false;  // else taken from the [otp] fields when there are
    int line = 0;
};

struct Phase {
    std::string name;
    PhaseKind kind = PhaseKind::Power;
    FailRule onFail = FailRule::Stop;
    int repeats = 0;
    FailRule afterRepeats = FailRule::Stop;  // Continue or Stop
    std::vector<RegisterWrite> writes;       // identity: read back; conditions: written
    Conditions conditions;                   // conditions phases
    FocusSweep sweep;                        // focus phases
    CalibrateSettings calibrate;             // calibrate phases
    DefectThresholds defects;                // image phases: the defect classes' thresholds
    int defectsLine = 0;                     // of its [phase.defects] table, 0 when it has none
    std::vector<PlannedMeasurement> measurements;
    int line = 0;
};

// A square region, centred at (x, y) given as fractions of the frame's width
// and height, `size` a fraction of the height on each side. A region found
// on the chart is instead the chart's edge of one orientation nearest the
// field position (x, y), at most `within` of the half-diagonal from it; its
// size is the chart's.
struct Region {
    std::string name;
    double x = 0.5, y = 0.5, size = 0.1;
    bool onChart = false;
    bool vertical = true;  // found: the edge runs top to bottom
    double within = 0.2;
};

// Registers of the sensor the runner reads and writes (16-bit addresses,
// 8-bit registers, high byte first).
struct SensorRegisters {
    std::vector<unsigned> chipId;            // high byte first
    std::vector<unsigned> exposure;          // exposure in lines, high byte first
    std::optional<unsigned> gain;            // analog gain code
    std::vector<unsigned> focus;             // focus code, high byte first
    std::optional<unsigned> serialFirst, serialLast;  // ASCII serial, NUL padded
};

// The golden modules a plan's calibrate phases compare each unit with, and
// the reference file `zorvcap golden` made from them.
struct GoldenModules {
    std::vector<std::string> serials;
    std::string reference;  // resolved against the plan's folder
    int line = 0;
};

struct Plan {
    std::string path;
    std::string name;
    std::string settings;     // settings file, resolved against the plan's folder
    SensorRegisters sensor;
    std::vector<Region> regions;
    std::vector<Phase> phases;
    std::optional<OtpLayout> otp;  // the module's one-time memory, when the plan declares it
    std::optional<GoldenModules> golden;

    const Region* region(std::string_view name) const;
};

// Every error of a plan, each as "FILE:LINE: what is wrong".
class PlanError : public std::runtime_error {
public:
    explicit PlanError(std::vector<std::string> errors);
    const std::vector<std::string>& errors() const { return errors_; }

private:
    std::vector<std::string> errors_;
};

// A plan file, or the settings file it names, that cannot be read.
class PlanFileError : public PlanError {
public:
    using PlanError::PlanError;
};

// The plan file's bytes (what its hash is taken of); throws PlanFileError.
std::string readPlanFile(const std::string& path);
// Reads and checks the plan file at `path`; throws PlanError.
Plan readPlan(const std::string& path);
// The same for plan text; `path` names it in messages and resolves the settings file.
Plan parsePlan(std::string_view text, const std::string& path);

}  // namespace zorvcap::moduletest

#endif
