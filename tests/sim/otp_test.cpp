// The module's one-time memory behind the sensor's registers: the
// programming sequence, bits that only get set, the state file and cut
// programs.
#include <array>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ZorvSdk.h"
#include "sim/bench.h"
#include "support/temp_dir.h"

using namespace zorvtest;

namespace {

constexpr int kUnlock = 0x7000, kPage = 0x7001, kCommand = 0x7002, kStatus = 0x7003, kBuffer = 0x7040;
// Status bits, which add up: a program under way after an unlock reads 1 + 4 = 5.
constexpr int kBusy = 1, kError = 2, kUnlocked = 4;
// 2048 / 64 gives 32 pages, numbered 0 to 31.
constexpr int kPageBytes = 64, kBankBytes = 2048;

using Page = std::array<int, kPageBytes>;

// Since 11 is odd, the 64 bytes of a page all differ, so a shifted or swapped byte shows up in a
// comparison. Pattern 3 starts 112, 123, 134.
Page pattern(int seed) {
    Page p{};
    for (int i = 0; i < kPageBytes; ++i) p[static_cast<std::size_t>(i)] = (seed * 37 + i * 11 + 1) & 0xFF;
    return p;
}

class OtpTest : public SimTest {
protected:
    void* client = nullptr;
    void SetUp() override {
        SimTest::SetUp();
        up();
    }
    // The default configuration goes back in before the base class cleans up, so a world loaded
    // from a test's temporary directory does not reach the next test.
    void TearDown() override {
        ZorvSim_LoadConfig(nullptr);
        SimTest::TearDown();
    }
    // Clearing the list drops the size and stream registers a Bench writes by default. The client
    // is replaced on each call, so the helpers below talk to whichever board was brought up last.
    void up(int board = 0) {
        Bench bench;
        bench.registers.clear();
        client = bench.bringUp(board);
    }
    // The two keys must arrive in this order with no other key write between them. A failed ASSERT
    // leaves only this helper, and the calling test runs on.
    void unlock() {
        ASSERT_EQ(writeRegister(client, kUnlock, 0x4F), 0);
        ASSERT_EQ(writeRegister(client, kUnlock, 0x54), 0);
    }
    void fill(const Page& p) {
        for (int i = 0; i < kPageBytes; ++i) ASSERT_EQ(writeRegister(client, kBuffer + i, p[static_cast<std::size_t>(i)]), 0);
    }
    // The sequence a station uses; returns the status once no longer busy.
    int program(int page, const Page& p) {
        // Buffer, page and unlock all have to be in place before the command, which burns what it
        // finds there.
        fill(p);
        EXPECT_EQ(writeRegister(client, kPage, page), 0);
        unlock();
        EXPECT_EQ(writeRegister(client, kCommand, 0x02), 0);
        // Starting as busy forces at least one read. Busy lasts three status reads, so the fourth
        // normally ends the loop; the limit of 100 keeps a stuck bit from hanging the test, and
        // the caller then sees kBusy in the result.
        int status = kBusy;
        for (int i = 0; i < 100 && (status & kBusy); ++i) status = readRegister(client, kStatus);
        return status;
    }
    // Loading needs no unlock, but it overwrites the buffer, so bytes filled in for a program are
    // gone afterwards. It must not be called while a program is busy, as the command would be
    // refused and the old buffer read back.
    Page load(int page) {
        Page p{};
        EXPECT_EQ(writeRegister(client, kPage, page), 0);
        EXPECT_EQ(writeRegister(client, kCommand, 0x01), 0);
        for (int i = 0; i < kPageBytes; ++i) p[static_cast<std::size_t>(i)] = readRegister(client, kBuffer + i);
        return p;
    }
    // Reads the memory through the simulator instead of the bus, so it also works when the sensor
    // has lost power.
    std::vector<unsigned char> bank(int board = 0) {
        std::vector<unsigned char> b(kBankBytes);
        EXPECT_EQ(ZorvSim_OtpRead(board, b.data(), kBankBytes), kBankBytes);
        return b;
    }
    void powerCycle() {
        unsigned rails[5] = {0, 1, 2, 3, 4};
        int off[5] = {0, 0, 0, 0, 0}, companions[5] = {};
        ASSERT_EQ(Zorv_SetSensorPower(client, rails, off, companions, 5), 0);
        up();
    }
};

TEST_F(OtpTest, AProgrammedPageReadsBackAndOnlyThatPage) {
    EXPECT_EQ(load(7), Page{});   // an erased memory reads 0
    Page p = pattern(3);
    // The result holds no error bit and still has the unlock bit: a finished program does not lock
    // the memory again.
    EXPECT_EQ(program(7, p), kUnlocked);
    EXPECT_EQ(load(7), p);
    EXPECT_EQ(load(6), Page{});
    std::vector<unsigned char> b = bank();
    for (int i = 0; i < kBankBytes; ++i) {
        // Page 7 covers bytes 448 to 511 of the bank; everything around it must still be erased.
        int expected = i / kPageBytes == 7 ? p[static_cast<std::size_t>(i % kPageBytes)] : 0;
        ASSERT_EQ(b[static_cast<std::size_t>(i)], expected) << "byte " << i;
    }
}

TEST_F(OtpTest, ProgrammingOnlySetsBits) {
    Page high{}, low{}, none{};
    high.fill(0xF0);
    low.fill(0x0F);
    program(2, high);
    program(2, low);
    // Programming zeros over 0xF0 | 0x0F must clear nothing, so the page stays at 0xFF.
    program(2, none);
    Page all{};
    all.fill(0xFF);
    EXPECT_EQ(load(2), all);
}

TEST_F(OtpTest, BusyForThreeStatusReadsAndCommandsMeanwhileAreRefused) {
    fill(pattern(1));
    unlock();
    ASSERT_EQ(writeRegister(client, kCommand, 0x02), 0);
    // Each status read uses up one of the three busy reads, so the number and order of reads from
    // here on matter.
    EXPECT_EQ(readRegister(client, kStatus), kBusy | kUnlocked);
    // A load while busy is not carried out: the buffer keeps its bytes.
    ASSERT_EQ(writeRegister(client, kBuffer, 0xAA), 0);
    ASSERT_EQ(writeRegister(client, kCommand, 0x01), 0);
    EXPECT_EQ(readRegister(client, kStatus), kBusy | kError | kUnlocked);
    EXPECT_EQ(readRegister(client, kStatus), kBusy | kError | kUnlocked);
    // The fourth read: the refused load has set the error bit but has not made the busy time any
    // longer.
    EXPECT_EQ(readRegister(client, kStatus), kError | kUnlocked);
    EXPECT_EQ(readRegister(client, kBuffer), 0xAA);
    // The next command carried out clears the error.
    ASSERT_EQ(writeRegister(client, kCommand, 0x01), 0);
    EXPECT_EQ(readRegister(client, kStatus), kUnlocked);
}

TEST_F(OtpTest, ProgramsWhileLockedAreRefusedWithTheErrorBit) {
    // The lock state carries over from one case to the next, so the case without keys has to come
    // first.
    struct Case {
        const char* what;
        std::vector<int> keys;
    } cases[] = {
        {"never unlocked", {}},
        {"keys reversed", {0x54, 0x4F}},
        {"a write between the keys", {0x4F, 0x00, 0x54}},
        {"locked again after unlocking", {0x4F, 0x54, 0x01}},
        {"first key only", {0x4F}},
    };
    for (const Case& c : cases) {
        fill(pattern(5));
        ASSERT_EQ(writeRegister(client, kPage, 4), 0);
        for (int k : c.keys) ASSERT_EQ(writeRegister(client, kUnlock, k), 0);
        // The unlock register reads back 0 or 1 for the lock state, not the key last written.
        EXPECT_EQ(readRegister(client, kUnlock), 0) << c.what;
        ASSERT_EQ(writeRegister(client, kCommand, 0x02), 0);
        EXPECT_EQ(readRegister(client, kStatus), kError) << c.what;
        // The buffer still holds pattern 5 at this point, so zeros prove two things: page 4 was
        // not burnt, and a load is carried out even while locked.
        EXPECT_EQ(load(4), Page{}) << c.what;
    }
    // The last case left a lone first key behind; writing both keys after it must still unlock.
    unlock();
    EXPECT_EQ(readRegister(client, kUnlock), 1);
    EXPECT_EQ(readRegister(client, kStatus), kUnlocked);
}

TEST_F(OtpTest, StatusIsReadOnlyAndThePageRegisterKeepsFiveBits) {
    EXPECT_EQ(writeRegister(client, kStatus, 0), ZORVSIM_E_I2C_READ_ONLY);
    // 33 is 100001 in binary, and its low five bits leave page 1.
    ASSERT_EQ(writeRegister(client, kPage, 33), 0);
    EXPECT_EQ(readRegister(client, kPage), 1);
    EXPECT_EQ(writeRegister(client, 0x7004, 0), ZORVSIM_E_I2C_REGISTER);
    // One past the last buffer byte, 0x7040 + 64 = 0x7080, is no register.
    EXPECT_EQ(writeRegister(client, kBuffer + kPageBytes, 0), ZORVSIM_E_I2C_REGISTER);
}

TEST_F(OtpTest, TheMemoryOutlivesPowerCyclesButTheUnlockDoesNot) {
    Page p = pattern(9);
    program(31, p);
    // Makes sure the memory is unlocked right before the power goes, so the 0 read afterwards
    // comes from the power cycle.
    unlock();
    powerCycle();
    EXPECT_EQ(readRegister(client, kUnlock), 0);
    EXPECT_EQ(load(31), p);
}

TEST_F(OtpTest, EachModuleHasItsOwnMemory) {
    program(0, pattern(2));
    EXPECT_NE(bank(0), bank(1));
    EXPECT_EQ(bank(1), std::vector<unsigned char>(kBankBytes, 0));
}

TEST_F(OtpTest, ACutProgramLeavesThePageBurntUpToTheCut) {
    struct Case {
        const char* what;
        int cut, bytes, result, writeResult;
        bool awake;
    } cases[] = {
        {"power lost after 20 bytes", ZORVSIM_OTP_POWER_LOSS, 20, 0, 0, false},
        {"bus failure after 41 bytes", ZORVSIM_OTP_BUS_FAILURE, 41, ZORVSIM_E_I2C_NACK, ZORVSIM_E_I2C_NACK, true},
        {"power lost before the first byte", ZORVSIM_OTP_POWER_LOSS, 0, 0, 0, false},
    };
    int page = 0;
    for (const Case& c : cases) {
        // Each case burns a page of its own, since bits once set by an earlier case could not be
        // cleared again.
        ++page;
        // A power loss in the previous case leaves the sensor off, so the board is brought up anew
        // before each one.
        up();
        ASSERT_EQ(ZorvSim_ScriptOtpCut(ZORVSIM_NEXT, 1, c.bytes, c.cut, c.result), 0);
        Page p = pattern(page);
        fill(p);
        ASSERT_EQ(writeRegister(client, kPage, page), 0);
        unlock();
        // With a power loss the write itself still returns 0 and only the board state tells that
        // the sensor is gone. A bus failure is the reverse: the write gives a NACK while the
        // sensor stays awake and reports the error.
        EXPECT_EQ(Zorv_WriteSingleI2c(client, 106, 400, 3, kCommand, 0x02), c.writeResult) << c.what;
        ZorvSimBoardState s{};
        ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
        EXPECT_EQ(s.sensorAwake, c.awake ? 1 : 0) << c.what;
        if (c.awake) {
            EXPECT_EQ(readRegister(client, kStatus), kError | kUnlocked) << c.what;
        }
        std::vector<unsigned char> b = bank();
        // In the first case page 1 starts at byte 64, so bytes 64 to 83 carry the pattern and 84
        // to 127 stay 0.
        for (int i = 0; i < kPageBytes; ++i)
            ASSERT_EQ(b[static_cast<std::size_t>(page * kPageBytes + i)], i < c.bytes ? p[static_cast<std::size_t>(i)] : 0)
                << c.what << ", byte " << i;
    }
    // The script is spent: the next program burns the whole page.
    up();
    EXPECT_EQ(program(10, pattern(10)), kUnlocked);
    EXPECT_EQ(load(10), pattern(10));
}

TEST_F(OtpTest, TheStateFileKeepsEachUnitsMemoryForTheNextWorld) {
    TempDir dir;
    std::string config = dir.write("world.json", R"({"boards": 2, "otp_state_file": "otp.json"})");
    ASSERT_EQ(ZorvSim_LoadConfig(config.c_str()), 0) << ZorvSim_ConfigError();
    up();
    Page p = pattern(4);
    program(3, p);
    std::vector<unsigned char> programmed = bank(0);
    // The file is there as soon as the program has finished, without the world being closed first.
    ASSERT_FALSE(readFile(dir.file("otp.json")).empty());

    // A fresh world from the same configuration, as a later run gets it.
    ASSERT_EQ(ZorvSim_LoadConfig(nullptr), 0);
    // An empty bank under the default configuration shows that the bytes found after the next load
    // come from the file and not from memory kept in the process.
    EXPECT_EQ(bank(0), std::vector<unsigned char>(kBankBytes, 0));
    ASSERT_EQ(ZorvSim_LoadConfig(config.c_str()), 0) << ZorvSim_ConfigError();
    EXPECT_EQ(bank(0), programmed);
    EXPECT_EQ(bank(1), std::vector<unsigned char>(kBankBytes, 0));
    up();
    EXPECT_EQ(load(3), p);

    // The other unit's program keeps the first one's memory in the file.
    up(1);
    program(0, pattern(8));
    ASSERT_EQ(ZorvSim_LoadConfig(config.c_str()), 0);
    EXPECT_EQ(bank(0), programmed);
    EXPECT_NE(bank(1), std::vector<unsigned char>(kBankBytes, 0));
    // Only the two known files may remain, so a helper file used while saving would be caught
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "otp.json" || entry.path().filename() == "world.json")
            << "left behind: " << entry.path();
}

