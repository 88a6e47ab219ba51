// Encoding and decoding the OTP bank by its layout, and the two CRCs.
#include "moduletest/otp_layout.h"

#include <cmath>
#include <cstdio>

namespace zorvcap::moduletest {
namespace {

// The stored integer's range for an element of `e`.
double lowest(const OtpEncoding& e) {
    // Two's complement reaches one further down than up: s16 runs from -2^15 = -32768 to 32767,
    // while an unsigned element starts at 0.
    return e.kind == OtpEncoding::Signed ? -std::ldexp(1.0, 8 * e.bytes - 1) : 0.0;
}
double highest(const OtpEncoding& e) {
    return std::ldexp(1.0, 8 * e.bytes - (e.kind == OtpEncoding::Signed ? 1 : 0)) - 1;
}

std::string shown(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Why one element cannot be stored; empty when it can.
std::string elementProblem(const OtpEncoding& e, double v) {
    if (!std::isfinite(v)) return "is not a finite number";
    // The range is judged on the rounded integer, so the rounding here must stay the same as in
    // encodeOtp. In u8.8 a value of 255.999 scales to 65535.744, rounds to 65536 and is refused,
    // the highest being 65535.
    const double raw = v * e.scale();
    // A whole-number encoding refuses 2.5 instead of rounding it; a fixed-point one takes the
    // nearest step it can hold.
    if (e.fractionBits == 0 && raw != std::floor(raw)) return shown(v) + " is not an integer";
    const double stored = std::nearbyint(raw);
    if (stored < lowest(e) || stored > highest(e))
        return shown(v) + " is outside " + e.name() + " (" + shown(lowest(e) / e.scale()) + " to " +
               shown(highest(e) / e.scale()) + ")";
    return {};
}

// Stores the low `bytes` bytes of `v` and drops the rest, which cuts a sign-extended negative to
// the element's size. For 0x1234 in two bytes the shifts are 8 then 0 in big-endian (12 34), 0
// then 8 in little-endian (34 12).
void putInteger(std::uint8_t* at, std::uint32_t v, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        at[i] = static_cast<std::uint8_t>(v >> shift);
    }
}

// The inverse of putInteger: it takes the most significant byte first in both orders, so a
// little-endian value is read from its last byte backwards.
std::uint32_t getInteger(const std::uint8_t* at, int bytes, bool bigEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | at[bigEndian ? i : bytes - 1 - i];
    return v;
}

double elementValue(const OtpEncoding& e, std::uint32_t raw) {
    double v = raw;
    // A signed raw value with its top bit set stands for itself minus 2^(8 * bytes). In q8.8,
    // 0xFF80 is 65408 - 65536 = -128, which over a scale of 256 gives -0.5.
    if (e.kind == OtpEncoding::Signed && raw >= (std::uint32_t{1} << (8 * e.bytes - 1)))
        v -= std::ldexp(1.0, 8 * e.bytes);
    return v / e.scale();
}

// `last` is itself covered, hence the + 1. A 16-bit CRC is widened to 32 bits, so it compares
// directly with what getInteger reads.
std::uint32_t checksumOf(const OtpChecksum& c, const std::vector<std::uint8_t>& image) {
    const std::uint8_t* from = image.data() + c.first;
    const std::size_t n = c.last - c.first + 1;
    return c.algorithm == OtpCrc::Crc32 ? crc32(from, n) : crc16CcittFalse(from, n);
}

}  // namespace

// The number before the dot counts the sign bit: a signed element of 16 bits with 8 fraction bits
// is q8.8, one with 15 is q1.15. parseOtpEncoding reads these names back, so the two must change
// together.
std::string OtpEncoding::name() const {
    if (kind == Ascii) return "ascii";
    const char sign = kind == Signed ? (fractionBits ? 'q' : 's') : 'u';
    const int bits = 8 * bytes;
    if (fractionBits == 0) return sign + std::to_string(bits);
    return sign + std::to_string(bits - fractionBits) + "." + std::to_string(fractionBits);
}

double OtpEncoding::scale() const { return std::ldexp(1.0, fractionBits); }

// The name says nothing of byte order, so `bigEndian` is left at its default here and has to be
// set separately.
std::optional<OtpEncoding> parseOtpEncoding(std::string_view name) {
    OtpEncoding e;
    if (name == "ascii") {
        e.kind = OtpEncoding::Ascii;
        return e;
    }
    if (name.size() < 2 || (name[0] != 'u' && name[0] != 's' && name[0] != 'q')) return std::nullopt;
    e.kind = name[0] == 'u' ? OtpEncoding::Unsigned : OtpEncoding::Signed;
    // Digits, and for fixed point a dot and digits again; no sign, no spaces.
    const auto digits = [](std::string_view s, int& out) {
        // Two digits are enough for the largest width, 32, and keep `out` at 99 or below, so it
        // cannot overflow.
        if (s.empty() || s.size() > 2) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    const std::string_view rest = name.substr(1);
    const std::size_t dot = rest.find('.');
    int whole = 0, fraction = 0;
    // Plain 'u' goes with or without a dot, 's' only without and 'q' only with one.
    if (dot == std::string_view::npos) {
        if (name[0] == 'q' || !digits(rest, whole)) return std::nullopt;
    } else {
        if (name[0] == 's' || !digits(rest.substr(0, dot), whole) || !digits(rest.substr(dot + 1), fraction))
            return std::nullopt;
        // A zero fraction such as u16.0 is refused; the format is written u16.
        if (fraction == 0) return std::nullopt;
    }
    const int bits = whole + fraction;
    if (bits != 8 && bits != 16 && bits != 32) return std::nullopt;
    // A signed format keeps its sign among the integer bits.
    if (e.kind == OtpEncoding::Signed && whole == 0) return std::nullopt;
    e.bytes = bits / 8;
    e.fractionBits = fraction;
    return e;
}

// The first field of that name wins. The pointer leads into `fields`, so it holds only while that
// list is left unchanged.
const OtpField* OtpLayout::field(std::string_view wanted) const {
    for (const OtpField& f : fields)
        if (f.name == wanted) return &f;
    return nullptr;
}

// Works from the top bit down, with no final inversion; an empty range gives the start value
// 0xFFFF. The casts to 16 bits drop the bit that the shift pushes out, which would otherwise stay
// in the wider int.
std::uint16_t crc16CcittFalse(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The mirrored form: bytes enter at the low end and the register shifts right, so the polynomial
// is bit-reversed too. The final inversion makes an empty range give 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Returns the reason a value does not fit its field, or an empty string. encodeOtp relies on this
// check before it indexes `numbers` by the field's count and copies the text without a bound of
// its own.
std::string otpEncodeProblem(const OtpField& field, const OtpValue& value) {
    if (field.encoding.kind == OtpEncoding::Ascii) {
        if (value.text.size() > field.count)
            return "the text has " + std::to_string(value.text.size()) + " bytes, the field " +
                   std::to_string(field.count);
        // The two comparisons also catch bytes above 0x7F, whether char is signed (negative) or
        // not. A zero byte is refused as well, since decodeOtp ends the text there.
        for (char c : value.text)
            if (c < 0x20 || c > 0x7E) return "the text holds a character that is not printable ASCII";
        return {};
    }
    if (value.numbers.size() != field.count)
        return "has " + std::to_string(value.numbers.size()) + (value.numbers.size() == 1 ? " value" : " values") +
               ", the field " + std::to_string(field.count);
    for (std::size_t i = 0; i < value.numbers.size(); ++i) {
        std::string why = elementProblem(field.encoding, value.numbers[i]);
        if (!why.empty()) return field.count > 1 ? "element " + std::to_string(i) + ": " + why : why;
    }
    return {};
}

// Builds the bank in a fixed order: version, fields, then checksums, because these cover bytes
// written before. An unknown name in `values` throws first, so a misspelt one is not silently
// dropped.
std::vector<std::uint8_t> encodeOtp(const OtpLayout& layout, const OtpValues& values) {
    for (const auto& [name, value] : values) {
        (void)value;
        if (!layout.field(name)) throw OtpEncodeError("the OTP layout has no field '" + name + "'");
    }
    std::vector<std::uint8_t> image(layout.bankSize, 0);
    image.at(layout.versionOffset) = static_cast<std::uint8_t>(layout.version);
    for (const OtpField& f : layout.fields) {
        const auto given = values.find(f.name);
        // A given value goes before the layout's own. With neither, the field's bytes stay zero
        // and no error is raised; otpValuesFor is where a missing value is caught.
        const OtpValue* v = given != values.end() ? &given->second : f.value ? &*f.value : nullptr;
        if (!v) continue;
        std::string why = otpEncodeProblem(f, *v);
        if (!why.empty()) throw OtpEncodeError("OTP field '" + f.name + "': " + why);
        std::uint8_t* at = &image.at(f.offset);
        if (f.encoding.kind == OtpEncoding::Ascii) {
            for (std::size_t i = 0; i < v->text.size(); ++i) at[i] = static_cast<std::uint8_t>(v->text[i]);
            continue;
        }
        const int bytes = f.encoding.bytes;
        for (std::size_t i = 0; i < f.count; ++i) {
            // The step through int64 matters, as converting a negative double straight to an
            // unsigned type is undefined. In q8.8, -0.5 becomes -128, then 0xFFFFFF80, of which
            // putInteger keeps FF80.
            const double stored = std::nearbyint(v->numbers[i] * f.encoding.scale());
            // Two's complement of a negative one, in the element's bytes.
            const auto raw = static_cast<std::uint32_t>(static_cast<std::int64_t>(stored));
            putInteger(at + i * bytes, raw, bytes, f.encoding.bigEndian);
        }
    }
    // Checksums are filled in layout order, so one that covers another must come after it in the
    // list.
    for (const OtpChecksum& c : layout.checksums)
        putInteger(&image.at(c.offset), checksumOf(c, image), static_cast<int>(c.size()), c.bigEndian);
    return image;
}

// A layout without checksums is judged by its version byte alone.
bool OtpDecoded::ok() const { return versionOk && !firstBadChecksum(); }

const OtpChecksumResult* OtpDecoded::firstBadChecksum() const {
    for (const OtpChecksumResult& c : checksums)
        if (!c.ok()) return &c;
    return nullptr;
}

// Throws only for an image shorter than the bank; bytes beyond it are ignored. A wrong version or
// checksum does not stop decoding but is kept in the result for ok() to judge.
OtpDecoded decodeOtp(const OtpLayout& layout, const std::vector<std::uint8_t>& image) {
    if (image.size() < layout.bankSize)
        throw std::invalid_argument("the OTP image has " + std::to_string(image.size()) + " bytes, the bank " +
                                    std::to_string(layout.bankSize));
    OtpDecoded d;
    d.version = image[layout.versionOffset];
    d.versionOk = d.version == layout.version;
    for (const OtpField& f : layout.fields) {
        // This makes an entry for each layout field, which callers count on when they look values
        // up with at().
        OtpValue& v = d.values[f.name];
        const std::uint8_t* at = image.data() + f.offset;
        if (f.encoding.kind == OtpEncoding::Ascii) {
            // Text ends at the first zero byte, or at the field's full width when it fills it.
            for (std::size_t i = 0; i < f.count && at[i] != 0; ++i) v.text += static_cast<char>(at[i]);
            continue;
        }
        for (std::size_t i = 0; i < f.count; ++i)
            v.numbers.push_back(elementValue(
                f.encoding, getInteger(at + i * f.encoding.bytes, f.encoding.bytes, f.encoding.bigEndian)));
    }
    // Results keep the layout's checksum order; other code pairs the two lists by index.
    for (const OtpChecksum& c : layout.checksums)
        d.checksums.push_back({c.name, getInteger(image.data() + c.offset, static_cast<int>(c.size()), c.bigEndian),
                               checksumOf(c, image)});
    return d;
}

}  // namespace zorvcap::moduletest
