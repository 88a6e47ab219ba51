/*
 * Estimates how much of the variation in a measurement comes from the gauge and how much from the
 * parts, by a two-way analysis of variance. gaugeReport loads a study's values, groups them by
 * measurement name and passes each group to gaugeStudy. There the observations are sorted into
 * part-by-appraiser cells, checked for balance, split into sums of squares by anova and turned
 * into variances by components, in that order. A group that cannot be analysed yields an error
 * text, which the report lists beside the successful studies. The beta function code supplies the
 * p-value that decides whether interaction is pooled with error.
 */
#include "results/gauge_study.h"

#include <cmath>
#include <map>
#include <set>

namespace zorvcap::results {

namespace {

// The continued fraction of the regularized incomplete beta function
// (modified Lentz), good for x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x) {
    // Replaces a denominator that comes out near zero, so the divisions by c and d stay defined.
    const double tiny = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    double h = d;
    // Each round applies two terms of the fraction, first the even one and then the odd one
    // computed at the end of the inner loop. Convergence is tested only after the odd term; after
    // 300 rounds the value reached so far is returned.
    for (int m = 1; m <= 300; ++m) {
        double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
        for (int step = 0; step < 2; ++step) {
            d = 1 + aa * d;
            if (std::fabs(d) < tiny) d = tiny;
            c = 1 + aa / c;
            if (std::fabs(c) < tiny) c = tiny;
            d = 1 / d;
            double delta = d * c;
            h *= delta;
            if (step == 1 && std::fabs(delta - 1) < 1e-15) return h;
            aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        }
    }
    return h;
}

// I_x(a, b).
double regularizedBeta(double x, double a, double b) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // Working with logarithms keeps the gamma functions from overflowing for large degrees of
    // freedom, and log1p stays accurate for small x. The early returns above keep log away from 0.
    double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2)) return front * betaFraction(a, b, x) / a;
    // Uses I_x(a, b) = 1 - I_(1-x)(b, a) where the fraction converges poorly. For a = b = 1 and x
    // = 0.7 the threshold is 0.5, so the result is 1 - I_0.3(1, 1) = 0.7.
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}

struct Cells {
    std::vector<std::string> parts, appraisers;
    std::vector<std::vector<std::vector<double>>> values;   // [part][appraiser] -> trials
};

// Works in two passes: the first numbers parts and appraisers in order of appearance, the second
// files the values once the grid size is known.
Cells cellsOf(const std::vector<GaugeObservation>& observations) {
    std::map<std::string, std::size_t> part, appraiser;
    Cells c;
    for (const GaugeObservation& o : observations) {
        // emplace succeeds only for a new name, and the size before the push is the index that
        // name will get.
        if (part.emplace(o.part, c.parts.size()).second) c.parts.push_back(o.part);
        if (appraiser.emplace(o.appraiser, c.appraisers.size()).second) c.appraisers.push_back(o.appraiser);
    }
    c.values.assign(c.parts.size(), std::vector<std::vector<double>>(c.appraisers.size()));
    for (const GaugeObservation& o : observations) c.values[part[o.part]][appraiser[o.appraiser]].push_back(o.value);
    return c;
}

// Returns an empty string if the design is usable, and sets trials to the common cell size. The
// checks on parts and appraisers come first because the first cell is read right after them. A
// combination never measured has size 0 and is reported as unbalanced.
std::string balanceError(const Cells& c, std::size_t& trials) {
    if (c.parts.size() < 2) return "a gauge study needs at least two parts";
    if (c.appraisers.size() < 2) return "a gauge study needs at least two appraisers (slots or stations)";
    trials = c.values[0][0].size();
    for (std::size_t i = 0; i < c.parts.size(); ++i)
        for (std::size_t j = 0; j < c.appraisers.size(); ++j)
            if (c.values[i][j].size() != trials)
                return "unbalanced: part " + c.parts[i] + " has " + std::to_string(c.values[i][j].size()) +
                       " trials on " + c.appraisers[j] + ", part " + c.parts[0] + " " + std::to_string(trials) +
                       " on " + c.appraisers[0];
    if (trials < 2) return "a gauge study needs at least two trials of each part on each appraiser";
    return "";
}

AnovaRow row(double ss, double df) { return {ss, df, df > 0 ? ss / df : 0}; }

