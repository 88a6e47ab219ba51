#include "calibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "quadratic.h"

namespace zorv::measure::image {

namespace {

// Cells of this many pixels a side (the last of a row or column takes the
// rest): 64 samples of each Bayer channel, few enough that a cell follows
// the shading, enough that a defect or two leave the middle half.
constexpr int kCellPx = 16;
// The smallest half-side of the region a surface is fitted to, in cells.
constexpr double kMinHalfCells = 5;
// The smallest half-side of the region where dark cells are looked for.
constexpr double kWideHalfCells = 8;
// Far more nodes and passes than a module's memory or its noise calls for,
// small enough that a grid's size and its smoothing stay bounded.
constexpr int kMaxNodes = 256;
constexpr int kMaxSmoothing = 64;

// One channel's cell levels over black, and where the channel's samples
// in each cell sit on average.
struct Plane {
    int nx = 0, ny = 0;
    std::vector<double> x, y, level;  // [cy * nx + cx]
    std::vector<char> good;           // not darkened by a blemish (nor lit by a cluster)
};

int cellStart(int length, int cells, int c) { return c >= cells ? length : c * kCellPx; }

// The mean of the middle half of v[0, n) (reordered). A cell's samples
// mostly span a few tens of DN: counted into a histogram over their range
// they need no selection; one with a defect far off takes nth_element.
double interquartileMean(std::uint16_t* v, std::size_t n) {
    if (n < 4) {
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += v[k];
        return n ? sum / static_cast<double>(n) : 0;
    }
    const std::size_t lo = n / 4, hi = n - n / 4;
    const auto [least, most] = std::minmax_element(v, v + n);
    const int base = *least, range = *most - *least + 1;
    constexpr int kBins = 256;
    if (range <= kBins) {
        std::uint16_t hist[kBins];
        std::fill(hist, hist + range, 0);
        for (std::size_t k = 0; k < n; ++k) ++hist[v[k] - base];
        std::size_t below = 0;
        std::uint64_t sum = 0;
        for (int b = 0; b < range && below < hi; ++b) {
            const std::size_t from = std::max(below, lo), to = std::min(below + hist[b], hi);
            if (to > from) sum += static_cast<std::uint64_t>(to - from) * static_cast<std::uint64_t>(base + b);
            below += hist[b];
        }
        return static_cast<double>(sum) / static_cast<double>(hi - lo);
    }
    std::uint16_t* const a = v + lo;
    std::uint16_t* const b = v + hi;
    std::nth_element(v, a, v + n);
    std::nth_element(a, b, v + n);
    std::uint64_t sum = 0;
    for (const std::uint16_t* it = a; it != b; ++it) sum += *it;
    return static_cast<double>(sum) / static_cast<double>(hi - lo);
}

std::vector<Plane> cellPlanes(const FrameView& frame, Cfa cfa, double black) {
    const int channels = channelCount(cfa), pitch = cfa == Cfa::Mono ? 1 : 2;
    const int nx = std::max(1, frame.width / kCellPx), ny = std::max(1, frame.height / kCellPx);
    std::vector<Plane> planes(static_cast<std::size_t>(channels));
    for (Plane& p : planes) {
        p.nx = nx, p.ny = ny;
        p.x.resize(static_cast<std::size_t>(nx) * ny), p.y.resize(p.x.size()), p.level.resize(p.x.size());
    }
    // The largest cell, the last of a row and column, is under 2 kCellPx a side.
    const std::size_t room = 4 * kCellPx * kCellPx;
    std::vector<std::uint16_t> buf(4 * room);
    std::size_t count[4] = {};
    for (int cy = 0; cy < ny; ++cy) {
        const int y0 = cellStart(frame.height, ny, cy), y1 = cellStart(frame.height, ny, cy + 1);
        for (int cx = 0; cx < nx; ++cx) {
            const int x0 = cellStart(frame.width, nx, cx), x1 = cellStart(frame.width, nx, cx + 1);
            std::fill(count, count + 4, 0);
            for (int y = y0; y < y1; ++y) {
                const std::uint16_t* row = frame.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width);
                if (pitch == 1) {
                    std::copy(row + x0, row + x1, buf.data() + count[0]);
                    count[0] += static_cast<std::size_t>(x1 - x0);
                    continue;
                }
                const int ce = channelAt(cfa, x0, y), co = channelAt(cfa, x0 + 1, y);
                std::uint16_t* even = buf.data() + static_cast<std::size_t>(ce) * room + count[ce];
                std::uint16_t* odd = buf.data() + static_cast<std::size_t>(co) * room + count[co];
                const int pairs = (x1 - x0) / 2;
                for (int k = 0; k < pairs; ++k) even[k] = row[x0 + 2 * k], odd[k] = row[x0 + 2 * k + 1];
                count[ce] += static_cast<std::size_t>(pairs), count[co] += static_cast<std::size_t>(pairs);
                if ((x1 - x0) % 2) even[pairs] = row[x1 - 1], ++count[ce];
            }
            const std::size_t k = static_cast<std::size_t>(cy) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(cx);
            for (int c = 0; c < channels; ++c) {
                int ox = 0, oy = 0;
                channelOrigin(cfa, c, ox, oy);
                // The channel's first and last sample in the cell, along each axis.
                const int fx = x0 + ((ox - x0) % pitch + pitch) % pitch, fy = y0 + ((oy - y0) % pitch + pitch) % pitch;
                const int lx = fx + (x1 - 1 - fx) / pitch * pitch, ly = fy + (y1 - 1 - fy) / pitch * pitch;
                Plane& p = planes[static_cast<std::size_t>(c)];
                p.x[k] = 0.5 * (fx + lx), p.y[k] = 0.5 * (fy + ly);
                p.level[k] = interquartileMean(buf.data() + static_cast<std::size_t>(c) * room, count[c]) - black;
            }
        }
    }
    return planes;
}

// level = c0 + c1 u + c2 v + c3 u^2 + c4 u v + c5 v^2, with u = (x - x0) / hx
// and v = (y - y0) / hy: c0 is the level at (x0, y0).
struct Surface {
    double x0 = 0, y0 = 0, hx = 1, hy = 1;
    std::array<double, 6> c{};
    double at(double x, double y) const {
        const double u = (x - x0) * (1 / hx), v = (y - y0) * (1 / hy);
        return c[0] + c[1] * u + c[2] * v + c[3] * u * u + c[4] * u * v + c[5] * v * v;
    }
};

// Least squares of `s` over the points (x, y, z) where `use` is set; false
// when they do not fix it.
bool fitSurface(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                const std::vector<std::size_t>& use, Surface& s) {
    if (use.size() < 6) return false;
    // The moments of u^a v^b up to the fourth order, and of z times the basis.
    double m0 = 0, mu = 0, mv = 0, muu = 0, muv = 0, mvv = 0, muuu = 0, muuv = 0, muvv = 0, mvvv = 0;
    double m4u = 0, m3u1v = 0, m2u2v = 0, m1u3v = 0, m4v = 0;
    double z0 = 0, zu = 0, zv = 0, zuu = 0, zuv = 0, zvv = 0;
    const double ix = 1 / s.hx, iy = 1 / s.hy;
    for (std::size_t k : use) {
        const double u = (x[k] - s.x0) * ix, v = (y[k] - s.y0) * iy, w = z[k];
        const double uu = u * u, uv = u * v, vv = v * v;
        m0 += 1, mu += u, mv += v, muu += uu, muv += uv, mvv += vv;
        muuu += uu * u, muuv += uu * v, muvv += uv * v, mvvv += vv * v;
        m4u += uu * uu, m3u1v += uu * uv, m2u2v += uu * vv, m1u3v += uv * vv, m4v += vv * vv;
        z0 += w, zu += w * u, zv += w * v, zuu += w * uu, zuv += w * uv, zvv += w * vv;
    }
    // Basis order 1, u, v, u^2, u v, v^2.
    double m[6][7] = {{m0, mu, mv, muu, muv, mvv, z0},
                      {mu, muu, muv, muuu, muuv, muvv, zu},
                      {mv, muv, mvv, muuv, muvv, mvvv, zv},
                      {muu, muuu, muuv, m4u, m3u1v, m2u2v, zuu},
                      {muv, muuv, muvv, m3u1v, m2u2v, m1u3v, zuv},
                      {mvv, muvv, mvvv, m2u2v, m1u3v, m4v, zvv}};
    return solveQuadratic(m, 1e-9 * static_cast<double>(use.size()), s.c.data());
}

// The cells whose centres lie within hx, hy of (x0, y0).
std::vector<std::size_t> cellsAround(const Plane& p, double x0, double y0, double hx, double hy) {
    std::vector<std::size_t> use;
    const int cx0 = std::max(0, static_cast<int>((x0 - hx) / kCellPx) - 1);
    const int cx1 = std::min(p.nx - 1, static_cast<int>((x0 + hx) / kCellPx) + 1);
    const int cy0 = std::max(0, static_cast<int>((y0 - hy) / kCellPx) - 1);
    const int cy1 = std::min(p.ny - 1, static_cast<int>((y0 + hy) / kCellPx) + 1);
    for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) {
            const std::size_t k = static_cast<std::size_t>(cy) * static_cast<std::size_t>(p.nx) + static_cast<std::size_t>(cx);
            if (std::abs(p.x[k] - x0) <= hx && std::abs(p.y[k] - y0) <= hy) use.push_back(k);
        }
    return use;
}

