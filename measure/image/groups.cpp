/*
 * Joins points that touch, diagonals included, by union-find over their indices, with a hash map
 * to look up neighbours. Groups come out ordered by their lowest index and list their members in
 * ascending order, which findClusters depends on.
 */
#include "groups.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace zorv::measure::image {

namespace {

std::uint64_t key(int x, int y) {
    // The casts through 32 bits keep a negative x, as when looking left of column 0, from spilling
    // its sign into y's half.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) | static_cast<std::uint32_t>(x);
}

int root(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        int& p = parent[i];
        p = parent[p];  // halve the path on the way up
        i = p;
    }
    return i;
}

}  // namespace

std::vector<std::vector<int>> connectedGroups(const std::vector<GridPoint>& points) {
    const int n = static_cast<int>(points.size());
    std::unordered_map<std::uint64_t, int> where;
    where.reserve(points.size() * 2);
    std::vector<int> parent(points.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 0; i < n; ++i) {
        const GridPoint& p = points[i];
        auto [it, fresh] = where.emplace(key(p.x, p.y), i);
        // A repeated point is not in the map under its own index, so it is tied to the first one
        // here.
        if (!fresh) parent[root(parent, i)] = root(parent, it->second);
    }
    for (int i = 0; i < n; ++i) {
        const GridPoint& p = points[i];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                auto it = where.find(key(p.x + dx, p.y + dy));
                if (it == where.end()) continue;
                const int a = root(parent, i), b = root(parent, it->second);
                // The lower root wins. The point finds itself too, where a equals b.
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
    }
    std::vector<std::vector<int>> groups;
    std::vector<int> groupOf(points.size(), -1);
    for (int i = 0; i < n; ++i) {
        const int r = root(parent, i);
        // Indexed by root, so a group is opened when its first member turns up.
        int& g = groupOf[r];
        if (g < 0) {
            g = static_cast<int>(groups.size());
            groups.emplace_back();
        }
        groups[g].push_back(i);
    }
    return groups;
}

}  // namespace zorv::measure::image
