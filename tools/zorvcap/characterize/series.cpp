/*
 * Checks the options of a gain, temperature or wavelength series and turns its measured points
 * into plots, JSON and an HTML section. seriesValues gives the set points once seriesKind accepts
 * the options, seriesPoint keeps one result's channels and figures, and seriesPlots, seriesJson
 * and seriesSection read the collected SeriesRun without changing it. Plots and doubling
 * temperatures take the channel names from the first point, so the points need the same channels
 * in the same order. A figure that is not finite becomes null among the JSON figures and a dash in
 * the tables.
 */
#include "series.h"

#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/text.h"
#include "report.h"
#include "results.h"

namespace zorvcap {

namespace emva = zorv::measure::emva;

namespace {

// The message in checkRange spells this number out, so the two have to change together.
constexpr std::size_t kMostPoints = 64;

// The range test is written negated so that NaN, which fails both comparisons, is refused too. An
// empty list passes.
void checkRange(const std::vector<double>& values, const char* option, double lo, double hi, const char* range) {
    if (values.size() > kMostPoints) throw Error(kUsage, std::string(option) + ": at most 64 values");
    for (double v : values)
        if (!(v >= lo && v <= hi)) throw Error(kUsage, std::string(option) + ": each value " + range);
}

// Five significant digits, or four for very large and very small values: 12345.6 gives 12346 and
// 123456 gives 1.235e+05. NaN and infinity give a dash.
std::string number(double v) {
    if (!std::isfinite(v)) return "–";
    char b[32];
    std::snprintf(b, sizeof b, std::abs(v) >= 1e5 || (std::abs(v) < 1e-3 && v != 0) ? "%.4g" : "%.5g", v);
    return b;
}

// JSON has no NaN or infinity, so null stands for a figure without a finite value.
nlohmann::json finiteOrNull(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// The gain axis: the factor where every point knows it (the simulator's),
// else the code the registers took.
bool gainFactors(const SeriesRun& s) {
    // The contains test has to come first: operator[] on a const json needs the key to exist.
    for (const SeriesPoint& p : s.points)
        if (!p.conditions.contains("gain_factor") || !p.conditions["gain_factor"].is_number()) return false;
    return !s.points.empty();
}

// One point without a factor sends the whole series back to codes, so factors and codes never
// share an axis. axisLabel asks gainFactors too, which keeps the label in step with the values.
double axisValue(const SeriesRun& s, const SeriesPoint& p) {
    return s.kind == SeriesKind::Gain && gainFactors(s) ? p.conditions["gain_factor"].get<double>() : p.value;
}

std::string axisLabel(const SeriesRun& s) {
    switch (s.kind) {
        case SeriesKind::Gain: return gainFactors(s) ? "analogue gain [factor]" : "gain code";
        case SeriesKind::Temperature: return "temperature [°C]";
        default: return "wavelength [nm]";
    }
}

const char* valueKey(SeriesKind kind) {
    switch (kind) {
        case SeriesKind::Gain: return "gain_code";
        case SeriesKind::Temperature: return "temperature_c";
        default: return "wavelength_nm";
    }
}

std::size_t channelCount(const SeriesRun& s) { return s.points.empty() ? 0 : s.points.front().channels.size(); }

// Per channel, a figure at every point.
std::vector<double> across(const SeriesRun& s, std::size_t channel, double emva::Figures::*figure, double scale = 1) {
    std::vector<double> v;
    for (const SeriesPoint& p : s.points) v.push_back(channel < p.figures.size() ? scale * (p.figures[channel].*figure) : NAN);
    return v;
}

std::vector<double> axis(const SeriesRun& s) {
    std::vector<double> x;
    for (const SeriesPoint& p : s.points) x.push_back(axisValue(s, p));
    return x;
}

// Draws one line per channel of the first point. An empty series has a channel count of 0, so
// front() is not reached without a point.
Plot figurePlot(const SeriesRun& s, const char* id, const char* title, const char* yLabel, double emva::Figures::*figure,
                bool logY, double scale = 1) {
    Plot p;
    p.id = id;
    p.title = title;
    p.xLabel = axisLabel(s);
    p.yLabel = yLabel;
    p.logY = logY;
    const std::size_t n = channelCount(s);
    for (std::size_t c = 0; c < n; ++c) {
        PlotSeries line{s.points.front().channels[c], axis(s), across(s, c, figure, scale), channelColour(c, n)};
        // With a single point there is no line to see, and with two hardly a curve, so the points
        // themselves are switched on.
        line.points = s.points.size() < 3;
        p.series.push_back(std::move(line));
    }
    return p;
}

// The fit runs on the set points, not on a temperature taken from the conditions.
std::vector<double> temperatures(const SeriesRun& s) {
    std::vector<double> t;
    for (const SeriesPoint& p : s.points) t.push_back(p.value);
    return t;
}

// The plot's legend, the JSON and the page table all get the value here, so they agree.
double channelDoubling(const SeriesRun& s, std::size_t c) {
    return doublingTemperature(temperatures(s), across(s, c, &emva::Figures::dark_current_mean_e_per_s));
}

// The dark current on a log axis with the exponential through it.
Plot darkCurrentPlot(const SeriesRun& s) {
    Plot p = figurePlot(s, "series_dark_current", "Dark current against temperature", "dark current (mean) [e⁻/s]",
                        &emva::Figures::dark_current_mean_e_per_s, true);
    const std::size_t n = channelCount(s);
    const std::vector<double> t = temperatures(s);
    for (std::size_t c = 0; c < n; ++c) {
        // figurePlot filled the series 0 to n - 1 and the fits are appended behind them, so index
        // c remains the measured line. Its points are shown whatever their number, to be compared
        // with the fit.
        p.series[c].points = true;
        const std::vector<double> current = across(s, c, &emva::Figures::dark_current_mean_e_per_s);
        const double doubling = channelDoubling(s, c);
        // Without a doubling temperature there is no exponential to draw; the channel keeps its
        // measured line alone.
        if (!std::isfinite(doubling)) continue;
        // Through the currents' geometric mean at the mean temperature.
        double meanT = 0, meanLog = 0;
        // A finite doubling temperature needs at least two currents above 0, so this cannot stay 0
        // and the divisions below are defined.
        int used = 0;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (current[i] > 0) {
                meanT += t[i];
                meanLog += std::log(current[i]);
                ++used;
            }
        meanT /= used;
        meanLog /= used;
        PlotSeries fit{s.points.front().channels[c] + " fit, doubling " + number(doubling) + " °C", {}, {},
                       channelColour(c, n)};
        fit.dashed = true;
        for (double x : t) {
            fit.x.push_back(x);
            // A least-squares line passes through the means of its data, so the slope ln 2 /
            // doubling and the two means fix it without an intercept. With a doubling of 10, a
            // mean temperature of 30 and a geometric mean of 2, x = 40 gives exp(ln 2 + ln 2) = 4.
            fit.y.push_back(std::exp(meanLog + std::log(2.0) * (x - meanT) / doubling));
        }
        p.series.push_back(std::move(fit));
    }
    return p;
}

// A table column: its heading, the figure it reads and the factor applied before printing. The
// heading goes into the page unescaped, so it may hold tags and must itself be valid markup.
struct Column {
    const char* head;
    double emva::Figures::*figure;
    double scale;
};

std::vector<Column> tableColumns(SeriesKind kind) {
    using F = emva::Figures;
    switch (kind) {
        case SeriesKind::Gain:
            return {{"K [DN/e⁻]", &F::K, 1}, {"σ<sub>d</sub> [e⁻]", &F::sigma_d_e, 1},
                    {"μ<sub>e.sat</sub> [e⁻]", &F::mu_e_sat, 1}, {"DR [dB]", &F::dr_db, 1}};
        case SeriesKind::Temperature:
            return {{"dark current (mean) [e⁻/s]", &F::dark_current_mean_e_per_s, 1},
                    {"dark current (variance) [e⁻/s]", &F::dark_current_var_e_per_s, 1},
                    {"σ<sub>d</sub> [e⁻]", &F::sigma_d_e, 1}, {"DSNU<sub>1288</sub> [e⁻]", &F::dsnu_e, 1}};
        default:
            // eta is kept as a fraction and shown in percent: 0.62 prints as 62.
            return {{"η [%]", &F::eta, 100}, {"R [DN/photon]", &F::R, 1}, {"K [DN/e⁻]", &F::K, 1}};
    }
}

// A gain row shows the code and, when every point has a factor, the factor as well: code 16 with
// factor 2 gives "16 (× 2)".
std::string pointHead(const SeriesRun& s, const SeriesPoint& p) {
    if (s.kind != SeriesKind::Gain) return number(p.value);
    return number(p.value) + (gainFactors(s) ? " (× " + number(p.conditions["gain_factor"].get<double>()) + ")" : "");
}

}  // namespace

SeriesKind seriesKind(const CharacterizeOptions& o) {
    // Each list that is not empty counts as 1, so even a list with one value makes a series.
    const int kinds = !o.gains.empty() + !o.temperatures.empty() + !o.wavelengths.empty();
    if (kinds > 1) throw Error(kUsage, "one series a run: --gain, --temperature or --wavelength");
    if (!o.temperatureCommand.empty() && o.temperatures.empty())
        throw Error(kUsage, "--temperature-command needs --temperature LIST");
    if (!o.wavelengthCommand.empty() && o.wavelengths.empty())
        throw Error(kUsage, "--wavelength-command needs --wavelength LIST");
    const SeriesKind kind = !o.gains.empty()          ? SeriesKind::Gain
                            : !o.temperatures.empty() ? SeriesKind::Temperature
                            : !o.wavelengths.empty()  ? SeriesKind::Wavelength
                                                      : SeriesKind::None;
    // The refusals below concern a series only; without one, --from and --stack pass.
    if (kind == SeriesKind::None) return kind;
    if (!o.from.empty()) throw Error(kUsage, "a series is measured on a board, not read with --from");
    // A stack holds one operating point.
    if (!o.stack.empty()) throw Error(kUsage, "--stack writes one operating point, not a series");
    return kind;
}

// seriesKind runs first, so a wrong combination of options is reported before a value out of
// range. Without a series the list is empty.
std::vector<double> seriesValues(const CharacterizeOptions& o) {
    switch (seriesKind(o)) {
        case SeriesKind::Gain: {
            std::vector<double> v(o.gains.begin(), o.gains.end());
            // The upper bound is the largest signed 32-bit integer. A double holds it exactly, so
            // the cast back to an integer in seriesJson loses nothing.
            checkRange(v, "--gain", 0, 2147483647.0, "a code of 0 or more");
            return v;
        }
        case SeriesKind::Temperature: checkRange(o.temperatures, "--temperature", -100, 200, "-100 to 200 degrees C"); return o.temperatures;
        case SeriesKind::Wavelength: checkRange(o.wavelengths, "--wavelength", 100, 3000, "100 to 3000 nm"); return o.wavelengths;
        default: return {};
    }
}

const char* seriesName(SeriesKind kind) {
    switch (kind) {
        case SeriesKind::Gain: return "gain";
        case SeriesKind::Temperature: return "temperature";
        case SeriesKind::Wavelength: return "wavelength";
        default: return "";
    }
}

// Channels and figures are pushed together: one index means the same channel in both, and
// seriesJson and seriesSection rely on that without a bounds check.
SeriesPoint seriesPoint(double value, const emva::Result& result, const nlohmann::json& conditions) {
    SeriesPoint p;
    p.value = value;
    p.conditions = conditions;
    for (const emva::ChannelResult& c : result.channels) {
        p.channels.push_back(c.channel);
        p.figures.push_back(c.figures);
    }
    return p;
}

// The logarithm turns the exponential into a straight line. For currents 1, 2 and 4 at 20, 30 and
// 40 degrees the means are 30 and ln 2, sty is 20 ln 2 and stt is 200; the slope is then ln 2 / 10
// and the result 10. A current that falls with temperature gives a negative result.
double doublingTemperature(const std::vector<double>& celsius, const std::vector<double>& current) {
    std::vector<double> t, y;
    // A current of 0 or less has no usable logarithm. Both halves of a pair are dropped together,
    // so t and y stay aligned; entries beyond the shorter list are ignored.
    for (std::size_t i = 0; i < celsius.size() && i < current.size(); ++i)
        if (current[i] > 0 && std::isfinite(current[i]) && std::isfinite(celsius[i])) {
            t.push_back(celsius[i]);
            y.push_back(std::log(current[i]));
        }
    if (t.size() < 2) return NAN;
    double mt = 0, my = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        mt += t[i];
        my += y[i];
    }
    mt /= static_cast<double>(t.size());
    my /= static_cast<double>(t.size());
    double sty = 0, stt = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        sty += (t[i] - mt) * (y[i] - my);
        stt += (t[i] - mt) * (t[i] - mt);
    }
    // stt is 0 when all temperatures are equal, and sty is 0 when the current shows no trend;
    // either would lead to a division by 0.
    if (!(stt > 0) || sty == 0) return NAN;
    return std::log(2.0) / (sty / stt);
}

