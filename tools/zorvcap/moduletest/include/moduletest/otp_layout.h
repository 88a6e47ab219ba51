// The layout of a module's one-time-programmable memory as a plan declares
// it (the [otp] section, this module's README): where each calibration
// field lies, how it is encoded, and the checksums that guard it. Encoding
// and decoding are pure functions of the layout and the bytes, so the
// programming phase, `zorvcap otp decode` and tests share them.
#ifndef ZORVCAP_MODULETEST_OTP_LAYOUT_H
#define ZORVCAP_MODULETEST_OTP_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcap::moduletest {

// How one element of a field is stored. Integers and fixed point take 1, 2
// or 4 bytes; a fixed-point value is stored as round(value * 2^fraction)
// (Q8.8: signed, 8 integer bits with the sign and 8 fraction bits; u4.12:
// unsigned, 4 and 12). ASCII is a string NUL padded to the field's size.
struct OtpEncoding {
    enum Kind { Unsigned, Signed, Ascii } kind = Unsigned;
    int bytes = 1;            // of one element (ASCII: 1)
    int fractionBits = 0;     // fixed point: the value is the stored integer / 2^fractionBits
    bool bigEndian = true;    // high byte first, as the sensor's registers

    // The name as a plan writes it: "u16", "s8", "q8.8", "u4.12", "ascii".
    std::string name() const;
    double scale() const;     // 2^fractionBits
};

// Parses an encoding's name ("u8", "u16", "u32", "s8", "s16", "s32", "qI.F"
// signed or "uI.F" unsigned with I + F of 8, 16 or 32, "ascii"); nullopt
// when it is none of them.
std::optional<OtpEncoding> parseOtpEncoding(std::string_view name);

// A field's value: the numbers of its elements (one for a scalar), or the
// text of an ASCII field.
struct OtpValue {
    std::vector<double> numbers;
    std::string text;
};

struct OtpField {
    std::string name;
    std::size_t offset = 0;
    OtpEncoding encoding;
    std::size_t count = 1;    // elements: more than one is an array (ASCII: the string's bytes)
    std::optional<OtpValue> value;  // written by the plan itself (a magic number, a layout id)
    int line = 0;

    std::size_t size() const { return count * static_cast<std::size_t>(encoding.bytes); }
};

enum class OtpCrc { Crc16CcittFalse, Crc32 };

// A checksum over the bytes [first, last], stored at `offset` (2 bytes for
// CRC-16, 4 for CRC-32). Checksums are computed in the order declared, so
// one may cover another declared before it.
struct OtpChecksum {
    std::string name;
    OtpCrc algorithm = OtpCrc::Crc16CcittFalse;
    std::size_t first = 0, last = 0;
    std::size_t offset = 0;
    bool bigEndian = true;
    int line = 0;

    std::size_t size() const { return algorithm == OtpCrc::Crc32 ? 4 : 2; }
};

struct OtpLayout {
    std::size_t bankSize = 0;
    unsigned version = 0;            // the layout's version, stored in one byte
    std::size_t versionOffset = 0;
    std::vector<OtpField> fields;    // in the plan's order
    std::vector<OtpChecksum> checksums;
    int line = 0;

    const OtpField* field(std::string_view name) const;
};

using OtpValues = std::map<std::string, OtpValue, std::less<>>;

// A value the layout cannot store (out of range, not an integer, too long,
// a field it does not have); the message names the field.
class OtpEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no reflection) and
// CRC-32 (the reflected 0xEDB88320 of zip and PNG).
std::uint16_t crc16CcittFalse(const std::uint8_t* data, std::size_t size);
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// Why `value` cannot be stored in `field`; empty when it can.
std::string otpEncodeProblem(const OtpField& field, const OtpValue& value);

// The bank's image: erased bytes (0) where no field lies, the version byte,
// every field of `values` (else the plan's value; a field with neither
// stays 0) and the checksums. Throws OtpEncodeError.
std::vector<std::uint8_t> encodeOtp(const OtpLayout& layout, const OtpValues& values);

struct OtpChecksumResult {
    std::string name;
    std::uint32_t stored = 0, computed = 0;
    bool ok() const { return stored == computed; }
};

struct OtpDecoded {
    unsigned version = 0;               // as stored
    bool versionOk = false;             // equal to the layout's
    OtpValues values;                   // every field
    std::vector<OtpChecksumResult> checksums;  // in the layout's order

    // Every checksum matches and the version is the layout's.
    bool ok() const;
    // The first checksum that does not match, or null.
    const OtpChecksumResult* firstBadChecksum() const;
};

// Decodes an image of the bank (at least bankSize bytes; fewer throws
// std::invalid_argument).
OtpDecoded decodeOtp(const OtpLayout& layout, const std::vector<std::uint8_t>& image);

}  // namespace zorvcap::moduletest

#endif
