// How results become outcomes: a value against its limits (MARGINAL inside
// the limits but outside the marginal band), a phase from its measurements,
// what a phase's rule does when it fails, and the run's verdict.
#ifndef ZORVCAP_MODULETEST_OUTCOME_H
#define ZORVCAP_MODULETEST_OUTCOME_H

#include <string>
#include <vector>

#include "moduletest/plan.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

using results::Outcome;

// The measurement record of `value` (in the catalogue's base unit) for
// part `part` ("" , a channel or a region), in the plan's unit, judged.
results::Measurement judgeValue(const PlannedMeasurement& planned, const std::string& part, double baseValue);

// The record of a measurement that could not be made: UNMEASURED with
// `reason`, the plan's unit and limits, no value.
results::Measurement unmeasuredValue(const PlannedMeasurement& planned, const std::string& part,
                                     const std::string& reason);

// FAIL when any measurement failed, else UNMEASURED when one could not be
// made, else PASS (MARGINAL ones pass).
Outcome phaseOutcome(const std::vector<results::Measurement>& measurements);

// Whether a phase that ended with `outcome` after `attempts` runs is run
// again: a failed or unmeasured one, by its repeat rule.
bool runAgain(const Phase& phase, Outcome outcome, int attempts);

// Whether the run goes on after a phase's last attempt ended with `outcome`.
// FAIL and UNMEASURED follow the phase's rule; a board failure (ERROR)
// always ends the run.
bool goOn(const Phase& phase, Outcome outcome);

// ABORTED when stopped from outside, else ERROR when a phase hit a board
// failure, FAIL when one failed, UNMEASURED when a measurement could not be
// made (the unit is neither passed nor failed on it), PASS otherwise.
Outcome runVerdict(const std::vector<results::Phase>& phases, bool aborted);

}  // namespace zorvcap::moduletest

#endif
