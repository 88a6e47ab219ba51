// Where a module's defect pixels are: seeded places, the same for the same
// seed and array size.
#ifndef ZORV_SIM_PHYSICS_DEFECTS_H
#define ZORV_SIM_PHYSICS_DEFECTS_H

#include <vector>

#include "sim/physics/module.h"

namespace zorvsim::physics {

// The unit's defect counts (defectCounts()) at distinct places below the
// first two rows (where the frame stamp never covers them), hot ones first,
// then dead, stuck and clusters (2 or 3 pixels a side). Stuck values keep
// 64 DN or more from the black level's reset value where the ADC's range
// allows: nearer, a pixel that reads the same lit and dark does not
// respond, dead.
std::vector<Defect> placeDefects(const Module& m);

}  // namespace zorvsim::physics

#endif
