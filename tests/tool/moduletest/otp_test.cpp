// The OTP layout: the two CRCs against their check values, encodings byte
// for byte, images that decode back to what was encoded with every
// checksum checked, and layouts a plan may not declare, each refused at
// its line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moduletest/otp_layout.h"
#include "moduletest/otp_report.h"
#include "moduletest/plan.h"

namespace mt = zorvcap::moduletest;

namespace {

// The nine digits are the conventional check input for CRCs, so the expected values below can be
// compared with other implementations. kCheckBytes points into this string's buffer, which works
// because kCheck is const and defined before it.
const std::string kCheck = "123456789";
const auto* kCheckBytes = reinterpret_cast<const std::uint8_t*>(kCheck.data());

TEST(OtpCrc, CheckValues) {
    EXPECT_EQ(mt::crc16CcittFalse(kCheckBytes, kCheck.size()), 0x29B1);
    EXPECT_EQ(mt::crc32(kCheckBytes, kCheck.size()), 0xCBF43926u);
    // With no bytes the CRC-16 is its starting register, 0xFFFF. The CRC-32 also starts with its
    // bits set but inverts the result, which gives 0. A null pointer is accepted when the length
    // is zero.
    EXPECT_EQ(mt::crc16CcittFalse(nullptr, 0), 0xFFFF);
    EXPECT_EQ(mt::crc32(nullptr, 0), 0u);
}

TEST(OtpEncoding, NamesParseToTheirWidths) {
    struct Case {
        const char* name;
        mt::OtpEncoding::Kind kind;
        int bytes, fraction;
    };
    // The digits in a name add up to the width: q8.8 is 8 + 8 = 16 bits, so 2 bytes with 8
    // fraction bits. The sign bit of a q name counts among the integer digits, so q1.31 fills
    // exactly 4 bytes. For ascii the width is that of one character.
    const Case kGood[] = {{"u8", mt::OtpEncoding::Unsigned, 1, 0},  {"u16", mt::OtpEncoding::Unsigned, 2, 0},
                          {"u32", mt::OtpEncoding::Unsigned, 4, 0}, {"s16", mt::OtpEncoding::Signed, 2, 0},
                          {"q8.8", mt::OtpEncoding::Signed, 2, 8},  {"u4.12", mt::OtpEncoding::Unsigned, 2, 12},
                          {"q1.31", mt::OtpEncoding::Signed, 4, 31}, {"u0.8", mt::OtpEncoding::Unsigned, 1, 8},
                          {"ascii", mt::OtpEncoding::Ascii, 1, 0}};
    for (const Case& c : kGood) {
        std::optional<mt::OtpEncoding> e = mt::parseOtpEncoding(c.name);
        // The assertion ends the test before an empty optional is dereferenced below.
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind, c.kind) << c.name;
        EXPECT_EQ(e->bytes, c.bytes) << c.name;
        EXPECT_EQ(e->fractionBits, c.fraction) << c.name;
        // The reverse direction: name() rebuilds the spelling that was parsed.
        EXPECT_EQ(e->name(), c.name);
    }
    // Refused are odd widths (u12, u24), a missing side of the point (u4., u.12), trailing text
    // (u4.12x) and capitals (U16). Digits that add up to a valid width are not enough: q0.16 comes
    // to 16 bits and is still refused.
    for (const char* bad : {"", "u", "u12", "u24", "s4.4", "q16", "q0.16", "u4.", "u.12", "u4.0", "u4.12x",
                            "u-8", "U16", "float", "u100"})
        EXPECT_FALSE(mt::parseOtpEncoding(bad)) << bad;
}

