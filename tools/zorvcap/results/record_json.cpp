#include "results/record_json.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace zorvcap::results {

using Json = nlohmann::ordered_json;

namespace {

// The key is written even without a value, so each measurement object has the same set of keys.
void putOptional(Json& j, const char* key, const std::optional<double>& v) {
    j[key] = v ? Json(*v) : Json(nullptr);
}

std::optional<double> optionalNumber(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    // Null must be caught before get, which throws when asked to turn it into a number.
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<double>();
}

Outcome outcomeField(const nlohmann::json& j) {
    // Outcomes travel by name and must match exactly: "PASS" is accepted, "pass" throws.
    auto outcome = parseOutcome(j.at("outcome").get<std::string>());
    if (!outcome) throw std::invalid_argument("unknown outcome " + j.at("outcome").get<std::string>());
    return *outcome;
}

std::string hexText(double value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

Json measurementJson(const Measurement& m) {
    Json j{{"name", m.name}, {"value", std::isfinite(m.value) ? Json(m.value) : Json(nullptr)}, {"units", m.units}};
    if (m.hex && std::isfinite(m.value) && m.value >= 0 && m.value == std::floor(m.value))
        j["value_hex"] = hexText(m.value);
    putOptional(j, "low", m.low);
    putOptional(j, "high", m.high);
    putOptional(j, "marginal_low", m.marginalLow);
    putOptional(j, "marginal_high", m.marginalHigh);
    j["outcome"] = outcomeName(m.outcome);
    if (m.outcome == Outcome::Unmeasured) j["reason"] = m.reason;
    return j;
}

Json timeOrNull(const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); }

// What one attempt of a phase gave; the phase itself adds its name and attempts.
Json attemptJson(const Phase& p) {
    Json j{{"outcome", outcomeName(p.outcome)}};
    j["error_code"] = p.errorCode ? Json(*p.errorCode) : Json(nullptr);
    j["error_text"] = p.errorText;
    j["started_at"] = timeOrNull(p.startedAt);
    j["ended_at"] = timeOrNull(p.endedAt);
    j["measurements"] = Json::array();
    for (const Measurement& m : p.measurements) j["measurements"].push_back(measurementJson(m));
    return j;
}

Json phaseJson(const Phase& p) {
    Json j{{"name", p.name}};
    j.update(attemptJson(p));
    j["attempts"] = p.outcome == Outcome::Skipped ? 0 : 1 + static_cast<int>(p.earlierAttempts.size());
    j["earlier_attempts"] = Json::array();
    for (const Phase& a : p.earlierAttempts) j["earlier_attempts"].push_back(attemptJson(a));
    return j;
}

std::string textOrEmpty(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
}

Phase attemptFromJson(const nlohmann::json& j, std::string name) {
    Phase p{std::move(name), outcomeField(j), std::nullopt, j.value("error_text", ""), {}};
    if (j.contains("error_code") && !j["error_code"].is_null()) p.errorCode = j["error_code"].get<int>();
    for (const auto& m : j.at("measurements")) {
        p.measurements.push_back({m.at("name").get<std::string>(),
                                  m.at("value").is_null() ? std::numeric_limits<double>::quiet_NaN()
                                                          : m.at("value").get<double>(),
                                  m.value("units", ""), optionalNumber(m, "low"), optionalNumber(m, "high"),
                                  optionalNumber(m, "marginal_low"), optionalNumber(m, "marginal_high"),
                                  outcomeField(m), m.value("reason", "")});
        p.measurements.back().hex = m.contains("value_hex");
    }
    p.startedAt = textOrEmpty(j, "started_at");
    p.endedAt = textOrEmpty(j, "ended_at");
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

Json otpValueJson(const OtpFieldValue& f) {
    if (f.ascii) return f.text;
    if (f.numbers.size() == 1) return numberOrNull(f.numbers[0]);
    Json a = Json::array();
    for (double v : f.numbers) a.push_back(numberOrNull(v));
    return a;
}

Json otpFieldsJson(const std::vector<OtpFieldValue>& fields) {
    Json a = Json::array();
    for (const OtpFieldValue& f : fields) a.push_back({{"name", f.name}, {"value", otpValueJson(f)}});
    return a;
}

std::vector<OtpFieldValue> otpFieldsFromJson(const nlohmann::json& a) {
    std::vector<OtpFieldValue> fields;
    for (const auto& f : a) {
        OtpFieldValue v{f.at("name").get<std::string>(), {}, {}, false};
        const auto& value = f.at("value");
        if (value.is_string()) v.text = value.get<std::string>(), v.ascii = true;
        else if (value.is_array())
            for (const auto& n : value) v.numbers.push_back(numberOrNaN(n));
        else v.numbers.push_back(numberOrNaN(value));
        fields.push_back(std::move(v));
    }
    return fields;
}

Json optionalInt(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json otpJson(const OtpBank& b) {
    Json j{{"phase", b.phase}, {"state", b.state}, {"image", b.image},
           {"memory", b.memory ? Json(*b.memory) : Json(nullptr)}, {"pages_written", b.pagesWritten},
           {"first_difference", b.firstDifference ? Json(*b.firstDifference) : Json(nullptr)},
           {"differing_field", b.differingField}, {"detail", b.detail}};
    j["fields"] = otpFieldsJson(b.fields);
    j["memory_fields"] = otpFieldsJson(b.memoryFields);
    j["checksums"] = Json::array();
    for (const OtpChecksumValue& c : b.checksums)
        j["checksums"].push_back({{"name", c.name}, {"image", c.image}, {"stored", optionalInt(c.stored)},
                                  {"computed", optionalInt(c.computed)}});
    return j;
}

std::optional<std::uint32_t> optionalUint(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<std::uint32_t>();
}

OtpBank otpFromJson(const nlohmann::json& j) {
    OtpBank b;
    b.phase = j.at("phase").get<std::string>();
    b.state = j.at("state").get<std::string>();
    b.image = j.at("image").get<std::string>();
    if (!j.at("memory").is_null()) b.memory = j.at("memory").get<std::string>();
    b.pagesWritten = j.at("pages_written").get<std::vector<int>>();
    if (!j.at("first_difference").is_null()) b.firstDifference = j.at("first_difference").get<long long>();
    b.differingField = j.value("differing_field", "");
    b.detail = j.value("detail", "");
    b.fields = otpFieldsFromJson(j.at("fields"));
    b.memoryFields = otpFieldsFromJson(j.value("memory_fields", nlohmann::json::array()));
    for (const auto& c : j.at("checksums"))
        b.checksums.push_back({c.at("name").get<std::string>(), c.at("image").get<std::uint32_t>(),
                               optionalUint(c, "stored"), optionalUint(c, "computed")});
    return b;
}

Phase phaseFromJson(const nlohmann::json& j) {
    Phase p = attemptFromJson(j, j.at("name").get<std::string>());
    for (const auto& a : j.value("earlier_attempts", nlohmann::json::array()))
        p.earlierAttempts.push_back(attemptFromJson(a, p.name));
    return p;
}

Json softwareJson(const Software& s) {
    return {{"name", s.name}, {"version", s.version.empty() ? Json(nullptr) : Json(s.version)}};
}

Software softwareFromJson(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) return {};
    return {it->value("name", ""), textOrEmpty(*it, "version")};
}

Json fileJson(const SourceFile& f) {
    return {{"path", f.path}, {"sha256", f.sha256.empty() ? Json(nullptr) : Json(f.sha256)}};
}

SourceFile fileFromJson(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) return {};
    return {it->value("path", ""), textOrEmpty(*it, "sha256")};
}

}  // namespace

