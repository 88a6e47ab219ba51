// The plan's [otp] section: the layout of the module's one-time memory.
// Everything a programming run would find out too late (a field past the
// bank, two fields on the same byte, a checksum over its own bytes, a value
// the encoding cannot hold) is refused here, each with its line.
#include "plan_otp.h"

#include <algorithm>
#include <cstdint>

namespace zorvcap::moduletest {
namespace {

// Turns the [otp] table into an OtpLayout and refuses one that could not be programmed as written.
// readOtpSection reads the bank's size first, since the fields and checksums are measured against
// it, then reads each entry on its own, and checkPlaces compares the entries with one another once
// all of them are sound. An OtpReader carries the path and the caller's error list through these
// steps, and any error added on the way makes the result nullopt. Offsets are counted from 0, so
// the last one allowed is one below this limit.
constexpr std::int64_t kLargestBank = 65536;

// Typed access to TOML values for this section. An absent key gives nullopt without an error, a
// wrong value gives nullopt with one; callers that require a key ask for its presence themselves
// and report its absence at the enclosing table's line.
class OtpReader {
public:
    OtpReader(const std::string& path, std::vector<std::string>& errors) : path_(path), errors_(errors) {}

    void error(const toml::node& at, const std::string& what) { errorAt(lineOf(at), what); }
    void errorAt(int line, const std::string& what) {
        errors_.push_back(path_ + ":" + std::to_string(line) + ": " + what);
    }
    static int lineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

    void onlyKeys(const toml::table& t, std::initializer_list<std::string_view> allowed, const char* context) {
        for (auto&& [key, node] : t) {
            (void)node;
            // The line reported is the key's own, so a misspelt key in a long table is found at
            // once.
            if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
                errorAt(static_cast<int>(key.source().begin.line),
                        "unknown key '" + std::string(key.str()) + "' in " + context);
        }
    }

    std::optional<std::int64_t> integer(const toml::node& n, std::string_view what, std::int64_t lo,
                                        std::int64_t hi) {
        // is_integer() is asked first because value<std::int64_t>() in toml++ also converts a
        // float without a fraction; 16.0 is refused where 16 is meant.
        std::optional<std::int64_t> v = n.is_integer() ? n.value<std::int64_t>() : std::nullopt;
        if (!v || *v < lo || *v > hi) {
            error(n, std::string(what) + " must be an integer from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
            return std::nullopt;
        }
        return v;
    }
    std::optional<std::int64_t> integer(const toml::table& t, std::string_view key, std::int64_t lo,
                                        std::int64_t hi) {
        const toml::node* n = t.get(key);
        return n ? integer(*n, key, lo, hi) : std::nullopt;
    }

    std::optional<std::string> text(const toml::table& t, std::string_view key) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (!n->is_string()) {
            error(*n, std::string(key) + " must be a string");
            return std::nullopt;
        }
        return n->value<std::string>();
    }

    // "big" (the default) or "little".
    bool bigEndian(const toml::table& t) {
        std::optional<std::string> e = text(t, "endian");
        if (e && *e != "big" && *e != "little") error(*t.get("endian"), "endian must be \"big\" or \"little\"");
        // A bad value has been reported by now and counts as big, so the caller can go on and find
        // further errors.
        return !e || *e != "little";
    }

