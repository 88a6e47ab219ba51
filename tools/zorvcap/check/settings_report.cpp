#include "check/settings_report.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "capture/grab.h"
#include "check/register_modes.h"
#include "platform/platform.h"
#include "platform/profile_model.h"
#include "settings/paralist.h"
#include "settings/settings.h"
#include "settings/vocabulary.h"

namespace zorvcap {

namespace pl = zorv::paralist;
namespace pm = zorv::profile;
namespace voc = zorv::vocabulary;

namespace {

// `start` the first bytes of a text `size` bytes long.
std::string shownStart(std::string_view start, std::uint64_t size) {
    std::string out;
    std::size_t n = std::min(start.size(), kShownBytes);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(start[i]);
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : escapedByte(c);
    }
    if (size > n) out += "\xE2\x80\xA6(" + std::to_string(size) + " bytes)";
    return out;
}

}  // namespace

std::string shown(std::string_view text) { return shownStart(text, text.size()); }

std::optional<ModeWidths> modeWidths(long long mode) {
    const RegisterMode* m = registerMode(mode);
    if (!m) return std::nullopt;
    return ModeWidths{m->addressBits, m->dataBits};
}

namespace {

constexpr std::size_t kBlock = 1 << 16;
// Lines up to this long are held whole for the key pass; of a longer one
// only its start is held and the library's digest reads the rest.
constexpr std::size_t kHeldLine = 1 << 16;

// Each kind of finding is listed kShownPerKind times at most.
enum Kind {
    kEncoding, kNoSection, kSecondSection, kKeyOutside, kUnknownKey, kNoEquals, kRepeatedKey,
    kNoValue, kNoNumber, kWrapped, kAfterKeyNumber, kShortened, kNulInValue, kFrameSize, kMode,
    kCtrlZ, kLoneCr, kBracketFirst, kSkipped, kOtherSection, kWrongHeader, kDataBracket, kNoComma,
    kHeaderAgain, kNoDigits, kClamped, kAfterNumber, kDecimal, kAfterComma, kDropped, kTooWide,
    kKinds
};

std::string_view trimSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) { return "'" + shown(s) + "'"; }

// A part of a list line, `size` bytes of which `start` was kept, trimmed
// and shown; of one cut short only the leading white space is known.
std::string shownPart(std::string_view start, std::uint64_t size) {
    std::string_view t = trimSpace(start);
    if (start.size() >= size) return shown(t);
    std::size_t leading = t.empty() ? start.size() : static_cast<std::size_t>(t.data() - start.data());
    return shownStart(start.substr(leading), size - leading);
}

std::string quotedPart(std::string_view start, std::uint64_t size) { return "'" + shownPart(start, size) + "'"; }

// Digits only, no 0x, and a different number when read as decimal.
std::optional<unsigned long long> decimalLooking(std::string_view raw) {
    std::string_view t = trimSpace(raw);
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long long dec = 0, hexv = 0;
    for (char c : t) {
        dec = dec * 10 + static_cast<unsigned>(c - '0');
        hexv = hexv * 16 + static_cast<unsigned>(c - '0');
    }
    if (dec == hexv) return std::nullopt;
    return dec;
}

