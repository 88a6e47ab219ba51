// Fixture for tests that drive one board through a caller's own ZorvDLL:
// board 0 bound to slot 0, the process-wide SENSOR record at its load values,
// and an empty trace when the test body starts.
#ifndef ZORV_TESTS_BOARD_FIXTURE_H
#define ZORV_TESTS_BOARD_FIXTURE_H

#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "support/sim_fixture.h"

namespace zorvtest {

// The values the process-wide SENSOR record holds from load.
SENSOR initialSensor();

// The board calls of a power-down on board 0 with the configurable line
// `pin`, and of a power-up with the rail voltages "[a,b,c,d,e]" and a clock.
std::vector<std::string> powerDownCalls(int pin);
std::vector<std::string> powerUpCalls(int pin, const std::string& voltages, unsigned clock);

class BoardTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ZorvDLL o;
};

}  // namespace zorvtest

#endif