    // The tables of an array of tables under `key` ([[otp.KEY]]).
    std::vector<const toml::table*> tables(const toml::table& t, std::string_view key) {
        // The pointers lead into the parsed document, which must outlive them. Entries that are
        // not tables are reported and left out, the others are still read.
        std::vector<const toml::table*> out;
        const toml::node* n = t.get(key);
        if (!n) return out;
        const toml::array* a = n->as_array();
        if (!a) {
            error(*n, std::string(key) + " must be an array of tables ([[otp." + std::string(key) + "]])");
            return out;
        }
        for (const toml::node& e : *a) {
            if (const toml::table* et = e.as_table()) out.push_back(et);
            else error(e, std::string(key) + " must be an array of tables ([[otp." + std::string(key) + "]])");
        }
        return out;
    }

private:
    // Held by reference: the path and the error list must outlive the reader.
    const std::string& path_;
    std::vector<std::string>& errors_;
};

// The bytes [from, from + size) something takes in the bank, for the
// overlap check.
struct Span {
    std::string what;
    std::size_t from = 0, size = 0;
    int line = 0;
};

// Needs the field's encoding and count filled in, as the final check of the value is made against
// them. A single number is taken as a list of one, so `value = 3` and `value = [3]` read alike.
std::optional<OtpValue> readValue(OtpReader& r, const toml::node& n, const OtpField& f) {
    OtpValue v;
    if (f.encoding.kind == OtpEncoding::Ascii) {
        if (!n.is_string()) {
            r.error(n, "value of ascii field '" + f.name + "' must be a string");
            return std::nullopt;
        }
        v.text = *n.value<std::string>();
    } else if (const toml::array* a = n.as_array()) {
        for (const toml::node& e : *a) {
            if (!e.is_number()) {
                // The first element that is no number ends the reading; a shortened list would
                // only bring a second, misleading complaint about its length.
                r.error(e, "value of field '" + f.name + "' must hold numbers only");
                return std::nullopt;
            }
            v.numbers.push_back(*e.value<double>());
        }
    } else if (n.is_number()) {
        v.numbers.push_back(*n.value<double>());
    } else {
        r.error(n, "value of field '" + f.name + "' must be a number or an array of numbers");
        return std::nullopt;
    }
    // An empty answer means that the value can be encoded.
    std::string why = otpEncodeProblem(f, v);
    if (!why.empty()) {
        r.error(n, "value of field '" + f.name + "' cannot be encoded: " + why);
        return std::nullopt;
    }
    return v;
}

// One [[otp.field]]; nullopt when it has an error (already reported).
std::optional<OtpField> readField(OtpReader& r, const toml::table& t, std::size_t bank) {
    r.onlyKeys(t, {"name", "offset", "encoding", "endian", "count", "size", "value"}, "[[otp.field]]");
    OtpField f;
    f.line = OtpReader::lineOf(t);
    f.name = r.text(t, "name").value_or("");
    if (f.name.empty()) r.errorAt(f.line, "[[otp.field]] needs a name");
    const std::optional<std::int64_t> offset = r.integer(t, "offset", 0, kLargestBank - 1);
    // Absence is tested on the key and not on `offset`, which is also empty after a bad value that
    // integer() has reported already.
    if (!t.get("offset")) r.errorAt(f.line, "OTP field '" + f.name + "' needs an offset");
    std::optional<OtpEncoding> encoding;
    if (std::optional<std::string> e = r.text(t, "encoding")) {
        encoding = parseOtpEncoding(*e);
        if (!encoding)
            r.error(*t.get("encoding"), "unknown encoding '" + *e +
                                            "' (u8, u16, u32, s8, s16, s32, fixed point such as q8.8 or "
                                            "u4.12, ascii)");
    } else if (!t.get("encoding")) {
        r.errorAt(f.line, "OTP field '" + f.name + "' needs an encoding");
    }
    // Read before the test for missing parts, so a wrong endian is reported along with whatever
    // else is wrong.
    const bool big = r.bigEndian(t);
    std::optional<std::int64_t> count;
    if (encoding && encoding->kind == OtpEncoding::Ascii) {
        if (t.get("count")) r.error(*t.get("count"), "an ascii field takes size (bytes), not count");
        // For text the count is its size in bytes, and there is no default, unlike the count of a
        // number field.
        count = r.integer(t, "size", 1, kLargestBank);
        if (!t.get("size")) r.errorAt(f.line, "ascii field '" + f.name + "' needs a size (bytes)");
    } else {
        if (t.get("size")) r.error(*t.get("size"), "size follows from the encoding and count; only ascii fields take it");
        count = t.get("count") ? r.integer(t, "count", 1, kLargestBank) : std::optional<std::int64_t>(1);
    }
    // From here on the optionals are dereferenced. All the errors that do not need the complete
    // field have been gathered by now.
    if (f.name.empty() || !offset || !encoding || !count) return std::nullopt;
    f.offset = static_cast<std::size_t>(*offset);
    f.encoding = *encoding;
    f.encoding.bigEndian = big;
    f.count = static_cast<std::size_t>(*count);
    // The sum is the first byte after the field. In a bank of 64 bytes four bytes at 60 end at 64
    // and fit; at 61 they end at 65 and are refused.
    if (f.offset + f.size() > bank) {
        r.errorAt(f.line, "OTP field '" + f.name + "' (bytes " + std::to_string(f.offset) + " to " +
                              std::to_string(f.offset + f.size() - 1) + ") exceeds the bank of " +
                              std::to_string(bank) + " bytes");
        return std::nullopt;
    }
    // Read last, for it is judged by the encoding and the count set above.
    if (const toml::node* v = t.get("value")) {
        f.value = readValue(r, *v, f);
        if (!f.value) return std::nullopt;
    }
    return f;
}

// `ok` gathers the result over the keys, so one pass reports a bad algorithm, offset and range
// together. The tests that compare them with the bank and with each other wait until all are
// known.
std::optional<OtpChecksum> readChecksum(OtpReader& r, const toml::table& t, std::size_t bank) {
    r.onlyKeys(t, {"name", "algorithm", "covers", "offset", "endian"}, "[[otp.checksum]]");
    OtpChecksum c;
    c.line = OtpReader::lineOf(t);
    c.name = r.text(t, "name").value_or("");
    if (c.name.empty()) r.errorAt(c.line, "[[otp.checksum]] needs a name");
    bool ok = !c.name.empty();
    const std::optional<std::string> algorithm = r.text(t, "algorithm");
    if (algorithm && *algorithm == "crc16_ccitt_false") c.algorithm = OtpCrc::Crc16CcittFalse;
    else if (algorithm && *algorithm == "crc32") c.algorithm = OtpCrc::Crc32;
    else {
        ok = false;
        if (algorithm) r.error(*t.get("algorithm"), "unknown algorithm '" + *algorithm + "' (crc16_ccitt_false, crc32)");
        else if (!t.get("algorithm")) r.errorAt(c.line, "OTP checksum '" + c.name + "' needs an algorithm");
    }
    c.bigEndian = r.bigEndian(t);
    const std::optional<std::int64_t> offset = r.integer(t, "offset", 0, kLargestBank - 1);
    if (!t.get("offset")) r.errorAt(c.line, "OTP checksum '" + c.name + "' needs an offset");
    ok = ok && offset;
    const toml::node* covers = t.get("covers");
    // Null both when covers is missing and when it is no array; the branches below tell the two
    // apart.
    const toml::array* range = covers ? covers->as_array() : nullptr;
    if (!covers) {
        r.errorAt(c.line, "OTP checksum '" + c.name + "' needs covers = [first, last], the bytes it covers");
        ok = false;
    } else if (!range || range->size() != 2) {
        r.error(*covers, "covers must be [first, last], the first and last byte covered");
        ok = false;
    } else {
        const auto first = r.integer(*range->get(0), "covers", 0, kLargestBank - 1);
        const auto last = r.integer(*range->get(1), "covers", 0, kLargestBank - 1);
        // Equal ends are allowed: [5, 5] covers one byte.
        if (first && last && *first > *last) {
            r.error(*covers, "covers must be [first, last] with first no later than last");
            ok = false;
        }
        if (first && last) c.first = static_cast<std::size_t>(*first), c.last = static_cast<std::size_t>(*last);
        ok = ok && first && last;
    }
    if (!ok) return std::nullopt;
    c.offset = static_cast<std::size_t>(*offset);
    // `last` is itself covered, so it must be below the bank's size, while offset + size is one
    // past the checksum and may equal it. In a bank of 256 bytes covers may end at 255.
    if (c.last >= bank || c.offset + c.size() > bank) {
        r.errorAt(c.line, "OTP checksum '" + c.name + "' exceeds the bank of " + std::to_string(bank) + " bytes");
        return std::nullopt;
    }
    // The stored bytes end before offset + size, the covered range includes `last`. A two-byte
    // checksum at 30 over 0 to 31 is refused; at 32 it passes, since 32 <= 31 fails.
    if (c.offset <= c.last && c.first < c.offset + c.size()) {
        r.errorAt(c.line, "OTP checksum '" + c.name + "' covers itself: it is stored in bytes " +
                              std::to_string(c.offset) + " to " + std::to_string(c.offset + c.size() - 1) +
                              " inside its range " + std::to_string(c.first) + " to " + std::to_string(c.last));
        return std::nullopt;
    }
    return c;
}

// Two things on one byte; a checksum over one declared after it (its bytes
// are not known yet when it is computed).
void checkPlaces(OtpReader& r, const OtpLayout& layout) {
    // The order of the list (version byte, fields, checksums) decides which of two overlapping
    // things is blamed: the later one, with the line of the earlier in the message.
    std::vector<Span> spans{{"the version byte", layout.versionOffset, 1, layout.line}};
    for (const OtpField& f : layout.fields) spans.push_back({"field '" + f.name + "'", f.offset, f.size(), f.line});
    for (const OtpChecksum& c : layout.checksums)
        spans.push_back({"checksum '" + c.name + "'", c.offset, c.size(), c.line});
    // Each span is compared with those before it, so a pair is seen once, and the break leaves at
    // most one overlap error per span.
    for (std::size_t i = 1; i < spans.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (spans[i].from < spans[j].from + spans[j].size && spans[j].from < spans[i].from + spans[i].size) {
                r.errorAt(spans[i].line, spans[i].what + " overlaps " + spans[j].what + " (line " +
                                             std::to_string(spans[j].line) + ")");
                break;
            }
    for (std::size_t i = 0; i < layout.checksums.size(); ++i)
        for (std::size_t j = i + 1; j < layout.checksums.size(); ++j) {
            const OtpChecksum &a = layout.checksums[i], &b = layout.checksums[j];
            // Looks at pairs where the covering checksum `a` comes first. The other way round is
            // allowed, so a checksum over an earlier checksum passes.
            if (b.offset <= a.last && a.first < b.offset + b.size())
                r.errorAt(a.line, "OTP checksum '" + a.name + "' covers checksum '" + b.name +
                                      "', declared after it: declare the one covered first");
        }
    // Fields and checksums share one set of names. The fields come first, so an index from
    // fields.size() on belongs to a checksum, which is how the line is found below.
    std::vector<std::string> names;
    for (const OtpField& f : layout.fields) names.push_back(f.name);
    for (const OtpChecksum& c : layout.checksums) names.push_back(c.name);
    // The search stops before i, so a name is not compared with itself. A name used three times is
    // reported at its second and third place.
    for (std::size_t i = 1; i < names.size(); ++i)
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i))
            r.errorAt(i < layout.fields.size() ? layout.fields[i].line
                                               : layout.checksums[i - layout.fields.size()].line,
                      "the OTP layout names '" + names[i] + "' twice");
}

}  // namespace

