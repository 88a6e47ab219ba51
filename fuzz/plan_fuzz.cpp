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

#include "moduletest/plan.h"

namespace mt = zorvcap::moduletest;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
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
        if (p.kind == mt::PhaseKind::Focus) require(plan.region(p.sweep.region) && p.sweep.from <= p.sweep.to);
    }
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
