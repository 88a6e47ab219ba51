// The golden reference: the white balance of the golden modules a plan
// names, measured by `zorvcap golden` with the plan's own phases, so that
// each unit's calibration can say how it differs from them. The file is
// JSON; it names the plan it was made with by the plan file's SHA-256, and
// a plan that has since changed does not take it.
#ifndef ZORVCAP_MODULETEST_GOLDEN_H
#define ZORVCAP_MODULETEST_GOLDEN_H

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "moduletest/plan.h"

namespace zorvcap::moduletest {

// R/Gr, B/Gr, Gb/Gr: the order of the wb_ratios figure.
using WbRatios = std::array<double, 3>;

struct GoldenModule {
    std::string serial;
    WbRatios ratios{};
};

struct GoldenReference {
    std::string planName;
    std::string planHash;                // SHA-256 of the plan file it was made with
    std::vector<GoldenModule> modules;   // in the order measured
    WbRatios mean{};                     // over the modules
    WbRatios spread{};                   // their sample standard deviation (0 for one module)
    std::string madeAt;                  // UTC, the records' format
    // Where it was read from and the SHA-256 of its bytes (empty when made here).
    std::string path, sha256;
};

// A reference file that cannot be taken: unreadable, not one, or made with
// another plan. The text says which, naming the file.
class GoldenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reference of `modules`: their mean ratios and spread.
GoldenReference goldenReferenceOf(const std::string& planName, const std::string& planHash,
                                  std::vector<GoldenModule> modules, const std::string& madeAt);

// The reference as its file holds it.
std::string goldenReferenceText(const GoldenReference& reference);

// Reads the reference file of `plan` (its [golden] reference), made with
// the plan file whose SHA-256 is `planHash`; throws GoldenError.
GoldenReference readGoldenReference(const Plan& plan, const std::string& planHash);

// The plan's calibrate and verify phases compare with its golden modules:
// it names them ([golden]) and has such a phase.
bool needsGoldenReference(const Plan& plan);

}  // namespace zorvcap::moduletest

#endif
