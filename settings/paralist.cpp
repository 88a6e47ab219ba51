// The register list grammar. Every line of a settings file passes through
// classify(), so it works on views of the caller's line and allocates nothing.
#include "settings/paralist.h"

#include "settings/vocabulary.h"

#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <string>

namespace zorv::paralist {

namespace {


// The C locale's white space; no byte above 0x7F counts.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Value of each byte as a hexadecimal digit; 16 for no digit.
struct HexTable {
    unsigned char value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = 16;
        for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; ++c) {
            value['a' + c] = static_cast<unsigned char>(10 + c);
            value['A' + c] = static_cast<unsigned char>(10 + c);
        }
    }
};
constexpr HexTable kHex;

// The bytes the line steps look for.
struct MarkTable {
    bool mark[256];
    constexpr MarkTable() : mark() {
        mark[static_cast<unsigned char>('/')] = true;
        mark[static_cast<unsigned char>(']')] = true;
        mark[static_cast<unsigned char>('[')] = true;
        mark[static_cast<unsigned char>(',')] = true;
    }
};
constexpr MarkTable kMarks;

unsigned hexDigit(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

List headerList(std::string_view text) {
    // The lists of the vocabulary, in its order, follow None.
    for (std::size_t i = 0; i < vocabulary::kListCount; ++i)
        if (text == vocabulary::kLists[i].header) return static_cast<List>(i + 1);
    return List::None;
}

}  // namespace

// The steps in one scan: the first "//" or the first "]" ends what is kept
// (whichever comes first; a "//" after the "]" falls in the dropped part),
// and on the way the first "[" and the first and last comma are noted.
Line classify(std::string_view line) {
    constexpr std::size_t npos = std::string_view::npos;
    Line r;
    r.text = line;

    const char* d = line.data();
    const std::size_t n = line.size();
    std::size_t cut = n, close = npos, open = npos, firstComma = npos, lastComma = npos;
    for (std::size_t i = 0; i < n; ++i) {
        char c = d[i];
        if (!kMarks.mark[static_cast<unsigned char>(c)]) continue;
        if (c == '/') {
            if (i + 1 < n && d[i + 1] == '/') {
                cut = i;
                break;
            }
        } else if (c == ']') {
            close = i;
            break;
        } else if (c == '[') {
            if (open == npos) open = i;
        } else if (c == ',') {
            if (firstComma == npos) firstComma = i;
            lastComma = i;
        }
    }

    if (cut == 0 && n > 0) {  // "//" at the start
        r.kind = LineKind::Comment;
        return r;
    }
    if (close == 0) {
        r.text = line.substr(0, line.find("//"));
        r.kind = LineKind::BracketFirst;
        return r;
    }
    std::size_t end = close != npos ? close + 1 : cut;
    std::size_t start = open != npos ? open : 0;
    line = line.substr(start, end - start);
    r.text = line;

    if (line.empty()) {
        r.kind = LineKind::Empty;
        return r;
    }
    switch (line.front()) {
        case '[':
            r.list = headerList(line);
            r.kind = r.list != List::None ? LineKind::Header : LineKind::OtherSection;
            return r;
        case ',':
        case ';':
        case '/':
            r.kind = LineKind::Skipped;
            return r;
        default:
            break;
    }

    // No "[" in the line, so it starts at 0 and the commas noted are its own.
    if (firstComma == npos) {
        r.kind = LineKind::NoComma;
        return r;
    }
    r.kind = LineKind::Pair;
    r.address = line.substr(0, firstComma);
    r.value = lastComma > firstComma ? line.substr(firstComma + 1, lastComma - firstComma - 1)
                                     : line.substr(firstComma + 1);
    return r;
}

