// Groups of touching points on a grid.
#ifndef ZORV_MEASURE_IMAGE_GROUPS_H
#define ZORV_MEASURE_IMAGE_GROUPS_H

#include <vector>

namespace zorv::measure::image {

struct GridPoint {
    int x = 0;
    int y = 0;
};

// The 8-connected groups of `points` (points that touch by a side or a
// corner, directly or through others), each as indices into `points`,
// in ascending order; groups ordered by their first index. Duplicate
// points join the same group.
std::vector<std::vector<int>> connectedGroups(const std::vector<GridPoint>& points);

}  // namespace zorv::measure::image

#endif
