// The fits of the characterization, on plain arrays: each takes the index
// range first..last, both ends included.
#ifndef ZORV_MEASURE_EMVA_FIT_H
#define ZORV_MEASURE_EMVA_FIT_H

#include <cstddef>
#include <vector>

namespace zorv::measure::emva {

struct Line {
    double slope = 0;
    double intercept = 0;
};

// Least squares through the origin, unweighted: sum x*y / sum x^2.
double fitThroughOrigin(const std::vector<double>& x, const std::vector<double>& y, std::size_t first,
                        std::size_t last);

// Ordinary least squares with an intercept, unweighted, over all points.
Line fitLine(const std::vector<double>& x, const std::vector<double>& y);

// y = slope * x + intercept minimising the relative residuals
// sum ((y - slope * x - intercept) / y)^2.
Line fitRelative(const std::vector<double>& x, const std::vector<double>& y, std::size_t first, std::size_t last);

// The index of the first maximum of v: the saturation point of a net
// variance curve. v must not be empty.
std::size_t firstMaximum(const std::vector<double>& v);

// How many distinct values t holds.
std::size_t distinctCount(std::vector<double> t);

}  // namespace zorv::measure::emva

#endif
