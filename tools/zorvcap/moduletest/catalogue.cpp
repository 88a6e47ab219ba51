/*
 * Holds the table of measurements a module test knows, each with its phase, how it expands into
 * results, its units and a description, and answers lookups by name. A measurement name leads to
 * its entry through findMeasurement, a unit name is then resolved within that entry by findUnit,
 * and resultName builds the name a single result is filed under. The table is built once and not
 * changed afterwards, so pointers into it stay good while the program runs. Unknown names come
 * back as null or nullopt and not as an exception, which leaves the message to the caller.
 */
#include "moduletest/catalogue.h"

#include <string>

namespace zorvcap::moduletest {
namespace {

// Each factor says how many of the unit with factor 1 make up this one: 2.5 mA is 2.5 * 1e3 = 2500
// uA. A new unit needs its factor against that same base.
const std::vector<Unit> kCurrent = {{"uA", 1}, {"mA", 1e3}, {"A", 1e6}};
const std::vector<Unit> kLevel = {{"DN", 1}};
const std::vector<Unit> kCount = {{"count", 1}};
// The base is the plain ratio, so 85 percent is 85 * 0.01 = 0.85.
const std::vector<Unit> kRatio = {{"ratio", 1}, {"percent", 0.01}};
const std::vector<Unit> kPixels = {{"px", 1}};
const std::vector<Unit> kSharpness = {{"cy/px", 1}};
const std::vector<Unit> kCode = {{"code", 1}};
// Milliseconds are the base: 33000 us is 33000 * 1e-3 = 33 ms.
const std::vector<Unit> kTime = {{"ms", 1}, {"us", 1e-3}, {"s", 1e3}};

}  // namespace

// These words are also what parsePhaseKind accepts, so changing one changes both directions at
// once. The switch has no default, which lets a compiler warn when a new kind has no name.
std::string_view phaseKindName(PhaseKind kind) {
    switch (kind) {
        case PhaseKind::Power: return "power";
        case PhaseKind::Identity: return "identity";
        case PhaseKind::Conditions: return "conditions";
        case PhaseKind::Image: return "image";
        case PhaseKind::Focus: return "focus";
        case PhaseKind::Program: return "program";
        case PhaseKind::Calibrate: return "calibrate";
        case PhaseKind::Verify: return "verify";
    }
    return "?";
}

// Compares with phaseKindName, so the match is exact and case counts: "focus" is found, "Focus" is
// not. A new kind must be added to this list too, or its name is never recognised.
std::optional<PhaseKind> parsePhaseKind(std::string_view name) {
    for (PhaseKind k : {PhaseKind::Power, PhaseKind::Identity, PhaseKind::Conditions, PhaseKind::Image,
                        PhaseKind::Focus, PhaseKind::Program, PhaseKind::Calibrate, PhaseKind::Verify})
        if (phaseKindName(k) == name) return k;
    return std::nullopt;
}

// The table is a local static, built on the first call and kept until the program ends, so callers
// may hold on to references and pointers into it.
const std::vector<CatalogueEntry>& catalogue() {
    using P = PhaseKind;
    using E = Expand;
    // Names must be unique, since findMeasurement stops at the first match, and must equal letter
    // for letter what the phases fill in, such as wb_r_gr in the calibrate phase. Rails count from
    // 0 in the descriptions but from 1 in the names, so current_rail4 is rail 3.
    static const std::vector<CatalogueEntry> table = {
        {"current_dvdd", P::Power, "power", E::Once, kCurrent, "current of rail 0 (dvdd)"},
        {"current_avdd", P::Power, "power", E::Once, kCurrent, "current of rail 1 (avdd)"},
        {"current_dovdd", P::Power, "power", E::Once, kCurrent, "current of rail 2 (dovdd)"},
        {"current_rail4", P::Power, "power", E::Once, kCurrent, "current of rail 3"},
        {"current_rail5", P::Power, "power", E::Once, kCurrent, "current of rail 4"},
        {"current_total", P::Power, "power", E::Once, kCurrent, "sum of the rail currents"},
        {"chip_id", P::Identity, "identity", E::Once, kCode, "the chip id registers, high byte first"},
        {"register_mismatches", P::Identity, "identity", E::Once, kCount,
         "registers of the phase's writes that read back otherwise"},
        {"exposure_time", P::Conditions, "conditions", E::Once, kTime, "exposure time the board reports"},
        {"mean_level", P::Image, "levels", E::PerChannel, kLevel, "mean level of the averaged frames"},
        {"temporal_noise", P::Image, "levels", E::PerChannel, kLevel, "temporal noise (frame to frame)"},
        {"dark_level", P::Image, "dark", E::PerChannel, kLevel, "mean level with the lens capped"},
        {"dark_noise", P::Image, "dark", E::PerChannel, kLevel, "temporal noise with the lens capped"},
        {"defects_hot", P::Image, "defects", E::Once, kCount, "hot pixels: dark signal above the threshold"},
        {"defects_dead", P::Image, "defects", E::Once, kCount, "dead pixels: no response to light"},
        {"defects_stuck", P::Image, "defects", E::Once, kCount,
         "stuck pixels: the same value lit and dark, away from the dark level"},
        {"defect_clusters_adjacent", P::Image, "defects", E::Once, kCount,
         "clusters of touching defect pixels, of any colour channels"},
        {"defect_clusters_same_channel", P::Image, "defects", E::Once, kCount,
         "clusters of defects of one colour channel touching in its plane"},
        {"blemish_count", P::Image, "blemishes", E::Once, kCount, "blemishes found"},
        {"blemish_largest_diameter", P::Image, "blemishes", E::Once, kPixels, "diameter of the largest blemish"},
        {"blemish_largest_depth", P::Image, "blemishes", E::Once, kRatio, "depth of the largest blemish"},
        {"shading_corner_ratio", P::Image, "shading", E::PerChannel, kRatio,
         "darkest corner's level over the centre's"},
        {"optical_centre_offset", P::Image, "shading", E::Once, kPixels,
         "distance of the shading centre from the frame centre"},
        {"mtf50", P::Image, "sharpness", E::PerRegion, kSharpness, "MTF50 of the slanted edge in a region"},
        {"focus_peak_code", P::Focus, "focus", E::Once, kCode, "focus register value of the sharpest image"},
        {"focus_peak_mtf50", P::Focus, "focus", E::Once, kSharpness, "MTF50 at the sweep's peak"},
        {"focus_peak_spread", P::Focus, "focus", E::Once, kCode,
         "largest difference of another region's best code from the first region's (field curvature, tilt)"},
        {"otp_pages_written", P::Program, "program", E::Once, kCount,
         "pages of the one-time memory this run programmed"},
        {"otp_bytes_differing", P::Program, "program", E::Once, kCount,
         "bytes of the memory, as last read, unlike the image the layout gives this unit"},
        {"wb_r_gr", P::Calibrate, "calibrate", E::Once, kRatio, "R over Gr at the centre of the flat field"},
        {"wb_b_gr", P::Calibrate, "calibrate", E::Once, kRatio, "B over Gr at the centre of the flat field"},
        {"wb_gb_gr", P::Calibrate, "calibrate", E::Once, kRatio, "Gb over Gr at the centre of the flat field"},
        {"wb_r_gr_golden_ratio", P::Calibrate, "calibrate", E::Once, kRatio,
         "wb_r_gr over the golden modules' mean"},
        {"wb_b_gr_golden_ratio", P::Calibrate, "calibrate", E::Once, kRatio,
         "wb_b_gr over the golden modules' mean"},
        {"wb_gb_gr_golden_ratio", P::Calibrate, "calibrate", E::Once, kRatio,
         "wb_gb_gr over the golden modules' mean"},
        {"lsc_max_gain", P::Calibrate, "calibrate", E::PerChannel, kRatio,
         "largest lens-shading gain of the channel's grid"},
        {"optical_centre_x", P::Calibrate, "calibrate", E::Once, kPixels, "optical centre, frame column"},
        {"optical_centre_y", P::Calibrate, "calibrate", E::Once, kPixels, "optical centre, frame row"},
        {"defect_count", P::Calibrate, "calibrate", E::Once, kCount, "defect pixels found (all of them)"},
        {"focus_code", P::Calibrate, "calibrate", E::Once, kCode, "best focus code of the run's last focus phase"},
        {"residual_shading", P::Verify, "verify", E::PerChannel, kRatio,
         "corrected frame: farthest corner level from the centre's, |corner / centre - 1|"},
        {"residual_wb", P::Verify, "verify", E::PerChannel, kRatio,
         "corrected frame: channel over Gr against the golden target, |ratio / target - 1|"},
    };
    return table;
}

// Takes the bare measurement name. A result name with its part, such as "mean_level.Gr", is not in
// the table and gives null.
const CatalogueEntry* findMeasurement(std::string_view name) {
    for (const CatalogueEntry& e : catalogue())
        if (e.name == name) return &e;
    return nullptr;
}

// Searches only the units of this entry: "mA" is found for current_total but gives null for
// mean_level, which knows DN alone.
const Unit* findUnit(const CatalogueEntry& entry, std::string_view name) {
    for (const Unit& u : entry.units)
        if (u.name == name) return &u;
    return nullptr;
}

// Joins the names in table order for use in text: a current gives "uA, mA, A". The separator is
// left out while the text is still empty.
std::string unitList(const CatalogueEntry& entry) {
    std::string out;
    for (const Unit& u : entry.units) out += (out.empty() ? "" : ", ") + std::string(u.name);
    return out;
}

// The colour channels stand in the order R, Gr, Gb, B, with "mono" last for frames without colour
// channels.
const std::vector<std::string_view>& channelNames() {
    static const std::vector<std::string_view> names = {"R", "Gr", "Gb", "B", "mono"};
    return names;
}

// "lsc_max_gain" and "Gr" make "lsc_max_gain.Gr". An empty part gives the bare name with no dot,
// as for results that exist once.
std::string resultName(std::string_view measurement, std::string_view part) {
    std::string name(measurement);
    if (!part.empty()) name += "." + std::string(part);
    return name;
}

}  // namespace zorvcap::moduletest
