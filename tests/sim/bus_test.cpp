// The sensor's registers as the I2C bus answers them, and the current monitor.
#include <algorithm>

#include "ZorvSdk.h"
#include "sim/bench.h"

using namespace zorvtest;

namespace {

// Starts each test with a powered, clocked sensor out of reset on board 0. The bench's register
// list is emptied, so the stream bit at 0x2000 is not set and the tests can rely on default
// register values.
class BusTest : public SimTest {
protected:
    void* client = nullptr;
    void SetUp() override {
        // The base class prepares the simulator first, as the board is brought up in it.
        SimTest::SetUp();
        Bench bench;
        bench.registers.clear();   // the sensor as it wakes: default registers
        client = bench.bringUp();
    }
};

TEST_F(BusTest, IdentityReadsBackInBothDataWidths) {
    EXPECT_EQ(readRegister(client, 0x1000), 0x5A);
    EXPECT_EQ(readRegister(client, 0x1001), 0x19);
    // Mode 2 joins two neighbouring registers, the lower address as the high byte: 0x5A and 0x19
    // give 0x5A19.
    EXPECT_EQ(readRegister(client, 0x1000, 2), 0x5A19);
    EXPECT_EQ(readRegister(client, 0x2204, 2), 2200);   // line length, high byte first
}

TEST_F(BusTest, SixteenBitWritesSetBothRegistersHighByteFirst) {
    ASSERT_EQ(writeRegister(client, 0x3000, 0x0123, 2), 0);
    EXPECT_EQ(readRegister(client, 0x3000), 0x01);
    EXPECT_EQ(readRegister(client, 0x3001), 0x23);
    // The default mode 3 writes a single byte, so this sets 0x4001 alone.
    ASSERT_EQ(writeRegister(client, 0x4001, 0x77), 0);
    EXPECT_EQ(readRegister(client, 0x4001), 0x77);
}

// Each row is a write that has to fail with its own code. Slave 212 is 106 shifted left by one
// bit, the form that includes the read/write bit, and the bus expects the 7-bit form.
TEST_F(BusTest, RefusesWhatTheBusOrTheSensorWouldRefuse) {
    struct Case {
        const char* what;
        int slave, rate, mode, reg, value, code;
    } cases[] = {
        {"wrong slave", 54, 400, 3, 0x4000, 1, ZORVSIM_E_I2C_NACK},
        {"8-bit address slave", 212, 400, 3, 0x4000, 1, ZORVSIM_E_I2C_NACK},
        {"identity", 106, 400, 3, 0x1000, 1, ZORVSIM_E_I2C_READ_ONLY},
        {"frame counter", 106, 400, 2, 0x1004, 1, ZORVSIM_E_I2C_READ_ONLY},
        {"gap in the identity block", 106, 400, 3, 0x1003, 1, ZORVSIM_E_I2C_REGISTER},
        {"no such block", 106, 400, 3, 0x7777, 1, ZORVSIM_E_I2C_REGISTER},
        {"16 bits where the second byte is missing", 106, 400, 2, 0x4002, 1, ZORVSIM_E_I2C_REGISTER},
        {"8-bit address, 8-bit data", 106, 400, 0, 0x40, 1, ZORVSIM_E_I2C_MODE},
        {"8-bit address, 16-bit data", 106, 400, 1, 0x40, 1, ZORVSIM_E_I2C_MODE},
        {"unknown mode", 106, 400, 7, 0x4000, 1, ZORVSIM_E_I2C_MODE},
        {"address wider than 16 bits", 106, 400, 3, 0x14000, 1, ZORVSIM_E_I2C_RANGE},
        {"value wider than 8 bits", 106, 400, 3, 0x4001, 0x100, ZORVSIM_E_I2C_RANGE},
        {"negative value", 106, 400, 3, 0x4001, -1, ZORVSIM_E_I2C_RANGE},
        {"rate 0", 106, 0, 3, 0x4001, 1, ZORVSIM_E_ARGUMENT},
        {"rate 2 MHz", 106, 2000, 3, 0x4001, 1, ZORVSIM_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Zorv_WriteSingleI2c(client, c.slave, c.rate, c.mode, c.reg, c.value), c.code)
            << c.what;
    }
    // Nothing refused changed anything.
    EXPECT_EQ(readRegister(client, 0x4000), 0);
    // The rows for 0x4001 carry values that don't fit or a bad rate, so the default 0x5A has to
    // survive them all.
    EXPECT_EQ(readRegister(client, 0x4001), 0x5A);
    // The 16-bit write to 0x4002 was refused because 0x4003 does not exist. Had its first half
    // been stored, the high byte of 0x0001 would have left 0 here instead of 1.
    EXPECT_EQ(readRegister(client, 0x4002), 1);
    EXPECT_EQ(readRegister(client, 0x1000), 0x5A);

    // A marker that no register can return: a refused read must leave the caller's variable as it
    // was.
    int value = -7;
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 54, 400, 3, 0x1000, &value), ZORVSIM_E_I2C_NACK);
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, 0x7777, &value), ZORVSIM_E_I2C_REGISTER);
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 0, 0x10, &value), ZORVSIM_E_I2C_MODE);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, 0x1000, nullptr), ZORVSIM_E_ARGUMENT);
}

