// A plan's regions on a frame: those it places itself in pixels, and those
// found on the slanted-edge chart (the edge of the region's orientation
// nearest its field position). The runner locates them once per run, on the
// first frame of the chart; a live view may do the same on its frames.
//
//   LocatedRegions at = locateRegions(plan.regions, frame, format);
//   if (!at.chartError.empty()) refuse(at.chartError);
//   for (const PixelRegion& g : at.regions) measure(g);   // at.missing: why others are not there
#ifndef ZORVCAP_MODULETEST_CHART_REGIONS_H
#define ZORVCAP_MODULETEST_CHART_REGIONS_H

#include <map>
#include <string>
#include <vector>

#include "moduletest/bench.h"
#include "moduletest/plan.h"

namespace zorvcap::moduletest {

struct LocatedRegions {
    std::vector<PixelRegion> regions;            // in the plan's order
    std::map<std::string, std::string> missing;  // a found region with no edge near enough: why
    std::string chartError;                      // not empty: no square of the chart in the frame
};

// Whether any of `regions` is found on the chart.
bool anyOnChart(const std::vector<Region>& regions);

// `frame` shows the chart when a region is to be found on it (else it is
// not looked at).
LocatedRegions locateRegions(const std::vector<Region>& regions, const zorv::measure::FrameView& frame,
                             const FrameFormat& format);

}  // namespace zorvcap::moduletest

#endif
