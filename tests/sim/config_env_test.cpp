// Runs with ZORVSIM_CONFIG naming data/bench-world.json: the world that the
// first call meets is the configured one, and a reset goes back to it.
#include "ZorvSdk.h"
#include "sim/bench.h"

namespace {

void expectConfiguredWorld() {
    EXPECT_STREQ(ZorvSim_ConfigError(), "");
    ASSERT_EQ(ZorvSim_BoardCount(), 2);
    void* controller = nullptr;
    ASSERT_EQ(Zorv_GetDeviceController(&controller), 0);
    void* client = nullptr;
    EXPECT_EQ(Zorv_GetDeviceClient(controller, "Bench-B", &client), 0);
    EXPECT_EQ(client, ZorvSim_ClientOf(1));
    EXPECT_EQ(Zorv_ResetDevice(client), -5);
    ZorvSimSensorLimits limits{};
    ASSERT_EQ(ZorvSim_GetSensorLimits(1, &limits), 0);
    EXPECT_EQ(limits.slave, 54);
    ASSERT_EQ(ZorvSim_GetSensorLimits(0, &limits), 0);
    EXPECT_EQ(limits.slave, 106);
    Zorv_DestroyDeviceController(controller);
}

TEST(ConfigFromEnvironment, FirstUseMeetsTheConfiguredWorld) {
    expectConfiguredWorld();
    ZorvSim_SetBoards(5, nullptr);
    ZorvSim_Reset();
    expectConfiguredWorld();
}

}  // namespace
