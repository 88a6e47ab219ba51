#include "results/render.h"

#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace zorvcap::results {

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

std::string percentText(const std::optional<double>& v) { return v ? number(*v) + "%" : "-"; }

nlohmann::ordered_json anova(const AnovaRow& r) { return {{"ss", r.ss}, {"df", r.df}, {"ms", r.ms}}; }

const char* judgedBy(const GaugeStudy& s) { return s.percentOfTolerance ? "tolerance" : "total"; }

// "st1, st2", or "st1/slot 0, st1/slot 1": who the appraisers were.
template <typename Escape>
std::string appraiserList(const GaugeReport& report, Escape escape) {
    std::string list;
    for (const std::string& name : report.appraiserNames) list += (list.empty() ? "" : ", ") + escape(name);
    return list;
}

}  // namespace

void renderGaugeText(const GaugeReport& report, std::ostream& out) {
    out << "Gauge study " << printable(report.study) << " (appraisers: " << gaugeAppraiserName(report.appraiser)
        << "s; ANOVA, interaction pooled when p > " << kPoolAlpha << ")\n";
    if (!report.appraiserNames.empty())
        out << "appraisers: " << appraiserList(report, [](const std::string& n) { return printable(n); }) << "\n";
    out << "measurement               parts x appraisers x trials  repeat. s  reprod. s  part s     "
           "%GRR tol.  %GRR total  ndc  verdict\n";
    for (const GaugeStudy& s : report.studies) {
        std::string shape = std::to_string(s.parts) + " x " + std::to_string(s.appraisers) + " x " +
                            std::to_string(s.trials) + (s.pooled ? " (pooled)" : "");
        std::string name = printable(s.measurement);
        out << name << std::string(name.size() < 26 ? 26 - name.size() : 1, ' ') << shape
            << std::string(shape.size() < 29 ? 29 - shape.size() : 1, ' ');
        for (double v : {std::sqrt(s.repeatability), std::sqrt(s.reproducibility), std::sqrt(s.partVariance)}) {
            std::string t = number(v);
            out << t << std::string(t.size() < 11 ? 11 - t.size() : 1, ' ');
        }
        std::string tol = percentText(s.percentOfTolerance), total = number(s.percentOfTotal) + "%";
        out << tol << std::string(tol.size() < 11 ? 11 - tol.size() : 1, ' ') << total
            << std::string(total.size() < 12 ? 12 - total.size() : 1, ' ') << s.ndc
            << std::string(s.ndc < 10 ? 4 : 3, ' ') << gaugeVerdictName(s.verdict) << " (of the " << judgedBy(s)
            << ")\n";
    }
    for (const auto& [name, why] : report.refused) out << printable(name) << ": no study: " << printable(why) << "\n";
    if (report.studies.empty() && report.refused.empty()) out << "no runs tagged with this study\n";
}

nlohmann::ordered_json gaugeJson(const GaugeReport& report) {
    nlohmann::ordered_json j{{"study", report.study},
                             {"appraiser", gaugeAppraiserName(report.appraiser)},
                             {"appraiser_names", report.appraiserNames},
                             {"pool_alpha", kPoolAlpha}};
    j["measurements"] = nlohmann::ordered_json::array();
    for (const GaugeStudy& s : report.studies) {
        nlohmann::ordered_json m{{"measurement", s.measurement}, {"units", s.units}, {"parts", s.parts},
                                 {"appraisers", s.appraisers}, {"trials", s.trials}};
        m["anova"] = {{"part", anova(s.part)},   {"appraiser", anova(s.appraiser)},
                      {"interaction", anova(s.interaction)}, {"error", anova(s.error)},
                      {"total", anova(s.total)}};
        m["interaction_f"] = s.interactionF;
        m["interaction_p"] = s.interactionP;
        m["pooled"] = s.pooled;
        m["variance"] = {{"repeatability", s.repeatability}, {"appraiser", s.appraiserVariance},
                         {"interaction", s.interactionVariance}, {"reproducibility", s.reproducibility},
                         {"grr", s.grr}, {"part", s.partVariance}, {"total", s.totalVariance}};
        m["percent_grr_of_total"] = s.percentOfTotal;
        m["percent_grr_of_tolerance"] = s.percentOfTolerance ? nlohmann::ordered_json(*s.percentOfTolerance)
                                                             : nlohmann::ordered_json(nullptr);
        m["ndc"] = s.ndc;
        m["verdict"] = gaugeVerdictName(s.verdict);
        m["verdict_of"] = judgedBy(s);
        j["measurements"].push_back(m);
    }
    j["refused"] = nlohmann::ordered_json::array();
    for (const auto& [name, why] : report.refused) j["refused"].push_back({{"measurement", name}, {"reason", why}});
    return j;
}

void renderGaugeHtml(const GaugeReport& report, std::ostream& out) {
    out << "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>gauge study</title><style>"
           "body{font:14px sans-serif;margin:20px;color:#222}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}th{background:#eee}"
           ".acceptable{background:#d5f5d5}.conditional{background:#fbe8c0}.not{background:#f8d0d0}"
           "</style></head><body><h1>Gauge study " << markupEscaped(report.study) << "</h1><p>Appraisers: "
        << gaugeAppraiserName(report.appraiser) << "s"
        << (report.appraiserNames.empty() ? "" : " (" + appraiserList(report, markupEscaped) + ")")
        << ". ANOVA method; the interaction is pooled into the error when p &gt; " << kPoolAlpha
        << ". Under 10&nbsp;% acceptable, 10&ndash;30&nbsp;% conditional, over 30&nbsp;% not acceptable.</p>"
           "<table><tr><th>measurement</th><th>parts</th><th>appraisers</th><th>trials</th><th>repeatability s</th>"
           "<th>reproducibility s</th><th>part s</th><th>%GRR of tolerance</th><th>%GRR of total</th><th>ndc</th>"
           "<th>verdict</th></tr>";
    for (const GaugeStudy& s : report.studies) {
        const char* band = s.verdict == GaugeVerdict::Acceptable    ? "acceptable"
                           : s.verdict == GaugeVerdict::Conditional ? "conditional"
                                                                    : "not";
        out << "<tr><td>" << markupEscaped(s.measurement) << "</td><td>" << s.parts << "</td><td>" << s.appraisers
            << "</td><td>" << s.trials << "</td><td>" << number(std::sqrt(s.repeatability)) << "</td><td>"
            << number(std::sqrt(s.reproducibility)) << "</td><td>" << number(std::sqrt(s.partVariance))
            << "</td><td>" << percentText(s.percentOfTolerance) << "</td><td>" << number(s.percentOfTotal)
            << "%</td><td>" << s.ndc << "</td><td class='" << band << "'>" << gaugeVerdictName(s.verdict)
            << "</td></tr>";
    }
    out << "</table>";
    for (const auto& [name, why] : report.refused)
        out << "<p>" << markupEscaped(name) << ": no study: " << markupEscaped(why) << "</p>";
    out << "</body></html>\n";
}

}  // namespace zorvcap::results
