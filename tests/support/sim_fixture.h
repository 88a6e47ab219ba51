// Fixture for tests that drive the simulated board: a fresh simulated world
// per test, and the call trace as lines.
#ifndef ZORV_TESTS_SIM_FIXTURE_H
#define ZORV_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/zorvsim.h"

namespace zorvtest {

// The trace since the last reset or clear.
std::vector<std::string> trace();

// Only the lines of calls to `function`.
std::vector<std::string> traceOf(const std::string& function);

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ZorvSim_Reset(); }
    void TearDown() override { ZorvSim_Reset(); }
};

}  // namespace zorvtest

#endif
