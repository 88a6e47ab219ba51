/*
 * Solves six linear equations in place, clearing each column both above and below its pivot so
 * that no back substitution is needed.
 */
#include "quadratic.h"

#include <cmath>
#include <utility>

namespace zorv::measure::image {

bool solveQuadratic(double m[6][7], double tiny, double c[6]) {
    for (int col = 0; col < 6; ++col) {  // Gauss-Jordan with partial pivoting
        int pivot = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        if (std::abs(m[pivot][col]) < tiny) return false;
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 6; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            // The pivot row is already zero left of col, so starting there misses nothing.
            for (int k = col; k < 7; ++k) m[r][k] -= f * m[col][k];
        }
    }
    for (int i = 0; i < 6; ++i) c[i] = m[i][6] / m[i][i];
    return true;
}

}  // namespace zorv::measure::image
