// The codes a focus phase tries and the curve they give: a sweep, a coarse
// sweep refined around its best code, or an auto-focus (coarse steps, then
// a code either side of the peak fitted to them) that gets there in fewer
// frames. The curve is drawn as an SVG for the record.
#ifndef ZORVCAP_MODULETEST_FOCUS_SEARCH_H
#define ZORVCAP_MODULETEST_FOCUS_SEARCH_H

#include <functional>
#include <string>
#include <vector>

#include "moduletest/plan.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

// The MTF50 of each of the sweep's regions with the lens at `code` (NaN
// where a region gave none; the first, which leads the search, always has
// one, or the function throws).
using SharpnessAt = std::function<std::vector<double>(unsigned code)>;

// Every code tried, in order, each once.
std::vector<results::FocusCurve::Point> searchFocus(const FocusSweep& sweep, const SharpnessAt& sharpnessAt);

// The curve as an SVG picture: MTF50 against code, a line per region, the
// best codes marked.
std::string focusCurveSvg(const results::FocusCurve& curve);

}  // namespace zorvcap::moduletest

#endif
