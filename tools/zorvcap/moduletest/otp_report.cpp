// Text and JSON of a decoded OTP bank.
#include "moduletest/otp_report.h"

#include <algorithm>
#include <cstdio>

namespace zorvcap::moduletest {
namespace {

std::string hexOf(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(v));
    return text;
}

// Ten significant digits hide the binary noise of a double: 0.1 prints as 0.1, not
// 0.1000000000000000056.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

const char* algorithmName(OtpCrc c) { return c == OtpCrc::Crc32 ? "crc32" : "crc16_ccitt_false"; }

// Text is written as a JSON string, so quotes and control characters read from the memory come out
// escaped and cannot break the line. Numbers are joined by commas and bracketed only for a field
// of several elements, as in [1, 2].
std::string valueText(const OtpField& f, const OtpValue& v) {
    if (f.encoding.kind == OtpEncoding::Ascii) return nlohmann::json(v.text).dump(-1, ' ', true);
    std::string out;
    for (std::size_t i = 0; i < v.numbers.size(); ++i) out += (i ? ", " : "") + number(v.numbers[i]);
    return f.count > 1 ? "[" + out + "]" : out;
}

const OtpChecksum* checksumNamed(const OtpLayout& layout, const std::string& name) {
    for (const OtpChecksum& c : layout.checksums)
        if (c.name == name) return &c;
    return nullptr;
}

// Two hex digits a byte: a 2-byte checksum prints as 4 digits. A name the layout lacks gets 8,
// enough for any 32-bit value.
int digitsOf(const OtpLayout& layout, const std::string& name) {
    const OtpChecksum* c = checksumNamed(layout, name);
    return c ? static_cast<int>(2 * c->size()) : 8;
}

}  // namespace

// `d` must have been decoded with this same layout: a field without a value makes at() throw, and
// checksums are matched by position. Fields come out in layout order.
nlohmann::json otpDecodedJson(const OtpLayout& layout, const OtpDecoded& d) {
    nlohmann::json fields = nlohmann::json::array();
    for (const OtpField& f : layout.fields) {
        const OtpValue& v = d.values.at(f.name);
        // The type depends on the field: a string for text, a plain number for a count of 1,
        // otherwise an array. A reader of the JSON has to expect all three.
        nlohmann::json value;
        if (f.encoding.kind == OtpEncoding::Ascii) value = v.text;
        else if (f.count == 1) value = v.numbers.at(0);
        else value = v.numbers;
        fields.push_back({{"name", f.name},
                          {"offset", f.offset},
                          {"size", f.size()},
                          {"encoding", f.encoding.name()},
                          {"endian", f.encoding.bigEndian ? "big" : "little"},
                          {"value", value}});
    }
    nlohmann::json checksums = nlohmann::json::array();
    // Algorithm, range and offset come from the layout, the stored and computed values from the
    // decoding. The loop ends with the shorter list, so neither is indexed past its end. Both ends
    // of "covers" are included in the range.
    for (std::size_t i = 0; i < layout.checksums.size() && i < d.checksums.size(); ++i) {
        const OtpChecksum& c = layout.checksums[i];
        checksums.push_back({{"name", c.name},
                             {"algorithm", algorithmName(c.algorithm)},
                             {"covers", {c.first, c.last}},
                             {"offset", c.offset},
                             {"stored", d.checksums[i].stored},
                             {"computed", d.checksums[i].computed},
                             {"ok", d.checksums[i].ok()}});
    }
    return {{"version", d.version}, {"layout_version", layout.version}, {"version_ok", d.versionOk},
            {"fields", fields},     {"checksums", checksums},           {"ok", d.ok()}};
}

// One line each for the version, the fields and the checksums, with names padded to a common
// column. A bad version or checksum is marked in its line and does not stop the listing.
std::string otpDecodedText(const OtpLayout& layout, const OtpDecoded& d) {
    std::size_t width = 7;  // "version"
    for (const OtpField& f : layout.fields) width = std::max(width, f.name.size());
    for (const OtpChecksum& c : layout.checksums) width = std::max(width, c.name.size());
    // `width` must be at least as long as any name passed in, or the unsigned subtraction would
    // wrap to a huge padding. With a longest name of 12, "version" gets 12 + 2 - 7 = 7 spaces.
    const auto line = [&](const std::string& name, const std::string& rest) {
        return name + std::string(width + 2 - name.size(), ' ') + rest + "\n";
    };
    std::string out = line("version", std::to_string(d.version) + (d.versionOk ? "" :
                                        "  BAD: the layout's is " + std::to_string(layout.version)));
    for (const OtpField& f : layout.fields)
        out += line(f.name, valueText(f, d.values.at(f.name)) + "  (" + f.encoding.name() + " at " +
                                hexOf(static_cast<std::uint32_t>(f.offset), 3) + ")");
    for (const OtpChecksumResult& c : d.checksums) {
        const int digits = digitsOf(layout, c.name);
        out += line(c.name, hexOf(c.stored, digits) +
                                (c.ok() ? "  ok" : "  BAD: computed " + hexOf(c.computed, digits)));
    }
    return out;
}

// Gives only the first problem, the version before the checksums, and an empty string exactly when
// d.ok() holds.
std::string otpProblem(const OtpLayout& layout, const OtpDecoded& d) {
    if (!d.versionOk)
        return "the version byte is " + std::to_string(d.version) + ", the layout's " + std::to_string(layout.version);
    // The bad checksum is printed at its own width, so the stored and computed values line up
    // digit for digit.
    if (const OtpChecksumResult* bad = d.firstBadChecksum()) {
        const int digits = digitsOf(layout, bad->name);
        return "checksum " + bad->name + " fails: stored " + hexOf(bad->stored, digits) + ", computed " +
               hexOf(bad->computed, digits);
    }
    return {};
}

}  // namespace zorvcap::moduletest