std::string lines(int first, int last) {
    return first == last ? "line " + std::to_string(first)
                         : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

// Findings as they are met, capped per kind.
class Findings {
public:
    explicit Findings(SettingsReport& r) : r_(r) {}

    // Counts the finding; builds and keeps its message only while its kind has room.
    template <typename Message>
    bool add(Kind kind, int line, Severity severity, Message&& message) {
        (severity == Severity::Error ? r_.errorCount : r_.warningCount)++;
        Tally& t = tally_[kind];
        if (t.shown < kShownPerKind) {
            ++t.shown;
            t.lastShown = line;
            r_.findings.push_back({line, severity, message()});
            return true;
        }
        if (t.more++ == 0) {
            t.firstMore = line;
            t.severity = severity;
        }
        return false;
    }
    void warn(Kind k, int line, std::string m) { add(k, line, Severity::Warning, [&] { return std::move(m); }); }
    void error(Kind k, int line, std::string m) { add(k, line, Severity::Error, [&] { return std::move(m); }); }

    // The last finding kept, to be updated (a run of dropped pairs).
    Finding& last() { return r_.findings.back(); }

    void finish() {
        for (const Tally& t : tally_) {
            if (t.more == 0) continue;
            r_.findings.push_back({t.firstMore, t.severity,
                                   "and " + std::to_string(t.more) + " more like the one at line " +
                                       std::to_string(t.lastShown) + ", not listed"});
        }
        std::stable_sort(r_.findings.begin(), r_.findings.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
    }

private:
    struct Tally {
        int shown = 0, lastShown = 0;
        long long more = 0;
        int firstMore = 0;
        Severity severity = Severity::Warning;
    };
    SettingsReport& r_;
    std::array<Tally, kKinds> tally_{};
};

// ---- The keys, as the profile reader reads them --------------------------------

// One line for the key pass: whole when short, else its start and what the
// library's digest made of it.
struct KeyLine {
    std::string_view text;  // the line, or its first kHeldLine bytes
    bool whole = true;
    std::uint64_t offset = 0;
    char end = 0;
    pm::LineRead read;  // not whole: as the digest read it
    std::uint64_t nameSize = 0, valueSize = 0;
    bool textAfterNul = false;
};

// The first bytes of a long line's value as written (NULs kept), from the held start.
std::string_view valueStart(const KeyLine& l) {
    pm::LineRead start = pm::readLine(l.text);
    if (!start.hasValue) return l.read.value;  // the name outgrew the held start
    return start.value.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(start.value.size(), l.valueSize)));
}

class KeyPass {
public:
    KeyPass(SettingsReport& r, Findings* findings) : r_(r), f_(findings) {
        for (const auto& k : voc::kSensorKeys) r_.keys.push_back({k.name, k.fallback, false, 0});
    }

    // One line of the file, decoded as `encoding` says.
    void line(const KeyLine& l, pm::Encoding encoding) {
        encoding_ = encoding;
        // A CR LF pair ends one line, though the reader sees an empty one between.
        bool pairEnd = previousEnd_ == '\r' && l.end == '\n' && l.text.empty();
        previousEnd_ = l.end;
        if (pairEnd) return;
        ++number_;
        line_ = &l;
        pm::LineRead r = l.whole ? pm::readLine(l.text) : l.read;
        if (r.kind != pm::LineRead::Blank) lastContent_ = l.offset;
        if (f_ && utf16()) hiddenHeader(l.text);
        switch (scan_.line(r)) {
            case pm::SectionScan::Role::Opens:
                sensorLine_ = number_;
                break;
            case pm::SectionScan::Role::Key:
                key(r);
                break;
            case pm::SectionScan::Role::Before:
                if (f_ && r.kind == pm::LineRead::Section) anySection_ = true;
                if (f_ && r.kind == pm::LineRead::Key && !anySection_ && known(r.name))
                    f_->warn(kKeyOutside, number_, "key " + quotedName(r.name) + " before any section is not read: keys count only in [Sensor]");
                break;
            case pm::SectionScan::Role::Closes:
            case pm::SectionScan::Role::After:
                if (f_) afterSection(r);
                break;
            case pm::SectionScan::Role::Blank:
                break;
        }
    }

    // After the last line; `encoding` as the cutter found it.
    void finish(pm::Encoding encoding) {
        encoding_ = encoding;
        switch (encoding) {
            case pm::Encoding::Bytes: break;
            case pm::Encoding::Utf8: r_.encoding = "UTF-8 with mark"; break;
            case pm::Encoding::Utf16Le: r_.encoding = "UTF-16 little-endian"; break;
            case pm::Encoding::Utf16Be: r_.encoding = "UTF-16 big-endian"; break;
        }
        if (!f_) return;
        if (sensorLine_ == 0) f_->warn(kNoSection, 0, "no [Sensor] section: every key takes its default");
        frameSize();
    }

