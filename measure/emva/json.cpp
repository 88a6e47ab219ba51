// The result as JSON text, standard library only.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "emva/characterization.h"

namespace zorv::measure::emva {

namespace {

// Appends JSON to text and places the commas itself through fresh_. Opening and closing brackets
// must be paired by the caller, as nothing here tracks the nesting.
class Json {
public:
    std::string text;

    // Writes the value alone, without a comma, so key() or comma() has to come first. JSON has no
    // NaN or infinity, hence null. to_chars gives the shortest text that reads back as the same
    // double, which may be an exponent even for a whole number: 100000 becomes 1e+05.
    void number(double v) {
        if (!std::isfinite(v)) {
            text += "null";
            return;
        }
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        text.append(buf, r.ptr);
    }
    void key(const char* k) {
        comma();
        text += '"';
        text += k;
        text += "\":";
        // The value belongs directly after the colon, so the next comma() must write nothing.
        fresh_ = true;
    }
    void open(char c) {
        comma();
        text += c;
        fresh_ = true;
    }
    void close(char c) {
        text += c;
        // The closed object or array is now an element of its parent, so whatever follows it needs
        // a comma, even if it was empty.
        fresh_ = false;
    }
    void field(const char* k, double v) {
        key(k);
        number(v);
        // key() left fresh_ set; without this the next key would follow the number with no comma.
        fresh_ = false;
    }
    void field(const char* k, const std::string& v) {
        key(k);
        text += '"' + v + '"';  // names and kinds only: no character needs escaping
        fresh_ = false;
    }
    // For the values 1 and 2 under "bins": key() suppresses the comma before the bracket, open()
    // the one before 1, and comma() writes the one before 2, giving "bins":[1,2]. An empty vector
    // gives [].
    void array(const char* k, const std::vector<double>& v) {
        key(k);
        open('[');
        for (double x : v) {
            comma();
            number(x);
            fresh_ = false;
        }
        close(']');
    }

private:
    void comma() {
        if (!fresh_) text += ',';
        fresh_ = false;
    }
    // True where no comma is due: at the start of the text, after an opening bracket and after a
    // key.
    bool fresh_ = true;
};

void writeSpatial(Json& j, const char* name, const SpatialStats& s) {
    j.key(name);
    j.open('{');
    j.field("frames", s.frames);
    j.field("mean", s.mean);
    j.field("sigma_2_y_stack", s.temporalVariance);
    j.field("s_2_y_measured", s.measuredVariance);
    j.field("s_2_y", s.variance);
    j.field("s_2_y_cav", s.columnAverageVariance);
    j.field("s_2_y_rav", s.rowAverageVariance);
    j.field("s_2_y_col", s.columnVariance);
    j.field("s_2_y_row", s.rowVariance);
    j.field("s_2_y_pixel", s.pixelVariance);
    j.close('}');
}

// Adds two members to the channel's open object, the point table and the fit's indices. The
// indices count from 0 into the table as written, so the order of r.points must be kept.
void writePoints(Json& j, const ChannelResult& r) {
    j.key("points");
    j.open('[');
    for (const PointRow& p : r.points) {
        j.open('{');
        j.field("exposure_ns", p.exposureNs);
        j.field("mu_p", p.photons);
        j.field("mu_y", p.mean);
        j.field("sigma2_y", p.variance);
        j.field("mu_y_dark", p.darkMean);
        j.field("sigma2_y_dark", p.darkVariance);
        j.close('}');
    }
    j.close(']');
    j.key("indices");
    j.open('{');
    j.field("saturation", static_cast<double>(r.fit.saturation));
    j.field("sensitivity_max", static_cast<double>(r.fit.sensitivityMax));
    j.field("linearity_min", static_cast<double>(r.fit.linearityMin));
    j.field("linearity_max", static_cast<double>(r.fit.linearityMax));
    j.close('}');
}

// Writes its members straight into the channel's object. The two counts cover the defects found,
// while the list may stop at its limit: with 1500 found and a limit of 1000, the list has 1000
// entries.
void writeDefects(Json& j, const Defects& d) {
    j.field("defects_dark", static_cast<double>(d.dark));
    j.field("defects_bright", static_cast<double>(d.bright));
    j.field("defect_limit_dark_dn", d.darkLimitDn);
    j.field("defect_limit_bright_dn", d.brightLimitDn);
    j.key("defect_pixels");
    j.open('[');
    for (const DefectPixel& p : d.listed) {
        j.open('{');
        j.field("kind", std::string(p.kind == DefectPixel::Dark ? "dark" : "bright"));
        j.field("x", p.x);
        j.field("y", p.y);
        j.field("deviation_dn", p.deviation);
        j.close('}');
    }
    j.close(']');
}

// Both axes go out as separate arrays, not as pairs; their lengths are not compared.
void writeCurve(Json& j, const char* name, const std::vector<double>& x, const std::vector<double>& y,
                const char* xName, const char* yName) {
    j.key(name);
    j.open('{');
    j.array(xName, x);
    j.array(yName, y);
    j.close('}');
}

void writeSpectrum(Json& j, const char* name, const Spectrum& s) {
    // The noise figures are not kept in the Spectrum but worked out here, each time it is written.
    const SpectrumNoise n = spectrumNoise(s);
    j.key(name);
    j.open('{');
    j.array("frequency", s.frequency);
    j.array("amplitude", s.amplitude);
    j.field("white_level", n.white);
    j.field("non_whiteness", n.nonWhiteness);
    j.close('}');
}

void writeHistogram(Json& j, const char* name, const Histogram& h) {
    j.key(name);
    j.open('{');
    j.array("bins", h.bins);
    j.array("values", h.values);
    j.array("model", h.model);
    j.close('}');
}

void writeProfile(Json& j, const char* name, const Profile& p) {
    j.key(name);
    j.open('{');
    j.array("mean", p.mean);
    j.array("min", p.min);
    j.array("max", p.max);
    j.array("middle", p.middle);
    j.close('}');
}

// Each key is written whether or not its plot has data; a plot without any shows as empty arrays.
void writePlots(Json& j, const ChannelResult& r) {
    const Plots& p = r.plots;
    j.key("plots");
    j.open('{');
    writeCurve(j, "snr_measured", p.snrMeasured.x, p.snrMeasured.y, "mu_p", "snr");
    writeCurve(j, "snr_model", p.snrModel.x, p.snrModel.y, "mu_p", "snr");
    writeCurve(j, "snr_total", p.snrTotal.x, p.snrTotal.y, "mu_p", "snr");
    writeCurve(j, "snr_ideal", p.snrIdeal.x, p.snrIdeal.y, "mu_p", "snr");
    // Comes from the temporal fit, not from Plots, and has one value per operating point, in the
    // order of "points".
    j.array("linearity_deviation_percent", r.fit.linearityDeviation);
    writeHistogram(j, "histogram_dsnu", p.dsnu);
    writeHistogram(j, "histogram_dsnu_accumulated", p.dsnuAccumulated);
    writeHistogram(j, "histogram_prnu", p.prnu);
    writeHistogram(j, "histogram_prnu_accumulated", p.prnuAccumulated);
    writeSpectrum(j, "spectrogram_dsnu_horizontal", p.dsnuHorizontal);
    writeSpectrum(j, "spectrogram_dsnu_vertical", p.dsnuVertical);
    writeSpectrum(j, "spectrogram_prnu_horizontal", p.prnuHorizontal);
    writeSpectrum(j, "spectrogram_prnu_vertical", p.prnuVertical);
    writeProfile(j, "profile_bright_horizontal", p.brightHorizontal);
    writeProfile(j, "profile_bright_vertical", p.brightVertical);
    writeProfile(j, "profile_dark_horizontal", p.darkHorizontal);
    writeProfile(j, "profile_dark_vertical", p.darkVertical);
    j.close('}');
}

// Indexed by the numeric value of Cfa, so the order here must stay that of the enumerators.
const char* const kCfaNames[] = {"mono", "RGGB", "GRBG", "GBRG", "BGGR"};

}  // namespace

const char* cfaText(Cfa cfa) { return kCfaNames[static_cast<int>(cfa)]; }

// The match is exact and case-sensitive: "rggb" is unknown. A null text gives false, and cfa is
// left as it was on failure. The bound of 5 is the length of kCfaNames and has to grow with it.
bool cfaFromText(const char* text, Cfa& cfa) {
    for (int i = 0; i < 5; ++i)
        if (text && std::strcmp(text, kCfaNames[i]) == 0) {
            cfa = static_cast<Cfa>(i);
            return true;
        }
    return false;
}

std::string toJson(const Result& result, bool withPlots) {
    Json j;
    j.open('{');
    j.field("width", result.width);
    j.field("height", result.height);
    j.field("cfa", std::string(cfaText(result.cfa)));
    j.key("channels");
    j.open('[');
    for (const ChannelResult& r : result.channels) {
        j.open('{');
        j.field("channel", r.channel);
        // n.member is a pointer to a member of Figures, so a figure added to figureNames() appears
        // here without a change.
        for (const NamedFigure& n : figureNames()) j.field(n.name, r.figures.*n.member);
        j.field("prnu_high_pass_percent", r.prnuHighPassPercent);
        writeDefects(j, r.defects);
        writePoints(j, r);
        // Without both stacks these two keys are absent rather than null, so a reader has to test
        // for them.
        if (r.spatial) {
            writeSpatial(j, "spatial_bright", r.bright);
            writeSpatial(j, "spatial_dark", r.dark);
        }
        if (withPlots) writePlots(j, r);
        j.close('}');
    }
    j.close(']');
    j.close('}');
    return j.text;
}

}  // namespace zorv::measure::emva
