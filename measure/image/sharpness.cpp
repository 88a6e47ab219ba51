#include "sharpness.h"

#include <algorithm>
#include <cmath>

namespace zorv::measure::image {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBin = 0.25;  // edge spread bins, pixels

// The region's samples, turned if need be so that the edge crosses every
// row, scaled per channel to 0 on the dark side and 1 on the light side.
struct Samples {
    int rows = 0, cols = 0;
    std::vector<double> v;
    double at(int r, int c) const { return v[r * cols + c]; }
};

// Each channel's dark and light levels: the means of its samples below
// and above its overall mean. Errors shared by every channel only scale
// the edge, which the transfer function's normalisation removes.
bool balanceChannels(Cfa cfa, const EdgeRegion& g, std::vector<double>& v) {
    for (int c = 0; c < channelCount(cfa); ++c) {
        double sum = 0;
        int n = 0;
        auto each = [&](auto&& use) {
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    if (channelAt(cfa, g.x + x, g.y + y) == c) use(v[y * g.width + x]);
        };
        each([&](double s) { sum += s, ++n; });
        const double mean = sum / n;
        double lo = 0, hi = 0;
        int nlo = 0, nhi = 0;
        each([&](double s) { s < mean ? (lo += s, ++nlo) : (hi += s, ++nhi); });
        if (nlo == 0 || nhi == 0 || hi / nhi - lo / nlo <= 0) return false;
        lo /= nlo, hi /= nhi;
        each([&](double& s) { s = (s - lo) / (hi - lo); });
    }
    return true;
}

bool readRegion(const FrameView& frame, Cfa cfa, const EdgeRegion& g, Samples& s, bool& vertical) {
    std::vector<double> v;
    v.reserve(g.width * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) v.push_back(frame.at(g.x + x, g.y + y));
    if (!balanceChannels(cfa, g, v)) return false;
    double across = 0, down = 0;
    for (int y = 0; y + 1 < g.height; ++y)
        for (int x = 0; x + 1 < g.width; ++x) {
            const double here = v[y * g.width + x];
            across += std::abs(v[y * g.width + x + 1] - here);
            down += std::abs(v[(y + 1) * g.width + x] - here);
        }
    vertical = across >= down;
    s = Samples{vertical ? g.height : g.width, vertical ? g.width : g.height, {}};
    if (vertical) {
        s.v = std::move(v);
        return true;
    }
    s.v.resize(v.size());
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) s.v[x * g.height + y] = v[y * g.width + x];
    return true;
}

// The edge as column = a + b * row.
struct Line {
    double a = 0, b = 0;
    double at(double row) const { return a + b * row; }
};

// Least squares over the rows with a position; rows further than `reject`
// from a first fit are left out of a second.
bool fitLine(const std::vector<double>& pos, double reject, Line& line) {
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0, sr = 0, sc = 0, srr = 0, src = 0;
        for (int r = 0; r < static_cast<int>(pos.size()); ++r) {
            const double c = pos[r];
            if (!std::isfinite(c) || (pass == 1 && std::abs(c - line.at(r)) > reject)) continue;
            n += 1, sr += r, sc += c, srr += double(r) * r, src += r * c;
        }
        const double det = n * srr - sr * sr;
        if (n < 3 || det <= 0) return false;
        line.b = (n * src - sr * sc) / det;
        line.a = (sc - line.b * sr) / n;
    }
    return true;
}

// Each row's edge: with no line yet, the peak of the smoothed difference;
// then the centroid of the difference within `half` of the line.
std::vector<double> edgePositions(const Samples& s, double polarity, const Line* line, double half) {
    std::vector<double> pos(s.rows, NAN);
    for (int r = 0; r < s.rows; ++r) {
        double best = -1, sum = 0, moment = 0;
        for (int c = 0; c + 1 < s.cols; ++c) {
            const double d = polarity * (s.at(r, c + 1) - s.at(r, c)), at = c + 0.5;
            if (!line) {
                const double smooth =
                    c > 0 && c + 2 < s.cols ? d + polarity * (s.at(r, c + 2) - s.at(r, c - 1)) / 2 : d;
                if (smooth > best) best = smooth, pos[r] = at;
            } else if (std::abs(at - line->at(r)) <= half) {
                sum += d, moment += d * at;
            }
        }
        if (line && sum > 0) pos[r] = moment / sum;
    }
    return pos;
}

