// A crossed gauge study by the ANOVA method: parts (units) measured by each
// appraiser (slot or station) the same number of times. The figures a line
// reads before it trusts a station: how much of the spread the gauge adds,
// against the tolerance and against the parts' own spread.
#ifndef ZORVCAP_RESULTS_GAUGE_STUDY_H
#define ZORVCAP_RESULTS_GAUGE_STUDY_H

#include "results/database.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvcap::results {

struct GaugeObservation {
    std::string part, appraiser;
    double value = 0;
};

// One source of variation in the ANOVA table.
struct AnovaRow {
    double ss = 0, df = 0, ms = 0;
};

// Below 10 %: acceptable; 10 to 30 %: conditional; above 30 %: not acceptable.
enum class GaugeVerdict { Acceptable, Conditional, Unacceptable };
const char* gaugeVerdictName(GaugeVerdict v);
GaugeVerdict gaugeVerdictOf(double percent);

struct GaugeStudy {
    std::string measurement, units;
    int parts = 0, appraisers = 0, trials = 0;
    AnovaRow part, appraiser, interaction, error, total;
    double interactionF = 0, interactionP = 1;
    bool pooled = false;  // the interaction was not significant at kPoolAlpha and joined the error
    // Variance components (squared units) and their deviations.
    double repeatability = 0, appraiserVariance = 0, interactionVariance = 0, reproducibility = 0;
    double grr = 0, partVariance = 0, totalVariance = 0;
    double percentOfTotal = 0;                  // 100 sigma_GRR / sigma_total
    std::optional<double> percentOfTolerance;   // 100 * 6 sigma_GRR / (high - low), with both limits
    long long ndc = 0;                          // distinct categories, floor(1.41 sigma_P / sigma_GRR)
    GaugeVerdict verdict = GaugeVerdict::Unacceptable;   // by the tolerance when known, else the total
};

// The significance level at which an interaction is pooled into the error.
constexpr double kPoolAlpha = 0.25;

// The study of one measurement; `error` says why there is none: fewer than
// two parts or two trials, one appraiser, cells with different numbers of
// trials (a crossed study must be balanced), or no spread (a deviation
// below 1e-9 of the mean's magnitude).
struct GaugeResult {
    std::optional<GaugeStudy> study;
    std::string error;
};
GaugeResult gaugeStudy(const std::string& measurement, const std::string& units,
                       const std::vector<GaugeObservation>& observations, std::optional<double> low,
                       std::optional<double> high);

// Who measures in a study: each station, or each board slot of each
// station. Slot 2 of one station and slot 2 of another are two boards, so
// two appraisers, named "STATION/slot 2"; a run stored without a slot
// counts as slot 0, the one board it had.
enum class GaugeAppraiser { Station, Slot };
const char* gaugeAppraiserName(GaugeAppraiser a);   // "station", "slot"

// The studies of every measurement of the runs tagged `study`: parts are
// serials, appraisers stations or slots, trials the runs of a serial on an
// appraiser, the limits those of the last value. A measurement whose study
// cannot be made is listed with the reason.
struct GaugeReport {
    std::string study;
    GaugeAppraiser appraiser = GaugeAppraiser::Station;
    std::vector<std::string> appraiserNames;   // every appraiser of the study's runs, sorted
    std::vector<GaugeStudy> studies;
    std::vector<std::pair<std::string, std::string>> refused;   // measurement, why
};
GaugeReport gaugeReport(Database& db, const std::string& study, GaugeAppraiser appraiser = GaugeAppraiser::Station);

// P(F > f) for an F distribution with d1 and d2 degrees of freedom.
double fDistributionUpperTail(double f, double d1, double d2);

}  // namespace zorvcap::results

#endif
