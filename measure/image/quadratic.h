// The least-squares fit of a second-order surface in two variables,
// c0 + c1 u + c2 v + c3 u^2 + c4 u v + c5 v^2, from its normal equations.
#ifndef ZORV_MEASURE_IMAGE_QUADRATIC_H
#define ZORV_MEASURE_IMAGE_QUADRATIC_H

namespace zorv::measure::image {

// Solves the normal equations `m` (the moments of the basis 1, u, v, u^2,
// u v, v^2, each row followed by the data's moment with that basis term;
// overwritten) into `c`. False when a pivot falls below `tiny`: the points
// do not fix the surface.
bool solveQuadratic(double m[6][7], double tiny, double c[6]);

}  // namespace zorv::measure::image

#endif