// Relies on balanceError having passed: averaging cell means equals averaging the raw values only
// when each cell holds the same number of trials, r.
void anova(const Cells& c, double r, GaugeStudy& s) {
    const std::size_t p = c.parts.size(), o = c.appraisers.size();
    std::vector<double> partMean(p, 0), appraiserMean(o, 0);
    std::vector<std::vector<double>> cellMean(p, std::vector<double>(o, 0));
    double grand = 0;
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < o; ++j) {
            for (double x : c.values[i][j]) cellMean[i][j] += x;
            cellMean[i][j] /= r;
            partMean[i] += cellMean[i][j] / static_cast<double>(o);
            appraiserMean[j] += cellMean[i][j] / static_cast<double>(p);
            grand += cellMean[i][j] / static_cast<double>(p * o);
        }
    double ssP = 0, ssO = 0, ssPO = 0, ssT = 0, ssE = 0;
    for (std::size_t i = 0; i < p; ++i) ssP += (partMean[i] - grand) * (partMean[i] - grand);
    for (std::size_t j = 0; j < o; ++j) ssO += (appraiserMean[j] - grand) * (appraiserMean[j] - grand);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < o; ++j) {
            // What is left of a cell mean after the part and appraiser effects. With cell 12, part
            // 11, appraiser 10.5 and grand mean 10, e is 0.5.
            double e = cellMean[i][j] - partMean[i] - appraiserMean[j] + grand;
            ssPO += e * e;
            for (double x : c.values[i][j]) {
                ssT += (x - grand) * (x - grand);
                ssE += (x - cellMean[i][j]) * (x - cellMean[i][j]);   // SS_T - SS_P - SS_O - SS_PO, without the cancellation
            }
        }
    const double dp = static_cast<double>(p), dO = static_cast<double>(o);
    // Each squared deviation is weighted by the number of values behind its mean. For 10 parts, 3
    // appraisers and 2 trials the degrees of freedom are 9, 2, 18 and 30, which add up to the
    // total of 59.
    s.part = row(dO * r * ssP, dp - 1);
    s.appraiser = row(dp * r * ssO, dO - 1);
    s.interaction = row(r * ssPO, (dp - 1) * (dO - 1));
    s.error = row(ssE, dp * dO * (r - 1));
    s.total = row(ssT, dp * dO * r - 1);
}

void components(double r, GaugeStudy& s) {
    const double p = s.parts, o = s.appraisers;
    // Without error variance the ratio cannot be formed; F and P are then both set to 0.
    s.interactionF = s.error.ms > 0 ? s.interaction.ms / s.error.ms : 0;
    s.interactionP = s.error.ms > 0 ? fDistributionUpperTail(s.interactionF, s.interaction.df, s.error.df) : 0;
    s.pooled = s.interactionP > kPoolAlpha;
    double msError = s.error.ms, msAgainst = s.interaction.ms;   // what part and appraiser are tested against
    if (s.pooled) {
        // Pooling adds sums of squares and degrees of freedom instead of averaging the mean
        // squares: 9 on 18 and 30 on 30 give 39 / 48 = 0.8125.
        msError = (s.interaction.ss + s.error.ss) / (s.interaction.df + s.error.df);
        msAgainst = msError;
        s.interactionVariance = 0;
    } else {
        s.interactionVariance = std::max(0.0, (s.interaction.ms - s.error.ms) / r);
    }
    s.repeatability = msError;
    // Dividing by the number of values per appraiser turns the excess mean square into a variance.
    // The difference can be negative by chance, and is then taken as 0.
    s.appraiserVariance = std::max(0.0, (s.appraiser.ms - msAgainst) / (p * r));
    s.partVariance = std::max(0.0, (s.part.ms - msAgainst) / (o * r));
    s.reproducibility = s.appraiserVariance + s.interactionVariance;
    s.grr = s.repeatability + s.reproducibility;
    // The total is the sum of the components, not the total sum of squares over its degrees of
    // freedom.
    s.totalVariance = s.grr + s.partVariance;
}

}  // namespace

const char* gaugeVerdictName(GaugeVerdict v) {
    switch (v) {
        case GaugeVerdict::Acceptable: return "acceptable";
        case GaugeVerdict::Conditional: return "conditional";
        case GaugeVerdict::Unacceptable: return "not acceptable";
    }
    return "?";
}

// Exactly 10 and exactly 30 are both conditional. NaN fails both comparisons and ends up
// unacceptable.
GaugeVerdict gaugeVerdictOf(double percent) {
    if (percent < 10) return GaugeVerdict::Acceptable;
    if (percent <= 30) return GaugeVerdict::Conditional;
    return GaugeVerdict::Unacceptable;
}

const char* gaugeAppraiserName(GaugeAppraiser a) { return a == GaugeAppraiser::Slot ? "slot" : "station"; }

