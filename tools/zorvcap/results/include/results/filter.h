// Which stored runs an answer covers: the filter every question of the
// results store takes.
#ifndef ZORVCAP_RESULTS_FILTER_H
#define ZORVCAP_RESULTS_FILTER_H

#include <string>

namespace zorvcap::results {

// Which runs an answer covers; an empty field does not filter. `since` is a
// UTC time or date in the records' format ("2026-12-01" or "2026-12-01T08:00").
struct Filter {
    std::string since;
    std::string plan;
    std::string station;
    std::string serial;
};

}  // namespace zorvcap::results

#endif