// Both the page section and the JSON's sheet_plots are made from this list, so a plot added here
// appears in both.
std::vector<Plot> seriesPlots(const SeriesRun& s) {
    using F = emva::Figures;
    if (s.points.empty()) return {};
    switch (s.kind) {
        case SeriesKind::Gain:
            return {figurePlot(s, "series_gain_K", "System gain K against gain", "K [DN/e⁻]", &F::K, false),
                    figurePlot(s, "series_gain_sigma_d", "Temporal dark noise σd against gain", "σd [e⁻]", &F::sigma_d_e,
                               false),
                    figurePlot(s, "series_gain_mu_e_sat", "Saturation capacity μe.sat against gain", "μe.sat [e⁻]",
                               &F::mu_e_sat, false),
                    figurePlot(s, "series_gain_dr", "Dynamic range against gain", "DR [dB]", &F::dr_db, false)};
        case SeriesKind::Temperature: return {darkCurrentPlot(s)};
        case SeriesKind::Wavelength:
            return {figurePlot(s, "series_wavelength_eta", "Quantum efficiency η against wavelength", "η [%]", &F::eta,
                               false, 100)};
        default: return {};
    }
}

nlohmann::ordered_json seriesJson(const SeriesRun& s) {
    nlohmann::ordered_json j;
    j["kind"] = seriesName(s.kind);
    j["points"] = nlohmann::ordered_json::array();
    for (const SeriesPoint& p : s.points) {
        nlohmann::ordered_json point;
        // The set point is a double, and the cast makes the code an integer in the file: 16, not
        // 16.0.
        if (s.kind == SeriesKind::Gain) point["gain_code"] = static_cast<long>(p.value);
        else point[valueKey(s.kind)] = p.value;
        // Null where the point has no factor, so the key is present at every gain point.
        if (s.kind == SeriesKind::Gain) point["gain_factor"] = p.conditions.value("gain_factor", nlohmann::json());
        nlohmann::ordered_json channels = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < p.channels.size(); ++c) {
            nlohmann::ordered_json figures;
            // Names and members come from emva::figureNames(), so the JSON follows that table
            // without a list of its own here.
            for (const emva::NamedFigure& f : emva::figureNames()) figures[f.name] = finiteOrNull(p.figures[c].*f.member);
            channels[p.channels[c]] = std::move(figures);
        }
        point["channels"] = std::move(channels);
        point["conditions"] = nlohmann::ordered_json::parse(p.conditions.dump());
        j["points"].push_back(std::move(point));
    }
    if (s.kind == SeriesKind::Temperature) {
        nlohmann::ordered_json doubling = nlohmann::ordered_json::object();
        for (std::size_t c = 0; c < channelCount(s); ++c)
            doubling[s.points.front().channels[c]] = finiteOrNull(channelDoubling(s, c));
        j["doubling_temperature_c"] = std::move(doubling);
    }
    j["sheet_plots"] = plotsJson(seriesPlots(s));
    return j;
}