std::optional<OtpLayout> readOtpSection(const toml::node& node, const std::string& path,
                                        std::vector<std::string>& errors) {
    OtpReader r(path, errors);
    const toml::table* t = node.as_table();
    if (!t) {
        r.error(node, "otp must be a table ([otp])");
        return std::nullopt;
    }
    // The list may already hold errors of other sections, so this section is judged by whether the
    // list has grown, not by whether it is empty.
    const std::size_t before = errors.size();
    r.onlyKeys(*t, {"size", "version", "version_offset", "field", "checksum"}, "[otp]");
    OtpLayout layout;
    layout.line = OtpReader::lineOf(*t);
    const std::optional<std::int64_t> size = r.integer(*t, "size", 1, kLargestBank);
    if (!t->get("size")) r.errorAt(layout.line, "[otp] needs size, the bank's bytes");
    const std::optional<std::int64_t> version = r.integer(*t, "version", 0, 255);
    if (!t->get("version")) r.errorAt(layout.line, "[otp] needs version, the layout's version byte");
    // Left out, the version byte lies at 0; a bad value gives nullopt instead, which makes the
    // layout incomplete below.
    const std::optional<std::int64_t> versionOffset =
        t->get("version_offset") ? r.integer(*t, "version_offset", 0, kLargestBank - 1) : std::optional<std::int64_t>(0);
    // Without the bank's size no field or checksum can be placed, so their errors are not looked
    // for until it is given.
    if (!size) return std::nullopt;
    layout.bankSize = static_cast<std::size_t>(*size);
    if (versionOffset && static_cast<std::size_t>(*versionOffset) >= layout.bankSize)
        r.error(*t->get("version_offset"), "version_offset lies beyond the bank of " + std::to_string(layout.bankSize) +
                                               " bytes");
    bool complete = version && versionOffset;
    for (const toml::table* f : r.tables(*t, "field")) {
        std::optional<OtpField> field = readField(r, *f, layout.bankSize);
        if (field) layout.fields.push_back(std::move(*field));
        else complete = false;
    }
    for (const toml::table* c : r.tables(*t, "checksum")) {
        std::optional<OtpChecksum> checksum = readChecksum(r, *c, layout.bankSize);
        if (checksum) layout.checksums.push_back(std::move(*checksum));
        else complete = false;
    }
    // The places are compared only in a layout read without errors, so checkPlaces does not judge
    // a list with entries left out.
    if (!complete || errors.size() != before) return std::nullopt;
    layout.version = static_cast<unsigned>(*version);
    layout.versionOffset = static_cast<std::size_t>(*versionOffset);
    checkPlaces(r, layout);
    if (errors.size() != before) return std::nullopt;
    return layout;
}

}  // namespace zorvcap::moduletest
