// Focus: the lens position of best sharpness from a sweep of the
// voice-coil code, each code's sharpness measured (MTF50, or the mean
// MTF50 of several regions).
//
//   FocusPeak p = focusPeak(codes, mtf50s);
//   if (p.error.empty() && !p.atEnd) setFocus(std::lround(p.code));
#ifndef ZORV_MEASURE_IMAGE_FOCUS_H
#define ZORV_MEASURE_IMAGE_FOCUS_H

#include <string>
#include <vector>

namespace zorv::measure::image {

struct FocusPeak {
    double code = 0;       // between the codes swept
    double sharpness = 0;  // the parabola's value there
    bool atEnd = false;    // the best point is the sweep's first or last: the peak may lie beyond
    std::string error;     // empty when found
};

// The vertex of the parabola through the sharpest point and its two
// neighbours in code order (codes need not be evenly spaced); at an end of
// the sweep, or where the three do not bend down, that point itself.
FocusPeak focusPeak(const std::vector<double>& codes, const std::vector<double>& sharpness);

// The same for the mean over regions: byRegion[r][i] is region r's
// sharpness at codes[i].
FocusPeak focusPeakOverRegions(const std::vector<double>& codes, const std::vector<std::vector<double>>& byRegion);

}  // namespace zorv::measure::image

#endif
