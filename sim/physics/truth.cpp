// The truth of a module as JSON: its configuration keys with what the
// registers, the light and the unit's variation make of them now, the
// defects where they are.
#include <nlohmann/json.hpp>

#include "sim/physics/model.h"
#include "sim/physics/optics.h"

namespace zorvsim::physics {

namespace {

using nlohmann::json;

// Expects four values in the channel index order that kChannelNames shares. The names become the
// keys, and since a default nlohmann object sorts its keys, a reader must look channels up by name
// and not by position.
json perChannel(const double v[4]) {
    json j = json::object();
    for (int c = 0; c < 4; ++c) j[kChannelNames[c]] = v[c];
    return j;
}

// The default takes in every scene without a case of its own, so a scene added to the enum is
// reported as "pattern" until it gets one.
const char* sceneName(Scene s) {
    switch (s) {
    case Scene::kFlat: return "flat";
    case Scene::kSlantedEdge: return "slanted_edge";
    default: return "pattern";
    }
}

// As with scenes, the default is a real kind here: whatever is not hot, dead or stuck is written
// as a cluster.
const char* kindName(Defect::Kind k) {
    switch (k) {
    case Defect::kHot: return "hot";
    case Defect::kDead: return "dead";
    case Defect::kStuck: return "stuck";
    default: return "cluster";
    }
}

// The photon rate is one figure for the whole module, repeated per channel so that both objects
// have the same shape. The channels part ways only through qeNow: 1000 photons at an efficiency of
// 0.6 give 600 electrons.
json lightJson(const Module& m) {
    double photons = photonsPerPixelPerSecond(m), perChannelPhotons[4], perChannelElectrons[4];
    for (int c = 0; c < 4; ++c) {
        perChannelPhotons[c] = photons;
        perChannelElectrons[c] = photons * qeNow(m, c);
    }
    // nlohmann turns a braced list into an object only if every element is a pair that starts with
    // a string. One entry of another shape would make the whole result an array.
    return {{"irradiance_w_per_m2", m.light.irradiance_w_per_m2}, {"wavelength_nm", m.light.wavelength_nm},
            {"cap", m.light.cap}, {"photons_per_pixel_per_s", perChannel(perChannelPhotons)},
            {"electrons_per_pixel_per_s", perChannel(perChannelElectrons)}};
}

json defectsJson(const Model& model) {
    // Starts as an explicit array so that a module without defects gives [] and not null.
    json list = json::array();
    for (const Defect& d : model.defects()) {
        json j = {{"kind", kindName(d.kind)}, {"x", d.x}, {"y", d.y}};
        // The extra keys depend on the kind, so a reader must test "kind" before asking for a
        // size, a stuck value or a dark current.
        if (d.kind == Defect::kCluster) {
            j["width"] = d.width;
            j["height"] = d.height;
        }
        if (d.kind == Defect::kStuck) j["value_dn"] = d.value_dn;
        // Every hot pixel carries the module's one hot figure, first as configured, then as
        // darkCurrentNow makes it.
        if (d.kind == Defect::kHot) {
            j["dark_current_e_per_s"] = model.module().hot_dark_current_e_per_s;
            j["dark_current_now_e_per_s"] = darkCurrentNow(model.module(), model.module().hot_dark_current_e_per_s);
        }
        list.push_back(j);
    }
    return list;
}

json countsJson(const DefectCounts& d) {
    return {{"hot", d.hot}, {"dead", d.dead}, {"stuck", d.stuck}, {"cluster", d.cluster}};
}

// Works on whatever unit the module holds: called with the real one it gives the drawn centres and
// falloffs, and variationJson calls it again with a nominal one.
json shadingJson(const Module& m) {
    double cx[4], cy[4], radius[4], falloff[4];
    for (int c = 0; c < 4; ++c) {
        cx[c] = m.channelCenterX(c);
        cy[c] = m.channelCenterY(c);
        radius[c] = cornerRadius(m, c);
        falloff[c] = m.falloff(c);
    }
    return {{"center_x", m.centerX()}, {"center_y", m.centerY()}, {"corner_radius_px", cornerRadius(m)},
            {"channel_center_x", perChannel(cx)}, {"channel_center_y", perChannel(cy)},
            {"channel_corner_radius_px", perChannel(radius)}, {"corner_falloff", perChannel(falloff)}};
}

// A flat field's mean response of each channel at the optical centre over
// Gr's: what a white balance measured there finds.
json channelRatiosJson(const Module& m) {
    double response[4];
    // All four channels are measured at the same point, the module's optical centre, although each
    // is shaded around its own centre. With a falloff of 0.4, a channel centre 100 px away and a
    // corner radius of 1000 px, the factor is 1 - 0.4 * 0.01 = 0.996, so the ratios differ
    // slightly from those of the efficiencies alone.
    for (int c = 0; c < 4; ++c) response[c] = qeNow(m, c) * shading(m, m.centerX(), m.centerY(), c);
    return {{"x", m.centerX()}, {"y", m.centerY()}, {"R_Gr", response[kR] / response[kGr]},
            {"Gb_Gr", response[kGb] / response[kGr]}, {"B_Gr", response[kB] / response[kGr]}};
}

// The spreads, and the nominal module the unit strays from.
json variationJson(const Module& unit) {
    // Works on a copy so that only the unit is reset. The configuration and spreads stay, and the
    // same helpers that describe the real unit then give the nominal one.
    Module m = unit;
    m.unit = Unit{};
    const Variation& v = m.variation;
    double qe[4];
    for (int c = 0; c < 4; ++c) qe[c] = qeNow(m, c);
    return {{"colour_percent", v.colour_percent}, {"center_px", v.center_px},
            {"channel_center_px", v.channel_center_px}, {"falloff_percent", v.falloff_percent},
            {"focus_codes", v.focus_codes}, {"defect_percent", v.defect_percent},
            {"nominal", {{"qe", perChannel(qe)}, {"shading", shadingJson(m)}, {"channel_ratios", channelRatiosJson(m)},
                         {"focus_best_code", m.bestFocus()}, {"defect_counts", countsJson(m.defectCounts())}}}};
}

json opticsJson(const Model& model, const Readout& r) {
    const Module& m = model.module();
    json blemishes = json::array();
    for (const Blemish& b : m.blemishes)
        blemishes.push_back({{"x", b.x}, {"y", b.y}, {"diameter_px", b.diameter_px}, {"depth", b.depth}});
    // The sigma_now figures take the focus register from the readout, the others come from the
    // module. Following the formula in optics.h, 0.6 px at the centre, 0.01 px per code and 80
    // codes of defocus give sqrt(0.36 + 0.64) = 1 px. The corner figure is taken at pixel (0, 0),
    // which need not be the corner farthest from a shifted centre.
    json psf = {{"sigma_center_px", m.psf.sigma_center_px}, {"sigma_corner_px", m.psf.sigma_corner_px},
                {"focus_best_code", m.bestFocus()}, {"sigma_per_code", m.psf.sigma_per_code},
                {"sigma_now_center_px", model.psfSigma(m.centerX(), m.centerY(), r.focus_code)},
                {"sigma_now_corner_px", model.psfSigma(0, 0, r.focus_code)}};
    // The chart's centre is reckoned from the middle of the array and not from the optical centre,
    // so a unit's lens shift leaves it alone. A width of 1920 with a shift of 10 gives 970, and
    // dividing by 2.0 keeps the half pixel of an odd width.
    return {{"shading", shadingJson(m)},
            {"channel_ratios", channelRatiosJson(m)},
            {"variation", variationJson(m)},
            {"blemishes", blemishes},
            {"psf", psf},
            {"chart", {{"square_px", m.chart.square_px}, {"angle_deg", m.chart.angle_deg},
                       {"dark_fraction", m.chart.dark_fraction},
                       {"shift_x_px", m.chart.shift_x_px}, {"shift_y_px", m.chart.shift_y_px},
                       {"center_x", m.width / 2.0 + m.chart.shift_x_px},
                       {"center_y", m.height / 2.0 + m.chart.shift_y_px}}}};
}

}  // namespace

// Exposure, gain, black level, focus and stamp come from the readout, since registers may have
// changed them. The rest comes from the module, so the two must belong to the same moment for the
// text to describe one frame.
std::string Model::truthJson(const Readout& r) const {
    const Module& m = m_;
    double qe[4];
    for (int c = 0; c < 4; ++c) qe[c] = qeNow(m, c);
    json curve = json::array();
    for (const Module::QePoint& p : m.qe_curve) curve.push_back({{"wavelength_nm", p.wavelength_nm}, {"qe", perChannel(p.qe)}});
    json j = {{"physics", m.physics}, {"seed", m.seed}, {"serial", m.serialText()},
              {"width", m.width}, {"height", m.height}, {"cfa", "RGGB"}, {"adc_bits", m.adc_bits},
              {"pixel_area_um2", m.pixel_area_um2}, {"line_time_s", r.line_time_s},
              {"exposure_lines", r.exposure_lines}, {"exposure_s", r.exposureSeconds()},
              {"analog_gain", r.analog_gain}, {"light", lightJson(m)}, {"qe", perChannel(qe)}, {"qe_curve", curve},
              {"k_dn_per_e", m.k_dn_per_e}, {"read_noise_e", m.read_noise_e}, {"full_well_e", m.full_well_e},
              {"black_level_dn", r.black_level_dn}, {"dark_current_e_per_s", m.dark_current_e_per_s},
              {"dark_current_now_e_per_s", darkCurrentNow(m, m.dark_current_e_per_s)},
              {"temperature_c", m.temperature_c}, {"dark_reference_c", m.dark_reference_c},
              {"dark_doubling_c", m.dark_doubling_c}, {"dsnu_pixel_e", m.dsnu_pixel_e},
              {"dsnu_row_e", m.dsnu_row_e}, {"dsnu_col_e", m.dsnu_col_e},
              {"prnu_pixel_percent", m.prnu_pixel_percent}, {"prnu_row_percent", m.prnu_row_percent},
              {"prnu_col_percent", m.prnu_col_percent}, {"nonlinearity", m.nonlinearity},
              {"hot_dark_current_e_per_s", m.hot_dark_current_e_per_s},
              {"defect_counts", countsJson(m.defectCounts())},
              {"defects", defectsJson(*this)}, {"scene", sceneName(m.scene)}, {"focus_code", r.focus_code},
              {"frame_stamp", r.frame_stamp}};
    // update replaces top-level keys that already exist, so a name used in opticsJson must not be
    // used above as well.
    j.update(opticsJson(*this, r));
    // Without an indent the text is a single line. Numbers that are not finite, such as a ratio
    // over a zero Gr response, come out as null.
    return j.dump();
}

}  // namespace zorvsim::physics
