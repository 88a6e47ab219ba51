// The module test plan reader on arbitrary text: it either refuses the
// plan with errors that each name the file and a line, or hands back a
// plan whose every measurement the runner can judge and whose every number
// is finite and in its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "moduletest/plan.h"

namespace mt = zorvcap::moduletest;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// A layout the reader took has everything inside the bank, no checksum over
// its own bytes, and encodes (with the plan's own values) to an image that
// decodes back with every checksum good.
void checkOtp(const mt::OtpLayout& l) {
    require(l.bankSize >= 1 && l.versionOffset < l.bankSize && l.version <= 255);
    for (const mt::OtpField& f : l.fields) require(f.count >= 1 && f.offset + f.size() <= l.bankSize);
    for (const mt::OtpChecksum& c : l.checksums)
        require(c.first <= c.last && c.last < l.bankSize && c.offset + c.size() <= l.bankSize &&
                (c.offset > c.last || c.offset + c.size() <= c.first));
    const std::vector<std::uint8_t> image = mt::encodeOtp(l, {});
    const mt::OtpDecoded d = mt::decodeOtp(l, image);
    require(d.ok());
    for (const mt::OtpField& f : l.fields)
        if (f.value && f.encoding.kind == mt::OtpEncoding::Ascii) require(d.values.at(f.name).text == f.value->text);
    require(mt::encodeOtp(l, d.values) == image);
}

void checkPlan(const mt::Plan& plan) {
    require(!plan.name.empty() && !plan.phases.empty());
    for (const mt::Region& g : plan.regions)
        require(g.x >= 0 && g.x <= 1 && g.y >= 0 && g.y <= 1 && g.size > 0 && g.size <= 1);
    for (const mt::Phase& p : plan.phases) {
        require(p.onFail != mt::FailRule::Repeat || (p.repeats >= 1 && p.repeats <= 10));
        for (const mt::PlannedMeasurement& m : p.measurements) {
            require(m.entry && m.unit && m.entry->phase == p.kind);
            const mt::Limits& l = m.limits;
            require(l.low || l.high);
            for (const std::optional<double>& v : {l.low, l.high, l.marginalLow, l.marginalHigh})
                require(!v || std::isfinite(*v));
            require(!(l.low && l.high) || *l.low <= *l.high);
            require(!(l.marginalLow && l.low) || *l.marginalLow >= *l.low);
            require(!(l.marginalHigh && l.high) || *l.marginalHigh <= *l.high);
            for (const std::string& r : m.regions) require(plan.region(r) != nullptr);
        }
        const mt::Conditions& c = p.conditions;
        require(c.irradiance >= 0 && c.irradiance <= 1e6 && c.wavelengthNm >= 200 && c.wavelengthNm <= 2000);
        if (p.kind == mt::PhaseKind::Focus) {
            require(!p.sweep.regions.empty() && p.sweep.from <= p.sweep.to);
            for (const std::string& r : p.sweep.regions) require(plan.region(r) != nullptr);
        }
    }
    if (plan.otp) checkOtp(*plan.otp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        checkPlan(mt::parsePlan(text, "fuzz.toml"));
    } catch (const mt::PlanError& e) {
        require(!e.errors().empty());
        for (const std::string& m : e.errors()) require(m.rfind("fuzz.toml:", 0) == 0);
    }
    return 0;
}
