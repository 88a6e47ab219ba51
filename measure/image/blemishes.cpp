#include "blemishes.h"

#include <algorithm>
#include <cmath>

#include "background.h"
#include "groups.h"

namespace zorv::measure::image {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A half-resolution image: one value per 2x2 pixel cell.
struct Cells {
    int width = 0, height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[y * width + x]; }
};

// 1 - signal / background signal, the mean of each cell's four pixels.
Cells relativeDeficit(const FrameView& frame, const BlemishParams& p) {
    ChannelBackground bg(frame, p.cfa, p.backgroundBlockPx);
    // An odd last row or column belongs to no cell and is left out: 5 pixels across give 2 cells.
    Cells out{frame.width / 2, frame.height / 2, {}};
    out.v.resize(out.width * out.height);
    std::vector<double> row(out.width), level;
    for (int cy = 0; cy < out.height; ++cy) {
        std::fill(row.begin(), row.end(), 0.0);
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            bg.row(y, level);
            for (int x = 0; x < 2 * out.width; ++x) {
                const double signal = level[x] - p.blackDn;
                // A background at or below black counts as ratio 1, so it neither divides by zero
                // nor looks like a blemish. With black 64 and background 264, a pixel of 234 gives
                // 170 / 200 = 0.85; four such pixels make a deficit of 1 - 3.4 / 4 = 0.15.
                row[x / 2] += signal > 0 ? (frame.at(x, y) - p.blackDn) / signal : 1.0;
            }
        }
        for (int cx = 0; cx < out.width; ++cx) out.v[cy * out.width + cx] = static_cast<float>(1.0 - row[cx] / 4);
    }
    return out;
}

// The median of nine values by a fixed exchange network.
float median9(float p[9]) {
    auto sort2 = [](float& a, float& b) {  // min and max, without a branch to mispredict
        const float lo = std::min(a, b);
        b = std::max(a, b);
        a = lo;
    };
    // The first nine exchanges sort each triple. The next seven bring the largest low to p[6], the
    // median of the middles to p[4] and the smallest high to p[2]; the last three leave the median
    // of those in p[4]. The array is reordered in place, so callers must refill it each time.
    sort2(p[1], p[2]);
    sort2(p[4], p[5]);
    sort2(p[7], p[8]);
    sort2(p[0], p[1]);
    sort2(p[3], p[4]);
    sort2(p[6], p[7]);
    sort2(p[1], p[2]);
    sort2(p[4], p[5]);
    sort2(p[7], p[8]);
    sort2(p[0], p[3]);
    sort2(p[5], p[8]);
    sort2(p[4], p[7]);
    sort2(p[3], p[6]);
    sort2(p[1], p[4]);
    sort2(p[2], p[5]);
    sort2(p[4], p[7]);
    sort2(p[4], p[2]);
    sort2(p[6], p[4]);
    sort2(p[4], p[2]);
    return p[4];
}

// A 3 x 3 filter over the cells, `combine` given the values of the cells
// that exist around each one (nine inside, six along a side, four at a
// corner). Copying the edge outwards instead would weigh one noisy corner
// cell four times in its own median: a speck of noise there read as a blemish.
template <typename Combine>
Cells filter3x3(const Cells& in, Combine combine) {
    Cells out{in.width, in.height, std::vector<float>(in.v.size())};
    float around[9];
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int n = 0;
            for (int j = std::max(0, y - 1); j <= std::min(in.height - 1, y + 1); ++j)
                for (int i = std::max(0, x - 1); i <= std::min(in.width - 1, x + 1); ++i) around[n++] = in.at(i, j);
            out.v[y * in.width + x] = combine(around, n);
        }
    return out;
}

// The median of n values (the mean of the middle two when n is even).
float median(float* p, int n) {
    if (n == 9) return median9(p);
    for (int i = 1; i < n; ++i)  // four or six values: an insertion sort
        for (int j = i; j > 0 && p[j] < p[j - 1]; --j) std::swap(p[j], p[j - 1]);
    return n % 2 ? p[n / 2] : (p[n / 2 - 1] + p[n / 2]) / 2;
}

Cells median3x3(const Cells& in) { return filter3x3(in, median); }

Cells mean3x3(const Cells& in) {
    return filter3x3(in, [](const float* p, int n) {
        float sum = 0;
        for (int k = 0; k < n; ++k) sum += p[k];
        return sum / static_cast<float>(n);
    });
}

