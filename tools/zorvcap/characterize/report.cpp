/*
 * Turns a finished characterization and the conditions recorded with it into one HTML string.
 * reportHtml puts the head table, the data sheet, the optional series section and then one section
 * per channel behind one another. For each channel, channelPlots copies the sweep points into
 * parallel columns, builds plain Plot descriptions from them and from the stored curves, and
 * channelSection has each rendered to SVG. Conditions are read through field(), so an absent key
 * becomes a text such as "not known" and does not stop the report. The functions here change no
 * shared state; the label map and the null JSON value are constants built on first use.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "base/text.h"
#include "svg_plot.h"

namespace zorvcap {

namespace emva = zorv::measure::emva;

namespace {

// Both strings go into the page without escaping, because text carries markup such as <sub>; only
// literals belong here.
struct Label {
    const char* text;
    // The unit of the value as shown, which for eta differs from the stored one: shown()
    // multiplies it by 100.
    const char* unit;
};

// How the data sheet names each figure.
const std::map<std::string, Label>& labels() {
    // Keys must equal the names emva::figureNames() gives, since dataSheet looks them up. A figure
    // without an entry still gets its row, under its raw name and with an empty unit. The order
    // here has no effect on the page; rows follow figureNames().
    static const std::map<std::string, Label> m = {
        {"K", {"System gain K", "DN/e⁻"}},
        {"inverse_K", {"1/K", "e⁻/DN"}},
        {"R", {"Responsivity R", "DN/photon"}},
        {"eta", {"Quantum efficiency η", "%"}},
        {"sigma_y_dark_dn", {"Temporal dark noise σ<sub>y.dark</sub>", "DN"}},
        {"sigma_d_e", {"Temporal dark noise σ<sub>d</sub>", "e⁻"}},
        {"mu_p_min", {"Absolute sensitivity threshold μ<sub>p.min</sub>", "photons"}},
        {"mu_e_min", {"Sensitivity threshold μ<sub>e.min</sub>", "e⁻"}},
        {"mu_p_sat", {"Saturation μ<sub>p.sat</sub>", "photons"}},
        {"mu_e_sat", {"Saturation capacity μ<sub>e.sat</sub>", "e⁻"}},
        {"snr_max", {"SNR<sub>max</sub>", "1"}},
        {"snr_max_db", {"SNR<sub>max</sub>", "dB"}},
        {"snr_max_bits", {"SNR<sub>max</sub>", "bit"}},
        {"dr", {"Dynamic range DR", "1"}},
        {"dr_db", {"Dynamic range DR", "dB"}},
        {"dr_bits", {"Dynamic range DR", "bit"}},
        {"le_min_percent", {"Linearity error LE<sub>min</sub>", "%"}},
        {"le_max_percent", {"Linearity error LE<sub>max</sub>", "%"}},
        {"dark_current_mean_e_per_s", {"Dark current (mean)", "e⁻/s"}},
        {"dark_current_var_e_per_s", {"Dark current (variance)", "e⁻/s"}},
        {"dsnu_e", {"DSNU<sub>1288</sub>", "e⁻"}},
        {"dsnu_dn", {"DSNU<sub>1288</sub>", "DN"}},
        {"dsnu_row_e", {"DSNU row", "e⁻"}},
        {"dsnu_col_e", {"DSNU column", "e⁻"}},
        {"dsnu_pixel_e", {"DSNU pixel", "e⁻"}},
        {"prnu_percent", {"PRNU<sub>1288</sub>", "%"}},
        {"prnu_row_percent", {"PRNU row", "%"}},
        {"prnu_col_percent", {"PRNU column", "%"}},
        {"prnu_pixel_percent", {"PRNU pixel", "%"}},
        {"defects", {"Defect pixels", "pixels"}},
    };
    // Returned by reference to the one static map: dataSheet compares an iterator from one call
    // with end() from another, which holds only while both belong to the same map.
    return m;
}

// The first four are for channels of a multi-channel result, the fifth for a result with a single
// channel; channelColour depends on these positions.
const char* const kColours[] = {"#d62728", "#2ca02c", "#17becf", "#1f77b4", "#555555"};

// Five significant digits in the usual range, four where printf may switch to an exponent:
// 12345.678 gives "12346", 123456 gives "1.235e+05". Zero is kept out of the small-value case and
// prints as "0".
std::string number(double v) {
    // NaN and infinity mark a figure that could not be computed; the table shows a dash for them
    // and not "nan".
    if (!std::isfinite(v)) return "–";
    char b[32];
    std::snprintf(b, sizeof b, std::abs(v) >= 1e5 || (std::abs(v) < 1e-3 && v != 0) ? "%.4g" : "%.5g", v);
    return b;
}

// Figures shown in another unit than the JSON file's.
double shown(const std::string& name, double v) { return name == "eta" ? 100 * v : v; }

// One row per figure and one column per channel. The header and every row run over r.channels in
// the same order, so a cell always stands under its own channel.
std::string dataSheet(const emva::Result& r) {
    std::string out = "<table class=\"sheet\"><tr><th>Figure</th><th>Unit</th>";
    for (const emva::ChannelResult& c : r.channels) out += "<th>" + markupEscaped(c.channel) + "</th>";
    out += "</tr>";
    for (const emva::NamedFigure& n : emva::figureNames()) {
        const auto found = labels().find(n.name);
        // Only the fallback name is escaped; a label from the map is markup already and would show
        // its tags if escaped.
        out += "<tr><td>" + (found != labels().end() ? std::string(found->second.text) : markupEscaped(n.name)) +
               "</td><td>" + (found != labels().end() ? found->second.unit : "") + "</td>";
        // n.member is a pointer to a member of the figures, so this one loop reads every figure
        // without naming it. shown() turns an eta of 0.62 into 62 to match the "%" in the unit
        // column.
        for (const emva::ChannelResult& c : r.channels) out += "<td>" + number(shown(n.name, c.figures.*n.member)) + "</td>";
        out += "</tr>";
    }
    // Kept outside the loop because the value lies in the channel result itself and not among its
    // figures; the class sets the row apart in the style sheet.
    out += "<tr class=\"beyond\"><td>PRNU, low-frequency part removed (5 × 5 high-pass; not the standard's figure)</td><td>%</td>";
    for (const emva::ChannelResult& c : r.channels) out += "<td>" + number(c.prnuHighPassPercent) + "</td>";
    return out + "</tr></table>";
}

// Strings pass unchanged and numbers are rounded by number(); null, booleans, arrays and objects
// all become "not known". The result is plain text, so the caller must escape it.
std::string said(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return number(v.get<double>());
    return "not known";
}

// Lookup that cannot fail: a missing key, or a c that is no object, gives a reference to a static
// null value. Calls can therefore be nested, as in field(field(c, "light"), "source"), without
// checking the outer level. The reference points into c otherwise, so it must not outlive it.
const nlohmann::json& field(const nlohmann::json& c, const char* key) {
    static const nlohmann::json none;
    return c.is_object() && c.contains(key) ? c[key] : none;
}

// The unit is added only to a number; a missing value does not read "not known nm".
std::string withUnit(const nlohmann::json& v, const char* unit) {
    return v.is_number() ? number(v.get<double>()) + " " + unit : "not known";
}

// "2026-12-23T20:57:49.000Z" as a reader writes it.
std::string dateText(const nlohmann::json& v) {
    // The second substr needs characters 11 to 18, so 19 is the shortest length that holds date
    // and time. Only the length is checked, not the form.
    if (!v.is_string() || v.get<std::string>().size() < 19) return "not known";
    const std::string t = v.get<std::string>();
    // Drops the "T", the fraction and the "Z": the example above becomes "2026-12-23 20:57:49
    // UTC".
    return t.substr(0, 10) + " " + t.substr(11, 8) + " UTC";
}

// The code is written with dump() so that it appears digit for digit, while number() would round a
// long one; the factor is a measure and may be rounded. Each half can be unknown without hiding
// the other.
std::string gainText(const nlohmann::json& c) {
    const nlohmann::json &code = field(c, "gain_code"), &factor = field(c, "gain_factor");
    std::string out = code.is_number() ? "code " + code.dump() : "code not known";
    return out + ", factor " + (factor.is_number() ? number(factor.get<double>()) + "×" : "not known");
}

// Both ends must be known for a range to be given; the number of points is an extra that is left
// out when absent.
std::string exposureText(const nlohmann::json& c) {
    const nlohmann::json &lo = field(c, "exposure_min_ns"), &hi = field(c, "exposure_max_ns");
    if (!lo.is_number() || !hi.is_number()) return "not known";
    // Nanoseconds to milliseconds: 20000 ns is shown as 0.02 ms.
    std::string out = number(lo.get<double>() * 1e-6) + " to " + number(hi.get<double>() * 1e-6) + " ms";
    if (field(c, "points").is_number()) out += ", " + field(c, "points").dump() + " points";
    return out;
}

// A missing light object makes source null as well, which gives "not known"; any string other than
// "simulated" is described as the bench's light.
std::string lightText(const nlohmann::json& c) {
    const nlohmann::json& light = field(c, "light");
    const nlohmann::json& source = field(light, "source");
    std::string out = !source.is_string() ? "not known"
                      : source.get<std::string>() == "simulated" ? "simulated (the board's simulator)"
                                                                 : "the bench's";
    // Irradiance is appended whatever the source is, and left out without a remark when it is not
    // a number.
    if (field(light, "irradiance_w_per_m2").is_number())
        out += ", irradiance " + withUnit(field(light, "irradiance_w_per_m2"), "W/m²");
    return out;
}

// A bandwidth of exactly 0 is a valid entry and gets its own words, so that it is not taken for a
// missing one, which reads "not known".
std::string wavelengthText(const nlohmann::json& c) {
    const nlohmann::json& light = field(c, "light");
    const nlohmann::json& band = field(light, "bandwidth_nm");
    return withUnit(field(light, "wavelength_nm"), "nm") + ", bandwidth " +
           (band.is_number() && band.get<double>() == 0 ? std::string("0 nm (one wavelength)") : withUnit(band, "nm"));
}

// Collects the parts that are known. Width and height count only together, and each later part
// puts a comma before itself only when something precedes it, so no stray separator appears when
// the first is missing.
std::string sensorText(const nlohmann::json& c) {
    std::string out;
    if (field(c, "width").is_number() && field(c, "height").is_number())
        out = field(c, "width").dump() + " × " + field(c, "height").dump() + " pixels";
    if (field(c, "cfa").is_string()) out += (out.empty() ? "" : ", ") + field(c, "cfa").get<std::string>();
    if (field(c, "adc_bits").is_number()) out += (out.empty() ? "" : ", ") + field(c, "adc_bits").dump() + " bits";
    return out.empty() ? "not known" : out;
}

// One frame count serves both stacks: a value of 100 reads "100 bright and 100 dark frames". The
// exposure is added only when known.
std::string stacksText(const nlohmann::json& c) {
    const nlohmann::json &frames = field(c, "spatial_frames"), &t = field(c, "spatial_exposure_ns");
    if (!frames.is_number()) return "not known";
    return frames.dump() + " bright and " + frames.dump() + " dark frames" +
           (t.is_number() ? " at " + number(t.get<double>() * 1e-6) + " ms" : std::string());
}

// The head of the data sheet: who, when, with what, and the operating point.
// Machine paths (settings file, stack folder, board library) stay in the
// JSON file.
std::string headTable(const nlohmann::json& c) {
    // The values are plain text, escaped once in the loop below. The helpers that build them must
    // not escape or add markup themselves, or the reader would see the entities.
    const std::pair<const char*, std::string> rows[] = {
        {"Module", said(field(c, "module"))},
        {"Serial", said(field(c, "serial"))},
        {"Sensor", sensorText(c)},
        {"Date and time", dateText(field(c, "date_utc"))},
        {"Software", said(field(c, "tool_version"))},
        {"Standard", said(field(c, "standard"))},
        {"Board", said(field(c, "board"))},
        {"Gain", gainText(c)},
        {"Black level", withUnit(field(c, "black_level_dn"), "DN")},
        {"Exposure", exposureText(c)},
        {"Spatial stacks", stacksText(c)},
        {"Temperature", withUnit(field(c, "temperature_c"), "°C")},
        {"Light source", lightText(c)},
        {"Wavelength", wavelengthText(c)},
        {"Pixel area", withUnit(field(c, "pixel_area_um2"), "µm²")},
    };
    std::string out = "<table class=\"head\">";
    for (const auto& [name, text] : rows)
        out += "<tr><th>" + std::string(name) + "</th><td>" + markupEscaped(text) + "</td></tr>";
    return out + "</table>";
}

// The points of one channel by column, ready to be plotted. The first six vectors have one entry
// per sweep point and share their index with c.points; deviation and photonsFit are shorter and
// match only each other.
struct Columns {
    std::vector<double> photons, net, netVariance, darkMean, darkVariance, exposureMs, deviation, photonsFit;
};

Columns columns(const emva::ChannelResult& c) {
    Columns k;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const emva::PointRow& p = c.points[i];
        k.photons.push_back(p.photons);
        // Net values are the bright ones less the dark ones of the same point, so the dark signal
        // and the dark noise are out of both axes of the photon transfer plot.
        k.net.push_back(p.mean - p.darkMean);
        k.netVariance.push_back(p.variance - p.darkVariance);
        k.darkMean.push_back(p.darkMean);
        k.darkVariance.push_back(p.darkVariance);
        k.exposureMs.push_back(p.exposureNs * 1e-6);
        // Both range ends are point indices and belong to the range: with 10 and 40, points 10 to
        // 40 give 31 entries. linearityDeviation is indexed by point too, and the last test keeps
        // a shorter or empty one from being read past its end. Pushing both values together keeps
        // the two vectors the same length.
        if (i >= c.fit.linearityMin && i <= c.fit.linearityMax && i < c.fit.linearityDeviation.size()) {
            k.photonsFit.push_back(p.photons);
            k.deviation.push_back(c.fit.linearityDeviation[i]);
        }
    }
    return k;
}

// The fit's indices may lie outside the points, for instance when there are none; the result is
// then NaN and no read past the end.
double at(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : NAN; }

// Sets what every plot has in common; the callers add series and markers. The id must be unique
// within a channel and stay stable, since the JSON file keeps the data under it.
Plot plot(const char* id, std::string title, const char* x, const char* y, bool logX, bool logY) {
    Plot p;
    p.id = id;
    p.title = std::move(title);
    p.xLabel = x;
    p.yLabel = y;
    p.logX = logX;
    p.logY = logY;
    return p;
}

// Linear axes, as readers of the standard expect: V against Y with the
// photon transfer fit over its range and its slope K.
Plot photonTransfer(const emva::ChannelResult& c, const Columns& k, const std::string& colour) {
    Plot p = plot("photon_transfer", "Photon transfer, K = " + number(c.figures.K) + " DN/e⁻",
                  "mean net signal μy − μy.dark [DN]", "net variance σ²y − σ²y.dark [DN²]", false, false);
    p.series.push_back({"measured", k.net, k.netVariance, colour, true});
    // Both are positions on the x axis, in DN, looked up from point indices: the fit range starts
    // at the first point and ends at sensitivityMax.
    const double first = at(k.net, 0), last = at(k.net, c.fit.sensitivityMax);
    // Drawn from the origin with no intercept, since both axes are net of dark. With K = 0.5 and
    // last = 1000 the line ends at (1000, 500).
    p.series.push_back({"fit, slope K", {0.0, last}, {0.0, c.figures.K * last}, "#000000"});
    p.markers.push_back({first, "fit start"});
    p.markers.push_back({last, "fit end"});
    p.markers.push_back({at(k.net, c.fit.saturation), "saturation"});
    return p;
}

// Log-log over the measured range only: the points past saturation would
// stretch the axis over decades the module does not reach.
Plot snr(const emva::ChannelResult& c, const std::string& colour) {
    const emva::Plots& d = c.plots;
    Plot p = plot("snr", "Signal to noise ratio", "irradiation μp [photons/pixel]", "SNR", true, true);
    // Taken from the figures, so the cut of the measured points and the saturation marker below
    // agree.
    const double top = c.figures.mu_p_sat;
    PlotSeries measured{"measured", {}, {}, colour, true};
    for (std::size_t i = 0; i < d.snrMeasured.x.size(); ++i)
        if (!(d.snrMeasured.x[i] > top)) {
            // The negated comparison keeps a point exactly at saturation, and keeps every point
            // when top is NaN; with x <= top an unknown saturation would empty the series. y is
            // read with the index of x and must be as long.
            measured.x.push_back(d.snrMeasured.x[i]);
            measured.y.push_back(d.snrMeasured.y[i]);
        }
    p.series.push_back(measured);
    p.series.push_back({"model", d.snrModel.x, d.snrModel.y, "#000000"});
    p.series.push_back({"model with DSNU, PRNU", d.snrTotal.x, d.snrTotal.y, "#ff7f0e", false, true});
    p.series.push_back({"ideal √μp", d.snrIdeal.x, d.snrIdeal.y, "#888888", false, true});
    p.markers.push_back({c.figures.mu_p_min, "threshold μp.min"});
    p.markers.push_back({top, "saturation μp.sat"});
    return p;
}

// Shared by the linearity and the deviation plot, so both mark the same two points.
void markLinearityRange(Plot& p, const emva::ChannelResult& c, const Columns& k) {
    p.markers.push_back({at(k.photons, c.fit.linearityMin), "5 %"});
    p.markers.push_back({at(k.photons, c.fit.linearityMax), "95 %"});
}

Plot linearity(const emva::ChannelResult& c, const Columns& k, const std::string& colour) {
    Plot p = plot("linearity", "Linearity", "irradiation μp [photons/pixel]", "μy − μy.dark [DN]", false, false);
    p.series.push_back({"measured", k.photons, k.net, colour, true});
    // A straight line needs only its two ends, here the irradiations at the limits of the fit
    // range.
    const double x0 = at(k.photons, c.fit.linearityMin), x1 = at(k.photons, c.fit.linearityMax);
    const emva::Line& f = c.fit.linearity;
    // With slope 0.5, intercept 2 and a range from 100 to 1900 photons, the line runs from 52 to
    // 952 DN.
    p.series.push_back({"fit 5 % to 95 %", {x0, x1}, {f.slope * x0 + f.intercept, f.slope * x1 + f.intercept}, "#000000"});
    markLinearityRange(p, c, k);
    return p;
}

Plot deviation(const emva::ChannelResult& c, const Columns& k, const std::string& colour) {
    Plot p = plot("linearity_deviation", "Deviation from linearity", "irradiation μp [photons/pixel]", "LE [%]", false,
                  false);
    p.series.push_back({"LE, 5 % to 95 %", k.photonsFit, k.deviation, colour, true});
    // A zero line over the same irradiations as the deviations, as many zeros as there are points;
    // its label is left empty.
    p.series.push_back({"", k.photonsFit, std::vector<double>(k.photonsFit.size(), 0.0), "#888888"});
    markLinearityRange(p, c, k);
    return p;
}

// A dark quantity against the exposure with its straight-line fit, whose
// slope is the dark current of that method.
Plot darkAgainstExposure(const char* id, const char* title, const char* yLabel, const std::vector<double>& y,
                         const Columns& k, const std::string& fitLabel, const std::string& colour) {
    Plot p = plot(id, title, "exposure time [ms]", yLabel, false, false);
    p.series.push_back({"measured", k.exposureMs, y, colour, true});
    // Two exposures would give a line through both points whatever the noise, so a fit is drawn
    // from three different ones on. The condition also ensures that minmax_element below gets a
    // non-empty range to point into.
    if (emva::distinctCount(k.exposureMs) >= 3) {
        const emva::Line f = emva::fitLine(k.exposureMs, y);
        const auto [lo, hi] = std::minmax_element(k.exposureMs.begin(), k.exposureMs.end());
        // The fit label is the caller's and carries the figure in e⁻/s; the slope f is in the
        // plot's own units per millisecond and is not printed. Without a fit that label is missing
        // from the plot too.
        p.series.push_back({fitLabel, {*lo, *hi}, {f.slope * *lo + f.intercept, f.slope * *hi + f.intercept}, "#000000"});
    }
    return p;
}

// On a log axis without the zero frequency (the mean, taken out), with
// each direction's white-noise level and non-whiteness factor F.
Plot spectrogram(const char* id, const char* title, const emva::Spectrum& h, const emva::Spectrum& v,
                 const char* unit) {
    Plot p = plot(id, title, "spatial frequency [cycles/pixel]", unit, false, true);
    const std::pair<const char*, const emva::Spectrum*> both[] = {{"horizontal", &h}, {"vertical", &v}};
    const char* const colours[] = {"#1f77b4", "#d62728"};
    // The same index picks direction and colour, so a spectrum and its white level are drawn
    // alike.
    for (int i = 0; i < 2; ++i) {
        const emva::Spectrum& s = *both[i].second;
        const emva::SpectrumNoise n = emva::spectrumNoise(s);
        PlotSeries line{std::string(both[i].first) + ", F = " + number(n.nonWhiteness), {}, {}, colours[i]};
        for (std::size_t f = 1; f < s.frequency.size() && f < s.amplitude.size(); ++f) {
            line.x.push_back(s.frequency[f]);
            line.y.push_back(s.amplitude[f]);
        }
        p.series.push_back(line);
        // front() and back() need at least one point; a spectrum that holds nothing beyond the
        // zero frequency gets no level line.
        if (!line.x.empty())
            p.series.push_back({"white level " + number(n.white), {line.x.front(), line.x.back()}, {n.white, n.white},
                                colours[i], false, true});
    }
    return p;
}

// The flag only chooses the wording; the caller must pass the profile of the matching direction.
// The index is counted from mean, and the other three curves are drawn against it, so all four
// need the same length.
Plot profile(const char* id, const char* title, const emva::Profile& pr, bool horizontal, const char* yLabel) {
    Plot p = plot(id, title, horizontal ? "column (channel pixels)" : "row (channel pixels)", yLabel, false, false);
    std::vector<double> index;
    for (std::size_t i = 0; i < pr.mean.size(); ++i) index.push_back(static_cast<double>(i));
    p.series.push_back({"mean", index, pr.mean, "#000000"});
    p.series.push_back({"minimum", index, pr.min, "#1f77b4"});
    p.series.push_back({"maximum", index, pr.max, "#d62728"});
    p.series.push_back({horizontal ? "middle row" : "middle column", index, pr.middle, "#2ca02c", false, true});
    return p;
}

// Serves the plain and the accumulated histogram. The plain one has signed deviations and shows
// the normal model; the accumulated one counts either side together, so it has no negative half
// and no model here.
Plot histogram(const char* id, const char* title, const emva::Histogram& h, double limit, bool accumulated,
               const std::string& colour) {
    Plot p = plot(id, title, accumulated ? "deviation from the mean, either side [DN]" : "deviation from the mean [DN]",
                  accumulated ? "pixels at or beyond [%]" : "pixels", false, true);
    p.series.push_back({"measured", h.bins, h.values, colour, true});
    if (!accumulated) {
        // The model's tails below a tenth of a pixel would stretch the log axis over decades of nothing.
        PlotSeries model{"normal model", {}, {}, "#000000"};
        // Bounded by both lengths, so an absent model leaves the series empty.
        for (std::size_t i = 0; i < h.bins.size() && i < h.model.size(); ++i)
            if (h.model[i] >= 0.1) {
                model.x.push_back(h.bins[i]);
                model.y.push_back(h.model[i]);
            }
        p.series.push_back(model);
    }
    // No marker is set for a limit that is NaN or infinite. Otherwise a limit of 12 DN gives
    // markers at -12 and 12 in the plain histogram and at 12 alone in the accumulated one.
    if (std::isfinite(limit)) {
        if (!accumulated) p.markers.push_back({-limit, "defect limit"});
        p.markers.push_back({limit, "defect limit"});
    }
    return p;
}

// Names the method in the label, as the mean and the variance each give their own dark current.
std::string darkCurrentLabel(const char* method, double ePerS) {
    return std::string("fit: ") + method + " " + number(ePerS) + " e⁻/s";
}

// Uneven light or lens shading puts a low-frequency part into PRNU1288
// that is not the pixels'; when it is most of PRNU the sheet says so, and
// gives PRNU without it.
std::string uniformityNote(const emva::ChannelResult& c) {
    const double all = c.figures.prnu_percent, high = c.prnuHighPassPercent;
    // Squares are compared because variances add: the removed part is all² - high², and it is the
    // larger part when all² exceeds 2 · high². A PRNU of 1 % with 0.6 % left gives 1 > 0.72 and a
    // note; with 0.8 % left, 1 > 1.28 fails and there is none. A figure that is not finite gives
    // no note either.
    if (!(std::isfinite(all) && std::isfinite(high)) || !(all * all > 2 * high * high)) return "";
    const std::vector<double>& mean = c.plots.brightHorizontal.mean;
    std::string falloff;
    // From three values on, the middle one is different from both ends.
    if (mean.size() >= 3) {
        // The darker of the two ends stands for the edge: a centre of 200 DN with ends of 150 and
        // 170 gives a fall of 25 %. The test for a positive centre guards the division.
        const double centre = mean[mean.size() / 2], edge = std::min(mean.front(), mean.back());
        if (centre > 0) falloff = " The bright image's horizontal profile falls by " + number(100 * (1 - edge / centre)) +
                                  " % from the centre to the edge.";
    }
    return "<p class=\"note\">Uniformity: most of PRNU<sub>1288</sub> (" + number(all) +
           " %) is of low spatial frequency: the illumination or the optics are not uniform." + markupEscaped(falloff) +
           " With the low-frequency part removed (5 × 5 high-pass; not the standard's figure) PRNU is " +
           number(high) + " %.</p>";
}

}  // namespace

// The order of this list is the order on the page. Every channel gets the six sweep plots; one
// with spatial results gets ten more, 16 in all.
std::vector<Plot> channelPlots(const emva::ChannelResult& c, const std::string& colour) {
    const Columns k = columns(c);
    std::vector<Plot> plots = {
        photonTransfer(c, k, colour), snr(c, colour), linearity(c, k, colour), deviation(c, k, colour),
        darkAgainstExposure("dark_mean", "Dark signal", "μy.dark [DN]", k.darkMean, k,
                            darkCurrentLabel("mean", c.figures.dark_current_mean_e_per_s), colour),
        darkAgainstExposure("dark_variance", "Dark noise", "σ²y.dark [DN²]", k.darkVariance, k,
                            darkCurrentLabel("variance", c.figures.dark_current_var_e_per_s), colour)};
    // The spectrograms, profiles and histograms come from the spatial stacks, so nothing below
    // applies without them.
    if (!c.spatial) return plots;
    const emva::Plots& d = c.plots;
    plots.push_back(spectrogram("spectrogram_dsnu", "DSNU spectrogram", d.dsnuHorizontal, d.dsnuVertical, "DN"));
    plots.push_back(spectrogram("spectrogram_prnu", "PRNU spectrogram", d.prnuHorizontal, d.prnuVertical,
                                "relative to the mean net signal"));
    plots.push_back(profile("profile_dark_horizontal", "Dark image, horizontal profile", d.darkHorizontal, true, "μy.dark [DN]"));
    plots.push_back(profile("profile_dark_vertical", "Dark image, vertical profile", d.darkVertical, false, "μy.dark [DN]"));
    plots.push_back(profile("profile_bright_horizontal", "Bright image less dark, horizontal profile", d.brightHorizontal,
                            true, "μy − μy.dark [DN]"));
    plots.push_back(profile("profile_bright_vertical", "Bright image less dark, vertical profile", d.brightVertical,
                            false, "μy − μy.dark [DN]"));
    // Each limit is used for both histograms of its kind, so the plain and the accumulated one
    // mark the same deviation.
    const double darkLimit = c.defects.darkLimitDn, brightLimit = c.defects.brightLimitDn;
    plots.push_back(histogram("histogram_dsnu", "DSNU histogram", d.dsnu, darkLimit, false, colour));
    plots.push_back(histogram("histogram_dsnu_accumulated", "DSNU accumulated histogram", d.dsnuAccumulated, darkLimit,
                              true, colour));
    plots.push_back(histogram("histogram_prnu", "PRNU histogram (high-pass)", d.prnu, brightLimit, false, colour));
    plots.push_back(histogram("histogram_prnu_accumulated", "PRNU accumulated histogram (high-pass)",
                              d.prnuAccumulated, brightLimit, true, colour));
    return plots;
}

// A single channel takes the last entry, grey; otherwise the first four are used in turn, so index
// 4 has the colour of index 0 again.
const char* channelColour(std::size_t index, std::size_t channels) { return kColours[channels == 1 ? 4 : index % 4]; }

namespace {

// The note arrives as finished markup, with its own text escaped, and is empty for most of its
// conditions; escaping it here would show its tags.
std::string channelSection(const emva::ChannelResult& c, const std::string& colour) {
    std::string out = "<section class=\"channel\"><h2>Channel " + markupEscaped(c.channel) + "</h2>" +
                      uniformityNote(c) + "<div class=\"plots\">";
    for (const Plot& p : channelPlots(c, colour)) out += renderSvg(p);
    return out + "</div></section>";
}

// The selectors must match the class names written by the functions here and by the series and SVG
// code. In print two plots fit side by side: A4 is 210 mm wide, less 10 mm on each side leaves 190
// mm, and two plots of 91 mm with a 3 mm gap take 185 mm. A wider plot or gap would put one plot
// on each row.
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 24px; color: #222; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; }
table { border-collapse: collapse; margin: 8px 0 16px; font-size: 13px; }
td, th { border: 1px solid #ccc; padding: 3px 8px; text-align: right; }
td:first-child, th:first-child { text-align: left; }
.head th { background: #f4f4f4; text-align: left; } .head td { text-align: left; }
.sheet tr:nth-child(even) { background: #f8f8f8; }
.plots { display: flex; flex-wrap: wrap; gap: 12px; }
svg.plot { font-size: 10px; background: #fff; border: 1px solid #ddd; }
svg.plot .title { font-size: 12px; font-weight: bold; }
svg.plot .grid { stroke: #eee; } svg.plot .frame { fill: none; stroke: #888; }
svg.plot .marker { stroke: #999; stroke-dasharray: 3,3; } svg.plot .marker-label { fill: #777; }
.note { max-width: 900px; font-size: 13px; background: #fff8e0; border-left: 3px solid #e0b000; padding: 6px 10px; }
.sheet tr.beyond td { color: #666; font-style: italic; }
@page { size: A4; margin: 12mm 10mm; }
@media print {
  body { margin: 0; font-size: 9pt; }
  h1 { font-size: 15pt; margin: 0 0 4mm; } h2 { font-size: 12pt; margin: 0 0 3mm; }
  table { font-size: 8pt; margin: 2mm 0 4mm; break-inside: avoid; } td, th { padding: 1px 5px; }
  section.channel, section.series { break-before: page; }
  .plots { gap: 3mm; }
  svg.plot { width: 91mm; height: auto; border: none; break-inside: avoid; }
  .note { font-size: 8pt; }
}
)";

}  // namespace

std::string reportHtml(const emva::Result& result, const nlohmann::json& conditions, const SeriesRun* series) {
    // A run of kind None is treated like no series at all, so the one null test below covers both.
    if (series && series->kind == SeriesKind::None) series = nullptr;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<title>EMVA 1288 data sheet</title><style>";
    out += kStyle;
    // The module's name comes from the conditions and may hold any character, so it is escaped;
    // without one the heading reads "not known".
    out += "</style></head><body><h1>EMVA 1288 data sheet: " + markupEscaped(said(field(conditions, "module"))) + "</h1>";
    out += headTable(conditions);
    out += "<h2>Data sheet</h2>" + dataSheet(result);
    if (series) out += seriesSection(*series);
    // The index gives the colour, so a channel's colour depends on its place in the result and not
    // on its name.
    for (std::size_t i = 0; i < result.channels.size(); ++i)
        out += channelSection(result.channels[i], channelColour(i, result.channels.size()));
    return out + "</body></html>\n";
}

}  // namespace zorvcap