std::string otpValueText(const OtpFieldValue& value) { return otpValueJson(value).dump(); }

OtpFieldValue otpValueOf(const std::string& json) {
    nlohmann::json a = nlohmann::json::array();
    a.push_back({{"name", ""}, {"value", nlohmann::json::parse(json)}});
    return otpFieldsFromJson(a).front();
}

Json toJson(const RunRecord& run) {
    Json j{{"id", run.id},           {"serial", run.serial},       {"station", run.station},
           {"plan_name", run.planName}, {"plan_hash", run.planHash}, {"started_at", run.startedAt},
           {"ended_at", run.endedAt},   {"outcome", outcomeName(run.outcome)}};
    j["board"] = {{"name", run.boardName}, {"slot", run.slot}};
    j["software"] = {{"tool", softwareJson(run.tool)},
                     {"library", softwareJson(run.library)},
                     {"board_library", softwareJson(run.boardLibrary)}};
    j["plan"] = fileJson(run.plan);
    j["settings"] = fileJson(run.settings);
    j["skipped_phases"] = Json::array();
    for (const Phase& p : run.phases)
        if (p.outcome == Outcome::Skipped) j["skipped_phases"].push_back(p.name);
    j["phases"] = Json::array();
    for (const Phase& p : run.phases) j["phases"].push_back(phaseJson(p));
    Json listed = Json::array();
    for (const Defect& d : run.defects)
        listed.push_back({{"x", d.x}, {"y", d.y}, {"kind", d.kind}, {"phase", d.phase}});
    j["defects"] = {{"found", run.defectsFound}, {"listed", listed}};
    j["attachments"] = Json::array();
    for (const Attachment& a : run.attachments) j["attachments"].push_back({{"path", a.path}, {"sha256", a.sha256}});
    if (!run.study.empty()) j["study"] = run.study;
    if (!run.golden.path.empty()) j["golden"] = fileJson(run.golden);
    if (!run.focusCurves.empty()) {
        j["focus_curves"] = Json::array();
        for (const FocusCurve& c : run.focusCurves) j["focus_curves"].push_back(curveJson(c));
    }
    if (!run.otp.empty()) {
        j["otp"] = Json::array();
        for (const OtpBank& b : run.otp) j["otp"].push_back(otpJson(b));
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
    for (const auto& b : doc.value("otp", nlohmann::json::array())) run.otp.push_back(otpFromJson(b));
    // Records from before these were kept have none of them.
    if (auto board = doc.find("board"); board != doc.end() && board->is_object()) {
        run.boardName = board->value("name", "");
        run.slot = board->value("slot", 0);
    }
    if (auto software = doc.find("software"); software != doc.end() && software->is_object()) {
        run.tool = softwareFromJson(*software, "tool");
        run.library = softwareFromJson(*software, "library");
        run.boardLibrary = softwareFromJson(*software, "board_library");
    }
    run.plan = fileFromJson(doc, "plan");
    run.settings = fileFromJson(doc, "settings");
    run.golden = fileFromJson(doc, "golden");
    if (auto defects = doc.find("defects"); defects != doc.end() && defects->is_object()) {
        run.defectsFound = defects->value("found", 0LL);
        for (const auto& d : defects->value("listed", nlohmann::json::array()))
            run.defects.push_back({d.at("x").get<int>(), d.at("y").get<int>(), d.value("kind", ""), d.value("phase", "")});
    }
    return run;
}

}  // namespace zorvcap::results