// `s` refitted on the cells of `use` within `deviations` robust deviations
// of it, for each entry of `rounds`; what is kept goes to `kept`.
void refitWithout(const Plane& p, const std::vector<std::size_t>& use, std::initializer_list<double> rounds, Surface& s,
                  std::vector<std::size_t>& kept) {
    std::vector<double> dev(use.size()), sorted;
    kept = use;
    for (double deviations : rounds) {
        for (std::size_t n = 0; n < use.size(); ++n) dev[n] = std::abs(p.level[use[n]] - s.at(p.x[use[n]], p.y[use[n]]));
        sorted = dev;
        auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), mid, sorted.end());
        const double reach = std::max(deviations * 1.4826 * *mid, 1e-6 * std::abs(s.c[0]) + 1e-9);
        std::vector<std::size_t> next;
        for (std::size_t n = 0; n < use.size(); ++n)
            if (dev[n] <= reach) next.push_back(use[n]);
        if (next.size() == kept.size()) break;
        Surface refit = s;
        if (!fitSurface(p.x, p.y, p.level, next, refit)) break;
        s = refit, kept.swap(next);
    }
}

// Marks the cells a blemish or a cluster of defects darkens or lights. A
// quadratic over a few cells bends to two dark ones at its corner (by 5 %
// at the far corner), so they are looked for on regions of at least
// wx x wy either side: each region's cells further than 5, then 3 robust
// deviations from the surface fitted there, for the cells of its middle.
void markOutlyingCells(Plane& p, int width, int height, double wx, double wy) {
    p.good.assign(p.level.size(), 1);
    const int ax = std::max(1, static_cast<int>(std::ceil(width / wx))), ay = std::max(1, static_cast<int>(std::ceil(height / wy)));
    const double sx = static_cast<double>(width) / ax, sy = static_cast<double>(height) / ay;
    std::vector<std::size_t> kept;
    for (int j = 0; j < ay; ++j)
        for (int i = 0; i < ax; ++i) {
            const double x0 = (i + 0.5) * sx, y0 = (j + 0.5) * sy;
            const std::vector<std::size_t> region = cellsAround(p, x0, y0, std::max(wx, sx), std::max(wy, sy));
            Surface w;
            w.x0 = x0, w.y0 = y0, w.hx = std::max(wx, sx), w.hy = std::max(wy, sy);
            if (!fitSurface(p.x, p.y, p.level, region, w)) continue;
            refitWithout(p, region, {5.0, 3.0}, w, kept);
            std::sort(kept.begin(), kept.end());
            for (std::size_t k : region)
                if (std::abs(p.x[k] - x0) <= 0.5 * sx && std::abs(p.y[k] - y0) <= 0.5 * sy)
                    p.good[k] = std::binary_search(kept.begin(), kept.end(), k);
        }
}

