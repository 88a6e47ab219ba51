// Run records as JUnit XML, the format CI-style dashboards read: a
// <testsuite> per run (one per slot when boards are tested side by side),
// a <testcase> per measurement under its phase; FAIL is a <failure>, a
// phase in ERROR an <error> with the board's code, an ABORTED run an
// <error> of its own. MARGINAL results pass and say so in <system-out>.
#ifndef ZORVCAP_MODULETEST_JUNIT_H
#define ZORVCAP_MODULETEST_JUNIT_H

#include <ostream>
#include <string>
#include <vector>

#include "results/run_record.h"

namespace zorvcap::moduletest {

void writeJunit(const std::vector<results::RunRecord>& runs, std::ostream& out);

// Seconds from one record time ("YYYY-MM-DDTHH:MM:SS.mmmZ") to another; 0
// when either does not parse.
double secondsBetween(const std::string& from, const std::string& to);

}  // namespace zorvcap::moduletest

#endif
