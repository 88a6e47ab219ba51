// The plan file read from disk, apart from the reader of its text so that
// the fuzz build takes the reader without the tool's os module.
#include "base/errors.h"
#include "moduletest/plan.h"
#include "os/files.h"

namespace zorvcap::moduletest {

namespace {
// Far above any plan a line runs, small enough to hold in memory twice.
constexpr std::size_t kLargestPlan = std::size_t(128) << 20;
}  // namespace

std::string readPlanFile(const std::string& path) {
    try {
        return readWholeFile(path, "", kLargestPlan);
    } catch (const Error& e) {
        throw PlanFileError({e.what()});
    }
}

Plan readPlan(const std::string& path) { return parsePlan(readPlanFile(path), path); }

}  // namespace zorvcap::moduletest