// The surface fitted to the good cells whose centres lie within hx, hy of
// (x0, y0), refitted once without those further from it than 3 robust
// deviations.
bool fitAround(const Plane& p, double x0, double y0, double hx, double hy, Surface& s) {
    std::vector<std::size_t> use;
    for (std::size_t k : cellsAround(p, x0, y0, hx, hy))
        if (p.good.empty() || p.good[k]) use.push_back(k);
    s.x0 = x0, s.y0 = y0, s.hx = hx, s.hy = hy;
    if (!fitSurface(p.x, p.y, p.level, use, s)) return false;
    std::vector<std::size_t> kept;
    refitWithout(p, use, {3.0}, s, kept);
    return true;
}

// The maximum of a surface, or false when it has none (a flat field, a saddle).
bool surfaceMaximum(const Surface& s, double& x, double& y) {
    const auto& c = s.c;
    const double det = 4 * c[3] * c[5] - c[4] * c[4];
    if (!(c[3] < 0 && det > 1e-12 * (c[3] * c[3] + c[5] * c[5]))) return false;
    const double u = (c[4] * c[2] - 2 * c[5] * c[1]) / det, v = (c[4] * c[1] - 2 * c[3] * c[2]) / det;
    x = s.x0 + s.hx * u, y = s.y0 + s.hy * v;
    return std::isfinite(x) && std::isfinite(y);
}