    // After the list reader: list headers it could not see in a UTF-16 file.
    void hiddenLists() {
        if (!f_ || !utf16() || listHeaderLine_ == 0) return;
        for (const ListCount& l : r_.lists)
            if (l.headerLine) return;
        f_->error(kEncoding, listHeaderLine_,
                  "the file is " + r_.encoding + ": the key reader decodes it, but the register list reader "
                  "reads bytes and finds no list in it (" + std::to_string(listHeaderCount_) +
                  " header(s) from here on are lost); save it as ASCII or UTF-8");
    }

    bool utf16() const { return encoding_ == pm::Encoding::Utf16Le || encoding_ == pm::Encoding::Utf16Be; }
    std::uint64_t lastContent() const { return lastContent_; }
    long long value(voc::Key k) const { return r_.keys[static_cast<std::size_t>(k)].value; }
    int lineOf(voc::Key k) const { return r_.keys[static_cast<std::size_t>(k)].line; }

private:
    SettingsReport& r_;
    Findings* f_;
    pm::SectionScan scan_{voc::kSensorSection};
    pm::Encoding encoding_ = pm::Encoding::Bytes;
    int number_ = 0;
    char previousEnd_ = 0;
    std::uint64_t lastContent_ = 0;
    int sensorLine_ = 0;
    bool anySection_ = false;
    bool secondSeen_ = false;
    int listHeaderLine_ = 0, listHeaderCount_ = 0;
    bool taken_[voc::kSensorKeyCount] = {};
    const KeyLine* line_ = nullptr;  // the line being read

    // A name or value of the line being read, for a message.
    std::string quotedName(std::string_view name) const {
        return line_->whole ? quoted(name) : "'" + shownStart(name, line_->nameSize) + "'";
    }
    std::string quotedValue(std::string_view value) const {
        return line_->whole ? quoted(value) : "'" + shownStart(valueStart(*line_), line_->valueSize) + "'";
    }
    bool textAfterNul(std::string_view value, const pm::Conversion& c) const {
        if (!line_->whole) return line_->textAfterNul;
        return c.cutAtNul && !trimSpace(value.substr(value.find('\0') + 1)).empty();
    }

    static const voc::KeySpec* known(std::string_view name) {
        for (const auto& k : voc::kSensorKeys)
            if (pm::sameName(name, k.name)) return &k;
        return nullptr;
    }

    // In a UTF-16 file, list headers the list reader cannot see.
    void hiddenHeader(std::string_view text) {
        if (pl::classify(text).kind == pl::LineKind::Header) {
            if (listHeaderLine_ == 0) listHeaderLine_ = number_;
            ++listHeaderCount_;
        }
    }

    void key(const pm::LineRead& r) {
        const voc::KeySpec* k = known(r.name);
        if (!k) {
            if (!f_) return;
            std::string_view name = r.name;
            if (!name.empty() && name.front() == ';') return;  // a comment to the eye, a key no one asks for
            if (!r.hasValue) {
                // Pairs here get their own finding from the list reader.
                if (pl::classify(name).kind != pl::LineKind::Pair)
                    f_->warn(kNoEquals, number_, "no '=' in " + quotedName(name) + " in [Sensor]: ignored");
                return;
            }
            f_->warn(kUnknownKey, number_, "unknown key " + quotedName(name) + " in [Sensor]: ignored");
            return;
        }
        std::size_t i = static_cast<std::size_t>(k->key);
        KeyValue& kv = r_.keys[i];
        if (taken_[i]) {
            if (f_)
                f_->warn(kRepeatedKey, number_, "key " + quotedName(r.name) + " again: the first one (line " +
                                                    std::to_string(kv.line) + ") is used");
            return;
        }
        taken_[i] = true;
        kv.line = number_;
        if (!r.hasValue) {
            if (f_)
                f_->warn(kNoEquals, number_, "key " + quotedName(r.name) + " has no '=': " + k->name + " takes its default " +
                                                 std::to_string(k->fallback) + ", and later lines of it do not count");
            return;
        }
        pm::Conversion c = pm::convert(r.value);
        if (c.fallback) {
            if (f_)
                f_->warn(kNoValue, number_, std::string(k->name) + " has no value: it takes its default " +
                                                std::to_string(k->fallback));
            return;
        }
        kv.fromFile = true;
        kv.value = static_cast<std::int32_t>(c.value);
        if (f_) explain(*k, r.value, c, kv.value);
    }