// Entries are written in order and stay written when a later one is refused. Here the third entry,
// the read-only 0x1000, ends the call, so the first two are kept and the fourth is not tried.
TEST_F(BusTest, DiscreteWriteStopsAtTheFirstRefusedEntry) {
    unsigned addresses[] = {0x4000, 0x4001, 0x1000, 0x4002};
    unsigned values[] = {0x01, 0x07, 0x00, 0x00};
    EXPECT_EQ(Zorv_WriteDiscreteI2c(client, 106, 400, 3, addresses, values, nullptr, 4),
              ZORVSIM_E_I2C_READ_ONLY);
    ZorvSimBoardState s{};
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    // The index counts from 0, so 2 is the third entry.
    EXPECT_EQ(s.i2cFailedAt, 2);
    EXPECT_EQ(s.i2cResult, ZORVSIM_E_I2C_READ_ONLY);
    EXPECT_EQ(s.registersAccepted, 2u);
    // This counts the entries handed over, 4, while registersAccepted counts those that the sensor
    // took.
    EXPECT_EQ(s.registersWritten, 4u);
    EXPECT_EQ(readRegister(client, 0x4000), 1);
    EXPECT_EQ(readRegister(client, 0x4001), 7);
    EXPECT_EQ(readRegister(client, 0x4002), 1) << "entry after the refusal was written";

    // Later entries win over earlier ones for the same register.
    unsigned twice[] = {0x4001, 0x4001};
    unsigned order[] = {0x11, 0x22};
    EXPECT_EQ(Zorv_WriteDiscreteI2c(client, 106, 400, 3, twice, order, nullptr, 2), 0);
    EXPECT_EQ(readRegister(client, 0x4001), 0x22);
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    // A list that goes through clears the failure index left by the call before.
    EXPECT_EQ(s.i2cFailedAt, -1);
}

TEST_F(BusTest, SensorAnswersOnlyWhenPoweredAndOutOfReset) {
    ASSERT_EQ(writeRegister(client, 0x4001, 0x33), 0);
    // Pin low: asleep, registers kept.
    Zorv_SetSensorGpioPinLevel(client, 3, 0);
    int value = 0;
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, 0x4001, &value), ZORVSIM_E_I2C_NACK);
    Zorv_SetSensorGpioPinLevel(client, 3, 1);
    EXPECT_EQ(readRegister(client, 0x4001), 0x33);
    // Line 0x80 low: reset, registers back to their defaults.
    Zorv_SetSensorGpioPinLevel(client, 0x80, 0);
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, 0x4001, &value), ZORVSIM_E_I2C_NACK);
    Zorv_SetSensorGpioPinLevel(client, 0x80, 1);
    EXPECT_EQ(readRegister(client, 0x4001), 0x5A);

    ZorvSim_Reset();
    // The client is fetched again after the reset, and this board has had no power call yet.
    void* cold = ZorvSim_ClientOf(0);
    EXPECT_EQ(Zorv_ReadSingleI2c(cold, 106, 400, 3, 0x1000, &value), ZORVSIM_E_I2C_NACK);
}

TEST_F(BusTest, SoftResetRestoresEveryRegister) {
    ASSERT_EQ(writeRegister(client, 0x3002, 0x40), 0);
    ASSERT_EQ(writeRegister(client, 0x2000, 0x01), 0);
    // Writing 1 to 0x2001 triggers the reset. The register itself reads 0 afterwards, so the bit
    // does not stay set.
    ASSERT_EQ(writeRegister(client, 0x2001, 0x01), 0);
    EXPECT_EQ(readRegister(client, 0x3002), 0x10);
    EXPECT_EQ(readRegister(client, 0x2000), 0);
    EXPECT_EQ(readRegister(client, 0x2001), 0);
}