// Each sample's distance from the edge in bins from `lo` (where < 0 or
// >= n: outside the n bins).
std::vector<double> distancesOf(const Samples& s, const Line& line, double lo) {
    const double cosine = 1 / std::sqrt(1 + line.b * line.b);
    std::vector<double> at(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols));
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c)
            at[static_cast<std::size_t>(r) * s.cols + c] = ((c - line.at(r)) * cosine - lo) / kBin;
    return at;
}

// Per bin, the mean level and the mean distance of its samples (NaN where
// empty), without the samples `keep` rejects.
struct Bins {
    std::vector<double> level, at;
};

int binOf(double at, int n) {
    const double k = std::floor(at);
    return k >= 0 && k < n ? static_cast<int>(k) : -1;
}

template <typename Keep>
Bins binMeans(const Samples& s, const std::vector<double>& at, int n, Keep keep) {
    Bins b{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    std::vector<int> count(n, 0);
    for (std::size_t i = 0; i < at.size(); ++i) {
        const int k = binOf(at[i], n);
        if (k < 0 || !keep(k, s.v[i])) continue;
        b.level[k] += s.v[i];
        b.at[k] += at[i];
        ++count[k];
    }
    for (int k = 0; k < n; ++k) {
        b.level[k] = count[k] ? b.level[k] / count[k] : std::nan("");
        b.at[k] = count[k] ? b.at[k] / count[k] : std::nan("");
    }
    return b;
}

// Defects in the region (hot, dead, stuck pixels) stand far from their
// bin's mean: one stuck pixel moved MTF50 by up to 30 %. Samples further
// than 8 robust deviations, and a tenth of the step, are left out.
Bins robustBinMeans(const Samples& s, const std::vector<double>& at, int n) {
    const Bins first = binMeans(s, at, n, [](int, double) { return true; });
    std::vector<double> dev;
    for (std::size_t i = 0; i < at.size(); ++i)
        if (const int k = binOf(at[i], n); k >= 0) dev.push_back(std::abs(s.v[i] - first.level[k]));
    if (dev.empty()) return first;
    auto mid = dev.begin() + static_cast<std::ptrdiff_t>(dev.size() / 2);
    std::nth_element(dev.begin(), mid, dev.end());
    const double reach = std::max(8 * 1.4826 * *mid, 0.1);
    return binMeans(s, at, n, [&](int k, double v) { return std::abs(v - first.level[k]) <= reach; });
}

// The samples' mean level in quarter-pixel bins of distance from the
// edge, over the distances every row reaches. A bin's samples need not
// centre on it: at angles where the rows repeat few phases (1 / tan near
// a whole number, 9.5 degrees) their mean sits up to a tenth of a bin off,
// in a pattern along the edge, and MTF50 read 1 % low. Each bin's level is
// therefore read at its centre from the line through its neighbours' means
// at their mean distances; empty bins are interpolated the same way.
bool projectEdge(const Samples& s, const Line& line, std::vector<double>& esf) {
    const double cosine = 1 / std::sqrt(1 + line.b * line.b);
    const double first = line.at(0), last = line.at(s.rows - 1);
    const double lo = -std::min(first, last) * cosine, hi = (s.cols - 1 - std::max(first, last)) * cosine;
    const int n = static_cast<int>(std::floor((hi - lo) / kBin));
    if (n < 16) return false;
    const Bins b = robustBinMeans(s, distancesOf(s, line, lo), n);
    std::vector<int> filled;
    for (int k = 0; k < n; ++k)
        if (!std::isnan(b.level[k])) filled.push_back(k);
    if (filled.empty()) return false;
    esf.assign(n, 0.0);
    std::size_t j = 0;  // filled[j] and filled[j + 1] bracket the centre where they can
    for (int k = 0; k < n; ++k) {
        const double centre = k + 0.5;
        while (j + 2 < filled.size() && b.at[filled[j + 1]] < centre) ++j;
        if (filled.size() == 1) {
            esf[k] = b.level[filled[0]];
            continue;
        }
        const int p = filled[j], q = filled[j + 1];
        const double t = std::clamp((centre - b.at[p]) / (b.at[q] - b.at[p]), 0.0, 1.0);
        esf[k] = b.level[p] + (b.level[q] - b.level[p]) * t;
    }
    return true;
}

// Pixels between the 10 % and 90 % levels of the spread (rising edge).
double riseWidth(const std::vector<double>& esf) {
    int inside = 0;
    for (double e : esf) inside += e > 0.1 && e < 0.9;
    return inside * kBin;
}

// The edge spread's slope per bin over bins [from, to), by least squares:
// the mean of the line spread there reads only the end bins, and their
// noise, taken off across the whole window, was half the variance of
// MTF50 at sigma 2 px.
double slopeOver(const std::vector<double>& esf, int from, int to) {
    const double n = to - from, mid = 0.5 * (from + to - 1);
    double sxy = 0, sxx = 0;
    for (int k = from; k < to; ++k) sxy += (k - mid) * esf[k], sxx += (k - mid) * (k - mid);
    return n > 1 ? sxy / sxx : 0;
}

// Lens shading across the region tilts both sides of the edge: the line
// spread then sits on a step, its level either side, which the window cuts
// off unevenly (MTF50 3 % high at a corner of a 30 % shading). The step is
// read beyond the window's reach and taken off, shaped like the edge.
void removeShadingStep(std::vector<double>& lsf, const std::vector<double>& esf, int peak, double reach) {
    const int n = static_cast<int>(lsf.size());
    const int leftEnd = std::clamp(static_cast<int>(std::ceil(peak - reach)), 0, n);
    const int rightStart = std::clamp(static_cast<int>(std::floor(peak + reach)) + 1, 0, n);
    if (leftEnd < 16 || n - rightStart < 16) return;  // 4 px a side: fewer read the step noisier than it is
    const double left = slopeOver(esf, 0, leftEnd), right = slopeOver(esf, rightStart, n);
    for (int k = 1; k + 1 < n; ++k) lsf[k] -= left + (right - left) * std::clamp(esf[k], 0.0, 1.0);
}

// Central difference of the rising spread, windowed about its peak: flat
// to `flat` bins either side, then a Hamming taper as long again. A Hamming
// window over the whole spread would narrow a wide line spread (raising its
// MTF50 by 3 % at sigma 3 px on 64 px).
std::vector<double> lineSpread(const std::vector<double>& esf, double flat) {
    const int n = static_cast<int>(esf.size());
    std::vector<double> lsf(esf.size(), 0.0);
    int peak = 1;
    for (int k = 1; k + 1 < n; ++k) {
        lsf[k] = (esf[k + 1] - esf[k - 1]) / 2;
        if (lsf[k] > lsf[peak]) peak = k;
    }
    removeShadingStep(lsf, esf, peak, 2 * flat);
    for (int k = 0; k < n; ++k) {
        const double t = std::clamp((std::abs(k - peak) - flat) / flat, 0.0, 1.0);
        lsf[k] *= 0.54 + 0.46 * std::cos(kPi * t);
    }
    return lsf;
}

double sinc(double x) { return std::abs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The transfer at f cycles per pixel, corrected for the central difference
// and the bins' width, and with `optics` for the pixel's aperture too.
double mtfAt(const std::vector<double>& lsf, double f, bool optics) {
    double re = 0, im = 0, dc = 0;
    for (std::size_t k = 0; k < lsf.size(); ++k) {
        const double phase = 2 * kPi * f * kBin * static_cast<double>(k);
        re += lsf[k] * std::cos(phase);
        im -= lsf[k] * std::sin(phase);
        dc += lsf[k];
    }
    const double correction = sinc(2 * f * kBin) * sinc(f * kBin) * (optics ? sinc(f) : 1.0);
    return std::hypot(re, im) / dc / correction;
}

// The first frequency where the transfer falls to 0.5, or 0 if it does not
// before `limit`.
double mtf50(const std::vector<double>& lsf, bool optics, double limit) {
    const double step = 1 / (kBin * static_cast<double>(lsf.size()));
    double lo = 0;
    for (double f = step; f <= limit; lo = f, f += step) {
        if (mtfAt(lsf, f, optics) >= 0.5) continue;
        double hi = f;
        for (int i = 0; i < 30; ++i) {
            const double mid = 0.5 * (lo + hi);
            (mtfAt(lsf, mid, optics) >= 0.5 ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }
    return 0;
}

// The edge's line: row peaks, then centroids in a window a quarter of the
// row wide, then in one sized from the spread those give.
bool locateEdge(const Samples& s, Line& line, std::vector<double>& esf, double& rise) {
    double polarity = 0;
    for (int r = 0; r < s.rows; ++r) polarity += s.at(r, s.cols - 1) - s.at(r, 0);
    polarity = polarity < 0 ? -1 : 1;
    if (!fitLine(edgePositions(s, polarity, nullptr, 0), 2.0, line)) return false;
    double half = s.cols / 4.0;
    for (int pass = 0; pass < 2; ++pass) {
        if (!fitLine(edgePositions(s, polarity, &line, half), 1.0, line) || !projectEdge(s, line, esf)) return false;
        if (polarity < 0)
            for (double& e : esf) e = 1 - e;
        rise = riseWidth(esf);
        half = std::max(3.0, 1.5 * rise + 1);
    }
    return true;
}

std::string checkRegion(const FrameView& frame, const EdgeRegion& g) {
    if (!frame.pixels) return "no frame";
    if (g.width < 8 || g.height < 8) return "region smaller than 8 x 8";
    if (g.x < 0 || g.y < 0 || g.x + g.width > frame.width || g.y + g.height > frame.height)
        return "region outside the frame";
    return "";
}

}  // namespace

EdgeMtf slantedEdgeMtf(const FrameView& frame, Cfa cfa, const EdgeRegion& region) {
    EdgeMtf out;
    out.error = checkRegion(frame, region);
    if (!out.error.empty()) return out;
    Samples s;
    if (!readRegion(frame, cfa, region, s, out.vertical)) {
        out.error = "no edge: the region has one level";
        return out;
    }
    Line line;
    std::vector<double> esf;
    double rise = 0;
    if (!locateEdge(s, line, esf, rise)) {
        out.error = "no edge found across the region";
        return out;
    }
    out.angleDeg = std::atan(line.b) * 180 / kPi;
    const double mid = 0.5 * (s.rows - 1);
    out.edgeX = region.x + (out.vertical ? line.at(mid) : mid);
    out.edgeY = region.y + (out.vertical ? mid : line.at(mid));
    if (std::abs(line.b) * (s.rows - 1) < 1) {
        out.error = "edge too close to the pixel grid: tilt it a few degrees";
        return out;
    }
    const std::vector<double> lsf = lineSpread(esf, std::max(8.0, 1.6 * rise / kBin));
    const double step = 1 / (kBin * static_cast<double>(lsf.size()));
    for (double f = 0; f <= 1 + 1e-9; f += step) {
        out.frequency.push_back(f);
        out.mtf.push_back(mtfAt(lsf, f, false));
    }
    out.mtf50 = mtf50(lsf, false, 1.0);
    out.mtf50Optics = mtf50(lsf, true, 0.9);
    if (out.mtf50 == 0) out.error = "the transfer stays above 50 % to 1 cycle per pixel";
    return out;
}

}  // namespace zorv::measure::image