    void explain(const voc::KeySpec& k, std::string_view text, const pm::Conversion& c, long long stored) {
        const std::string name = k.name;
        const std::string result = ": " + name + " is " + std::to_string(stored);
        if (!c.digits) {
            f_->error(kNoNumber, number_, "value " + quotedValue(text) + " of " + name + " is no number" + result);
            return;
        }
        // The number as written, against the signed 32 bits that hold it.
        bool fits = !c.wrapped && (c.negative ? c.magnitude <= 0x80000000ull : c.magnitude <= 0x7FFFFFFFull);
        if (!fits)
            f_->error(kWrapped, number_, "value " + quotedValue(text) + " of " + name +
                                             (c.wrapped ? " needs more than 32 bits and wraps" : " is beyond a signed 32-bit number") +
                                             result);
        std::string_view rest = c.read.substr(c.used);
        std::string_view restTrimmed = trimSpace(rest);
        if (!restTrimmed.empty() && restTrimmed.front() != ';') {
            // Text that reads as more of the number ("1e3", "1.5", "1 000", "0X1F") changes
            // the value; a unit or a word after it ("12px") does not.
            char next = rest.front(), first = restTrimmed.front();
            bool moreNumber = (first >= '0' && first <= '9') || next == '.' || next == ',' || next == '_' ||
                              next == 'e' || next == 'E' || next == 'X';
            std::string hint = next == 'X' ? " (only a lower-case 0x marks hexadecimal)" : "";
            f_->add(kAfterKeyNumber, number_, moreNumber ? Severity::Error : Severity::Warning, [&] {
                return quoted(restTrimmed) + " after the number in " + name + "'s value is ignored" + hint + result;
            });
        }
        if (c.shortened)
            f_->warn(kShortened, number_, "only the first 29 characters of " + name + "'s value are read" + result);
        if (textAfterNul(text, c))
            f_->warn(kNulInValue, number_, "a NUL byte ends " + name + "'s value; the rest is not read" + result);
    }

    void afterSection(const pm::LineRead& r) {
        if (r.kind == pm::LineRead::Section && pm::sameName(r.name, voc::kSensorSection)) {
            secondSeen_ = true;
            f_->warn(kSecondSection, number_, "a second [Sensor] (the first is at line " + std::to_string(sensorLine_) +
                                                  "): the key reader reads only the first; keys here do not count");
            return;
        }
        if (r.kind == pm::LineRead::Section) {
            secondSeen_ = false;
            return;
        }
        if (!secondSeen_ || r.kind != pm::LineRead::Key) return;
        if (const voc::KeySpec* k = known(r.name)) {
            const KeyValue& kv = r_.keys[static_cast<std::size_t>(k->key)];
            std::string now = kv.line ? "line " + std::to_string(kv.line) + " gives it" : "it takes its default";
            f_->warn(kKeyOutside, number_, std::string(k->name) + " in the second [Sensor] is not read: " + now + " " +
                                               std::to_string(kv.value));
        }
    }

