#include "results/record_json.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zorvcap::results {

using Json = nlohmann::ordered_json;

namespace {

void putOptional(Json& j, const char* key, const std::optional<double>& v) {
    j[key] = v ? Json(*v) : Json(nullptr);
}

std::optional<double> optionalNumber(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<double>();
}

Outcome outcomeField(const nlohmann::json& j) {
    auto outcome = parseOutcome(j.at("outcome").get<std::string>());
    if (!outcome) throw std::invalid_argument("unknown outcome " + j.at("outcome").get<std::string>());
    return *outcome;
}

Json measurementJson(const Measurement& m) {
    Json j{{"name", m.name}, {"value", std::isfinite(m.value) ? Json(m.value) : Json(nullptr)}, {"units", m.units}};
    putOptional(j, "low", m.low);
    putOptional(j, "high", m.high);
    putOptional(j, "marginal_low", m.marginalLow);
    putOptional(j, "marginal_high", m.marginalHigh);
    j["outcome"] = outcomeName(m.outcome);
    if (m.outcome == Outcome::Unmeasured) j["reason"] = m.reason;
    return j;
}

Json phaseJson(const Phase& p) {
    Json j{{"name", p.name}, {"outcome", outcomeName(p.outcome)}};
    j["error_code"] = p.errorCode ? Json(*p.errorCode) : Json(nullptr);
    j["error_text"] = p.errorText;
    j["measurements"] = Json::array();
    for (const Measurement& m : p.measurements) j["measurements"].push_back(measurementJson(m));
    return j;
}

Phase phaseFromJson(const nlohmann::json& j) {
    Phase p{j.at("name").get<std::string>(), outcomeField(j), std::nullopt, j.value("error_text", ""), {}};
    if (j.contains("error_code") && !j["error_code"].is_null()) p.errorCode = j["error_code"].get<int>();
    for (const auto& m : j.at("measurements"))
        p.measurements.push_back({m.at("name").get<std::string>(),
                                  m.at("value").is_null() ? std::numeric_limits<double>::quiet_NaN()
                                                          : m.at("value").get<double>(),
                                  m.value("units", ""), optionalNumber(m, "low"), optionalNumber(m, "high"),
                                  optionalNumber(m, "marginal_low"), optionalNumber(m, "marginal_high"),
                                  outcomeField(m), m.value("reason", "")});
    return p;
}

Json numberOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

double numberOrNaN(const nlohmann::json& j) {
    return j.is_null() ? std::numeric_limits<double>::quiet_NaN() : j.get<double>();
}

Json curveJson(const FocusCurve& c) {
    Json j{{"phase", c.phase}, {"regions", c.regions}, {"points", Json::array()}, {"peak_codes", Json::array()}};
    for (const FocusCurve::Point& p : c.points) {
        Json values = Json::array();
        for (double v : p.mtf50) values.push_back(numberOrNull(v));
        j["points"].push_back({{"code", p.code}, {"mtf50", values}});
    }
    for (double v : c.peakCodes) j["peak_codes"].push_back(numberOrNull(v));
    return j;
}

FocusCurve curveFromJson(const nlohmann::json& j) {
    FocusCurve c;
    c.phase = j.at("phase").get<std::string>();
    c.regions = j.at("regions").get<std::vector<std::string>>();
    for (const auto& p : j.at("points")) {
        FocusCurve::Point point{p.at("code").get<double>(), {}};
        for (const auto& v : p.at("mtf50")) point.mtf50.push_back(numberOrNaN(v));
        c.points.push_back(std::move(point));
    }
    for (const auto& v : j.at("peak_codes")) c.peakCodes.push_back(numberOrNaN(v));
    return c;
}

}  // namespace

Json toJson(const RunRecord& run) {
    Json j{{"id", run.id},           {"serial", run.serial},       {"station", run.station},
           {"plan_name", run.planName}, {"plan_hash", run.planHash}, {"started_at", run.startedAt},
           {"ended_at", run.endedAt},   {"outcome", outcomeName(run.outcome)}};
    j["phases"] = Json::array();
    for (const Phase& p : run.phases) j["phases"].push_back(phaseJson(p));
    j["attachments"] = Json::array();
    for (const Attachment& a : run.attachments) j["attachments"].push_back({{"path", a.path}, {"sha256", a.sha256}});
    if (!run.study.empty()) j["study"] = run.study;
    if (!run.focusCurves.empty()) {
        j["focus_curves"] = Json::array();
        for (const FocusCurve& c : run.focusCurves) j["focus_curves"].push_back(curveJson(c));
    }
    return j;
}

RunRecord recordFromJson(const nlohmann::json& doc) {
    RunRecord run;
    run.id = doc.at("id").get<std::string>();
    if (run.id.empty()) throw std::invalid_argument("a record without an id");
    run.serial = doc.at("serial").get<std::string>();
    run.station = doc.value("station", "");
    run.study = doc.value("study", "");
    run.planName = doc.value("plan_name", "");
    run.planHash = doc.value("plan_hash", "");
    run.startedAt = doc.at("started_at").get<std::string>();
    run.endedAt = doc.value("ended_at", "");
    // Times are compared as text: one off the calendar would sort anywhere.
    if (!isRecordTime(run.startedAt)) throw std::invalid_argument("started_at is not a UTC time");
    if (!run.endedAt.empty() && !isRecordTime(run.endedAt))
        throw std::invalid_argument("ended_at is not a UTC time");
    run.outcome = outcomeField(doc);
    for (const auto& p : doc.value("phases", nlohmann::json::array())) run.phases.push_back(phaseFromJson(p));
    for (const auto& a : doc.value("attachments", nlohmann::json::array()))
        run.attachments.push_back({a.at("path").get<std::string>(), a.at("sha256").get<std::string>()});
    for (const auto& c : doc.value("focus_curves", nlohmann::json::array())) run.focusCurves.push_back(curveFromJson(c));
    return run;
}

}  // namespace zorvcap::results