// A channel's cells, its optical centre and its level there.
struct Channel {
    Plane plane;
    double centreX = 0, centreY = 0, level = 0;
};

// A lens is centred on its sensor to some per cent of the frame: a maximum
// further out is the noise of a field without shading.
bool nearTheMiddle(double x, double y, int width, int height) {
    return std::abs(x - 0.5 * (width - 1)) <= 0.25 * width && std::abs(y - 0.5 * (height - 1)) <= 0.25 * height;
}

// Whether the surface falls from its maximum by 2 % or more at the frame's
// corners: on a flatter field (one already corrected) where the maximum
// lies is noise, and the frame centre serves as well.
bool fallsOff(const Surface& s, double x, double y, int width, int height) {
    const double peak = s.at(x, y), w = width - 1, h = height - 1;
    const double corners = (s.at(0, 0) + s.at(w, 0) + s.at(0, h) + s.at(w, h)) / 4;
    return peak > 0 && corners < 0.98 * peak;
}

// Where the surface of all cells peaks, then refitted on the cells placed
// symmetrically about that (a fall-off that is not exactly quadratic pulls
// a lopsided fit off). A surface without a maximum near the middle, or
// that hardly falls off: the frame centre.
void opticalCentre(Channel& ch, int width, int height) {
    const double fx = 0.5 * (width - 1), fy = 0.5 * (height - 1);
    ch.centreX = fx, ch.centreY = fy;
    Surface s;
    double x = fx, y = fy;
    if (!fitAround(ch.plane, fx, fy, fx + kCellPx, fy + kCellPx, s) || !surfaceMaximum(s, x, y)) return;
    if (!nearTheMiddle(x, y, width, height) || !fallsOff(s, x, y, width, height)) return;
    for (int round = 0; round < 2; ++round) {
        const double hx = std::min(x, width - 1 - x), hy = std::min(y, height - 1 - y);
        double nx = x, ny = y;
        if (hx < 2 * kCellPx || hy < 2 * kCellPx || !fitAround(ch.plane, x, y, hx, hy, s) ||
            !surfaceMaximum(s, nx, ny) || !nearTheMiddle(nx, ny, width, height))
            break;
        x = nx, y = ny;
    }
    ch.centreX = x, ch.centreY = y;
}