// Centroid, depth and size of one region from the median-filtered deficit.
Blemish describe(const std::vector<GridPoint>& cells, const std::vector<int>& region, const Cells& deficit) {
    double peak = 0, sum = 0, sx = 0, sy = 0;
    for (int i : region) {
        const GridPoint& c = cells[i];
        // Membership was decided on the mean map, so a cell's median deficit may be negative; it
        // then gets no weight in the centroid.
        const double w = std::max(0.0f, deficit.at(c.x, c.y));
        peak = std::max(peak, w);
        sum += w;
        // Cell c.x covers pixel columns 2 c.x and 2 c.x + 1, so its centre lies between them: cell
        // 3 is at 6.5.
        sx += w * (2 * c.x + 0.5);
        sy += w * (2 * c.y + 0.5);
    }
    double core = 0;
    int coreCells = 0;
    for (int i : region) {
        const GridPoint& c = cells[i];
        // Only cells with at least 70 % of the peak set the depth, which keeps the soft rim from
        // lowering it: with a peak of 0.20, cells from 0.14 up count.
        if (deficit.at(c.x, c.y) < 0.7 * peak) continue;
        core += deficit.at(c.x, c.y);
        ++coreCells;
    }
    Blemish b;
    b.areaPx = 4 * static_cast<int>(region.size());
    // Depth stays 0 here, and findBlemishes drops such a region.
    if (sum <= 0 || coreCells == 0) return b;
    b.x = sx / sum;
    b.y = sy / sum;
    b.depth = core / coreCells;
    // Four pixels per cell turn the sum into a volume, and volume over depth is the disc's area. A
    // sum of 10 at depth 0.1 gives 400 pixels, a diameter of about 22.6.
    b.diameterPx = 2 * std::sqrt(4 * sum / b.depth / kPi);
    return b;
}

// The mean deficit around a region: the cells of a frame around its bounding
// box, as wide as half the box (at least two cells), the region's own box
// left out. What the background fit misses there (a few percent at a frame
// corner, where it is extrapolated) is missed across the region too.
double surroundingDeficit(const std::vector<GridPoint>& cells, const std::vector<int>& region, const Cells& deficit) {
    int x0 = deficit.width, y0 = deficit.height, x1 = -1, y1 = -1;
    for (int i : region) {
        x0 = std::min(x0, cells[i].x);
        x1 = std::max(x1, cells[i].x);
        y0 = std::min(y0, cells[i].y);
        y1 = std::max(y1, cells[i].y);
    }
    const int margin = 2;
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, y0 - margin); y <= std::min(deficit.height - 1, y1 + margin); ++y)
        for (int x = std::max(0, x0 - margin); x <= std::min(deficit.width - 1, x1 + margin); ++x) {
            if (x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
            sum += deficit.at(x, y);
            ++n;
        }
    return n ? sum / n : 0.0;
}

}  // namespace

BlemishReport findBlemishes(const FrameView& flat, const BlemishParams& params) {
    BlemishReport report;
    if (!flat.pixels || flat.width < 4 || flat.height < 4) {
        report.error = "frame smaller than 4 x 4";
        return report;
    }
    if (!(params.minDepth > 0)) {
        report.error = "minimum depth must be above 0";
        return report;
    }
    const Cells deficit = median3x3(relativeDeficit(flat, params));
    const Cells smooth = mean3x3(deficit);
    std::vector<GridPoint> cells;
    for (int y = 0; y < smooth.height; ++y)
        for (int x = 0; x < smooth.width; ++x)
            if (smooth.at(x, y) > params.minDepth) cells.push_back(GridPoint{x, y});
    for (const std::vector<int>& region : connectedGroups(cells)) {
        Blemish b = describe(cells, region, deficit);
        // A blemish is darker than what lies around it, not only than the fit.
        const bool local = b.depth - surroundingDeficit(cells, region, deficit) > params.minDepth;
        if (b.depth > 0 && b.diameterPx >= params.minDiameterPx && local) report.blemishes.push_back(b);
    }
    std::sort(report.blemishes.begin(), report.blemishes.end(),
              [](const Blemish& a, const Blemish& b) { return a.diameterPx > b.diameterPx; });
    return report;
}

}  // namespace zorv::measure::image
