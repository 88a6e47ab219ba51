// Unit-to-unit variation: what makes one module of a line differ from the
// next, drawn from its seed within the configured spreads.
#ifndef ZORV_SIM_PHYSICS_VARIATION_H
#define ZORV_SIM_PHYSICS_VARIATION_H

#include "sim/physics/module.h"

namespace zorvsim::physics {

// The unit the module's seed makes of its variation: a stream of its own, so
// that the noise, fixed patterns and defect places are those of a module
// without variation. All-nominal when the variation is none.
Unit drawUnit(const Module& m);

}  // namespace zorvsim::physics

#endif
