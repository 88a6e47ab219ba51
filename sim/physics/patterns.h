// Fixed patterns of a module: seeded fields of unit standard deviation.
#ifndef ZORV_SIM_PHYSICS_PATTERNS_H
#define ZORV_SIM_PHYSICS_PATTERNS_H

#include <cstdint>
#include <vector>

namespace zorvsim::physics {

// A width x height field of pixel, row and column parts: pixel part with
// zero mean in every row and column, each part of zero mean and exactly
// unit standard deviation (over its values, divided by their count), mixed
// as pixel * a + row * b + col * c.
std::vector<float> fixedPattern(std::uint32_t seed, std::uint64_t stream, int width, int height,
                                double pixel, double row, double col);

}  // namespace zorvsim::physics

#endif
