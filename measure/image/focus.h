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
    // throughFocusPeak's fit only: the codes from the peak at which the
    // defocus blur equals the lens's own (s0 / k; MTF50 there is 1 / sqrt 2
    // of the peak's), where the curve's slope tells the peak best; 0 when
    // not fitted.
    double defocusCodes = 0;
    std::string error;     // empty when found
};

// The vertex of the parabola through the sharpest point and its two
// neighbours in code order (codes need not be evenly spaced); at an end of
// the sweep, or where the three do not bend down, that point itself.
FocusPeak focusPeak(const std::vector<double>& codes, const std::vector<double>& sharpness);

// The same for the mean over regions: byRegion[r][i] is region r's
// sharpness at codes[i].
FocusPeak focusPeakOverRegions(const std::vector<double>& codes, const std::vector<std::vector<double>>& byRegion);

// The peak of a through-focus curve of MTF50, from every point of it: the
// lens's blur adds to the defocus in quadrature, sigma^2 = s0^2 + k^2 (c - c0)^2,
// and MTF50 goes as 1 / sigma, so 1 / MTF50^2 is a parabola in the code c.
// It is fitted by least squares to the points at least `keep` of the best
// MTF50 (weighted by MTF50^4, as the noise of 1 / MTF50^2 grows with it):
// the code of best focus is read from the slopes, steepest against their
// noise some s0 / k codes from it, so points well out of focus count;
// `sharpness` is the fit's MTF50 at its vertex. Codes may come in any order
// and repeat; NaN points (not measured) are left out. Where the fit does not
// bend up, as focusPeak. `atEnd` as for focusPeak.
FocusPeak throughFocusPeak(const std::vector<double>& codes, const std::vector<double>& mtf50, double keep = 0.3);

}  // namespace zorv::measure::image

#endif