// The level of the channel's surface at (x, y), fitted within hx, hy of it,
// or of a wider region where that has too few rows or columns of cells
// to fix the surface (at an edge whose last cell is wide).
double levelAt(const Plane& p, double x, double y, double hx, double hy) {
    Surface s;
    hx = std::max(hx, kMinHalfCells * kCellPx), hy = std::max(hy, kMinHalfCells * kCellPx);
    for (int widen = 0; widen < 4; ++widen, hx *= 1.5, hy *= 1.5)
        if (fitAround(p, x, y, hx, hy, s)) return s.c[0];
    return 0;
}

std::string checkFrame(const FrameView& flat, const CalibrationParams& p) {
    if (!flat.pixels || flat.width < 4 * kCellPx || flat.height < 4 * kCellPx)
        return "frame smaller than " + std::to_string(4 * kCellPx) + " x " + std::to_string(4 * kCellPx) + " pixels";
    if (!(p.windowFraction > 0 && p.windowFraction <= 1)) return "window fraction outside (0, 1]";
    if (!std::isfinite(p.blackDn)) return "dark level not finite";
    if (!std::isfinite(p.minSignalDn)) return "minimum signal not finite";
    return "";
}

// Every channel's cells, optical centre and level there; an error when the
// field is too dark to measure.
std::string measureChannels(const FrameView& flat, const CalibrationParams& p, std::vector<Channel>& out) {
    out.clear();
    const double half = 0.5 * p.windowFraction * flat.height;
    std::vector<Plane> planes = cellPlanes(flat, p.cfa, p.blackDn);
    // Regions twice a node spacing either side: a blemish is small in them.
    const double wx = std::max(2.0 * (flat.width - 1) / (std::max(2, p.columns) - 1), kWideHalfCells * kCellPx);
    const double wy = std::max(2.0 * (flat.height - 1) / (std::max(2, p.rows) - 1), kWideHalfCells * kCellPx);
    for (Plane& plane : planes) {
        Channel ch;
        ch.plane = std::move(plane);
        markOutlyingCells(ch.plane, flat.width, flat.height, wx, wy);
        opticalCentre(ch, flat.width, flat.height);
        ch.level = levelAt(ch.plane, ch.centreX, ch.centreY, half, half);
        if (!(ch.level >= p.minSignalDn) || !(ch.level >= 1)) {
            char text[160];
            std::snprintf(text, sizeof text, "flat field too dark: %.1f DN over black at the centre of %s (at least %g)",
                          ch.level, channelName(p.cfa, static_cast<int>(out.size())), p.minSignalDn);
            return text;
        }
        out.push_back(std::move(ch));
    }
    return "";
}

double nodeX(int i, int columns, int width) { return static_cast<double>(i) * (width - 1) / (columns - 1); }

// The weights that give node i of n, along one axis, from the quadratic
// fitted to the five nodes nearest it (all of them when fewer): at an
// edge the five run inwards. A quadratic goes through unchanged, so a
// lens's curvature stays; a 1-2-1 pass would flatten it by a quarter of its
// second difference, a percent at a corner of a strong vignetting.
std::vector<double> quadraticWeights(int i, int n, int& first) {
    const int span = std::min(n, 5);
    first = std::clamp(i - span / 2, 0, n - span);
    std::vector<double> w(static_cast<std::size_t>(span), 0.0);
    if (span < 3) {
        w[static_cast<std::size_t>(i - first)] = 1;
        return w;
    }
    double m[3][3] = {};  // normal equations of 1, t, t^2 with t the offset from i
    for (int k = 0; k < span; ++k) {
        const double t = first + k - i, b[3] = {1, t, t * t};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
    }
    // The first row of the inverse: the fit's value at t = 0 is row 0 of
    // (A'A)^-1 A' applied to the values.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const double inv[3] = {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det,
                           -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det,
                           (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det};
    for (int k = 0; k < span; ++k) {
        const double t = first + k - i;
        w[static_cast<std::size_t>(k)] = inv[0] + inv[1] * t + inv[2] * t * t;
    }
    return w;
}

