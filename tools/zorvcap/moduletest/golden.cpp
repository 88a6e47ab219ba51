/*
 * Turns the white balance measured on golden modules into a reference, writes it as JSON text and
 * reads such a text back for a plan. goldenReferenceOf does the statistics, goldenReferenceText
 * the writing, and readGoldenReference loads a file through parseReference, which checks the
 * content before it is used. Writer and reader share one table of ratio names, so the two formats
 * move together. A reference is tied to its plan by the plan's SHA-256 and is refused for a plan
 * with another hash.
 */
#include "moduletest/golden.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "os/files.h"
#include "os/sha256.h"

namespace zorvcap::moduletest {
namespace {

using Json = nlohmann::json;

// Index order is the order of WbRatios: red, blue, then the second green, over Gr. The names are
// also the keys in the file, so renaming one makes existing references unreadable.
const char* const kRatioNames[3] = {"wb_r_gr", "wb_b_gr", "wb_gb_gr"};

// Far above the few lines per golden module a reference holds; a FIFO,
// device or file without end is refused rather than read.
constexpr std::size_t kLargestReference = std::size_t(16) << 20;

Json ratiosJson(const WbRatios& r) {
    Json j = Json::object();
    for (std::size_t i = 0; i < 3; ++i) j[kRatioNames[i]] = r[i];
    return j;
}

// Finite and positive: a ratio of two levels above black (a spread may be 0).
WbRatios ratiosFrom(const Json& j, const std::string& what, bool zero = false) {
    WbRatios r{};
    if (!j.is_object()) throw GoldenError(what + " is not an object");
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = j.find(kRatioNames[i]);
        // The tests run left to right: the key must exist before `v` is read, and be a number
        // before get<double> is called. With `zero` false a 0 is refused; with it true 0 passes
        // and -0.1 does not.
        if (v == j.end() || !v->is_number() || !std::isfinite(v->get<double>()) || !(v->get<double>() > 0 || (zero && v->get<double>() == 0)))
            throw GoldenError(what + " has no " + kRatioNames[i] + (zero ? " of 0 or more" : " above 0"));
        r[i] = v->get<double>();
    }
    return r;
}

// Content that does not fit is thrown as GoldenError; exceptions of the JSON library pass through,
// and readGoldenReference words both kinds.
GoldenReference parseReference(const std::string& text) {
    const Json doc = Json::parse(text);
    if (!doc.is_object() || doc.value("kind", "") != "zorvcap golden reference")
        throw GoldenError("it is no golden reference of zorvcap golden");
    GoldenReference g;
    g.planName = doc.value("plan_name", "");
    g.planHash = doc.value("plan_hash", "");
    g.madeAt = doc.value("made_at", "");
    // A missing mean comes back as a null value, which ratiosFrom refuses as no object, so the
    // mean is mandatory. Mean and spread are taken as written, not worked out again from the
    // modules.
    g.mean = ratiosFrom(doc.value("mean", Json()), "its mean");
    // A file without a spread reads as zeros. `contains` goes first because operator[] on a const
    // Json must not be given a missing key.
    g.spread = doc.contains("spread") ? ratiosFrom(doc["spread"], "its spread", true) : WbRatios{};
    for (const Json& m : doc.value("modules", Json::array())) {
        if (!m.is_object() || !m.value("serial", Json()).is_string()) throw GoldenError("a module has no serial");
        g.modules.push_back({m["serial"].get<std::string>(), ratiosFrom(m, "module " + m["serial"].get<std::string>())});
    }
    if (g.modules.empty()) throw GoldenError("it names no golden module");
    return g;
}

}  // namespace

