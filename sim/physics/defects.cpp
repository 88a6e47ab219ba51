#include "sim/physics/defects.h"

#include <algorithm>
#include <set>

#include "sim/physics/random.h"

namespace zorvsim::physics {

namespace {

constexpr int kFirstRow = 2;
// A pixel stuck at the black level reads as one that does not respond
// (dead), so stuck values keep at least this far from it.
constexpr int kStuckClearDn = 64;
constexpr std::uint64_t kDefectStream = 0xDEFEC7;

struct Placer {
    const Module& m;
    std::uint64_t key;
    std::uint64_t draw = 0;
    std::set<long long> taken;

    std::uint64_t next() { return mix64(key + draw++); }

    // Looks one pixel beyond d on every side, so defects never touch, even at corners: a single
    // pixel at (5, 5) needs x and y 4 to 6 untaken.
    bool free(const Defect& d) const {
        for (int y = d.y - 1; y <= d.y + d.height; ++y)
            for (int x = d.x - 1; x <= d.x + d.width; ++x)
                if (taken.count(static_cast<long long>(y) * m.width + x)) return false;
        return true;
    }

    // A free place for d (its size set), or false when the array is too full.
    bool place(Defect& d) {
        // Counts of possible left and top positions: a cluster 3 wide in 10 columns has 8, x from
        // 0 to 7.
        int spanX = m.width - d.width + 1, spanY = m.height - kFirstRow - d.height + 1;
        if (spanX <= 0 || spanY <= 0) return false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::uint64_t h = next();
            d.x = static_cast<int>((h & 0xFFFFFFFFu) % static_cast<unsigned>(spanX));
            d.y = kFirstRow + static_cast<int>((h >> 32) % static_cast<unsigned>(spanY));
            if (!free(d)) continue;
            for (int y = d.y; y < d.y + d.height; ++y)
                for (int x = d.x; x < d.x + d.width; ++x) taken.insert(static_cast<long long>(y) * m.width + x);
            return true;
        }
        return false;
    }
};

// A value of 0 to maxDn from h; one within kStuckClearDn of the black
// level moves up by twice that (to the top, on a narrow ADC).
int stuckValue(std::uint64_t h, int black, int maxDn) {
    int v = static_cast<int>(h % static_cast<unsigned>(maxDn + 1));
    if (v > black - kStuckClearDn && v < black + kStuckClearDn) v = std::min(maxDn, v + 2 * kStuckClearDn);
    return v;
}

}  // namespace

std::vector<Defect> placeDefects(const Module& m) {
    Placer p{m, streamKey(m.seed, kDefectStream), 0, {}};
    std::vector<Defect> out;
    const int maxDn = (1 << m.adc_bits) - 1;
    auto add = [&](Defect::Kind kind, int count) {
        for (int i = 0; i < count; ++i) {
            Defect d;
            d.kind = kind;
            if (kind == Defect::kCluster) {
                std::uint64_t h = p.next();
                d.width = 2 + static_cast<int>(h & 1u);
                d.height = 2 + static_cast<int>((h >> 1) & 1u);
            }
            if (kind == Defect::kStuck) d.value_dn = stuckValue(p.next(), m.black_level_dn, maxDn);
            if (p.place(d)) out.push_back(d);
        }
    };
    const DefectCounts counts = m.defectCounts();
    add(Defect::kHot, counts.hot);
    add(Defect::kDead, counts.dead);
    add(Defect::kStuck, counts.stuck);
    add(Defect::kCluster, counts.cluster);
    return out;
}

}  // namespace zorvsim::physics