// `passes` of the quadratic smoothing along each axis in turn.
void smoothNodes(std::vector<double>& s, int columns, int rows, int passes) {
    std::vector<double> t(s.size());
    auto along = [&](int n, int lines, int stride, int lineStride) {
        for (int i = 0; i < n; ++i) {
            int first = 0;
            const std::vector<double> w = quadraticWeights(i, n, first);
            for (int l = 0; l < lines; ++l) {
                double sum = 0;
                for (std::size_t k = 0; k < w.size(); ++k)
                    sum += w[k] * s[static_cast<std::size_t>(l * lineStride + (first + static_cast<int>(k)) * stride)];
                t[static_cast<std::size_t>(l * lineStride + i * stride)] = sum;
            }
        }
        s.swap(t);
    };
    for (int k = 0; k < passes; ++k) {
        along(columns, rows, 1, columns);
        along(rows, columns, columns, 1);
    }
}

// Gains lowered by a twelfth of their second difference along each axis
// (an edge node takes its neighbour's): a straight line between two nodes
// then has the mean of a curved gain over the span, where through the
// nodes' own values it lies above a convex one all along (by up to an
// eighth of the second difference, 1 % at a corner of a 9 x 7 grid).
void fitForInterpolation(std::vector<double>& g, int columns, int rows) {
    const std::vector<double> v = g;
    auto at = [&](int i, int j) { return v[static_cast<std::size_t>(j * columns + i)]; };
    auto curve = [](int i, int n, auto&& value) {
        if (n < 3) return 0.0;
        const int k = std::clamp(i, 1, n - 2);
        return value(k - 1) - 2 * value(k) + value(k + 1);
    };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double dx = curve(i, columns, [&](int a) { return at(a, j); });
            const double dy = curve(j, rows, [&](int b) { return at(i, b); });
            g[static_cast<std::size_t>(j * columns + i)] -= (dx + dy) / 12;
        }
}

}  // namespace

namespace {

std::string checkBalance(const CalibrationParams& p) {
    return p.cfa == Cfa::Mono ? "white balance needs a Bayer frame" : "";
}

std::string checkGrid(const CalibrationParams& p) {
    if (p.columns < 2 || p.rows < 2) return "shading grid needs at least 2 x 2 nodes";
    if (p.columns > kMaxNodes || p.rows > kMaxNodes)
        return "shading grid over " + std::to_string(kMaxNodes) + " x " + std::to_string(kMaxNodes) + " nodes";
    if (std::isinf(p.maxGain)) return "maximum gain not finite";
    if (!(p.maxGain >= 1)) return "maximum gain below 1";
    if (p.smoothing < 0 || p.smoothing > kMaxSmoothing)
        return "smoothing passes outside [0, " + std::to_string(kMaxSmoothing) + "]";
    return "";
}

WhiteBalance balanceOf(const std::vector<Channel>& channels) {
    WhiteBalance wb;
    for (const Channel& ch : channels) {
        wb.levels.push_back(ch.level);
        wb.centreX.push_back(ch.centreX), wb.centreY.push_back(ch.centreY);
    }
    const double gr = wb.levels[1];
    wb.rOverGr = wb.levels[0] / gr, wb.gbOverGr = wb.levels[2] / gr, wb.bOverGr = wb.levels[3] / gr;
    return wb;
}

ShadingGrid gridOf(const std::vector<Channel>& channels, const CalibrationParams& params, int width, int height) {
    ShadingGrid grid;
    const int C = params.columns, R = params.rows;
    const double hx = (width - 1.0) / (C - 1), hy = (height - 1.0) / (R - 1);
    grid.columns = C, grid.rows = R;
    for (const Channel& ch : channels) {
        std::vector<double> s(static_cast<std::size_t>(C) * static_cast<std::size_t>(R));
        for (int j = 0; j < R; ++j)
            for (int i = 0; i < C; ++i)
                s[static_cast<std::size_t>(j * C + i)] =
                    levelAt(ch.plane, nodeX(i, C, width), nodeX(j, R, height), hx, hy) / ch.level;
        smoothNodes(s, C, R, params.smoothing);
        std::vector<double> gains(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) gains[k] = s[k] > 0 ? 1 / s[k] : params.maxGain;
        fitForInterpolation(gains, C, R);
        for (double& g : gains) g = std::clamp(g, 1 / params.maxGain, params.maxGain);
        grid.gains.push_back(std::move(gains));
        grid.centreX.push_back(ch.centreX), grid.centreY.push_back(ch.centreY);
    }
    return grid;
}

}  // namespace