    void frameSize() {
        const KeyValue& w = r_.keys[static_cast<std::size_t>(voc::Key::Width)];
        const KeyValue& h = r_.keys[static_cast<std::size_t>(voc::Key::Height)];
        bool usable = true;
        for (const KeyValue* k : {&w, &h}) {
            if (!k->fromFile) {
                f_->error(kFrameSize, k->line, "no " + k->name + " in [Sensor]: frames would be empty");
                usable = false;
            } else if (k->value <= 0) {
                f_->error(kFrameSize, k->line, k->name + " is " + std::to_string(k->value) + ": frames would be empty");
                usable = false;
            }
        }
        long long bytes = w.value * h.value * 2;
        if (usable && bytes > zorv::capture::kMostFrameBytes)
            f_->error(kFrameSize, std::max(w.line, h.line),
                      "a frame of " + std::to_string(w.value) + " x " + std::to_string(h.value) + " is " +
                          std::to_string(bytes) + " bytes, more than SaveImage accepts (" +
                          std::to_string(zorv::capture::kMostFrameBytes) + "): capture fails");
    }
};

// The library's readers hold a few blocks whatever the lines' length; short
// of even that memory they fail, and InitIniFile gives 0.
Error outOfMemory(const std::string& path) {
    return Error(kFile, "settings file " + path +
                            ": a line too long for the memory at hand; the library cannot read it either");
}

// Hands the file to the key pass block by block, opened as the library opens
// a settings file (regular files only); false when it cannot be read.
bool readKeys(const std::string& path, KeyPass& pass) {
    zorv::platform::SettingsFile file(path.c_str());
    if (!file.isOpen()) return false;
    pm::LineCutter cutter;
    pm::LineDigest digest;
    std::string held;
    std::uint64_t size = 0;
    std::vector<char> block(kBlock);
    auto piece = [&](std::string_view text, bool endsLine) {
        digest.add(text);
        size += text.size();
        if (held.size() < kHeldLine) held.append(text.substr(0, kHeldLine - held.size()));
        if (!endsLine) return;
        KeyLine l{held, size == held.size(), cutter.lineOffset(), cutter.lineEnd(), digest.finish(),
                  digest.nameSize(), digest.valueSize(), digest.textAfterNul()};
        pass.line(l, cutter.encoding());
        held.clear();
        size = 0;
    };
    long long got;
    try {
        while ((got = file.read(block.data(), block.size())) > 0)
            cutter.feedPieces(block.data(), static_cast<std::size_t>(got), piece);
        cutter.finishPieces(piece);
    } catch (const std::bad_alloc&) {
        throw outOfMemory(path);
    }
    pass.finish(cutter.encoding());
    return got == 0;
}

// ---- The lists, as the register list reader reads them -------------------------

constexpr std::size_t kLongestHeader = [] {
    std::size_t n = 0;
    for (const auto& l : voc::kLists) n = std::max(n, std::string_view(l.header).size());
    return n;
}();

class ListPass : public pl::Observer {
public:
    ListPass(SettingsReport& r, Findings& f, const KeyPass& keys) : r_(r), f_(f), keys_(keys) {
        for (const auto& l : voc::kLists) r_.lists.push_back({l.header, l.capacity, 0, 0, {}});
        long long mode = keys.value(voc::Key::Mode);
        widths_ = modeWidths(mode);
        if (!widths_)
            f_.warn(kMode, keys.lineOf(voc::Key::Mode),
                    "mode " + std::to_string(mode) + " is none of 0 to 3: register widths unknown, not checked");
    }

    // CRs inside the line, and what the lines after each would hold.
    void piece(std::string_view bytes) override {
        for (;;) {
            std::size_t cr = bytes.find('\r');
            if (crs_ > 0 && !keys_.utf16()) segment_.add(bytes.substr(0, cr));
            if (cr == std::string_view::npos) return;
            if (crs_ > 0) endSegment();
            ++crs_;
            bytes.remove_prefix(cr + 1);
        }
    }

