#include "image/sharpness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "synthetic.h"

using zorv::measure::Cfa;
using zorv::measure::image::EdgeMtf;
using zorv::measure::image::EdgeRegion;
using zorv::measure::image::slantedEdgeMtf;

TEST(SlantedEdge, Explore) {
    const int rows = std::getenv("ROWS") ? std::atoi(std::getenv("ROWS")) : 64;
    for (double sigma : {0.8, 1.2, 2.0, 3.0}) {
        double sum = 0, sum2 = 0, worst = 0;
        const int n = 20;
        for (unsigned seed = 1; seed <= n; ++seed) {
            synthetic::EdgeScene s;
            s.sigma = sigma;
            s.noiseDn = std::getenv("NOISE") ? std::atof(std::getenv("NOISE")) : 20;
            s.seed = seed;
            s.angleDeg = 5;
            s.height = rows + 16;
            s.y0 = s.height / 2.0 + 0.2;
            synthetic::Frame f = synthetic::slantedEdge(s);
            EdgeMtf m = slantedEdgeMtf(f.view(), Cfa::Mono, EdgeRegion{8, 8, 64, rows});
            double e = 100 * (m.mtf50Optics * sigma / 0.18739 - 1);
            sum += e, sum2 += e * e, worst = std::max(worst, std::abs(e));
        }
        std::printf("sigma %.1f: mean %+.2f%% sd %.2f%% worst %.2f%%\n", sigma, sum / n, std::sqrt(sum2 / n - sum * sum / n / n), worst);
    }
}