WhiteBalance measureWhiteBalance(const FrameView& flat, const CalibrationParams& params) {
    WhiteBalance wb;
    std::vector<Channel> channels;
    if (!(wb.error = checkBalance(params)).empty() || !(wb.error = checkFrame(flat, params)).empty() ||
        !(wb.error = measureChannels(flat, params, channels)).empty())
        return wb;
    return balanceOf(channels);
}

ShadingGrid measureShadingGrid(const FrameView& flat, const CalibrationParams& params) {
    ShadingGrid grid;
    std::vector<Channel> channels;
    if (!(grid.error = checkGrid(params)).empty() || !(grid.error = checkFrame(flat, params)).empty() ||
        !(grid.error = measureChannels(flat, params, channels)).empty())
        return grid;
    return gridOf(channels, params, flat.width, flat.height);
}

FlatFieldCalibration measureFlatField(const FrameView& flat, const CalibrationParams& params) {
    FlatFieldCalibration out;
    std::string error = checkBalance(params);
    if (error.empty()) error = checkGrid(params);
    if (error.empty()) error = checkFrame(flat, params);
    std::vector<Channel> channels;
    if (error.empty()) error = measureChannels(flat, params, channels);
    if (!error.empty()) {
        out.whiteBalance.error = out.shading.error = error;
        return out;
    }
    out.whiteBalance = balanceOf(channels);
    out.shading = gridOf(channels, params, flat.width, flat.height);
    return out;
}

namespace {

// Where x falls among `nodes` nodes spread over [0, length - 1]: the node
// before it and the weight of the one after.
void nodeSpan(double x, int nodes, int length, int& i, double& w) {
    const double f = std::clamp(x * (nodes - 1) / std::max(1, length - 1), 0.0, static_cast<double>(nodes - 1));
    i = std::min(static_cast<int>(f), nodes - 2);
    w = f - i;
}

}  // namespace

double shadingGainAt(const ShadingGrid& grid, int channel, double x, double y, int width, int height) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= grid.gains.size() || grid.columns < 2 || grid.rows < 2)
        return 1;
    const std::vector<double>& g = grid.gains[static_cast<std::size_t>(channel)];
    int i = 0, j = 0;
    double wx = 0, wy = 0;
    nodeSpan(x, grid.columns, width, i, wx);
    nodeSpan(y, grid.rows, height, j, wy);
    auto at = [&](int a, int b) { return g[static_cast<std::size_t>(b * grid.columns + a)]; };
    const double top = at(i, j) + wx * (at(i + 1, j) - at(i, j));
    const double bottom = at(i, j + 1) + wx * (at(i + 1, j + 1) - at(i, j + 1));
    return top + wy * (bottom - top);
}