    void step(const pl::Step& s) override {
        const int n = number_;
        const bool hasCr = crs_ > 0;
        if (hasCr) loneCr(n);
        advance(s);
        const pl::Line& l = s.line;
        switch (l.kind) {
            case pl::LineKind::Comment:
            case pl::LineKind::Empty:
                break;
            case pl::LineKind::BracketFirst:
                f_.warn(kBracketFirst, n, "line starts with ']': ignored");
                break;
            case pl::LineKind::Header:
                header(n, s);
                break;
            case pl::LineKind::Skipped:
                if (current_ != pl::List::None)
                    f_.warn(kSkipped, n, "line starts with " + quoted(l.text.substr(0, 1)) + ": ignored");
                break;
            case pl::LineKind::OtherSection:
                otherSection(n, s);
                break;
            case pl::LineKind::NoComma:
                if (current_ != pl::List::None)
                    f_.warn(kNoComma, n, "no comma in " + quotedPart(l.text, s.parts.text) + ": ignored");
                break;
            case pl::LineKind::Pair:
                pair(n, s, hasCr);
                break;
        }
        if (s.action != pl::Step::Full && s.action != pl::Step::Outside && l.kind != pl::LineKind::OtherSection) run_ = false;
    }

    void end(std::uint64_t offset, bool ctrlZ) override {
        if (!ctrlZ || keys_.lastContent() <= offset) return;
        // On the last line read when that one ran up to the ^Z, else on the next.
        int line = lastEnd_ == offset && number_ > 1 ? number_ - 1 : number_;
        f_.error(kCtrlZ, line,
                 "a ^Z (\\x1a) here ends the file for the register list reader (as Windows text mode does): "
                 "no line after it reaches a list");
    }

private:
    SettingsReport& r_;
    Findings& f_;
    const KeyPass& keys_;
    std::optional<ModeWidths> widths_;
    int number_ = 1;   // the line the next step starts on
    std::uint64_t lastEnd_ = 0;  // where the last step's text ended
    pl::List current_ = pl::List::None;
    bool anyHeader_ = false;
    std::string section_;  // last other section met, as shown
    bool run_ = false;     // a run of dropped pairs is one finding, updated as it grows
    bool runShown_ = false;
    std::string runWhat_;
    unsigned runCount_ = 0;
    // The line being read: its CRs, and of the lines after its first CR
    // those whose pair or header is lost.
    unsigned crs_ = 0;
    pl::LineScanner segment_;
    int lostPairs_ = 0, lostHeaders_ = 0, firstLost_ = 0, lastLost_ = 0;
    std::string firstHeader_;

    ListCount& list(pl::List l) { return r_.lists[static_cast<std::size_t>(l) - 1]; }

    // Lines as an editor counts them: a CR alone ends one too. In UTF-16
    // only the LF bytes are counted.
    void advance(const pl::Step& s) {
        number_ += 1 + static_cast<int>(keys_.utf16() ? 0 : crs_);
        lastEnd_ = s.offset + s.parts.line;
        crs_ = 0;
    }

    // The line after a CR ended (it is the crs_-th after the step's first line).
    void endSegment() {
        if (keys_.utf16()) return;
        pl::Line g = segment_.finish();
        if (g.kind != pl::LineKind::Pair && g.kind != pl::LineKind::Header) return;
        const int line = number_ + static_cast<int>(crs_);
        if (!firstLost_) firstLost_ = line;
        lastLost_ = line;
        if (g.kind == pl::LineKind::Pair) ++lostPairs_;
        else if (lostHeaders_++ == 0) firstHeader_ = shown(g.text);
    }

    void loneCr(int n) {
        endSegment();
        const int line = n + static_cast<int>(crs_), firstLost = firstLost_, lastLost = lastLost_;
        const int lostPairs = lostPairs_, lostHeaders = lostHeaders_;
        const std::string firstHeader = firstHeader_;
        lostPairs_ = lostHeaders_ = firstLost_ = lastLost_ = 0;
        if (!firstLost) return;
        std::string lost;
        if (lostHeaders) lost = "the " + firstHeader + " header";
        if (lostHeaders > 1)
            lost += " and " + std::to_string(lostHeaders - 1) + (lostHeaders == 2 ? " more header" : " more headers");
        if (lostPairs) {
            if (!lost.empty()) lost += " and ";
            lost += lostPairs == 1 && !lostHeaders ? "the pair" : std::to_string(lostPairs) + (lostPairs == 1 ? " pair" : " pairs");
        }
        f_.error(kLoneCr, n, "a CR inside the line: the register list reader ends lines only at LF and reads " +
                                 lines(n, line) + " as one line; " + lost + " after the CR (" + lines(firstLost, lastLost) +
                                 ") " + (lostPairs + lostHeaders == 1 ? "is" : "are") + " lost");
    }