// Builds a field by hand, without the plan reader and its checks. The encoding name has to be one
// that parseOtpEncoding accepts, because the optional is dereferenced unchecked. For ascii, count
// is the length in bytes.
mt::OtpField field(const char* name, std::size_t offset, const char* encoding, std::size_t count = 1,
                   bool big = true) {
    mt::OtpField f;
    f.name = name;
    f.offset = offset;
    f.encoding = *mt::parseOtpEncoding(encoding);
    // Byte order is set after the assignment above, which replaces the whole encoding, its
    // bigEndian flag included.
    f.encoding.bigEndian = big;
    f.count = count;
    return f;
}

// first and last are both inclusive, so 0 to 29 covers 30 bytes. Byte order keeps the default of
// OtpChecksum, which the encoding test below shows to be high byte first.
mt::OtpChecksum checksum(const char* name, mt::OtpCrc algorithm, std::size_t first, std::size_t last,
                         std::size_t offset) {
    mt::OtpChecksum c;
    c.name = name;
    c.algorithm = algorithm;
    c.first = first;
    c.last = last;
    c.offset = offset;
    return c;
}

// Version at 0; fields in 1..29 under a CRC-16 at 30; a serial; a CRC-32
// over everything before it, the CRC-16 too.
mt::OtpLayout sampleLayout() {
    // versionOffset keeps its default, which puts the version in byte 0. Bytes 22 to 29 and 48 to
    // 59 belong to no field but still lie under a checksum.
    mt::OtpLayout l;
    l.bankSize = 64;
    l.version = 3;
    // The report test picks fields out of the JSON by index, so the order matters: gain is 3, grid
    // 5 and serial 7.
    l.fields = {field("flags", 1, "u8"),         field("count", 2, "u16", 1, false), field("offset", 4, "s16"),
                field("gain", 6, "q8.8"),         field("ratio", 8, "u4.12"),         field("grid", 10, "u4.12", 4),
                field("id", 18, "u32", 1, false), field("serial", 32, "ascii", 16)};
    // crc_cal has to come first: its bytes 30 and 31 lie within the range of crc_all, so they must
    // be in the image before the CRC-32 is computed.
    l.checksums = {checksum("crc_cal", mt::OtpCrc::Crc16CcittFalse, 0, 29, 30),
                   checksum("crc_all", mt::OtpCrc::Crc32, 0, 59, 60)};
    return l;
}

// Each number is an exact multiple of its field's step, so a round trip can be compared with plain
// equality. 15.999755859375 is 65535 / 4096, the largest u4.12. 4000000000 lies above the signed
// 32-bit range and 0x1234 has two different bytes, so a wrong sign or byte order shows.
mt::OtpValues sampleValues() {
    return {{"flags", {{0xA5}, ""}},
            {"count", {{0x1234}, ""}},
            {"offset", {{-2}, ""}},
            {"gain", {{-1.5}, ""}},
            {"ratio", {{1.0}, ""}},
            {"grid", {{1.0, 1.5, 0.25, 15.999755859375}, ""}},
            {"id", {{4000000000.0}, ""}},
            {"serial", {{}, "ZM1080-000123"}}};
}

