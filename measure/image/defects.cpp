/*
 * Finds hot, dead and stuck pixels from a dark frame, a bright frame or both, and groups those
 * that touch. Each pixel is first held against a coarse background of its row, and only those that
 * stand out pay for a quantile of their own neighbourhood. The row's background must be loaded
 * before its pixels are tested. Defects are collected in raster order, and clusters refer to them
 * by index, so reordering the list would break the clusters. Separate helpers fill listed defects
 * from good neighbours or draw them as a map.
 */
#include "defects.h"

#include <algorithm>
#include <cmath>

#include "background.h"
#include "groups.h"

namespace zorv::measure::image {

const char* defectKindName(DefectKind kind) {
    switch (kind) {
        case DefectKind::Hot:
            return "hot";
        case DefectKind::Dead:
            return "dead";
        case DefectKind::Stuck:
            return "stuck";
    }
    return "";
}

namespace {

// Blocks of the coarse background that picks candidates; only candidates
// pay for a local median.
constexpr int kBackgroundBlockPx = 128;

// The q-quantile (0.5: the median) of pixel (x, y)'s channel in a
// window x window neighbourhood of that channel.
double localQuantile(const FrameView& frame, Cfa cfa, int x, int y, int window, double q,
                     std::vector<std::uint16_t>& buf) {
    // Channels of a Bayer frame repeat every 2 pixels, so a window of 5 samples spans 9 pixels
    // there and 5 on a mono frame.
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    const int half = window / 2;
    buf.clear();
    for (int j = -half; j <= half; ++j) {
        const int yy = y + j * pitch;
        // The window is clipped at the frame's border, not mirrored: a corner pixel with window 5
        // has 9 samples instead of 25. The pixel itself is among them, so the buffer is not empty.
        if (yy < 0 || yy >= frame.height) continue;
        for (int i = -half; i <= half; ++i) {
            const int xx = x + i * pitch;
            if (xx >= 0 && xx < frame.width) buf.push_back(frame.at(xx, yy));
        }
    }
    // Rounds to the nearest rank: of 25 samples, the median is index 12 and the lower quartile
    // index 6.
    auto at = buf.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(buf.size() - 1) + 0.5);
    std::nth_element(buf.begin(), at, buf.end());
    return *at;
}

class Classifier {
public:
    Classifier(const FrameView& dark, const FrameView& bright, const DefectParams& p)
        : dark_(dark),
          bright_(bright),
          p_(p),
          hasDark_(dark.pixels != nullptr),
          hasBright_(bright.pixels != nullptr),
          darkBg_(hasDark_ ? dark : bright, p.cfa, kBackgroundBlockPx),
          brightBg_(hasBright_ ? bright : dark, p.cfa, kBackgroundBlockPx) {}

    // The coarse backgrounds along row y, for candidate().
    void startRow(int y) {
        if (hasDark_) darkBg_.row(y, darkRow_);
        if (hasBright_) brightBg_.row(y, brightRow_);
    }

    // Against the coarse background, with half the margins: anything that
    // could be a defect against its local median.
    bool candidate(int x, int y) const {
        const double d = hasDark_ ? dark_.at(x, y) : 0, dbg = hasDark_ ? darkRow_[x] : 0;
        // The difference counts both ways, since a pixel stuck below the dark level must get
        // through too. With margins of 40 and 30 DN, anything over 15 DN away passes.
        if (hasDark_ && std::abs(d - dbg) > std::min(p_.hotAboveDn, p_.stuckAwayDn) / 2) return true;
        if (!hasBright_) return false;
        const double b = bright_.at(x, y);
        // The limit lies halfway between the dead limit and the background. With a fraction of
        // 0.5, background 600 and dark 64, it is 0.75 * 536 = 402 over dark, so pixels under 466
        // pass. Without a dark frame the levels are taken from 0.
        return b - dbg < 0.5 * (1 + p_.deadBelowFraction) * (brightRow_[x] - dbg);
    }

