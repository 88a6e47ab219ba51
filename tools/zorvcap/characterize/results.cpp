/*
 * Turns a finished characterization into its outputs: a JSON object, a fixed-width terminal table
 * and a text file written through a staged copy. resultsJson starts from the text emva::toJson
 * gives, re-keys its channel array by name and adds each channel's plots through plotsJson.
 * ordered_json is used for the output so that keys stay in the order they are set.
 */
#include "results.h"

#include <cstdio>

#include "os/staged_file.h"
#include "report.h"

namespace zorvcap {

namespace emva = zorv::measure::emva;

// The data sheet's plots as drawn: every series and marker, under the ids
// the page's <svg data-plot> carry.
nlohmann::ordered_json plotsJson(const std::vector<Plot>& drawn) {
    nlohmann::ordered_json plots = nlohmann::ordered_json::object();
    for (const Plot& p : drawn) {
        nlohmann::ordered_json j;
        j["title"] = p.title;
        j["x_label"] = p.xLabel;
        j["y_label"] = p.yLabel;
        j["log_x"] = p.logX;
        j["log_y"] = p.logY;
        // Set before the loop so that a plot without series still has the key, with an empty
        // array.
        j["series"] = nlohmann::ordered_json::array();
        for (const PlotSeries& s : p.series) j["series"].push_back({{"label", s.label}, {"x", s.x}, {"y", s.y}});
        j["markers"] = nlohmann::ordered_json::array();
        for (const PlotMarker& m : p.markers) j["markers"].push_back({{"x", m.x}, {"label", m.label}});
        // A repeated id overwrites the earlier plot, so ids have to differ within one call.
        plots[p.id] = std::move(j);
    }
    return plots;
}

nlohmann::ordered_json resultsJson(const emva::Result& result, const nlohmann::json& conditions,
                                   const SeriesRun* series) {
    // In the order written: channels R, Gr, Gb, B, figures as the data sheet lists them.
    nlohmann::ordered_json computed = nlohmann::ordered_json::parse(emva::toJson(result, true));
    nlohmann::ordered_json channels = nlohmann::ordered_json::object();
    std::size_t index = 0;
    for (nlohmann::ordered_json& c : computed["channels"]) {
        // Copied out before the erase, because the name becomes the key of the channel's object.
        const std::string name = c["channel"].get<std::string>();
        c.erase("channel");
        // The parsed array and result.channels are walked in step; at() throws if the result has
        // fewer channels.
        c["sheet_plots"] = plotsJson(channelPlots(result.channels.at(index), channelColour(index, result.channels.size())));
        ++index;
        channels[name] = std::move(c);
    }
    nlohmann::ordered_json out;
    // Going through text carries the conditions from json over to ordered_json.
    out["conditions"] = nlohmann::ordered_json::parse(conditions.dump());
    out["width"] = result.width;
    out["height"] = result.height;
    out["cfa"] = computed["cfa"];
    out["channels"] = std::move(channels);
    if (series && series->kind != SeriesKind::None) out["series"] = seriesJson(*series);
    return out;
}

void printSummary(const emva::Result& result, std::ostream& out) {
    char line[256];
    // The widths here and in the row format below must stay equal, or the headings drift off their
    // figures.
    std::snprintf(line, sizeof line, "%-5s %9s %7s %8s %10s %8s %8s %10s %10s %7s\n", "", "K DN/e-", "eta", "sigma_d",
                  "dark e-/s", "DSNU e-", "PRNU %", "sat e-", "SNRmax dB", "DR dB");
    out << line;
    for (const emva::ChannelResult& c : result.channels) {
        const emva::Figures& f = c.figures;
        std::snprintf(line, sizeof line, "%-5s %9.5f %7.4f %8.3f %10.3f %8.3f %8.4f %10.1f %10.2f %7.2f\n",
                      c.channel.c_str(), f.K, f.eta, f.sigma_d_e, f.dark_current_mean_e_per_s, f.dsnu_e, f.prnu_percent,
                      f.mu_e_sat, f.snr_max_db, f.dr_db);
        out << line;
    }
}

void writeWholeFile(const std::string& path, const std::string& text) {
    StagedFile file(path);
    file.write(text.data(), text.size());
    file.commit();
}

}  // namespace zorvcap
