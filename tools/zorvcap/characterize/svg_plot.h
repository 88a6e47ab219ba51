// Small plots as inline SVG for the report: lines and points on linear or
// logarithmic axes, with ticks, labels, a legend and vertical markers.
#ifndef ZORVCAP_CHARACTERIZE_SVG_PLOT_H
#define ZORVCAP_CHARACTERIZE_SVG_PLOT_H

#include <string>
#include <vector>

namespace zorvcap {

struct PlotSeries {
    std::string label;
    std::vector<double> x, y;
    std::string colour = "#1f77b4";
    bool points = false;  // markers instead of a line
    bool dashed = false;
};

struct PlotMarker {
    double x = 0;
    std::string label;
};

struct Plot {
    std::string title, xLabel, yLabel;
    bool logX = false, logY = false;
    std::vector<PlotSeries> series;
    std::vector<PlotMarker> markers;
    int width = 460, height = 320;
    std::string id;  // data-plot of the <svg>, the plot's name in the JSON file
};

// The plot as an <svg> element. Values that cannot be drawn (NaN, or not
// above 0 on a log axis) are left out; a plot with none says so. The <svg>
// carries its axes (data-x, data-y: low, high, log, first and last pixel)
// and each series is a <g data-series="its index">, so a reader can take
// the values back from the drawing.
std::string renderSvg(const Plot& plot);

// Tick positions over [lo, hi]: 1, 2 or 5 times a power of ten on a linear
// axis, the decades (with 2 and 5 between when few) on a log axis.
std::vector<double> ticks(double lo, double hi, bool log);

}  // namespace zorvcap

#endif
