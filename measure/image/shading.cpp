#include "shading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "background.h"
#include "quadratic.h"

namespace zorv::measure::image {

namespace {

struct Patch {
    double x = 0, y = 0, level = 0;
    int count = 0;
};

double median(std::vector<double> v) {
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Mean over one channel's pixels in [x0, x1) x [y0, y1), and where they
// sit. Pixels further than 8 robust deviations from the patch's median
// (hot, dead, stuck) are left out: one stuck pixel in a corner window
// would move its ratio by tenths of a percentage point. The grid's blocks
// need not (robust false): the refit leaves out the blocks they spoil.
Patch patchMean(const FrameView& frame, Cfa cfa, int channel, int x0, int x1, int y0, int y1, bool robust = true) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, frame.width), y1 = std::min(y1, frame.height);
    int ox = 0, oy = 0;
    channelOrigin(cfa, channel, ox, oy);
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    auto each = [&](auto&& use) {
        for (int y = y0 + ((oy - y0) % pitch + pitch) % pitch; y < y1; y += pitch)
            for (int x = x0 + ((ox - x0) % pitch + pitch) % pitch; x < x1; x += pitch) use(x, y, frame.at(x, y));
    };
    std::vector<std::uint16_t> v;
    v.reserve(static_cast<std::size_t>((x1 - x0) / pitch + 1) * static_cast<std::size_t>((y1 - y0) / pitch + 1));
    each([&](int, int, std::uint16_t value) { v.push_back(value); });
    Patch p;
    if (v.empty()) return p;
    auto middleOf = [&v] {
        auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        return static_cast<int>(*mid);
    };
    const int middle = robust ? middleOf() : 0;
    if (robust)
        for (std::uint16_t& value : v) value = static_cast<std::uint16_t>(std::abs(value - middle));
    const double reach = robust ? 8 * 1.4826 * std::max(static_cast<double>(middleOf()), 0.5) : 1e9;
    double sx = 0, sy = 0, sum = 0;
    each([&](int x, int y, std::uint16_t value) {
        if (std::abs(value - middle) > reach) return;
        sum += value, sx += x, sy += y;
        ++p.count;
    });
    p.x = sx / p.count, p.y = sy / p.count, p.level = sum / p.count;
    return p;
}

void cornerRatios(const FrameView& frame, const ShadingParams& p, int channel, ChannelShading& out) {
    const int w = p.windowPx, W = frame.width, H = frame.height;
    const double centre =
        patchMean(frame, p.cfa, channel, (W - w) / 2, (W + w) / 2, (H - w) / 2, (H + w) / 2).level - p.blackDn;
    const int x0[4] = {0, W - w, 0, W - w}, y0[4] = {0, 0, H - w, H - w};
    out.cornerRatio = 0;
    for (int k = 0; k < 4; ++k) {
        const double level = patchMean(frame, p.cfa, channel, x0[k], x0[k] + w, y0[k], y0[k] + w).level - p.blackDn;
        out.corner[k] = centre > 0 ? level / centre : 0;
        out.cornerRatio += out.corner[k] / 4;
    }
}

// The surface level = a + b u + c v + d u^2 + e u v + f v^2, u and v the
// scaled offsets from (x0, y0).
struct Quadric {
    double x0 = 0, y0 = 0, scale = 1;
    double c[6] = {0, 0, 0, 0, 0, 0};
    double at(double x, double y) const {
        const double u = (x - x0) / scale, v = (y - y0) / scale;
        return c[0] + c[1] * u + c[2] * v + c[3] * u * u + c[4] * u * v + c[5] * v * v;
    }
};

// Least squares over the patches; false when they do not fix the surface.
bool fitQuadric(const std::vector<Patch>& patches, Quadric& q) {
    double m[6][7] = {};
    for (const Patch& p : patches) {
        const double u = (p.x - q.x0) / q.scale, v = (p.y - q.y0) / q.scale;
        const double basis[6] = {1, u, v, u * u, u * v, v * v};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) m[i][j] += basis[i] * basis[j];
            m[i][6] += basis[i] * p.level;
        }
    }
    return solveQuadratic(m, 1e-12, q.c);
}