Number toNumber(std::string_view text) {
    Number n;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // "0x" counts as a prefix only before a digit; otherwise its "0" is the number.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) < 16) p += 2;

    std::uint32_t magnitude = 0;
    bool over = false;  // more than 32 bits of digits
    const char* digits = p;
    for (; p < end; ++p) {
        unsigned d = hexDigit(*p);
        if (d >= 16) break;
        over |= magnitude > 0x0FFFFFFFu;
        magnitude = magnitude * 16 + d;
    }
    n.digits = p != digits;

    if (negative) {
        if (over || magnitude > 0x80000000u) {
            n.clamped = true;
            magnitude = 0x80000000u;
        }
        n.value = static_cast<std::int32_t>(0u - magnitude);
    } else {
        if (over || magnitude > 0x7FFFFFFFu) {
            n.clamped = true;
            magnitude = 0x7FFFFFFFu;
        }
        n.value = static_cast<std::int32_t>(magnitude);
    }
    return n;
}

namespace {

// The lists as the lines fill them.
class Reader {
public:
    Reader(const Targets& lists, Observer* observer) : lists_(lists), observer_(observer) {}

    // One line without its LF, starting at `offset`.
    void line(std::string_view text, std::uint64_t offset) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        Step step;
        step.line = classify(text);
        apply(step);
        if (observer_) {
            step.offset = offset;
            step.text = text;
            observer_->step(step);
        }
    }

private:
    const Target& target(List list) const {
        return list == List::Main ? lists_.main : list == List::Exposure ? lists_.exposure : lists_.gain;
    }

    void apply(Step& step) {
        const Line& line = step.line;
        switch (line.kind) {
            case LineKind::Header: {
                current_ = line.list;
                const Target& t = target(current_);
                step.action = Step::Opens;
                step.list = current_;
                if (t.count) {
                    step.index = *t.count;
                    *t.count = 0;
                }
                break;
            }
            case LineKind::OtherSection:
                if (current_ != List::None) step.action = Step::Ends;
                step.list = current_;
                current_ = List::None;
                break;
            case LineKind::Pair: {
                step.list = current_;
                if (current_ == List::None) {
                    step.action = Step::Outside;
                    break;
                }
                const Target& t = target(current_);
                if (!t.count) break;
                unsigned int& count = *t.count;
                if (count >= t.capacity || !t.addr || !t.value) {
                    step.action = Step::Full;
                    break;
                }
                step.address = static_cast<std::uint32_t>(toNumber(line.address).value);
                step.value = static_cast<std::uint32_t>(toNumber(line.value).value);
                t.addr[count] = step.address;
                t.value[count] = step.value;
                step.action = Step::Stored;
                step.index = count++;
                break;
            }
            default:
                break;
        }
    }

    const Targets& lists_;
    Observer* observer_;
    List current_ = List::None;
};

}  // namespace

// Reads in large blocks and cuts lines inside them; only a line that runs
// across blocks is copied, into one buffer that grows to the longest such line.
void readLists(std::istream& in, const Targets& lists, Observer* observer) {
    constexpr std::size_t kBlock = 1 << 16;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    if (!block) {
        in.setstate(std::ios::badbit);  // nothing read: the caller hears of it
        return;
    }
    Reader reader(lists, observer);
    std::string carried;
    std::uint64_t offset = 0;        // of the block's first byte
    std::uint64_t lineStart = 0;     // of the line being read
    bool more = true;
    bool ctrlZ = false;
    while (more) {
        in.read(block.get(), kBlock);
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        const char* p = block.get();
        const char* end = p + got;
        // Text mode on Windows ends the file at a ^Z; end it there everywhere.
        if (const void* eof = std::memchr(p, '\x1a', static_cast<std::size_t>(got))) {
            end = static_cast<const char*>(eof);
            more = false;
            ctrlZ = true;
        }
        const char* first = p;
        for (;;) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!lf) {
                carried.append(p, end);
                break;
            }
            if (carried.empty()) {
                reader.line(std::string_view(p, static_cast<std::size_t>(lf - p)), lineStart);
            } else {
                carried.append(p, lf);
                reader.line(carried, lineStart);
                carried.clear();
            }
            p = lf + 1;
            lineStart = offset + static_cast<std::uint64_t>(p - first);
        }
        offset += static_cast<std::uint64_t>(end - first);
    }
    if (!carried.empty()) reader.line(carried, lineStart);  // the last line, without a line end
    if (observer) observer->end(offset, ctrlZ);
}

}  // namespace zorv::paralist