GaugeReport gaugeReport(Database& db, const std::string& study, GaugeAppraiser appraiser) {
    GaugeReport report;
    report.study = study;
    report.appraiser = appraiser;
    // Sorting by name first makes the rows of each measurement contiguous, as the grouping loop
    // below needs. Sorting by start time next makes the last row of a group the latest one.
    auto rows = db.query(
        "SELECT m.name, m.units, r.serial, r.station, COALESCE(r.slot, 0), m.value, m.low, m.high FROM measurements m "
        "JOIN runs r ON r.id = m.run_id WHERE r.study = ? AND r.outcome <> 'INCOMPLETE' AND m.value IS NOT NULL "
        "ORDER BY m.name, r.started_at, r.id",
        {study});
    auto appraiserOf = [&](const Row& row) {
        std::string station = asText(row[3]);
        // The station is part of the name so that equal slot numbers on different stations stay
        // separate appraisers.
        return appraiser == GaugeAppraiser::Slot ? station + "/slot " + std::to_string(asInt(row[4])) : station;
    };
    std::set<std::string> names;
    // The inner loop advances i, and always by at least one since the first row matches its own
    // name.
    for (std::size_t i = 0; i < rows.size();) {
        const std::string name = asText(rows[i][0]), units = asText(rows[i][1]);
        std::optional<double> low, high;   // the last value's: the limits in force now
        std::vector<GaugeObservation> observations;
        for (; i < rows.size() && asText(rows[i][0]) == name; ++i) {
            low = asOptionalDouble(rows[i][6]);
            high = asOptionalDouble(rows[i][7]);
            observations.push_back({asText(rows[i][2]), appraiserOf(rows[i]), asDouble(rows[i][5])});
            // Names are gathered before the study is judged, so the report also lists appraisers
            // seen only in refused measurements.
            names.insert(observations.back().appraiser);
        }
        GaugeResult r = gaugeStudy(name, units, observations, low, high);
        if (r.study) report.studies.push_back(*r.study);
        else report.refused.push_back({name, r.error});
    }
    report.appraiserNames.assign(names.begin(), names.end());
    return report;
}

// The tail probability is a regularized beta function at d2 / (d2 + d1 f). With both degrees of
// freedom 2 and f = 1, that is I_0.5(1, 1) = 0.5. An f that is zero, negative or NaN gives 1.
double fDistributionUpperTail(double f, double d1, double d2) {
    if (!(f > 0) || d1 <= 0 || d2 <= 0) return 1;
    return regularizedBeta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2);
}

GaugeResult gaugeStudy(const std::string& measurement, const std::string& units,
                       const std::vector<GaugeObservation>& observations, std::optional<double> low,
                       std::optional<double> high) {
    Cells c = cellsOf(observations);
    std::size_t trials = 0;
    std::string error = balanceError(c, trials);
    if (!error.empty()) return {std::nullopt, error};
    GaugeStudy s;
    s.measurement = measurement;
    s.units = units;
    s.parts = static_cast<int>(c.parts.size());
    s.appraisers = static_cast<int>(c.appraisers.size());
    s.trials = static_cast<int>(trials);
    const double r = static_cast<double>(trials);
    anova(c, r, s);
    // Without spread (as a chart or Cp takes it) there is nothing to part.
    double mean = 0;
    for (const GaugeObservation& o : observations) mean += o.value / static_cast<double>(observations.size());
    double deviation = std::sqrt(s.total.ss / s.total.df);
    // Written as a negated comparison so that a NaN deviation is refused as well.
    if (!(deviation > 1e-9 * std::fabs(mean))) return {std::nullopt, "no spread: every value the same"};
    components(r, s);
    const double sigmaGrr = std::sqrt(s.grr), sigmaTotal = std::sqrt(s.totalVariance);
    // Compares standard deviations, not variances: a gauge variance of 1 in a total of 25 is 20
    // percent, not 4.
    s.percentOfTotal = sigmaTotal > 0 ? 100 * sigmaGrr / sigmaTotal : 0;
    // Sets the six-sigma width of the gauge against the tolerance band: sigma 0.05 with limits 9
    // and 11 gives 15 percent. Unless both limits exist and high exceeds low, the field is not set
    // here.
    if (low && high && *high > *low) s.percentOfTolerance = 100 * 6 * sigmaGrr / (*high - *low);
    // Rounded down to whole categories: a part deviation of 3 against a gauge deviation of 1 gives
    // 4.23, hence 4.
    s.ndc = sigmaGrr > 0 ? static_cast<long long>(std::floor(1.41 * std::sqrt(s.partVariance) / sigmaGrr)) : 0;
    // The share of tolerance decides the verdict when there is one; the share of total variation
    // is the fallback.
    s.verdict = gaugeVerdictOf(s.percentOfTolerance ? *s.percentOfTolerance : s.percentOfTotal);
    return {s, ""};
}

}  // namespace zorvcap::results