void applyCalibration(const FrameView& frame, const CalibrationParams& params, const WhiteBalance* wb,
                      const ShadingGrid* grid, std::vector<std::uint16_t>& out, int maxDn) {
    out.resize(frame.size());
    if (!frame.pixels) return;
    const int channels = channelCount(params.cfa);
    double wbGain[4] = {1, 1, 1, 1};
    if (wb && wb->error.empty() && channels == 4 && wb->rOverGr > 0 && wb->gbOverGr > 0 && wb->bOverGr > 0)
        wbGain[0] = 1 / wb->rOverGr, wbGain[2] = 1 / wb->gbOverGr, wbGain[3] = 1 / wb->bOverGr;
    const bool shade = grid && grid->error.empty() && grid->columns >= 2 && grid->rows >= 2 &&
                       grid->gains.size() == static_cast<std::size_t>(channels);
    const int W = frame.width, H = frame.height;
    // Along x the spans are the same for every row; along y each row
    // interpolates the node rows once.
    std::vector<int> spanX(static_cast<std::size_t>(W));
    std::vector<double> weightX(static_cast<std::size_t>(W));
    if (shade)
        for (int x = 0; x < W; ++x) nodeSpan(x, grid->columns, W, spanX[static_cast<std::size_t>(x)], weightX[static_cast<std::size_t>(x)]);
    std::vector<std::vector<double>> rowGain(static_cast<std::size_t>(channels),
                                             std::vector<double>(shade ? static_cast<std::size_t>(grid->columns) : 1, 1.0));
    const double black = params.blackDn, top = maxDn;
    for (int y = 0; y < H; ++y) {
        if (shade) {
            int j = 0;
            double wy = 0;
            nodeSpan(y, grid->rows, H, j, wy);
            for (int c = 0; c < channels; ++c) {
                const std::vector<double>& g = grid->gains[static_cast<std::size_t>(c)];
                for (int i = 0; i < grid->columns; ++i) {
                    const double a = g[static_cast<std::size_t>(j * grid->columns + i)];
                    const double b = g[static_cast<std::size_t>((j + 1) * grid->columns + i)];
                    rowGain[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = (a + wy * (b - a)) * wbGain[c];
                }
            }
        } else {
            for (int c = 0; c < channels; ++c) rowGain[static_cast<std::size_t>(c)][0] = wbGain[c];
        }
        const int even = channelAt(params.cfa, 0, y), odd = channelAt(params.cfa, 1, y);
        const std::uint16_t* in = frame.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
        std::uint16_t* to = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
        for (int x = 0; x < W; ++x) {
            const std::vector<double>& rg = rowGain[static_cast<std::size_t>(x & 1 ? odd : even)];
            double gain = rg[0];
            if (shade) {
                const int i = spanX[static_cast<std::size_t>(x)];
                const double w = weightX[static_cast<std::size_t>(x)];
                gain = rg[static_cast<std::size_t>(i)] + w * (rg[static_cast<std::size_t>(i + 1)] - rg[static_cast<std::size_t>(i)]);
            }
            const double v = std::clamp((in[x] - black) * gain + black + 0.5, 0.0, top);
            to[x] = static_cast<std::uint16_t>(v);  // v >= 0: truncation rounds
        }
    }
}

std::vector<Defect> defectsToStore(const DefectReport& report, int maxCount) {
    const std::size_t n = report.defects.size();
    // Rank: 0 same-channel cluster, 1 adjacent cluster, 2 stuck, 3 dead, 4
    // hot; a cluster member's group is its cluster's place in its list, so
    // a cluster's members go together.
    std::vector<int> rank(n), group(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const DefectKind kind = report.defects[k].kind;
        rank[k] = kind == DefectKind::Stuck ? 2 : kind == DefectKind::Dead ? 3 : 4;
    }
    auto mark = [&](const std::vector<DefectCluster>& clusters, int r) {
        for (std::size_t c = clusters.size(); c-- > 0;)  // the first cluster of a member wins
            for (int m : clusters[c].members)
                if (m >= 0 && static_cast<std::size_t>(m) < n && rank[static_cast<std::size_t>(m)] >= r)
                    rank[static_cast<std::size_t>(m)] = r, group[static_cast<std::size_t>(m)] = static_cast<int>(c);
    };
    mark(report.adjacentClusters, 1);
    mark(report.sameChannelClusters, 0);
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    auto far = [&](std::size_t k) { return std::abs(report.defects[k].value - report.defects[k].reference); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank[a] != rank[b]) return rank[a] < rank[b];
        if (rank[a] < 2) return group[a] < group[b];
        return far(a) > far(b);
    });
    order.resize(std::min(n, static_cast<std::size_t>(std::max(maxCount, 0))));
    std::sort(order.begin(), order.end());  // the report's raster order
    std::vector<Defect> out;
    out.reserve(order.size());
    for (std::size_t k : order) out.push_back(report.defects[k]);
    return out;
}

}  // namespace zorv::measure::image
