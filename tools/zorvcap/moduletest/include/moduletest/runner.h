// One module tested by one plan on one board: the phases in order, each
// judged, the phase rules applied, the board powered down at the end, and
// the run's record.
#ifndef ZORVCAP_MODULETEST_RUNNER_H
#define ZORVCAP_MODULETEST_RUNNER_H

#include <functional>
#include <ostream>
#include <string>

#include "moduletest/bench.h"
#include "moduletest/golden.h"
#include "moduletest/plan.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

struct RunContext {
    std::string serial;          // empty: read from the plan's serial registers
    std::string station;
    std::string planHash;        // SHA-256 of the plan file, hex
    std::string attachmentDir;   // where measurement files go; empty: kept nowhere
    std::function<bool()> stopRequested;  // looked at between phases and sweep positions
    // Told of the run once its serial is known (outcome INCOMPLETE), so a
    // results store can hold a row for a run that is later killed.
    std::function<void(const results::RunRecord&)> started;
    std::string study{};         // the gauge study the run is a trial of; empty: none
    int slot = 0;                // the side-by-side slot, 0 to 3
    // The golden modules' reference the calibrate and verify phases compare
    // with (the record names it); null: the plan names none.
    const GoldenReference* golden = nullptr;
    // Told of the run's calibration after each calibrate phase, by [otp] field name.
    std::function<void(const OtpValues&)> calibrated{};
};

// Runs `plan` on `bench`. Each measurement is printed on `out` as it is
// judged, the verdict last. The record is complete whatever happened (a
// board failure is a phase in ERROR, a stop ends the run ABORTED).
results::RunRecord runPlan(const Plan& plan, Bench& bench, const MeasureTable& measures, const RunContext& context,
                           std::ostream& out);

// `s` as a file name part: letters, digits, '.', '-' and '_' only, other
// bytes '_', and no '.' first, so no serial or name reaches outside the
// record folder or hides there.
std::string fileSafe(const std::string& s);
// The same, at most `most` bytes (above 9): a longer one is cut and ends in
// "-" and 8 hex digits of its SHA-256, so two long names stay apart.
std::string fileSafe(const std::string& s, std::size_t most);

// The bound of each part of a record's or attachment's file name, so that
// serial, run, phase and file name together stay within a name's 255 bytes.
constexpr std::size_t kNamePartBytes = 64;

// The serial in the module's registers: ASCII, up to the first NUL.
std::string readSerial(Bench& bench, unsigned first, unsigned last);

// The plan's regions in pixels of a frame of `format`.
PixelRegion pixelRegion(const Region& region, const FrameFormat& format);

}  // namespace zorvcap::moduletest

#endif
