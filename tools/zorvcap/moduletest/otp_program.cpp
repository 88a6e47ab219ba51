/*
 * Burns an OTP image into a module's memory through the bench and records what was found, written
 * and read back. Programming can set bits but not clear them, so the memory is read and compared
 * before the first write, and other data is refused. Only pages that differ are written, each read
 * back at once, and the whole memory is read again at the end. A failure on the way leads to one
 * more reading, so that the record tells how far the memory got. The record gathers in one object
 * that serves a single run and is moved out when the run ends.
 */
#include "moduletest/otp_program.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace zorvcap::moduletest {
namespace {

using results::Outcome;

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    return hexDigits(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `digits` is a minimum width, filled with zeros: 0xD4 with 3 digits gives 0x0D4, and a larger
// number simply gets longer.
std::string hex(std::size_t v, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return text;
}

// Follows the layout's field order, not that of the value map. at() throws if a field is absent,
// so `decoded` has to come from the same layout.
std::vector<results::OtpFieldValue> fieldsOf(const OtpLayout& layout, const OtpDecoded& decoded) {
    std::vector<results::OtpFieldValue> out;
    for (const OtpField& f : layout.fields) {
        const OtpValue& v = decoded.values.at(f.name);
        out.push_back({f.name, v.numbers, v.text, f.encoding.kind == OtpEncoding::Ascii});
    }
    return out;
}

// Rounds up, so a bank that ends within a page still has that last page written.
int pagesOf(const OtpLayout& layout) {
    return static_cast<int>((layout.bankSize + kOtpPageBytes - 1) / kOtpPageBytes);
}

// Holds references to the bench, the layout and the image, which must outlive it. Use one object
// for one run: end() moves the record out.
class Programming {
public:
    Programming(Bench& bench, const OtpLayout& layout, const std::vector<std::uint8_t>& image, const std::string& phase)
        : bench_(bench), layout_(layout), image_(image) {
        r_.bank.phase = phase;
        r_.bank.image = hexBytes(image);
        // Decoding the image first gives the record its expected fields, and throws
        // std::invalid_argument if the image is shorter than the bank. The checksum entries made
        // here are the ones describe() fills in by index, so both must use the same layout.
        const OtpDecoded mine = decodeOtp(layout, image);
        r_.bank.fields = fieldsOf(layout, mine);
        for (const OtpChecksumResult& c : mine.checksums) r_.bank.checksums.push_back({c.name, c.computed, {}, {}});
    }

    OtpProgramResult run();

private:
    // The memory as read: kept in the record with what it decodes to.
    void describe(const std::vector<std::uint8_t>& memory);
    std::size_t firstDifference(const std::vector<std::uint8_t>& memory) const;
    std::string differenceText(const std::vector<std::uint8_t>& memory, std::size_t at) const;
    OtpProgramResult end(Outcome outcome, const std::string& state, const std::string& why);
    OtpProgramResult interrupted(const std::string& what, std::optional<int> code);
    std::optional<std::vector<std::uint8_t>> readAfterFailure(std::string& why);

    Bench& bench_;
    const OtpLayout& layout_;
    const std::vector<std::uint8_t>& image_;
    OtpProgramResult r_;
};

// `memory` must already be cut to the image's size, as it is compared byte for byte with the
// image. Each call replaces the findings of the one before, so after a run the record shows the
// last reading.
void Programming::describe(const std::vector<std::uint8_t>& memory) {
    results::OtpBank& b = r_.bank;
    b.memory = hexBytes(memory);
    const OtpDecoded theirs = decodeOtp(layout_, memory);
    b.memoryFields = fieldsOf(layout_, theirs);
    for (std::size_t i = 0; i < theirs.checksums.size(); ++i) {
        b.checksums[i].stored = theirs.checksums[i].stored;
        b.checksums[i].computed = theirs.checksums[i].computed;
    }
    int differing = 0;
    for (std::size_t i = 0; i < memory.size(); ++i) differing += memory[i] != image_[i];
    r_.bytesDiffering = differing;
    const std::size_t at = firstDifference(memory);
    // Cleared first because an earlier reading may have set them, and a memory now equal to the
    // image has no difference to report.
    b.firstDifference.reset();
    b.differingField.clear();
    if (at < memory.size()) {
        b.firstDifference = static_cast<long long>(at);
        b.differingField = otpFieldAt(layout_, at);
    }
}

// Returns memory.size() when every byte agrees; callers test for that value. The image must be at
// least as long as `memory`.
std::size_t Programming::firstDifference(const std::vector<std::uint8_t>& memory) const {
    return static_cast<std::size_t>(std::mismatch(memory.begin(), memory.end(), image_.begin()).first - memory.begin());
}

// "field lsc_r (byte 0x0D4 of page 3: memory 0x00, image 0x5A)".
std::string Programming::differenceText(const std::vector<std::uint8_t>& memory, std::size_t at) const {
    return otpFieldAt(layout_, at) + " (byte " + hex(at, 3) + " of page " + std::to_string(at / kOtpPageBytes) +
           ": memory " + hex(memory[at], 2) + ", image " + hex(image_[at], 2) + ")";
}

// Each path through run() finishes here. The explanation goes into the bank's detail for every
// outcome, but into `why` only when the run did not pass. Nothing may use r_ afterwards, as it has
// been moved from.
OtpProgramResult Programming::end(Outcome outcome, const std::string& state, const std::string& why) {
    r_.outcome = outcome;
    r_.bank.state = state;
    r_.bank.detail = why;
    r_.why = outcome == Outcome::Pass ? std::string() : why;
    return std::move(r_);
}

// After a failure: the memory as it is, if it can be read at all.
std::optional<std::vector<std::uint8_t>> Programming::readAfterFailure(std::string& why) {
    try {
        return bench_.readOtp();
    } catch (const BoardError& e) {
        why = e.what();
    }
    // A sensor that lost its supply answers nothing until powered again:
    // its memory keeps what was burnt, so a fresh power-up reads it.
    try {
        bench_.powerOff();
        bench_.powerOn();
        return bench_.readOtp();
    } catch (const BoardError& e) {
        why += "; after a power cycle: " + std::string(e.what());
    }
    return std::nullopt;
}

// Ends a run that broke off once writing may have begun. It reads the memory afresh instead of
// trusting what run() last saw, since a failed write may still have set bits.
OtpProgramResult Programming::interrupted(const std::string& what, std::optional<int> code) {
    r_.errorCode = code;
    std::string unread;
    std::optional<std::vector<std::uint8_t>> memory = readAfterFailure(unread);
    // A reading shorter than the image counts as none, because describe() and the page comparison
    // need the image's full length.
    if (memory && memory->size() < image_.size()) {
        unread = "the memory gave " + std::to_string(memory->size()) + " bytes";
        memory.reset();
    }
    if (!memory) {
        r_.bank.memory.reset();
        r_.bank.memoryFields.clear();
        r_.bytesDiffering.reset();
        return end(Outcome::Error, "interrupted", what + "; the memory's state could not be read (" + unread + ")");
    }
    memory->resize(image_.size());
    describe(*memory);
    const std::size_t at = firstDifference(*memory);
    // Counts the attempted pages that now equal the image. The page that failed is in the list
    // too, so a failure on the second page written typically reads "1 of the 2 page(s)".
    int asImage = 0;
    for (int p : r_.bank.pagesWritten) {
        const auto from = static_cast<std::size_t>(p) * kOtpPageBytes;
        // The last page may reach past the image, so the comparison stops at the image's end.
        const auto to = std::min(from + kOtpPageBytes, image_.size());
        asImage += std::equal(memory->begin() + static_cast<std::ptrdiff_t>(from),
                              memory->begin() + static_cast<std::ptrdiff_t>(to),
                              image_.begin() + static_cast<std::ptrdiff_t>(from));
    }
    std::string now = "; the memory now: " + std::to_string(asImage) + " of the " +
                      std::to_string(r_.bank.pagesWritten.size()) + " page(s) written hold the image";
    now += at < memory->size() ? ", first differing " + differenceText(*memory, at) + ", " +
                                     std::to_string(*r_.bytesDiffering) + " byte(s) differ"
                               : ", every byte as the image";
    return end(Outcome::Error, "interrupted", what + now);
}

// The order of the checks matters: nothing is written until the size, the reading, the bits and
// any complete foreign image have been dealt with. Up to there a failure ends as "unread" or
// "refused"; after it, as "interrupted".
OtpProgramResult Programming::run() {
    if (image_.size() > static_cast<std::size_t>(kOtpPages * kOtpPageBytes))
        return end(Outcome::Error, "unread", "the layout's bank of " + std::to_string(image_.size()) +
                                                 " bytes is larger than the module's memory");
    std::vector<std::uint8_t> memory;
    try {
        memory = bench_.readOtp();
    } catch (const BoardError& e) {
        r_.errorCode = e.code();
        return end(Outcome::Error, "unread", "reading the memory before writing failed, nothing written: " +
                                                 std::string(e.what()));
    }
    if (memory.size() < image_.size())
        return end(Outcome::Error, "unread", "the memory gave " + std::to_string(memory.size()) +
                                                 " bytes, fewer than the layout's " + std::to_string(image_.size()));
    // Bytes beyond the layout's bank are dropped and take no part in the comparison.
    memory.resize(image_.size());
    describe(memory);
    const std::size_t at = firstDifference(memory);
    if (at == memory.size()) return end(Outcome::Pass, "unchanged", "the memory already holds this image: nothing written");
    // A bit set in memory but clear in the image cannot be undone. Memory 0x05 against image 0x03
    // leaves 0x04 and is refused; memory 0x01 leaves 0 and can still be completed. This byte need
    // not be the first differing one, so the message names both.
    for (std::size_t i = 0; i < memory.size(); ++i)
        if (memory[i] & ~image_[i])
            return end(Outcome::Fail, "refused",
                       "the memory holds other data: first differing " + differenceText(memory, at) +
                           "; bits set at " + differenceText(memory, i) + " would need clearing; nothing written");
    // Only settable bits differ. A complete image of other data is refused
    // all the same; an image cut short before (no valid checksums) is finished.
    if (decodeOtp(layout_, memory).ok())
        return end(Outcome::Fail, "refused", "the memory holds other data: first differing " +
                                                 differenceText(memory, at) + "; nothing written");
    // Pages that already match are skipped, so finishing an image cut short writes only what is
    // still needed.
    for (int p = 0; p < pagesOf(layout_); ++p) {
        const auto from = static_cast<std::size_t>(p) * kOtpPageBytes;
        const auto to = std::min(from + kOtpPageBytes, image_.size());
        if (std::equal(memory.begin() + static_cast<std::ptrdiff_t>(from), memory.begin() + static_cast<std::ptrdiff_t>(to),
                       image_.begin() + static_cast<std::ptrdiff_t>(from)))
            continue;
        // Bytes past the layout's bank keep what the page holds.
        std::vector<std::uint8_t> page(kOtpPageBytes, 0);
        // The rest of a partial last page stays zero in the buffer, and a zero asks for no bit to
        // be set.
        std::copy(image_.begin() + static_cast<std::ptrdiff_t>(from), image_.begin() + static_cast<std::ptrdiff_t>(to),
                  page.begin());
        // Entered before the write, so that a page whose programming fails is still counted as
        // touched.
        r_.bank.pagesWritten.push_back(p);
        std::vector<std::uint8_t> back;
        try {
            bench_.programOtpPage(p, page.data());
            back = bench_.readOtpPage(p);
        } catch (const BoardError& e) {
            return interrupted("programming page " + std::to_string(p) + " failed: " + e.what(), e.code());
        }
        // The length is tested ahead of back[i], so a short answer is not read past its end. Only
        // the image's part is compared, since the rest of the page may hold other data.
        for (std::size_t i = 0; i < to - from; ++i)
            if (back.size() < to - from || back[i] != page[i])
                return interrupted("page " + std::to_string(p) + " read back otherwise after programming", std::nullopt);
    }
    // The page checks saw one page at a time; this reading shows the bank as a whole, including
    // pages that were skipped or written earlier.
    try {
        memory = bench_.readOtp();
    } catch (const BoardError& e) {
        return interrupted("reading the memory back failed: " + std::string(e.what()), e.code());
    }
    if (memory.size() < image_.size()) return interrupted("the memory read back short", std::nullopt);
    memory.resize(image_.size());
    describe(memory);
    if (firstDifference(memory) != memory.size()) return interrupted("the memory read back otherwise", std::nullopt);
    const OtpDecoded decoded = decodeOtp(layout_, memory);
    // Reached only when memory and image are equal, so a failure here means that the image itself
    // does not satisfy the layout.
    if (!decoded.ok()) {
        const OtpChecksumResult* bad = decoded.firstBadChecksum();
        return end(Outcome::Error, "interrupted",
                   "the memory reads back as the image but does not check: " +
                       (bad ? "checksum " + bad->name + " fails" : std::string("the version is not the layout's")));
    }
    return end(Outcome::Pass, "programmed",
               std::to_string(r_.bank.pagesWritten.size()) + " page(s) written, read back equal, checksums good");
}

}  // namespace

// Collects the values encodeOtp needs from outside the layout. A field with a fixed value is left
// out, as encodeOtp falls back on it; "serial" comes from the argument, even if the calibration
// has an entry of that name. A missing value throws here, where encodeOtp would leave zeros.
OtpValues otpValuesFor(const OtpLayout& layout, const OtpValues& calibration, const std::string& serial) {
    OtpValues values;
    for (const OtpField& f : layout.fields) {
        if (f.value) continue;
        if (f.name == "serial") {
            values[f.name] = OtpValue{{}, serial};
            continue;
        }
        auto v = calibration.find(f.name);
        if (v == calibration.end())
            throw OtpEncodeError("OTP field " + f.name +
                                 " has no value: no phase of the run measured it and the plan gives it none");
        values[f.name] = v->second;
    }
    return values;
}

// Board errors during reading and writing come back as an outcome, but an image shorter than the
// bank throws from the constructor.
OtpProgramResult programOtp(Bench& bench, const OtpLayout& layout, const std::vector<std::uint8_t>& image,
                            const std::string& phase) {
    return Programming(bench, layout, image, phase).run();
}

// Names the owner of a byte for messages. The version byte is tried first, then fields, then
// checksums, so where ranges overlap the earlier one is named. The end is exclusive: a field at 4
// of size 2 owns bytes 4 and 5.
std::string otpFieldAt(const OtpLayout& layout, std::size_t offset) {
    if (offset == layout.versionOffset) return "version";
    for (const OtpField& f : layout.fields)
        if (offset >= f.offset && offset < f.offset + f.size()) return "field " + f.name;
    for (const OtpChecksum& c : layout.checksums)
        if (offset >= c.offset && offset < c.offset + c.size()) return "checksum " + c.name;
    return "unused byte " + hex(offset, 3);
}

}  // namespace zorvcap::moduletest
