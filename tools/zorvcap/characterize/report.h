// The characterization as one self-contained HTML page: the data-sheet
// table per channel and the standard plots as inline SVG, no network.
#ifndef ZORVCAP_CHARACTERIZE_REPORT_H
#define ZORVCAP_CHARACTERIZE_REPORT_H

#include <string>

#include <nlohmann/json.hpp>

#include "emva/characterization.h"

namespace zorvcap {

std::string reportHtml(const zorv::measure::emva::Result& result, const nlohmann::json& conditions);

}  // namespace zorvcap

#endif