    void drop(int n, const std::string& what) {
        if (!run_) {
            run_ = true;
            runWhat_ = what;
            runCount_ = 0;
            runShown_ = f_.add(kDropped, n, Severity::Error, [] { return std::string(); });
        }
        ++runCount_;
        if (runShown_)
            f_.last().message = runWhat_ + ": " + std::to_string(runCount_) + (runCount_ == 1 ? " pair" : " pairs") + " dropped";
    }

    void header(int n, const pl::Step& s) {
        ListCount& l = list(s.list);
        if (l.headerLine != 0) {
            std::string m = std::string(l.header) + " again (first at line " + std::to_string(l.headerLine) + ")";
            if (s.index > 0)
                f_.error(kHeaderAgain, n, m + ": the " + std::to_string(s.index) + " entries before it are dropped");
            else
                f_.warn(kHeaderAgain, n, m);
        }
        l.headerLine = n;
        l.count = 0;
        l.entries.clear();
        current_ = s.list;
        anyHeader_ = true;
    }

    void otherSection(int n, const pl::Step& s) {
        run_ = false;
        std::string_view text = trimSpace(s.line.text);
        std::size_t close = text.find(']');
        std::string_view name = close == std::string_view::npos ? text : text.substr(0, close + 1);
        pl::List was = current_;
        current_ = pl::List::None;
        section_ = close == std::string_view::npos ? shownPart(s.line.text, s.parts.text) : shown(name);
        // A header in the wrong case or with spaces: its section is not read.
        // Past the longest header's length no header matches: no more is kept.
        std::string squeezed;
        for (char c : name) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
            if (squeezed.size() > kLongestHeader) break;
            squeezed += c;
        }
        for (const auto& h : voc::kLists) {
            if (pm::sameName(squeezed, h.header)) {
                // The pairs of its section are counted into this finding.
                run_ = true;
                runWhat_ = quoted(name) + " is not the header " + h.header +
                           " (headers are matched exactly: letter case, no spaces); its section is not read";
                runCount_ = 0;
                runShown_ = f_.add(kWrongHeader, n, Severity::Error, [&] { return runWhat_; });
                return;
            }
        }
        // A comma in the text before the "[" that the grammar cut away: a pair in front of it is lost.
        if (was != pl::List::None && s.parts.commaBeforeText)
            f_.error(kDataBracket, n, "'[' after the data ends " + std::string(voc::listSpec(static_cast<voc::List>(static_cast<int>(was) - 1)).header) +
                                          ": this pair and the rest of the section are not read");
    }

    // `text` the start of the part, `size` bytes long, that reads as `v`;
    // `after` the start of what follows the number.
    void number(int n, const char* what, std::string_view text, std::uint64_t size, pl::Number v,
                std::string_view after, bool lineHasCr) {
        std::string_view t = trimSpace(text);
        const std::string q = quotedPart(text, size);
        if (!v.digits) {
            // White space past the kept start: what follows it was kept apart.
            const bool spaceKept = t.empty() && text.size() < size;
            f_.error(kNoDigits, n, std::string(what) + (t.empty() && !spaceKept ? " is empty" : " " + (spaceKept ? quotedPart(after, size - v.used) : q) + " has no hexadecimal digit") + ": read as 0");
            return;
        }
        if (v.clamped)
            f_.error(kClamped, n, std::string(what) + " " + q + " is out of range: clamped to " +
                                      hex(static_cast<std::uint32_t>(v.value), 8));
        if (!trimSpace(after).empty() && !lineHasCr)
            f_.warn(kAfterNumber, n, quotedPart(after, size - v.used) + " after the " + what + " is ignored");
        if (auto dec = decimalLooking(text))
            f_.warn(kDecimal, n, std::string(what) + " " + q + " is read as hexadecimal " +
                                     hex(static_cast<std::uint32_t>(v.value), 1) + ", not as decimal " + std::to_string(*dec));
    }

    void tooWide(int n, const char* what, std::uint32_t word, int bits) {
        if (bits >= 32 || word < (1u << bits)) return;
        f_.error(kTooWide, n, std::string(what) + " " + hex(word, 1) + " is wider than the " + std::to_string(bits) +
                                  " bits of mode " + std::to_string(keys_.value(voc::Key::Mode)) + ": the board refuses it");
    }

    void pair(int n, const pl::Step& s, bool lineHasCr) {
        if (s.action == pl::Step::Outside) {
            if (!run_)
                drop(n, anyHeader_ || !section_.empty()
                            ? "pairs outside any register list (in " + (section_.empty() ? std::string("no section") : section_) + ")"
                            : "pairs before any register list header");
            else
                drop(n, runWhat_);
            return;
        }
        ListCount& lc = list(s.list);
        if (s.action == pl::Step::Full) {
            drop(n, run_ ? runWhat_ : "beyond the " + std::to_string(lc.capacity) + " entries of " + lc.header);
            return;
        }
        if (s.action != pl::Step::Stored) return;
        lc.count = s.index + 1;
        lc.entries.push_back({s.address, s.value, n});
        number(n, "address", s.line.address, s.parts.address, s.parts.addressNumber, s.parts.afterAddressNumber, lineHasCr);
        number(n, "value", s.line.value, s.parts.value, s.parts.valueNumber, s.parts.afterValueNumber, lineHasCr);
        if (!trimSpace(s.parts.afterLastComma).empty() && !lineHasCr)
            f_.warn(kAfterComma, n, quotedPart(s.parts.afterLastComma, s.parts.afterLastCommaSize) + " after the last comma is ignored");
        if (widths_) {
            tooWide(n, "address", s.address, widths_->address);
            tooWide(n, "value", s.value, widths_->data);
        }
    }
};

}  // namespace

