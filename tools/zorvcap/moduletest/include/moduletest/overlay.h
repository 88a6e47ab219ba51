// A picture of where a test measured sharpness: the frame's preview with
// each region drawn and its MTF50 written beside it, for the record.
#ifndef ZORVCAP_MODULETEST_OVERLAY_H
#define ZORVCAP_MODULETEST_OVERLAY_H

#include <map>
#include <string>
#include <vector>

#include "moduletest/bench.h"

namespace zorvcap::moduletest {

// A PNG at half the frame's size (one pixel per 2 x 2 cell, grey-world
// balanced): each region a green frame, its MTF50 (cy/px) in `mtf50` by
// region name written above it; a region without one is drawn red.
std::string overlayPng(const zorv::measure::FrameView& frame, zorv::measure::Cfa cfa,
                       const std::vector<PixelRegion>& regions, const std::map<std::string, double>& mtf50);

}  // namespace zorvcap::moduletest

#endif
