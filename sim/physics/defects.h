// Where a module's defect pixels are: seeded places, the same for the same
// seed and array size.
#ifndef ZORV_SIM_PHYSICS_DEFECTS_H
#define ZORV_SIM_PHYSICS_DEFECTS_H

#include <vector>

#include "sim/physics/module.h"

namespace zorvsim::physics {

// The defects of defect_counts at distinct places below the first two rows
// (where the frame stamp never covers them), hot ones first, then dead,
// stuck and clusters (2 or 3 pixels a side).
std::vector<Defect> placeDefects(const Module& m);

}  // namespace zorvsim::physics

#endif
