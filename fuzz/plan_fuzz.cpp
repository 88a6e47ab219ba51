// The module test plan reader on arbitrary text: it either refuses the
// plan with errors that each name the file and a line, or hands back a
// plan whose every measurement the runner can judge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    for (const mt::Phase& p : plan.phases) {
        require(p.onFail != mt::FailRule::Repeat || (p.repeats >= 1 && p.repeats <= 10));
        for (const mt::PlannedMeasurement& m : p.measurements) {
            require(m.entry && m.unit && m.entry->phase == p.kind);
            const mt::Limits& l = m.limits;
            require(l.low || l.high);
            require(!(l.low && l.high) || *l.low <= *l.high);
            require(!(l.marginalLow && l.low) || *l.marginalLow >= *l.low);
            require(!(l.marginalHigh && l.high) || *l.marginalHigh <= *l.high);
            for (const std::string& r : m.regions) require(plan.region(r) != nullptr);
        }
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