// The fitted surface's extremum in frame coordinates, or false when it has none.
bool quadraticExtremum(const std::vector<Patch>& patches, Quadric& q, double& cx, double& cy) {
    if (!fitQuadric(patches, q)) return false;
    const double* c = q.c;
    const double det = 4 * c[3] * c[5] - c[4] * c[4];
    if (!(det > 1e-12 * (c[3] * c[3] + c[5] * c[5]))) return false;
    cx = q.x0 + q.scale * (c[4] * c[2] - 2 * c[5] * c[1]) / det;
    cy = q.y0 + q.scale * (c[4] * c[1] - 2 * c[3] * c[2]) / det;
    return std::isfinite(cx) && std::isfinite(cy);
}

// Blocks that a blemish or a cluster darkens: further from the fitted
// surface than 5 robust deviations of the blocks' residuals.
std::vector<Patch> withoutOutliers(const std::vector<Patch>& patches, const Quadric& q) {
    std::vector<double> dev;
    for (const Patch& p : patches) dev.push_back(std::abs(p.level - q.at(p.x, p.y)));
    const double reach = 5 * 1.4826 * median(dev) + 1e-9;
    std::vector<Patch> kept;
    for (const Patch& p : patches)
        if (std::abs(p.level - q.at(p.x, p.y)) <= reach) kept.push_back(p);
    return kept;
}

// Fitted first on every block, then without the outlying ones, then again
// on the blocks within the largest rectangle centred on the last estimate:
// a shading that is not exactly quadratic pulls the extremum off only when
// the blocks are lopsided.
void opticalCentre(const FrameView& frame, const ShadingParams& p, int channel, ChannelShading& out) {
    const int bx = blockCount(frame.width, p.gridPx), by = blockCount(frame.height, p.gridPx);
    std::vector<Patch> all;
    for (int j = 0; j < by; ++j)
        for (int i = 0; i < bx; ++i)
            all.push_back(patchMean(frame, p.cfa, channel, blockStart(frame.width, bx, i),
                                    blockStart(frame.width, bx, i + 1), blockStart(frame.height, by, j),
                                    blockStart(frame.height, by, j + 1), false));
    Quadric q;
    q.x0 = 0.5 * (frame.width - 1), q.y0 = 0.5 * (frame.height - 1), q.scale = std::max(q.x0, q.y0);
    double cx = q.x0, cy = q.y0;
    out.centreFound = quadraticExtremum(all, q, cx, cy);
    if (out.centreFound) {
        std::vector<Patch> kept = withoutOutliers(all, q);
        if (kept.size() >= 16 && quadraticExtremum(kept, q, cx, cy)) all = std::move(kept);
    }
    for (int round = 0; out.centreFound && round < 3; ++round) {
        const double hx = std::min(cx, frame.width - 1 - cx), hy = std::min(cy, frame.height - 1 - cy);
        std::vector<Patch> near;
        for (const Patch& b : all)
            if (std::abs(b.x - cx) <= hx && std::abs(b.y - cy) <= hy) near.push_back(b);
        if (near.size() < 16 || !quadraticExtremum(near, q, cx, cy)) break;
    }
    out.centreX = cx, out.centreY = cy;
}

}  // namespace

ShadingReport measureShading(const FrameView& flat, const ShadingParams& params) {
    ShadingReport report;
    if (!flat.pixels || params.windowPx < 2 || params.gridPx < 2 || flat.width < 2 * params.windowPx ||
        flat.height < 2 * params.windowPx) {
        report.error = "frame smaller than two windows across";
        return report;
    }
    report.centreFound = true;
    for (int c = 0; c < channelCount(params.cfa); ++c) {
        ChannelShading ch;
        cornerRatios(flat, params, c, ch);
        opticalCentre(flat, params, c, ch);
        report.centreFound = report.centreFound && ch.centreFound;
        report.centreX += ch.centreX / channelCount(params.cfa);
        report.centreY += ch.centreY / channelCount(params.cfa);
        report.channels.push_back(ch);
    }
    report.offsetX = report.centreX - 0.5 * (flat.width - 1);
    report.offsetY = report.centreY - 0.5 * (flat.height - 1);
    return report;
}

}  // namespace zorv::measure::image