std::string seriesSection(const SeriesRun& s) {
    if (s.points.empty()) return "";
    const std::vector<Column> cols = tableColumns(s.kind);
    const char* head = s.kind == SeriesKind::Gain ? "Gain code" : s.kind == SeriesKind::Temperature ? "Temperature [°C]"
                                                                                                   : "Wavelength [nm]";
    std::string out = "<section class=\"series\"><h2>" + std::string(s.kind == SeriesKind::Gain ? "Gain series"
                                                                      : s.kind == SeriesKind::Temperature
                                                                          ? "Temperature series"
                                                                          : "Wavelength series") +
                      "</h2><p>The figures above are the first point's.</p>";
    out += "<table class=\"sheet\"><tr><th>" + std::string(head) + "</th><th>Channel</th>";
    for (const Column& c : cols) out += "<th>" + std::string(c.head) + "</th>";
    out += "</tr>";
    // One row per point and channel: three points with four channels give twelve rows. Channel
    // names and set points are escaped, unlike the column headings.
    for (const SeriesPoint& p : s.points)
        for (std::size_t c = 0; c < p.channels.size(); ++c) {
            out += "<tr><td>" + markupEscaped(pointHead(s, p)) + "</td><td>" + markupEscaped(p.channels[c]) + "</td>";
            for (const Column& col : cols) out += "<td>" + number(col.scale * (p.figures[c].*col.figure)) + "</td>";
            out += "</tr>";
        }
    out += "</table>";
    if (s.kind == SeriesKind::Temperature) {
        out += "<table class=\"sheet\"><tr><th>Channel</th><th>Doubling temperature [°C]</th></tr>";
        for (std::size_t c = 0; c < channelCount(s); ++c)
            out += "<tr><td>" + markupEscaped(s.points.front().channels[c]) + "</td><td>" + number(channelDoubling(s, c)) +
                   "</td></tr>";
        out += "</table>";
    }
    out += "<div class=\"plots\">";
    for (const Plot& p : seriesPlots(s)) out += renderSvg(p);
    return out + "</div></section>";
}

}  // namespace zorvcap