TEST_F(OtpTest, AStateFileThatIsNotOneRefusesTheConfiguration) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* content;
    } cases[] = {
        {"not JSON", "{"},
        {"no otp object", R"({"banks": {}})"},
        {"short bank", R"({"otp": {"ZM1080-1": "00ff"}})"},
        {"not hex", R"({"otp": {"ZM1080-1": 7}})"},
        {"not UTF-8", "{\"otp\": {\"ZM1080-\xff\": \"00\"}}"},
    };
    // All the files are well placed and readable, so only their content can cause the refusal. The
    // message must name the configuration key that led to the file.
    for (const Case& c : cases) {
        dir.write("otp.json", c.content);
        std::string config = dir.write("world.json", R"({"otp_state_file": "otp.json"})");
        EXPECT_EQ(ZorvSim_LoadConfig(config.c_str()), ZORVSIM_E_CONFIG) << c.what;
        EXPECT_NE(std::string(ZorvSim_ConfigError()).find("otp_state_file"), std::string::npos) << c.what;
    }
}

#ifndef _WIN32
// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
// the file's type has to be checked without such a wait.
TEST_F(OtpTest, AStateFileThatIsAFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("otp.json").c_str(), 0600), 0);
    std::string config = dir.write("world.json", R"({"otp_state_file": "otp.json"})");
    EXPECT_EQ(ZorvSim_LoadConfig(config.c_str()), ZORVSIM_E_CONFIG);
    EXPECT_NE(std::string(ZorvSim_ConfigError()).find("not a regular file"), std::string::npos) << ZorvSim_ConfigError();
}
#endif