TEST_F(BusTest, SlaveAddressComesFromTheSensorLimits) {
    ZorvSimSensorLimits limits{};
    ASSERT_EQ(ZorvSim_GetSensorLimits(0, &limits), 0);
    EXPECT_EQ(limits.slave, 106);
    // Only this field of the limits just read is changed, so the others go back as they were. The
    // new address counts at once, without another bring-up.
    limits.slave = 54;
    ASSERT_EQ(ZorvSim_SetSensorLimits(0, &limits), 0);
    EXPECT_EQ(readRegister(client, 0x1000, 3, 54), 0x5A);
    int value = 0;
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, 0x1000, &value), ZORVSIM_E_I2C_NACK);

    // Board -1: the limits of boards made later, until the next reset.
    ASSERT_EQ(ZorvSim_SetSensorLimits(-1, &limits), 0);
    // The boards are made anew here, which is when the limits stored under -1 are taken up.
    ZorvSim_SetBoards(1, nullptr);
    ZorvSimSensorLimits made{};
    ASSERT_EQ(ZorvSim_GetSensorLimits(0, &made), 0);
    EXPECT_EQ(made.slave, 54);
    ZorvSim_Reset();
    ASSERT_EQ(ZorvSim_GetSensorLimits(-1, &made), 0);
    EXPECT_EQ(made.slave, 106);
}

// Currents: a = int[n] microamps per rail, b = int[n] millivolts (optional),
// c = int total microamps (optional), n = rails 0 .. n-1.
class CurrentTest : public SimTest {};

// All outputs start at -1, so an entry that was not written can be told from a current of 0. The
// currents have a sixth slot beyond the five rails.
struct Reading {
    int result = 0;
    int currents[6] = {-1, -1, -1, -1, -1, -1};
    int voltages[5] = {-1, -1, -1, -1, -1};
    int total = -1;
};

Reading measure(void* client, int n = 5) {
    Reading r;
    r.result = Zorv_GetCurrent(client, r.currents, r.voltages, &r.total, n);
    return r;
}

TEST_F(CurrentTest, FollowsTheBoardFromOffToStreaming) {
    void* client = ZorvSim_ClientOf(0);
    Reading off = measure(client);
    ASSERT_EQ(off.result, 0);
    EXPECT_EQ(off.total, 0);
    EXPECT_EQ(off.currents[0], 0);

    Bench bench;
    // Leaves out the stream entry that a bench has by default, so the board is ready but idle.
    bench.registers = sizeRegisters(64, 8);   // powered, not streaming
    bench.bringUp();
    Reading standby = measure(client);
    ASSERT_EQ(standby.result, 0);
    EXPECT_EQ(std::vector<int>(standby.currents, standby.currents + 5),
              (std::vector<int>{4000, 1500, 300, 0, 0}));
    EXPECT_EQ(std::vector<int>(standby.voltages, standby.voltages + 5),
              (std::vector<int>{1200, 2800, 1800, 0, 0}));
    // The total is the sum over the rails: 4000 + 1500 + 300.
    EXPECT_EQ(standby.total, 5800);

    // The stream bit is the only thing changed between the two measurements.
    ASSERT_EQ(writeRegister(client, 0x2000, 1), 0);
    Reading streaming = measure(client);
    EXPECT_EQ(std::vector<int>(streaming.currents, streaming.currents + 5),
              (std::vector<int>{85000, 42000, 9000, 0, 0}));
    EXPECT_EQ(streaming.total, 136000);

    unsigned rails[5] = {0, 1, 2, 3, 4};
    int zero[5] = {}, companions[5] = {10, 10, 10, 10, 10};
    Zorv_SetSensorPower(client, rails, zero, companions, 5);
    EXPECT_EQ(measure(client).total, 0);
}

// A default bench streams, so rail 0 draws 85000 here.
TEST_F(CurrentTest, ChecksItsArgumentsAndWritesOnlyNEntries) {
    void* client = Bench().bringUp();
    Reading r;
    EXPECT_EQ(Zorv_GetCurrent(client, nullptr, r.voltages, &r.total, 5), ZORVSIM_E_ARGUMENT);
    EXPECT_EQ(Zorv_GetCurrent(client, r.currents, nullptr, nullptr, 0), ZORVSIM_E_ARGUMENT);
    EXPECT_EQ(Zorv_GetCurrent(client, r.currents, nullptr, nullptr, 6), ZORVSIM_E_ARGUMENT);
    // The two refused calls that got this array must not have written to it.
    EXPECT_EQ(r.currents[0], -1);
    EXPECT_EQ(Zorv_GetCurrent(client, r.currents, nullptr, nullptr, 2), 0);
    EXPECT_EQ(r.currents[0], 85000);
    // With n = 2 only entries 0 and 1 are written.
    EXPECT_EQ(r.currents[2], -1);
    EXPECT_EQ(Zorv_GetCurrent(nullptr, r.currents, nullptr, nullptr, 2), ZORVSIM_E_HANDLE);
}

}  // namespace
