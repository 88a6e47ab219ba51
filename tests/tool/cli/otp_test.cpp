// zorvcap otp on the simulated module: dump prints the memory as reg dump
// prints registers, read in a later process than the one that programmed
// it; decode gives back the values of an image the layout encoded, says
// which checksum fails, and refuses plans it cannot use.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "moduletest/otp_layout.h"
#include "moduletest/plan.h"
#include "support/temp_dir.h"
#include "tool/cli/run_tool.h"

namespace mt = zorvcap::moduletest;
using zorvtest::TempDir;
using namespace tooltest;

namespace {

const char* const kSerial = "ZM1080-000101";

const std::string kPlan = R"([plan]
name = "otp"
settings = "s.ini"
[[phase]]
name = "power"
kind = "power"
[[phase.measure]]
name = "current_dvdd"
units = "mA"
high = 200

[otp]
size = 2048
version = 1
[[otp.field]]
name = "wb"
offset = 1
encoding = "u4.12"
count = 3
[[otp.field]]
name = "focus"
offset = 7
encoding = "s16"
endian = "little"
[[otp.field]]
name = "serial"
offset = 9
encoding = "ascii"
size = 16
[[otp.checksum]]
name = "crc_cal"
algorithm = "crc16_ccitt_false"
covers = [0, 24]
offset = 25
[[otp.checksum]]
name = "crc_bank"
algorithm = "crc32"
covers = [0, 2043]
offset = 2044
)";

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) std::snprintf(two, sizeof two, "%02x", b), out += two;
    return out;
}

// One board whose module is `kSerial`, its memory `bank` (none: erased).
std::string simulatedModule(const TempDir& dir, const std::vector<std::uint8_t>& bank) {
    nlohmann::json state = {{"otp", nlohmann::json::object()}};
    if (!bank.empty()) state["otp"][kSerial] = hexOf(bank);
    dir.write("otp.json", state.dump());
    const nlohmann::json config = {{"boards", {{{"name", "Bench-A"}, {"module", {{"seed", 101}, {"serial", kSerial}}}}}},
                                   {"otp_state_file", "otp.json"}};
    return "ZORVSIM_CONFIG=" + dir.write("sim.json", config.dump());
}

mt::OtpValues values() {
    return {{"wb", {{0.5, 1.0234, 1.75}, ""}}, {"focus", {{-37}, ""}}, {"serial", {{}, kSerial}}};
}

