/*
 * Holds the rules that turn measured values into verdicts, from one value up to the whole run.
 * judgeValue and phaseOutcome settle a phase's result, runAgain and goOn decide what follows it,
 * and runVerdict closes the run. The functions keep no state between calls.
 */
#include "moduletest/outcome.h"

namespace zorvcap::moduletest {

results::Measurement judgeValue(const PlannedMeasurement& planned, const std::string& part, double baseValue) {
    results::Measurement m;
    m.name = resultName(planned.entry->name, part);
    // The limits are in the plan's unit, so the value is converted before it is judged: 0.25 with
    // a perBase of 0.001 becomes 250.
    m.value = baseValue / planned.unit->perBase;
    m.units = std::string(planned.unit->name);
    m.low = planned.limits.low;
    m.high = planned.limits.high;
    m.marginalLow = planned.limits.marginalLow;
    m.marginalHigh = planned.limits.marginalHigh;
    m.outcome = results::judge(m);
    return m;
}

Outcome phaseOutcome(const std::vector<results::Measurement>& measurements) {
    for (const results::Measurement& m : measurements)
        if (m.outcome == Outcome::Fail) return Outcome::Fail;
    return Outcome::Pass;
}

bool runAgain(const Phase& phase, Outcome outcome, int attempts) {
    // With repeats = 2, attempts 1 and 2 allow another go and attempt 3 does not.
    return outcome == Outcome::Fail && phase.onFail == FailRule::Repeat && attempts <= phase.repeats;
}

bool goOn(const Phase& phase, Outcome outcome) {
    if (outcome == Outcome::Error || outcome == Outcome::Aborted) return false;
    if (outcome != Outcome::Fail) return true;
    FailRule rule = phase.onFail == FailRule::Repeat ? phase.afterRepeats : phase.onFail;
    return rule == FailRule::Continue;
}

Outcome runVerdict(const std::vector<results::Phase>& phases, bool aborted) {
    if (aborted) return Outcome::Aborted;
    bool failed = false;
    for (const results::Phase& p : phases) {
        // ERROR ends the search at once; a failure is only noted, because a later phase in ERROR
        // outranks it.
        if (p.outcome == Outcome::Error) return Outcome::Error;
        failed = failed || p.outcome == Outcome::Fail;
    }
    return failed ? Outcome::Fail : Outcome::Pass;
}

}  // namespace zorvcap::moduletest
