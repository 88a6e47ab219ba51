// The stored runs for the line's other systems: one JSON object a run and
// line (jsonl), or one CSV row a measurement, oldest first. Only finished
// runs go out (an INCOMPLETE run is still changing); the runs are read a
// page at a time, so a month of a line's runs never sits in memory at once.
#ifndef ZORVCAP_RESULTS_EXPORT_H
#define ZORVCAP_RESULTS_EXPORT_H

#include "results/analytics.h"
#include "results/database.h"

#include <ostream>

namespace zorvcap::results {

enum class ExportFormat { Jsonl, Csv };

// Writes the runs the filter selects, `pageRuns` runs a query; gives how many.
long long exportRuns(Database& db, const Filter& filter, ExportFormat format, std::ostream& out,
                     long long pageRuns = 500);

// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote
// or a line end, inner quotes doubled.
std::string csvField(const std::string& text);

}  // namespace zorvcap::results

#endif