TEST(ZorvcapOtp, DecodeGivesBackWhatWasProgrammed) {
    TempDir dir;
    const std::string plan = dir.write("plan.toml", kPlan);
    const mt::OtpLayout layout = *mt::parsePlan(kPlan, plan).otp;
    const std::vector<std::uint8_t> image = mt::encodeOtp(layout, values());
    const std::string env = simulatedModule(dir, image);

    Result r = tooltest::zorvcap({"otp", "decode", kExample, "--plan", plan, "--json"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_EQ(j["version"], 1);
    const mt::OtpDecoded expected = mt::decodeOtp(layout, image);
    EXPECT_EQ(j["fields"][0]["value"], nlohmann::json(expected.values.at("wb").numbers));
    EXPECT_NEAR(j["fields"][0]["value"][1].get<double>(), 1.0234, 0.5 / 4096);
    EXPECT_EQ(j["fields"][1]["value"], -37);
    EXPECT_EQ(j["fields"][2]["value"], kSerial);
    EXPECT_EQ(j["checksums"][1]["stored"], expected.checksums[1].computed);

    Result text = tooltest::zorvcap({"otp", "decode", kExample, "--plan", plan}, env);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("focus     -37  (s16 at 0x007)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("crc_bank  0x"), std::string::npos) << text.out;
}

TEST(ZorvcapOtp, ABankThatDoesNotCheckSaysWhichChecksumFails) {
    TempDir dir;
    const std::string plan = dir.write("plan.toml", kPlan);
    const mt::OtpLayout layout = *mt::parsePlan(kPlan, plan).otp;
    std::vector<std::uint8_t> image = mt::encodeOtp(layout, values());
    image[1000] = 0x40;  // past the calibration, under the bank's CRC alone

    Result r = tooltest::zorvcap({"otp", "decode", kExample, "--plan", plan, "--json"}, simulatedModule(dir, image));
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_TRUE(j["checksums"][0]["ok"].get<bool>());
    EXPECT_FALSE(j["checksums"][1]["ok"].get<bool>());
    EXPECT_NE(r.err.find("checksum crc_bank fails: stored 0x"), std::string::npos) << r.err;

    Result erased = tooltest::zorvcap({"otp", "decode", kExample, "--plan", plan}, simulatedModule(dir, {}));
    EXPECT_EQ(erased.status, 1) << erased.err;
    EXPECT_NE(erased.err.find("the version byte is 0, the layout's 1"), std::string::npos) << erased.err;
}

TEST(ZorvcapOtp, PlansWithoutAUsableLayoutAreRefused) {
    TempDir dir;
    const std::string none = dir.write("none.toml", kPlan.substr(0, kPlan.find("[otp]")));
    std::string largerText = kPlan;
    largerText.replace(largerText.find("size = 2048"), 11, "size = 4096");
    const std::string larger = dir.write("larger.toml", largerText);
    std::string badText = kPlan;
    badText.replace(badText.find("offset = 7"), 10, "offset = 2");
    const std::string bad = dir.write("bad.toml", badText);
    const ErrorCase cases[] = {
        {{"otp", "decode", kExample, "--plan", none}, 2, "declares no [otp] layout"},
        {{"otp", "decode", kExample, "--plan", larger}, 2, "bank of 4096 bytes is larger than the module's 2048"},
        {{"otp", "decode", kExample, "--plan", bad}, 2, "bad.toml:20: field 'focus' overlaps field 'wb'"},
        {{"otp", "decode", kExample, "--plan", dir.file("missing.toml")}, 3, "missing.toml"},
        {{"otp", "decode", kExample}, 2, "--plan is required"},
    };
    for (const ErrorCase& c : cases) expectOneLineError(c);
}

TEST(ZorvcapOtp, DumpShowsWhatAnEarlierProcessProgrammed) {
    TempDir dir;
    std::string config = dir.write("world.json", R"({"boards": 1, "otp_state_file": "otp.json"})");
    std::string env = "ZORVSIM_CONFIG=" + config;
    // Page 2, bytes 0 and 1: the buffer, the page, the key, the program strobe.
    std::string program = dir.write("program.txt", "0x7040,0x41\n0x7041,0x42\n0x7001,0x02\n"
                                                   "0x7000,0x4F\n0x7000,0x54\n0x7002,0x02\n");
    Result w = tooltest::zorvcap({"reg", "write", "-s", kExample, "-f", program, "0x6a"}, env);
    ASSERT_EQ(w.status, 0) << w.err;
    Result d = tooltest::zorvcap({"otp", "dump", kExample}, env);
    ASSERT_EQ(d.status, 0) << d.err;
    std::string zeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................\n";
    std::string expected = "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    for (int row = 0; row < 128; ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "%04x:", row * 16);
        expected += label;
        expected += row == 8 ? " 41 42 00 00 00 00 00 00 00 00 00 00 00 00 00 00    AB..............\n" : zeros;
    }
    EXPECT_EQ(d.out, expected);
}

TEST(ZorvcapOtp, DumpFailsWhenTheSensorDoesNotAnswer) {
    TempDir dir;
    std::string config = dir.write("world.json", R"({"boards": 1, "sensor": {"slave": 54}})");
    Result d = tooltest::zorvcap({"otp", "dump", kExample}, "ZORVSIM_CONFIG=" + config);
    EXPECT_EQ(d.status, 6) << d.err;
    EXPECT_NE(d.err.find("the sensor did not start, so its OTP cannot be read"), std::string::npos) << d.err;
}

}  // namespace