namespace {

// The library's register list reader over the file; false when it cannot be read.
bool readLists(const std::string& path, const pl::Targets& targets, pl::Observer* observer) {
    try {
        return zorv::settings::readRegisterLists(path.c_str(), targets, observer);
    } catch (const std::bad_alloc&) {
        throw outOfMemory(path);
    }
}

}  // namespace

std::vector<KeyValue> readSensorKeys(const std::string& path) {
    SettingsReport r;
    KeyPass pass(r, nullptr);
    // No file: every key its default, as the library does. A file the list
    // reader has no memory for fails the library's load: it fails here too.
    if (readKeys(path, pass)) readLists(path, pl::Targets{}, nullptr);
    return r.keys;
}

long long keyValue(const std::vector<KeyValue>& keys, voc::Key key) {
    return keys.at(static_cast<std::size_t>(key)).value;
}

SettingsReport examineSettings(const std::string& path) {
    const Error unreadable(kFile, "settings file " + path + ": cannot be read (a regular file is needed)");
    SettingsReport report;
    Findings findings(report);
    KeyPass keys(report, &findings);
    if (!readKeys(path, keys)) throw unreadable;
    {
        ListPass lists(report, findings, keys);
        // Lists as the library's: the reader decides what is stored, and each step says so.
        std::vector<unsigned int> words[voc::kListCount][2];
        unsigned int counts[voc::kListCount] = {};
        pl::Target targets[voc::kListCount];
        for (std::size_t i = 0; i < voc::kListCount; ++i) {
            for (auto& w : words[i]) w.resize(voc::kLists[i].capacity);
            targets[i] = {words[i][0].data(), words[i][1].data(), &counts[i], voc::kLists[i].capacity};
        }
        if (!readLists(path, pl::Targets{targets[0], targets[1], targets[2]}, &lists)) throw unreadable;
    }
    keys.hiddenLists();
    findings.finish();
    return report;
}

}  // namespace zorvcap
