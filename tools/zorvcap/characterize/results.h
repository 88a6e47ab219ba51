// The characterization's JSON file: the conditions of the run, then per
// channel (channels.R, ... or channels.mono) every figure under its name,
// the defects, the per-point table and the plots' data.
#ifndef ZORVCAP_CHARACTERIZE_RESULTS_H
#define ZORVCAP_CHARACTERIZE_RESULTS_H

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "emva/characterization.h"
#include "series.h"
#include "svg_plot.h"

namespace zorvcap {

// With a series, its points and what is fitted across them under "series".
nlohmann::ordered_json resultsJson(const zorv::measure::emva::Result& result, const nlohmann::json& conditions,
                                   const SeriesRun* series = nullptr);

// Plots as drawn (series and markers) under their ids.
nlohmann::ordered_json plotsJson(const std::vector<Plot>& plots);

// A few lines for the terminal: per channel K, eta, sigma_d, dark current,
// DSNU, PRNU, the saturation capacity, SNRmax and the dynamic range (dB).
void printSummary(const zorv::measure::emva::Result& result, std::ostream& out);

// Writes `text` to `path` whole or not at all; throws Error(kFile).
void writeWholeFile(const std::string& path, const std::string& text);

}  // namespace zorvcap

#endif
