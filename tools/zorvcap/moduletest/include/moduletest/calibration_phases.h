// The calibrate and verify phases' work on frames the runner took
// (calibrate_phase.cpp, verify_phase.cpp): pure functions of the frames,
// the plan and, for verify, the module's one-time memory as read.
#ifndef ZORVCAP_MODULETEST_CALIBRATION_PHASES_H
#define ZORVCAP_MODULETEST_CALIBRATION_PHASES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "moduletest/bench.h"
#include "moduletest/golden.h"
#include "moduletest/otp_layout.h"
#include "moduletest/plan.h"

namespace zorvcap::moduletest {

struct CalibrateInput {
    const Phase& phase;
    const OtpLayout* layout;          // the plan's, when it has one: figures are rounded to its fields' steps
    const FrameStack& flat;           // the lit flat field of the current conditions
    const FrameStack& dark;           // the last frames taken with the lens capped
    std::optional<double> focusCode;  // the best code of the run's last focus phase
    const GoldenReference* golden;    // null when the plan names no golden modules
};

struct Calibrated {
    MeasureResult measured;  // by catalogue name, with calibration.json and shading_grid.csv
    OtpValues values;        // by the names [otp] fields take them under, as they are stored
};

// The module's white balance, lens-shading grid, defect map, optical
// centre and focus code. What cannot be measured is left out of `values`
// and is UNMEASURED in `measured`.
Calibrated calibrateModule(const CalibrateInput& in);

// The calibration the module's memory holds already, when it is this
// unit's: the version and every checksum good, the serial the run's (when
// the layout stores one), and the white balance within 0.5 % and each
// shading gain within 2 % of what was just measured. A unit tested again
// keeps it, so its memory is never written twice; a fresh measurement is
// never the same to the last bit. Null otherwise.
std::optional<OtpValues> keptCalibration(const OtpLayout& layout, const std::vector<std::uint8_t>& bank,
                                         const OtpValues& measured, const std::string& serial);

struct VerifyInput {
    const Phase& phase;
    const OtpLayout& layout;
    const std::vector<std::uint8_t>& bank;  // the module's memory, as read back
    const FrameStack& flat;                 // new frames of the current conditions
    const FrameStack& dark;
    const GoldenReference* golden;          // the white-balance target; null: neutral
};

// The residual shading and white balance of the flat field corrected by
// the calibration in `bank`. A bank whose checksums or version do not
// check fails every measurement, naming the first that does not.
MeasureResult verifyModule(const VerifyInput& in);

// The mean of the dark frames: the black level the figures are taken over.
double blackLevelOf(const FrameStack& dark);

}  // namespace zorvcap::moduletest

#endif
