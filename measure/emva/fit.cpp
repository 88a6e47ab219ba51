/*
 * Fits straight lines to paired samples in closed form from running sums, and answers two small
 * questions about arrays of values. The fits differ in their weighting and in whether the line may
 * miss the origin. None of them checks its input: x and y must be equally long, and a range must
 * lie inside both.
 */
#include "emva/fit.h"

#include <algorithm>

namespace zorv::measure::emva {

double fitThroughOrigin(const std::vector<double>& x, const std::vector<double>& y, std::size_t first,
                        std::size_t last) {
    double xy = 0, xx = 0;
    // The element at last is read too, so last must be below x.size().
    for (std::size_t i = first; i <= last; ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
    }
    return xy / xx;
}

Line fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    Line line;
    line.slope = sxy / sxx;
    line.intercept = my - line.slope * mx;
    return line;
}

Line fitRelative(const std::vector<double>& x, const std::vector<double>& y, std::size_t first, std::size_t last) {
    double sx = 0, sxx = 0, sx1 = 0, s1 = 0, s11 = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const double r = 1.0 / y[i];
        sx += x[i] * r;
        sxx += x[i] * r * x[i] * r;
        sx1 += x[i] * r * r;
        s1 += r;
        s11 += r * r;
    }
    Line line;
    // The two normal equations, solved for the intercept first and then for the slope. Each
    // residual is weighted by 1 / y, so no y in the range may be 0.
    line.intercept = (sx * sx1 - sxx * s1) / (sx1 * sx1 - sxx * s11);
    line.slope = (sx - line.intercept * sx1) / sxx;
    return line;
}

std::size_t firstMaximum(const std::vector<double>& v) {
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

std::size_t distinctCount(std::vector<double> t) {
    // unique drops only equal neighbours, so equal values must be brought together first: {2, 1,
    // 2} counts 2.
    std::sort(t.begin(), t.end());
    return static_cast<std::size_t>(std::unique(t.begin(), t.end()) - t.begin());
}

}  // namespace zorv::measure::emva
