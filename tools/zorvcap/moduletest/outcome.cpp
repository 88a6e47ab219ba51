/*
 * Turns measured values into outcomes and sums these up from a single value to a phase and then to
 * the whole run. It also decides, from a phase's failure rule, whether the phase is repeated and
 * whether the run goes on after it.
 */
#include "moduletest/outcome.h"

namespace zorvcap::moduletest {

// The base value is divided by the unit's perBase before judging: with perBase 0.001, 0.25 becomes
// 250. The limits are copied unconverted, so they must be in that unit already, and judge() has to
// come last because it is given the filled record.
results::Measurement judgeValue(const PlannedMeasurement& planned, const std::string& part, double baseValue) {
    results::Measurement m;
    m.name = resultName(planned.entry->name, part);
    m.value = baseValue / planned.unit->perBase;
    m.units = std::string(planned.unit->name);
    m.low = planned.limits.low;
    m.high = planned.limits.high;
    m.marginalLow = planned.limits.marginalLow;
    m.marginalHigh = planned.limits.marginalHigh;
    m.hex = planned.limits.hex;
    m.outcome = results::judge(m);
    return m;
}

// The limits are recorded even without a value, so the result still shows what was asked for.
results::Measurement unmeasuredValue(const PlannedMeasurement& planned, const std::string& part,
                                     const std::string& reason) {
    results::Measurement m =
        results::unmeasured(resultName(planned.entry->name, part), std::string(planned.unit->name), reason);
    m.low = planned.limits.low;
    m.high = planned.limits.high;
    m.marginalLow = planned.limits.marginalLow;
    m.marginalHigh = planned.limits.marginalHigh;
    return m;
}

// One failure decides the phase at once; an unmeasured value counts only if nothing failed. An
// empty list passes.
Outcome phaseOutcome(const std::vector<results::Measurement>& measurements) {
    bool unmeasured = false;
    for (const results::Measurement& m : measurements) {
        if (m.outcome == Outcome::Fail) return Outcome::Fail;
        unmeasured = unmeasured || m.outcome == Outcome::Unmeasured;
    }
    return unmeasured ? Outcome::Unmeasured : Outcome::Pass;
}

namespace {
bool failedOrUnmeasured(Outcome o) { return o == Outcome::Fail || o == Outcome::Unmeasured; }
}  // namespace

// With `attempts` as the number made so far and repeats at 2, attempts 1 and 2 allow another and 3
// does not: three in all.
bool runAgain(const Phase& phase, Outcome outcome, int attempts) {
    return failedOrUnmeasured(outcome) && phase.onFail == FailRule::Repeat && attempts <= phase.repeats;
}

// Errors and aborts stop the run whatever the rule says. This does not look at the attempts, so
// ask runAgain() first; under Repeat, afterRepeats then decides.
bool goOn(const Phase& phase, Outcome outcome) {
    if (outcome == Outcome::Error || outcome == Outcome::Aborted) return false;
    if (!failedOrUnmeasured(outcome)) return true;
    FailRule rule = phase.onFail == FailRule::Repeat ? phase.afterRepeats : phase.onFail;
    return rule == FailRule::Continue;
}

// Precedence is aborted, error, fail, unmeasured, pass. A failure is only noted in the loop,
// because a later phase may still hold an error, which outranks it.
Outcome runVerdict(const std::vector<results::Phase>& phases, bool aborted) {
    if (aborted) return Outcome::Aborted;
    bool failed = false, unmeasured = false;
    for (const results::Phase& p : phases) {
        if (p.outcome == Outcome::Error) return Outcome::Error;
        failed = failed || p.outcome == Outcome::Fail;
        unmeasured = unmeasured || p.outcome == Outcome::Unmeasured;
    }
    if (failed) return Outcome::Fail;
    return unmeasured ? Outcome::Unmeasured : Outcome::Pass;
}

}  // namespace zorvcap::moduletest