TEST_F(OtpTest, ConfiguredCutsNameTheirKind) {
    TempDir dir;
    std::string good = dir.write(
        "good.json", R"({"faults": [{"function": "otp_program", "how": "next", "n": 1, "bytes": 12, "cut": "power"}]})");
    ASSERT_EQ(ZorvSim_LoadConfig(good.c_str()), 0) << ZorvSim_ConfigError();
    up();
    fill(pattern(1));
    ASSERT_EQ(writeRegister(client, kPage, 1), 0);
    unlock();
    ASSERT_EQ(writeRegister(client, kCommand, 0x02), 0);
    int status = 0;
    // The command was accepted, but the power went during the program, so the sensor no longer
    // answers on the bus.
    EXPECT_EQ(Zorv_ReadSingleI2c(client, 106, 400, 3, kStatus, &status), ZORVSIM_E_I2C_NACK);
    std::vector<unsigned char> b = bank();
    // Twelve bytes are burnt, so index 11 is the last with data. Index 12 would hold 170 after a
    // full program, which makes its 0 a real sign of the cut.
    EXPECT_EQ(b[kPageBytes + 11], pattern(1)[11]);
    EXPECT_EQ(b[kPageBytes + 12], 0);
    // Refused in turn: more bytes than the 64 of a page, a cut without its kind, and a cut on a
    // function other than the OTP program.
    const char* bad[] = {
        R"({"faults": [{"function": "otp_program", "bytes": 65, "cut": "power"}]})",
        R"({"faults": [{"function": "otp_program", "bytes": 3}]})",
        R"({"faults": [{"function": "Zorv_GrabFrame", "cut": "bus"}]})",
    };
    for (const char* text : bad) {
        std::string config = dir.write("bad.json", text);
        EXPECT_EQ(ZorvSim_LoadConfig(config.c_str()), ZORVSIM_E_CONFIG) << text;
    }
}

}  // namespace
