// The measurements a module test plan may name: each with the phase kind it
// belongs to, the units its limits may be given in, the group of functions
// that produces it, and whether it comes once, per colour channel or per
// region of the plan. The plan reader checks every plan against this table.
#ifndef ZORVCAP_MODULETEST_CATALOGUE_H
#define ZORVCAP_MODULETEST_CATALOGUE_H

#include <optional>
#include <string_view>
#include <vector>

namespace zorvcap::moduletest {

// What a phase does, in the order a plan usually has them.
enum class PhaseKind {
    Power,       // rail currents after power-on
    Identity,    // chip id, register write and read back
    Conditions,  // light, exposure, gain, frames to average: sets up the next image phases
    Image,       // measurements of the frames taken under the last conditions
    Focus,       // a sweep of the focus register, sharpness at each position
    Program,     // the run's calibration written to the module's one-time memory, read back
    Calibrate,   // the module's own calibration figures, from the frames of the last conditions
    Verify,      // the calibration read back from the module, applied to new frames, judged
};

std::string_view phaseKindName(PhaseKind kind);  // "power", "identity", ...
std::optional<PhaseKind> parsePhaseKind(std::string_view name);

// One unit a value may be stated in: value in it = value in the base unit / perBase.
struct Unit {
    std::string_view name;
    double perBase;
};

// One result comes per measurement, per colour channel of the frame, or per
// region the plan names for it.
enum class Expand { Once, PerChannel, PerRegion };

struct CatalogueEntry {
    std::string_view name;
    PhaseKind phase;
    // Which function computes it: one call of a group gives all of its
    // measurements ("power", "identity", "conditions" and "focus" are the
    // runner's own; the others are image functions wired in by the tool).
    std::string_view group;
    Expand expand;
    std::vector<Unit> units;  // the first is the base unit the functions answer in
    std::string_view what;
};

const std::vector<CatalogueEntry>& catalogue();
const CatalogueEntry* findMeasurement(std::string_view name);
// The unit of `entry` called `name`, null when it does not fit.
const Unit* findUnit(const CatalogueEntry& entry, std::string_view name);
// "uA, mA, A": the units the entry takes, for messages.
std::string unitList(const CatalogueEntry& entry);

// Colour channel names a per-channel measurement may be limited to.
const std::vector<std::string_view>& channelNames();

// The name a result is recorded under: "mean_level.R", "mtf50.centre", or the plain name.
std::string resultName(std::string_view measurement, std::string_view part);

}  // namespace zorvcap::moduletest

#endif
