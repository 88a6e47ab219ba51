// The "module" object of the simulator configuration. Unknown keys and
// values outside their ranges are errors naming the key.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/config_read.h"
#include "sim/physics/module.h"

namespace zorvsim::physics {

// The order follows the Channel enum, so index c names element c of every per-channel array and
// agrees with the index channelAt derives from a pixel's row and column parity.
const char* const kChannelNames[4] = {"R", "Gr", "Gb", "B"};

namespace {

using nlohmann::json;
using zorvsim::boolean;
using zorvsim::checkKeys;
using zorvsim::fail;
using zorvsim::number;

// Every range passed in this file fits an int, the widest being the seed's upper bound of
// 0x7FFFFFFF, so the cast loses nothing. The inner call has to stay qualified: unqualified it
// would find this wrapper and recurse.
int integer(const json& j, const std::string& where, long long lo, long long hi) {
    return static_cast<int>(zorvsim::integer(j, where, lo, hi));
}

// A number for all four channels, or {"R", "Gr", "Gb", "B"}.
void perChannel(const json& j, const std::string& where, double lo, double hi, double out[4]) {
    // A single number overwrites all four channels, whereas the object form below changes just the
    // channels it names. {"R": 0.5} over 0.45, 0.60, 0.60, 0.40 gives 0.5, 0.60, 0.60, 0.40.
    if (j.is_number()) {
        for (int c = 0; c < 4; ++c) out[c] = number(j, where, lo, hi);
        return;
    }
    checkKeys(j, where, {"R", "Gr", "Gb", "B"});
    for (int c = 0; c < 4; ++c)
        if (j.contains(kChannelNames[c]))
            out[c] = number(j[kChannelNames[c]], where + "." + kChannelNames[c], lo, hi);
}

// One row of the table below: a JSON key, the member it sets and the range it must lie in. The
// pointer to member lets a single loop in readScalars fill fields of any Module.
struct NumberKey {
    const char* key;
    double Module::*field;
    double lo, hi;
};

// Holds the double members that sit directly in Module; those of nested structs have their own
// readers, which add the struct's name to the error path. A new row also needs its key in
// parseModule's list, or the key is rejected as unknown before this table is consulted.
const NumberKey kNumbers[] = {
    {"pixel_area_um2", &Module::pixel_area_um2, 0.01, 1e4},
    {"k_dn_per_e", &Module::k_dn_per_e, 1e-4, 100},
    {"read_noise_e", &Module::read_noise_e, 0, 1e4},
    {"full_well_e", &Module::full_well_e, 1, 1e7},
    {"dark_current_e_per_s", &Module::dark_current_e_per_s, 0, 1e7},
    {"temperature_c", &Module::temperature_c, -60, 150},
    {"dark_reference_c", &Module::dark_reference_c, -60, 150},
    {"dark_doubling_c", &Module::dark_doubling_c, 0.5, 100},
    {"dsnu_pixel_e", &Module::dsnu_pixel_e, 0, 1e4},
    {"dsnu_row_e", &Module::dsnu_row_e, 0, 1e4},
    {"dsnu_col_e", &Module::dsnu_col_e, 0, 1e4},
    {"prnu_pixel_percent", &Module::prnu_pixel_percent, 0, 20},
    {"prnu_row_percent", &Module::prnu_row_percent, 0, 20},
    {"prnu_col_percent", &Module::prnu_col_percent, 0, 20},
    {"nonlinearity", &Module::nonlinearity, 0, 0.5},
    {"hot_dark_current_e_per_s", &Module::hot_dark_current_e_per_s, 0, 1e9},
};

// The two arrays are paired by index, so their orders must match. A count that is not given keeps
// the value d came in with.
void readDefectCounts(const json& j, const std::string& where, DefectCounts& d) {
    checkKeys(j, where, {"hot", "dead", "stuck", "cluster"});
    int* fields[4] = {&d.hot, &d.dead, &d.stuck, &d.cluster};
    const char* names[4] = {"hot", "dead", "stuck", "cluster"};
    for (int i = 0; i < 4; ++i)
        if (j.contains(names[i])) *fields[i] = integer(j[names[i]], where + "." + names[i], 0, 100000);
}

// The ranges start at 0, so the negative default that means "use the array's centre" or "use the
// optical centre" cannot be written in a configuration. It survives just by leaving the key out,
// and a centre set in the base can be moved but not unset.
void readShading(const json& j, const std::string& where, Module::Shading& s) {
    checkKeys(j, where, {"center_x", "center_y", "channel_center_x", "channel_center_y", "corner_falloff"});
    if (j.contains("center_x")) s.center_x = number(j["center_x"], where + ".center_x", 0, 1e5);
    if (j.contains("center_y")) s.center_y = number(j["center_y"], where + ".center_y", 0, 1e5);
    if (j.contains("channel_center_x")) perChannel(j["channel_center_x"], where + ".channel_center_x", 0, 1e5, s.channel_center_x);
    if (j.contains("channel_center_y")) perChannel(j["channel_center_y"], where + ".channel_center_y", 0, 1e5, s.channel_center_y);
    if (j.contains("corner_falloff")) perChannel(j["corner_falloff"], where + ".corner_falloff", 0, 1, s.corner_falloff);
}

// The figures are bounds on a draw, not the draw itself, hence no negative values. Percentages are
// stored as given, without dividing by 100.
void readVariation(const json& j, const std::string& where, Variation& v) {
    checkKeys(j, where, {"colour_percent", "center_px", "channel_center_px", "falloff_percent", "focus_codes",
                         "defect_percent"});
    auto at = [&](const char* key) { return where + "." + key; };
    if (j.contains("colour_percent")) v.colour_percent = number(j["colour_percent"], at("colour_percent"), 0, 20);
    if (j.contains("center_px")) v.center_px = number(j["center_px"], at("center_px"), 0, 500);
    if (j.contains("channel_center_px")) v.channel_center_px = number(j["channel_center_px"], at("channel_center_px"), 0, 500);
    if (j.contains("falloff_percent")) v.falloff_percent = number(j["falloff_percent"], at("falloff_percent"), 0, 100);
    if (j.contains("focus_codes")) v.focus_codes = integer(j["focus_codes"], at("focus_codes"), 0, 1023);
    if (j.contains("defect_percent")) v.defect_percent = number(j["defect_percent"], at("defect_percent"), 0, 100);
}

// Every pixel's gain looks at every blemish when the stream starts: a few
// dozen particle shadows cost a fraction of a second at 1920 x 1080.
constexpr std::size_t kMostBlemishes = 64;

// Builds a new list instead of editing the old one, so a curve in the configuration replaces the
// base's curve whole.
std::vector<Module::QePoint> readQeCurve(const json& j, const std::string& where) {
    // The blemish limit bounds the curve too: raising it for one raises it for both.
    checkList(j, where, kMostBlemishes);
    std::vector<Module::QePoint> out;
    for (std::size_t i = 0; i < j.size(); ++i) {
        std::string at = where + "[" + std::to_string(i) + "]";
        checkKeys(j[i], at, {"wavelength_nm", "qe"});
        // Both keys must be known to exist before the reads below, because operator[] on a const
        // json object has no defined result for a missing key.
        if (!j[i].contains("wavelength_nm") || !j[i].contains("qe")) fail(at + ": expected wavelength_nm and qe");
        Module::QePoint p;
        p.wavelength_nm = number(j[i]["wavelength_nm"], at + ".wavelength_nm", 200, 2000);
        // Equal wavelengths fail as well as falling ones: 450 followed by 450 would leave linear
        // interpolation a span of zero to divide by. The first point has nothing to be compared
        // with.
        if (!out.empty() && !(p.wavelength_nm > out.back().wavelength_nm))
            fail(at + ".wavelength_nm: expected wavelengths in ascending order");
        // Every channel given: a curve point has no default.
        if (j[i]["qe"].is_object()) checkKeys(j[i]["qe"], at + ".qe", {"R", "Gr", "Gb", "B"});
        // With other names already ruled out, a size of 4 means all four channels are there.
        // Without this test perChannel would leave a forgotten channel at the 0 that p starts
        // with.
        if (j[i]["qe"].is_object() && j[i]["qe"].size() != 4) fail(at + ".qe: expected R, Gr, Gb and B");
        perChannel(j[i]["qe"], at + ".qe", 0, 1, p.qe);
        out.push_back(p);
    }
    return out;
}

// Like the curve, the list replaces the base's. Keys left out of an entry take the defaults of
// Blemish, not values from an earlier blemish.
std::vector<Blemish> readBlemishes(const json& j, const std::string& where) {
    checkList(j, where, kMostBlemishes);
    std::vector<Blemish> out;
    for (std::size_t i = 0; i < j.size(); ++i) {
        std::string at = where + "[" + std::to_string(i) + "]";
        checkKeys(j[i], at, {"x", "y", "diameter_px", "depth"});
        Blemish b;
        // Centres may lie outside the array, since a shadow can still reach into it: at x = -4
        // with a diameter of 12 the radius is 6, and on its own row it covers pixels 0 to 2.
        if (j[i].contains("x")) b.x = number(j[i]["x"], at + ".x", -1e5, 1e5);
        if (j[i].contains("y")) b.y = number(j[i]["y"], at + ".y", -1e5, 1e5);
        if (j[i].contains("diameter_px")) b.diameter_px = number(j[i]["diameter_px"], at + ".diameter_px", 0, 1e4);
        if (j[i].contains("depth")) b.depth = number(j[i]["depth"], at + ".depth", 0, 1);
        out.push_back(b);
    }
    return out;
}

// The sigmas combine as variances in psfSigma. With a centre sigma of 1.0 and 0.004 per code, 100
// codes off focus add 0.4 squared, giving sqrt(1.16), about 1.08 pixels at the centre.
void readPsf(const json& j, const std::string& where, Module::Psf& p) {
    checkKeys(j, where, {"sigma_center_px", "sigma_corner_px", "focus_best_code", "sigma_per_code"});
    if (j.contains("sigma_center_px")) p.sigma_center_px = number(j["sigma_center_px"], where + ".sigma_center_px", 0.05, 100);
    if (j.contains("sigma_corner_px")) p.sigma_corner_px = number(j["sigma_corner_px"], where + ".sigma_corner_px", 0.05, 100);
    if (j.contains("focus_best_code")) p.focus_best_code = integer(j["focus_best_code"], where + ".focus_best_code", 0, 1023);
    if (j.contains("sigma_per_code")) p.sigma_per_code = number(j["sigma_per_code"], where + ".sigma_per_code", 0, 1);
}

// The square size must stay above zero because the edge distance divides by it. Turning the grid
// of edges by 90 degrees lays it on itself, so -45 to 45 covers every edge direction. A
// dark_fraction of 1 leaves no contrast, and 0 makes the dark squares black.
void readChart(const json& j, const std::string& where, Module::Chart& c) {
    checkKeys(j, where, {"square_px", "angle_deg", "dark_fraction", "shift_x_px", "shift_y_px"});
    if (j.contains("square_px")) c.square_px = number(j["square_px"], where + ".square_px", 8, 1e4);
    if (j.contains("angle_deg")) c.angle_deg = number(j["angle_deg"], where + ".angle_deg", -45, 45);
    if (j.contains("dark_fraction")) c.dark_fraction = number(j["dark_fraction"], where + ".dark_fraction", 0, 1);
    if (j.contains("shift_x_px")) c.shift_x_px = number(j["shift_x_px"], where + ".shift_x_px", -1e5, 1e5);
    if (j.contains("shift_y_px")) c.shift_y_px = number(j["shift_y_px"], where + ".shift_y_px", -1e5, 1e5);
}

// Works on its own copy of the light and returns it, so the caller must assign the result; keys
// left out keep the values passed in.
Light readLight(const json& j, const std::string& where, Light l) {
    checkKeys(j, where, {"irradiance_w_per_m2", "wavelength_nm", "cap"});
    if (j.contains("irradiance_w_per_m2")) l.irradiance_w_per_m2 = number(j["irradiance_w_per_m2"], where + ".irradiance_w_per_m2", 0, 1e6);
    if (j.contains("wavelength_nm")) l.wavelength_nm = number(j["wavelength_nm"], where + ".wavelength_nm", 200, 2000);
    if (j.contains("cap")) l.cap = boolean(j["cap"], where + ".cap");
    return l;
}

Scene readScene(const json& j, const std::string& where) {
    std::string s = j.is_string() ? j.get<std::string>() : "";
    if (s == "pattern") return Scene::kPattern;
    if (s == "flat") return Scene::kFlat;
    if (s == "slanted_edge") return Scene::kSlantedEdge;
    // No return follows, so the function relies on fail leaving by an exception.
    fail(where + ": expected \"pattern\", \"flat\" or \"slanted_edge\"");
}

void readScalars(const json& j, const std::string& where, Module& m) {
    auto at = [&](const char* key) { return where + "." + key; };
    if (j.contains("physics")) m.physics = boolean(j["physics"], at("physics"));
    // The upper bound is that of a signed int, which the value passes through before it becomes
    // unsigned.
    if (j.contains("seed")) m.seed = static_cast<std::uint32_t>(integer(j["seed"], at("seed"), 0, 0x7FFFFFFF));
    if (j.contains("serial")) {
        // The type is tested first, so get is not reached for a value that is not text. The size
        // counts bytes, so a non-ASCII character uses up more than one of the 16.
        if (!j["serial"].is_string() || j["serial"].get<std::string>().size() > 16)
            fail(at("serial") + ": expected text of at most 16 characters");
        m.serial = j["serial"].get<std::string>();
    }
    // At least 2 in each direction keeps one whole Bayer cell, and with it all four channels, in
    // the array.
    if (j.contains("width")) m.width = integer(j["width"], at("width"), 2, 16384);
    if (j.contains("height")) m.height = integer(j["height"], at("height"), 2, 16384);
    if (j.contains("adc_bits")) m.adc_bits = integer(j["adc_bits"], at("adc_bits"), 8, 16);
    if (j.contains("black_level_dn")) m.black_level_dn = integer(j["black_level_dn"], at("black_level_dn"), 0, 1023);
    // As with the shading centres, the negative default meaning "use focus_best_code" is outside
    // the range and is kept by omitting the key.
    if (j.contains("focus_code")) m.focus_code = integer(j["focus_code"], at("focus_code"), 0, 1023);
    if (j.contains("frame_stamp")) m.frame_stamp = boolean(j["frame_stamp"], at("frame_stamp"));
    if (j.contains("scene")) m.scene = readScene(j["scene"], at("scene"));
    if (j.contains("qe")) perChannel(j["qe"], at("qe"), 0, 1, m.qe);
    for (const NumberKey& k : kNumbers)
        if (j.contains(k.key)) m.*k.field = number(j[k.key], at(k.key), k.lo, k.hi);
}

}  // namespace

// The remainder keeps the number to six digits, so the text is 13 characters plus its terminator
// and fits the buffer. Seeds a million apart share a serial: 1 and 1000001 both give
// ZM1080-000001.
std::string Module::serialText() const {
    if (!serial.empty()) return serial;
    char text[24];
    std::snprintf(text, sizeof text, "ZM1080-%06u", static_cast<unsigned>(seed % 1000000u));
    return text;
}

// All changes go to a copy, so the base stays as it was and an exception part way hands the caller
// no half-read module. The unit member is not a key: it comes along from the base and is drawn
// elsewhere from seed and variation.
Module parseModule(const json& j, const std::string& where, const Module& base) {
    checkKeys(j, where, {"physics", "seed", "serial", "width", "height", "adc_bits", "pixel_area_um2", "qe",
                         "k_dn_per_e", "read_noise_e", "full_well_e", "black_level_dn", "dark_current_e_per_s",
                         "temperature_c", "dark_reference_c", "dark_doubling_c", "dsnu_pixel_e", "dsnu_row_e",
                         "dsnu_col_e", "prnu_pixel_percent", "prnu_row_percent", "prnu_col_percent",
                         "nonlinearity", "defect_counts", "hot_dark_current_e_per_s", "shading", "blemishes",
                         "scene", "chart", "psf", "focus_code", "light", "frame_stamp", "qe_curve", "variation"});
    Module m = base;
    readScalars(j, where, m);
    // Nested objects are merged key by key into what the base holds, while the blemish and curve
    // lists are replaced, so an empty blemish list removes the base's blemishes.
    if (j.contains("defect_counts")) readDefectCounts(j["defect_counts"], where + ".defect_counts", m.defect_counts);
    if (j.contains("shading")) readShading(j["shading"], where + ".shading", m.shading);
    if (j.contains("blemishes")) m.blemishes = readBlemishes(j["blemishes"], where + ".blemishes");
    if (j.contains("qe_curve")) m.qe_curve = readQeCurve(j["qe_curve"], where + ".qe_curve");
    if (j.contains("chart")) readChart(j["chart"], where + ".chart", m.chart);
    if (j.contains("psf")) readPsf(j["psf"], where + ".psf", m.psf);
    if (j.contains("light")) m.light = readLight(j["light"], where + ".light", m.light);
    if (j.contains("variation")) readVariation(j["variation"], where + ".variation", m.variation);
    return m;
}

}  // namespace zorvsim::physics