    bool classify(int x, int y, Defect& out) {
        const double d = hasDark_ ? dark_.at(x, y) : 0;
        const double dmed = hasDark_ ? localQuantile(dark_, p_.cfa, x, y, p_.medianWindow, 0.5, buf_) : 0;
        out = Defect{x, y, DefectKind::Hot, channelAt(p_.cfa, x, y), d, dmed};
        const double b = hasBright_ ? bright_.at(x, y) : 0;
        // Stuck is tested before hot, because a pixel stuck high also exceeds the hot margin. With
        // a dark median of 64, readings of 500 dark and 505 bright make it stuck if stuckWithinDn
        // is at least 5.
        if (hasDark_ && hasBright_ && std::abs(b - d) <= p_.stuckWithinDn && std::abs(d - dmed) > p_.stuckAwayDn) {
            out.kind = DefectKind::Stuck;
            return true;
        }
        if (hasDark_ && d - dmed > p_.hotAboveDn) return true;
        if (!hasBright_) return false;
        // The lower quartile: on the rim of a blemish a good part of the
        // window is as dark as the pixel, which is then no dead pixel.
        const double low = localQuantile(bright_, p_.cfa, x, y, p_.medianWindow, 0.25, buf_);
        out = Defect{x, y, DefectKind::Dead, out.channel, b, low};
        // With low 600, dark median 64 and a fraction of 0.5, a pixel under 64 + 268 = 332 is
        // dead. Where the bright frame is no brighter than the dark one there is no signal to
        // compare, and nothing is called dead.
        return low > dmed && b - dmed < p_.deadBelowFraction * (low - dmed);
    }

private:
    // The frames and parameters are held by reference and must outlive the classifier.
    const FrameView& dark_;
    const FrameView& bright_;
    const DefectParams& p_;
    // Declared before the backgrounds because their initialisers read these flags, and members are
    // initialised in declaration order.
    bool hasDark_, hasBright_;
    ChannelBackground darkBg_, brightBg_;
    std::vector<double> darkRow_, brightRow_;
    std::vector<std::uint16_t> buf_;
};

std::string checkInputs(const FrameView& dark, const FrameView& bright, const DefectParams& p) {
    if (!dark.pixels && !bright.pixels) return "no frame";
    for (const FrameView* f : {&dark, &bright})
        if (f->pixels && (f->width < 2 || f->height < 2)) return "frame smaller than 2 x 2";
    if (dark.pixels && bright.pixels && (dark.width != bright.width || dark.height != bright.height))
        return "dark and bright frames differ in size";
    // An even window could not be centred on its pixel: 4 would halve to 2 and span 5 samples.
    if (p.medianWindow < 3 || p.medianWindow % 2 == 0) return "median window must be odd and at least 3";
    if (!(p.deadBelowFraction > 0 && p.deadBelowFraction < 1)) return "dead fraction must lie between 0 and 1";
    // The comparisons are negated so that NaN, which fails every comparison, is refused too.
    if (!(p.hotAboveDn > 0) || !(p.stuckWithinDn >= 0) || !(p.stuckAwayDn > 0) || !std::isfinite(p.hotAboveDn) ||
        !std::isfinite(p.stuckWithinDn) || !std::isfinite(p.stuckAwayDn))
        return "thresholds must be finite, above 0 (stuckWithinDn: 0 or more)";
    return "";
}

// `members` must not be empty. The box is inclusive and in frame pixels, for same-channel clusters
// as well.
DefectCluster clusterOf(const std::vector<Defect>& defects, const std::vector<int>& members, int channel) {
    const Defect& first = defects[members[0]];
    DefectCluster cluster{channel, members, first.x, first.y, first.x, first.y};
    for (int i : members) {
        const Defect& d = defects[i];
        cluster.left = std::min(cluster.left, d.x);
        cluster.right = std::max(cluster.right, d.x);
        cluster.top = std::min(cluster.top, d.y);
        cluster.bottom = std::max(cluster.bottom, d.y);
    }
    return cluster;
}

// Same-channel clusters are gathered one channel after another; sorting on the first member's
// index puts the channels back together in one order.
void byFirstDefect(std::vector<DefectCluster>& clusters) {
    std::sort(clusters.begin(), clusters.end(),
              [](const DefectCluster& a, const DefectCluster& b) { return a.members[0] < b.members[0]; });
}

// Touching defect pixels of the frame, any channels.
std::vector<DefectCluster> adjacentClusters(const std::vector<Defect>& defects) {
    std::vector<GridPoint> points;
    for (const Defect& d : defects) points.push_back(GridPoint{d.x, d.y});
    std::vector<DefectCluster> clusters;
    for (const std::vector<int>& group : connectedGroups(points))
        if (group.size() >= 2) clusters.push_back(clusterOf(defects, group, -1));
    byFirstDefect(clusters);
    return clusters;
}

// Touching defects within each channel's plane.
std::vector<DefectCluster> sameChannelClusters(const std::vector<Defect>& defects, Cfa cfa) {
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    std::vector<DefectCluster> clusters;
    for (int c = 0; c < channelCount(cfa); ++c) {
        std::vector<GridPoint> points;
        std::vector<int> index;
        for (int i = 0; i < static_cast<int>(defects.size()); ++i) {
            const Defect& d = defects[i];
            if (d.channel != c) continue;
            // Dividing by the pitch makes neighbours within a channel touch: x = 10 and 12 become
            // 5 and 6. Pixels of one Bayer channel share their parity, so no two land on the same
            // point.
            points.push_back(GridPoint{d.x / pitch, d.y / pitch});
            index.push_back(i);
        }
        for (const std::vector<int>& group : connectedGroups(points)) {
            if (group.size() < 2) continue;
            std::vector<int> members;
            // Groups index the channel's own points; `index` takes them back to positions in the
            // full defect list.
            for (int g : group) members.push_back(index[g]);
            clusters.push_back(clusterOf(defects, members, c));
        }
    }
    byFirstDefect(clusters);
    return clusters;
}

}  // namespace