// Spread is the sample standard deviation, with n - 1 below the line. Ratios of 0.50 and 0.54 give
// a mean of 0.52 and a spread of sqrt(0.0008 / 1), about 0.028. One module alone has a spread of
// 0, which is why the reader lets a spread be 0.
GoldenReference goldenReferenceOf(const std::string& planName, const std::string& planHash,
                                  std::vector<GoldenModule> modules, const std::string& madeAt) {
    // `modules` is moved from here, so the count and both loops go through g.modules.
    GoldenReference g{planName, planHash, std::move(modules), {}, {}, madeAt, "", ""};
    const double n = static_cast<double>(g.modules.size());
    for (std::size_t i = 0; i < 3; ++i) {
        double sum = 0, squares = 0;
        for (const GoldenModule& m : g.modules) sum += m.ratios[i];
        g.mean[i] = n > 0 ? sum / n : 0;
        for (const GoldenModule& m : g.modules) squares += (m.ratios[i] - g.mean[i]) * (m.ratios[i] - g.mean[i]);
        g.spread[i] = n > 1 ? std::sqrt(squares / (n - 1)) : 0;
    }
    return g;
}

std::string goldenReferenceText(const GoldenReference& g) {
    Json modules = Json::array();
    for (const GoldenModule& m : g.modules) {
        Json j = ratiosJson(m.ratios);
        // The serial sits beside the ratio keys in one flat object, the shape parseReference
        // expects of a module.
        j["serial"] = m.serial;
        modules.push_back(j);
    }
    Json doc{{"kind", "zorvcap golden reference"},
             {"plan_name", g.planName},
             {"plan_hash", g.planHash},
             {"made_at", g.madeAt},
             {"mean", ratiosJson(g.mean)},
             {"spread", ratiosJson(g.spread)},
             {"modules", modules}};
    // dump throws if a string, such as a serial, is not valid UTF-8.
    return doc.dump(2) + "\n";
}

GoldenReference readGoldenReference(const Plan& plan, const std::string& planHash) {
    if (!plan.golden) throw GoldenError(plan.path + " names no golden reference ([golden])");
    const std::string& path = plan.golden->reference;
    const std::string named = plan.path + ": the golden reference " + printable(path, 300);
    std::string bytes;
    try {
        bytes = readWholeFile(path, plan.path + ": the golden reference", kLargestReference);
    } catch (const Error& e) {
        // The reason after the name, which the refusal already gives.
        std::string reason = e.what();
        // A prefix test: rfind from position 0 can match just the start. The 2 covers the ": "
        // after the name; a reason that starts otherwise is kept whole.
        if (reason.rfind(named + ": ", 0) == 0) reason.erase(0, named.size() + 2);
        throw GoldenError(named + " cannot be read (make it with zorvcap golden): " + reason);
    }
    GoldenReference g;
    try {
        g = parseReference(bytes);
    } catch (const GoldenError& e) {
        throw GoldenError(named + " is refused: " + e.what());
    } catch (const std::exception& e) {
        // The parser quotes the bytes it stopped at, which need not be UTF-8.
        throw GoldenError(named + " is refused: not JSON (" + printable(e.what(), 300) + ")");
    }
    // A file with no plan_hash reads as an empty one and is refused here as well. The golden
    // command hashes the whole plan text, so even an edited comment in the plan calls for a new
    // reference.
    if (g.planHash != planHash)
        throw GoldenError(named + " was made with another plan (SHA-256 " + printable(g.planHash, 80) +
                          ", the plan's is " + planHash + "): make it again with zorvcap golden");
    g.path = path;
    // Hashed from the bytes that were parsed, not from a second read, so the hash belongs to this
    // content even if the file is replaced meanwhile.
    g.sha256 = sha256Hex(bytes);
    return g;
}

// A plan may have a [golden] table and still need no reference file, as long as it has neither a
// calibrate nor a verify phase.
bool needsGoldenReference(const Plan& plan) {
    if (!plan.golden) return false;
    for (const Phase& p : plan.phases)
        if (p.kind == PhaseKind::Calibrate || p.kind == PhaseKind::Verify) return true;
    return false;
}

}  // namespace zorvcap::moduletest