TEST(OtpImage, EncodesEachFieldAsItsEncodingSays) {
    const std::vector<std::uint8_t> image = mt::encodeOtp(sampleLayout(), sampleValues());
    ASSERT_EQ(image.size(), 64u);
    // The first 22 bytes run from the version to the end of id, which starts at 18 and takes 4.
    const std::vector<std::uint8_t> head(image.begin(), image.begin() + 22);
    // Worked by hand: -1.5 times 256 is -384, or FE80 in two's complement; 1.5 times 4096 is 6144,
    // or 1800; 4000000000 is EE6B2800, stored low byte first.
    const std::vector<std::uint8_t> expected = {
        0x03,                    // version
        0xA5,                    // flags
        0x34, 0x12,              // count, little-endian
        0xFF, 0xFE,              // -2
        0xFE, 0x80,              // -1.5 in Q8.8
        0x10, 0x00,              // 1.0 in u4.12
        0x10, 0x00, 0x18, 0x00, 0x04, 0x00, 0xFF, 0xFF,  // the grid
        0x00, 0x28, 0x6B, 0xEE,  // 4000000000 little-endian
    };
    EXPECT_EQ(head, expected);
    // The text has 13 characters, bytes 32 to 44, which leaves 45 to 47 of the 16-byte field as
    // padding.
    EXPECT_EQ(std::string(image.begin() + 32, image.begin() + 45), "ZM1080-000123");
    EXPECT_EQ(image[45], 0);  // NUL padded
    const std::uint16_t crc16 = mt::crc16CcittFalse(image.data(), 30);
    EXPECT_EQ(image[30], crc16 >> 8);
    EXPECT_EQ(image[31], crc16 & 0xFF);
    // The CRC-32 covers the CRC-16 as written.
    const std::uint32_t crc32 = mt::crc32(image.data(), 60);
    // The first byte is widened before the shift, because it would otherwise promote to int, and
    // 0x80 or more shifted by 24 does not fit there. The smaller shifts stay within int.
    EXPECT_EQ((std::uint32_t{image[60]} << 24 | image[61] << 16 | image[62] << 8 | image[63]), crc32);
}

TEST(OtpImage, DecodesBackWhatWasEncoded) {
    const mt::OtpLayout layout = sampleLayout();
    const mt::OtpDecoded d = mt::decodeOtp(layout, mt::encodeOtp(layout, sampleValues()));
    EXPECT_TRUE(d.ok());
    EXPECT_EQ(d.version, 3u);
    ASSERT_EQ(d.checksums.size(), 2u);
    EXPECT_EQ(d.checksums[0].name, "crc_cal");
    for (const auto& [name, value] : sampleValues()) {
        ASSERT_TRUE(d.values.count(name)) << name;
        EXPECT_EQ(d.values.at(name).numbers, value.numbers) << name;
        // Comparing the text shows that decoding drops the NUL padding: serial comes back with 13
        // characters, not 16.
        EXPECT_EQ(d.values.at(name).text, value.text) << name;
    }
}

TEST(OtpImage, FixedPointRoundsToTheNearestStep) {
    mt::OtpLayout layout = sampleLayout();
    // Encoding accepts a map that leaves fields out, so ratio can be tested alone. 1.0234 times
    // 4096 is 4191.8464, which rounds to 4192, while truncation would give 4191.
    mt::OtpValues v;
    v["ratio"].numbers = {1.0234};
    const mt::OtpDecoded d = mt::decodeOtp(layout, mt::encodeOtp(layout, v));
    // Rounding to the nearest step is off by at most half a step. Here 4192 / 4096 is 1.0234375,
    // about 0.00004 away, against a bound of about 0.00012.
    EXPECT_NEAR(d.values.at("ratio").numbers.at(0), 1.0234, 0.5 / 4096);
    EXPECT_EQ(d.values.at("ratio").numbers.at(0), 4192.0 / 4096);
}

TEST(OtpImage, DecodingNamesTheChecksumThatFails) {
    const mt::OtpLayout layout = sampleLayout();
    const std::vector<std::uint8_t> good = mt::encodeOtp(layout, sampleValues());
    struct Case {
        std::size_t byte;
        const char* firstBad;
        bool calOk, allOk;
    };
    const Case kCases[] = {{5, "crc_cal", false, false},   // under both
                           {40, "crc_all", true, false},   // the serial: under the CRC-32 alone
                           {30, "crc_cal", false, false},  // the CRC-16 itself, which the CRC-32 covers
                           {61, "crc_all", true, false}};  // the CRC-32 itself
    for (const Case& c : kCases) {
        std::vector<std::uint8_t> image = good;
        // One flipped bit is enough, since a CRC detects any single-bit error. The fresh copy
        // above keeps the cases independent.
        image[c.byte] ^= 0x01;
        const mt::OtpDecoded d = mt::decodeOtp(layout, image);
        EXPECT_FALSE(d.ok()) << c.byte;
        ASSERT_NE(d.firstBadChecksum(), nullptr) << c.byte;
        // The first bad checksum goes by the order of declaration, so damage under both is put
        // down to crc_cal.
        EXPECT_EQ(d.firstBadChecksum()->name, c.firstBad) << c.byte;
        EXPECT_EQ(d.checksums[0].ok(), c.calOk) << c.byte;
        EXPECT_EQ(d.checksums[1].ok(), c.allOk) << c.byte;
    }
    std::vector<std::uint8_t> otherVersion = good;
    // The version byte lies under both checksums, so ok() would be false for that reason alone;
    // versionOk shows the version check itself. The version reported is the byte found, not the
    // one the layout expects.
    otherVersion[0] = 4;
    const mt::OtpDecoded d = mt::decodeOtp(layout, otherVersion);
    EXPECT_FALSE(d.versionOk);
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.version, 4u);
}

