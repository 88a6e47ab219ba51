// A report for a person (text), for a program (JSON) and for a browser: one
// self-contained HTML page, its histograms and control charts inline SVG,
// that loads nothing from anywhere.
#ifndef ZORVCAP_RESULTS_RENDER_H
#define ZORVCAP_RESULTS_RENDER_H

#include "results/analytics.h"
#include "results/gauge_study.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace zorvcap::results {

void renderText(const Report& report, std::ostream& out);
// Every field of the report; absent values are null. Numbers at full precision.
nlohmann::ordered_json reportJson(const Report& report);
void renderHtml(const Report& report, std::ostream& out);

// A gauge study's report: per measurement the ANOVA, the variance
// components, %GRR, ndc and the acceptance band.
void renderGaugeText(const GaugeReport& report, std::ostream& out);
nlohmann::ordered_json gaugeJson(const GaugeReport& report);
void renderGaugeHtml(const GaugeReport& report, std::ostream& out);

}  // namespace zorvcap::results

#endif
