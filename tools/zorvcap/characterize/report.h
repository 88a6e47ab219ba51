// The characterization as one self-contained HTML page: the data-sheet
// table per channel and the standard plots as inline SVG, no network.
#ifndef ZORVCAP_CHARACTERIZE_REPORT_H
#define ZORVCAP_CHARACTERIZE_REPORT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emva/characterization.h"
#include "series.h"
#include "svg_plot.h"

namespace zorvcap {

// The plots of a channel as the page draws them, each with its id (the
// JSON file keeps their data under the same ids).
std::vector<Plot> channelPlots(const zorv::measure::emva::ChannelResult& channel, const std::string& colour);
// The colour a channel is drawn in, by its place among `channels`.
const char* channelColour(std::size_t index, std::size_t channels);

// With a series, its table and plots after the figures.
std::string reportHtml(const zorv::measure::emva::Result& result, const nlohmann::json& conditions,
                       const SeriesRun* series = nullptr);

}  // namespace zorvcap

#endif