TEST(OtpImage, AnErasedBankHasNoValidChecksum) {
    const mt::OtpLayout layout = sampleLayout();
    // A bank of zeros stores 0 for both checksums. The CRC-16 starts from 0xFFFF, and zero bytes
    // cannot bring its register to 0, so the stored value does not match.
    const mt::OtpDecoded d = mt::decodeOtp(layout, std::vector<std::uint8_t>(64, 0));
    EXPECT_FALSE(d.ok());
    EXPECT_FALSE(d.checksums[0].ok());
    EXPECT_FALSE(d.checksums[1].ok());
    // An image one byte shorter than the bank is an error of the caller, thrown rather than
    // reported through ok().
    EXPECT_THROW(mt::decodeOtp(layout, std::vector<std::uint8_t>(63, 0)), std::invalid_argument);
}

TEST(OtpImage, ValuesTheLayoutCannotHoldAreRefused) {
    struct Case {
        const char* field;
        mt::OtpValue value;
        const char* says;
    };
    // The limits follow from the raw integer: the top of q8.8 is 32767 / 256, printed as
    // 127.9960938, and 128 would need 32768. In u4.12, 16 needs 65536, one more than 16 bits hold.
    // NaN compares false with any limit, so it has a message of its own. Elements count from 0, so
    // 99 is element 3.
    const Case kCases[] = {
        {"flags", {{256}, ""}, "256 is outside u8 (0 to 255)"},
        {"flags", {{-1}, ""}, "outside u8"},
        {"flags", {{1.5}, ""}, "1.5 is not an integer"},
        {"offset", {{32768}, ""}, "outside s16 (-32768 to 32767)"},
        {"gain", {{128}, ""}, "outside q8.8 (-128 to 127.9960938)"},
        {"ratio", {{-0.1}, ""}, "outside u4.12"},
        {"ratio", {{16}, ""}, "outside u4.12"},
        {"ratio", {{std::nan("")}, ""}, "not a finite number"},
        {"grid", {{1, 2, 3}, ""}, "has 3 values, the field 4"},
        {"grid", {{1, 2, 3, 99}, ""}, "element 3: 99 is outside u4.12"},
        {"serial", {{}, "ZM1080-0001234567"}, "the text has 17 bytes, the field 16"},
        {"serial", {{}, "ZM\n1080"}, "not printable ASCII"},
        {"colour", {{1}, ""}, "has no field 'colour'"},
    };
    for (const Case& c : kCases) {
        mt::OtpValues v{{c.field, c.value}};
        try {
            mt::encodeOtp(sampleLayout(), v);
            // This records a failure and goes on, so one value wrongly accepted does not hide the
            // rest of the table.
            ADD_FAILURE() << c.field << " took " << c.says;
        } catch (const mt::OtpEncodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The field's name must be in the message as well as the reason, because one call
            // takes the values of many fields.
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

TEST(OtpReport, SaysEachValueAndWhichChecksumFails) {
    const mt::OtpLayout layout = sampleLayout();
    std::vector<std::uint8_t> image = mt::encodeOtp(layout, sampleValues());
    const mt::OtpDecoded good = mt::decodeOtp(layout, image);
    const std::string text = mt::otpDecodedText(layout, good);
    EXPECT_NE(text.find("version  3\n"), std::string::npos) << text;
    // Names are padded so that the values start in one column, and offsets are hex with three
    // digits. The strings pin this spacing, so a change of format has to be made here too.
    EXPECT_NE(text.find("gain     -1.5  (q8.8 at 0x006)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("grid     [1, 1.5, 0.25, 15.99975586]  (u4.12 at 0x00A)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("serial   \"ZM1080-000123\"  (ascii at 0x020)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crc_cal  0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
    EXPECT_EQ(mt::otpProblem(layout, good), "");

    const nlohmann::json j = mt::otpDecodedJson(layout, good);
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_EQ(j["fields"][3]["name"], "gain");
    EXPECT_EQ(j["fields"][3]["value"], -1.5);
    // A single value gives a plain number, a field with a count of 4 an array and an ascii field a
    // string. The JSON keeps full precision where the text shortens the last element to
    // 15.99975586.
    EXPECT_EQ(j["fields"][5]["value"], nlohmann::json({1.0, 1.5, 0.25, 15.999755859375}));
    EXPECT_EQ(j["fields"][7]["value"], "ZM1080-000123");
    EXPECT_EQ(j["checksums"][1]["algorithm"], "crc32");
    EXPECT_EQ(j["checksums"][1]["stored"], j["checksums"][1]["computed"]);

    // The flip turns the serial's ninth character from '0' into '1', which is still printable, so
    // the checksum is what gives the damage away.
    image[40] ^= 0x01;  // in the serial: under the CRC-32 alone
    const mt::OtpDecoded bad = mt::decodeOtp(layout, image);
    const std::string badText = mt::otpDecodedText(layout, bad);
    EXPECT_NE(badText.find("crc_all  0x"), std::string::npos);
    EXPECT_NE(badText.find("  BAD: computed 0x"), std::string::npos) << badText;
    // rfind from position 0 finds the text only at the very start, so this tests a prefix and
    // leaves the CRC values open.
    EXPECT_EQ(mt::otpProblem(layout, bad).rfind("checksum crc_all fails: stored 0x", 0), 0u);
    const nlohmann::json bj = mt::otpDecodedJson(layout, bad);
    EXPECT_FALSE(bj["ok"].get<bool>());
    EXPECT_TRUE(bj["checksums"][0]["ok"].get<bool>());
    EXPECT_FALSE(bj["checksums"][1]["ok"].get<bool>());

    // The damaged serial is still in the image, and the new version byte breaks the CRC-16 as
    // well, yet the version is what gets reported: it goes before the checksums.
    image[0] = 9;
    EXPECT_EQ(mt::otpProblem(layout, mt::decodeOtp(layout, image)), "the version byte is 9, the layout's 3");
}

// A plan with one power phase and an [otp] section from line 12 on.
std::string planWith(const std::string& otp) {
    // Eleven lines, the blank one included, come before the section, and the expected line numbers
    // below count on that. The phase is there because a plan without phases is refused.
    return "[plan]\nname = \"t\"\nsettings = \"s.ini\"\n"
           "[[phase]]\nname = \"p\"\nkind = \"power\"\n"
           "[[phase.measure]]\nname = \"current_dvdd\"\nunits = \"mA\"\nhigh = 100\n\n" +
           otp;
}

const char* const kLayout = R"([otp]
size = 64
version = 2
version_offset = 63
[[otp.field]]
name = "magic"
offset = 0
encoding = "u16"
value = 0x5A4D
[[otp.field]]
name = "wb"
offset = 2
encoding = "u4.12"
endian = "little"
count = 2
[[otp.field]]
name = "serial"
offset = 6
encoding = "ascii"
size = 8
[[otp.checksum]]
name = "crc"
algorithm = "crc16_ccitt_false"
covers = [0, 13]
offset = 14
[[otp.checksum]]
name = "crc_all"
algorithm = "crc32"
covers = [0, 15]
offset = 16
endian = "little"
)";

TEST(PlanOtp, LayoutReadsWhole) {
    const mt::Plan plan = mt::parsePlan(planWith(kLayout), "t.toml");
    ASSERT_TRUE(plan.otp);
    const mt::OtpLayout& l = *plan.otp;
    EXPECT_EQ(l.bankSize, 64u);
    EXPECT_EQ(l.version, 2u);
    EXPECT_EQ(l.versionOffset, 63u);
    ASSERT_EQ(l.fields.size(), 3u);
    EXPECT_EQ(l.fields[0].value->numbers, std::vector<double>{0x5A4D});
    EXPECT_EQ(l.fields[1].encoding.fractionBits, 12);
    EXPECT_FALSE(l.fields[1].encoding.bigEndian);
    // Two elements of 2 bytes each. The ascii field below has its length straight from its size
    // key.
    EXPECT_EQ(l.fields[1].size(), 4u);
    EXPECT_EQ(l.fields[2].size(), 8u);
    // A field remembers the line of its [[otp.field]] header, not that of its name.
    EXPECT_EQ(l.fields[2].line, 27);
    ASSERT_EQ(l.checksums.size(), 2u);
    EXPECT_EQ(l.checksums[1].algorithm, mt::OtpCrc::Crc32);
    EXPECT_EQ(l.checksums[1].last, 15u);
    EXPECT_FALSE(l.checksums[1].bigEndian);

    // The plan's own value goes in whenever the caller gives none.
    const mt::OtpDecoded d = mt::decodeOtp(l, mt::encodeOtp(l, {{"wb", {{1.25, 0.75}, ""}}}));
    EXPECT_TRUE(d.ok());
    EXPECT_EQ(d.values.at("magic").numbers, std::vector<double>{0x5A4D});
    EXPECT_EQ(d.values.at("wb").numbers, (std::vector<double>{1.25, 0.75}));
}

TEST(PlanOtp, NoSectionNoLayout) {
    EXPECT_FALSE(mt::parsePlan(planWith(""), "t.toml").otp);
}

// The layout above with a part replaced.
std::string changed(const std::string& from, const std::string& to) {
    std::string s = kLayout;
    const std::size_t at = s.find(from);
    // A pattern that does not occur is reported here, and replace() then throws because npos lies
    // beyond the text. find() takes the first match, so a pattern has to single out the place
    // meant.
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST(PlanOtp, LayoutsThatCannotWorkAreRefusedAtTheirLine) {
    struct Case {
        std::string otp;
        int line;
        const char* says;
    };
    const Case kCases[] = {
        {changed("offset = 2\n", "offset = 1\n"), 21, "field 'wb' overlaps field 'magic' (line 16)"},
        {changed("version_offset = 63", "version_offset = 7"), 27, "field 'serial' overlaps the version byte"},
        {changed("covers = [0, 15]\noffset = 16", "covers = [0, 5]\noffset = 12"), 37,
         "checksum 'crc_all' overlaps field 'serial'"},
        {changed("size = 8\n", "size = 60\n"), 27, "field 'serial' (bytes 6 to 65) exceeds the bank of 64 bytes"},
        {changed("offset = 16\n", "offset = 61\n"), 37, "checksum 'crc_all' exceeds the bank"},
        {changed("covers = [0, 15]", "covers = [0, 64]"), 37, "checksum 'crc_all' exceeds the bank"},
        {changed("covers = [0, 13]", "covers = [0, 14]"), 32, "checksum 'crc' covers itself"},
        {changed("covers = [0, 15]", "covers = [17, 30]"), 37, "checksum 'crc_all' covers itself"},
        {changed("covers = [0, 13]\noffset = 14", "covers = [0, 16]\noffset = 20"), 32,
         "checksum 'crc' covers checksum 'crc_all', declared after it"},
        {changed("covers = [0, 13]", "covers = [13, 0]"), 35, "first no later than last"},
        {changed("\"u4.12\"", "\"u4.13\""), 24, "unknown encoding 'u4.13'"},
        {changed("\"u16\"", "\"float\""), 19, "unknown encoding 'float'"},
        {changed("\"crc32\"", "\"crc8\""), 39, "unknown algorithm 'crc8'"},
        {changed("value = 0x5A4D", "value = 0x15A4D"), 20,
         "value of field 'magic' cannot be encoded: 88653 is outside u16"},
        {changed("value = 0x5A4D", "value = [1, 2]"), 20, "cannot be encoded: has 2 values, the field 1"},
        {changed("version = 2", "version = 256"), 14, "version must be an integer from 0 to 255"},
        {changed("version_offset = 63", "version_offset = 64"), 15, "version_offset lies beyond the bank"},
        {changed("size = 64", "size = 0"), 13, "size must be an integer from 1 to 65536"},
        {changed("name = \"wb\"", "name = \"magic\""), 21, "names 'magic' twice"},
        {changed("endian = \"little\"", "endian = \"middle\""), 25, "endian must be \"big\" or \"little\""},
        {changed("size = 8\n", ""), 27, "ascii field 'serial' needs a size"},
        {changed("count = 2", "count = 2\nsize = 4"), 27, "only ascii fields take it"},
        {changed("count = 2", "colour = 2"), 26, "unknown key 'colour' in [[otp.field]]"},
        {changed("version = 2", "version = 2\nbanks = 2"), 15, "unknown key 'banks' in [otp]"},
        {changed("covers = [0, 13]", "covers = 13"), 35, "covers must be [first, last]"},
    };
    for (const Case& c : kCases) {
        try {
            mt::parsePlan(planWith(c.otp), "t.toml");
            ADD_FAILURE() << "took: " << c.says;
        } catch (const mt::PlanError& e) {
            const std::string want = "t.toml:" + std::to_string(c.line) + ": ";
            // One edit can cause several errors, so it is enough that one of them has both the
            // line and the text. The line must stand at the start of the message.
            bool found = false;
            for (const std::string& m : e.errors())
                found = found || (m.rfind(want, 0) == 0 && m.find(c.says) != std::string::npos);
            EXPECT_TRUE(found) << "want " << want << c.says << ", got " << e.errors().front();
        }
    }
}

// The README's worked example is a layout the reader takes.
TEST(PlanOtp, ReadmeExampleReads) {
    // The path is a macro that the build has to define. If the file cannot be read, the text stays
    // empty and the assertion on start ends the test.
    std::ifstream in(ZORV_MODULETEST_README);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::size_t start = readme.find("```toml\n[otp]");
    ASSERT_NE(start, std::string::npos);
    // 8 is the length of the opening fence with its language tag and newline, so the excerpt
    // begins at [otp] itself.
    const std::size_t end = readme.find("```\n", start + 8);
    const mt::Plan plan = mt::parsePlan(planWith(readme.substr(start + 8, end - start - 8)), "t.toml");
    ASSERT_TRUE(plan.otp);
    EXPECT_EQ(plan.otp->bankSize, 2048u);
    // The README's layout must have a wb_ratios field of three numbers and a serial that holds 13
    // characters. Renaming either there breaks this call, since values for unknown fields are
    // refused.
    const std::vector<std::uint8_t> image =
        mt::encodeOtp(*plan.otp, {{"wb_ratios", {{0.5, 0.75, 1.0}, ""}}, {"serial", {{}, "ZM1080-000123"}}});
    EXPECT_TRUE(mt::decodeOtp(*plan.otp, image).ok());
}

}  // namespace