DefectReport findDefects(const FrameView& dark, const FrameView& bright, const DefectParams& params) {
    DefectReport report;
    report.error = checkInputs(dark, bright, params);
    if (!report.error.empty()) return report;
    const FrameView& any = dark.pixels ? dark : bright;
    Classifier classifier(dark, bright, params);
    Defect defect;
    for (int y = 0; y < any.height; ++y) {
        classifier.startRow(y);
        for (int x = 0; x < any.width; ++x) {
            // classify writes to `defect` even when it returns false, so the value is used only
            // after both tests pass.
            if (!classifier.candidate(x, y) || !classifier.classify(x, y, defect)) continue;
            report.defects.push_back(defect);
            int& count = defect.kind == DefectKind::Hot    ? report.hot
                         : defect.kind == DefectKind::Dead ? report.dead
                                                           : report.stuck;
            ++count;
        }
    }
    report.adjacentClusters = adjacentClusters(report.defects);
    report.sameChannelClusters = sameChannelClusters(report.defects, params.cfa);
    return report;
}

void fillDefects(std::vector<std::uint16_t>& pixels, int width, int height, Cfa cfa,
                 const std::vector<Defect>& defects) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height) return;
    // All defects are marked before any is filled, so none takes its value from another listed
    // defect.
    std::vector<bool> bad(pixels.size(), false);
    for (const Defect& d : defects)
        if (d.x >= 0 && d.y >= 0 && d.x < width && d.y < height) bad[static_cast<std::size_t>(d.y) * width + d.x] = true;
    const std::vector<std::uint16_t> original = pixels;
    const int pitch = cfa == Cfa::Mono ? 1 : 2;
    std::vector<std::uint16_t> good;
    for (const Defect& d : defects) {
        if (d.x < 0 || d.y < 0 || d.x >= width || d.y >= height) continue;
        // The ring grows until it holds good pixels: a cluster's inside has none near.
        for (int half = 1; half <= 8; ++half) {
            good.clear();
            for (int j = -half; j <= half; ++j)
                for (int i = -half; i <= half; ++i) {
                    const int x = d.x + i * pitch, y = d.y + j * pitch;
                    if (x < 0 || y < 0 || x >= width || y >= height) continue;
                    const std::size_t at = static_cast<std::size_t>(y) * width + x;
                    if (!bad[at]) good.push_back(original[at]);
                }
            // The search stops at the first window with a good pixel. If there is none within 8
            // steps (16 pixels on a Bayer frame), the pixel keeps its value.
            if (good.empty()) continue;
            // An even count takes the upper of the two middle values, index 4 of 8, so the fill is
            // a value some neighbour really has.
            auto mid = good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2);
            std::nth_element(good.begin(), mid, good.end());
            pixels[static_cast<std::size_t>(d.y) * width + d.x] = *mid;
            break;
        }
    }
}

std::vector<std::uint8_t> defectMap(int width, int height, const std::vector<Defect>& defects) {
    // Negative sizes are clamped to 0, giving an empty map.
    std::vector<std::uint8_t> map(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), 0);
    for (const Defect& d : defects) {
        if (d.x < 0 || d.y < 0 || d.x >= width || d.y >= height) continue;
        // If a pixel is listed twice, the later entry decides its value.
        map[d.y * width + d.x] = d.kind == DefectKind::Hot ? 255 : d.kind == DefectKind::Stuck ? 170 : 85;
    }
    return map;
}

}  // namespace zorv::measure::image
