// Fixture for tests that drive one board through a caller's own ZorvDLL:
// board 0 bound to slot 0, the process-wide SENSOR record at its load values,
// and an empty trace when the test body starts.
#ifndef ZORV_TESTS_BOARD_FIXTURE_H
#define ZORV_TESTS_BOARD_FIXTURE_H

#include "ZorvDLL.h"
#include "support/sim_fixture.h"

namespace zorvtest {

// The values the process-wide SENSOR record holds from load.
SENSOR initialSensor();

class BoardTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    ZorvDLL o;
};

}  // namespace zorvtest

#endif
