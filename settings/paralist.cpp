// The register list grammar. classify() reads a line held whole, on views of
// it, allocating nothing; LineScanner makes the same decision from pieces.
#include "settings/paralist.h"

#include "settings/vocabulary.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <new>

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

constexpr std::size_t kLongestHeader = [] {
    std::size_t n = 0;
    for (const auto& l : vocabulary::kLists) n = std::max(n, std::string_view(l.header).size());
    return n;
}();

List headerList(std::string_view text) {
    // The lists of the vocabulary, in its order, follow None.
    for (std::size_t i = 0; i < vocabulary::kListCount; ++i)
        if (text == vocabulary::kLists[i].header) return static_cast<List>(i + 1);
    return List::None;
}

// What the kept part is, from its size, its first byte and whether a comma
// is in it; for a header `r.text` holds the part, and `r.list` is set.
LineKind keptKind(Line& r, std::uint64_t size, char front, bool comma) {
    if (size == 0) return LineKind::Empty;
    switch (front) {
        case '[':
            r.list = size <= kLongestHeader ? headerList(r.text) : List::None;
            return r.list != List::None ? LineKind::Header : LineKind::OtherSection;
        case ',':
        case ';':
        case '/':
            return LineKind::Skipped;
        default:
            return comma ? LineKind::Pair : LineKind::NoComma;
    }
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
    // A pair has no "[", so it starts at 0 and the commas noted are its own.
    r.kind = keptKind(r, line.size(), line.empty() ? '\0' : line.front(), firstComma != npos);
    if (r.kind != LineKind::Pair) return r;
    r.address = line.substr(0, firstComma);
    r.value = lastComma > firstComma ? line.substr(firstComma + 1, lastComma - firstComma - 1)
                                     : line.substr(firstComma + 1);
    return r;
}

Number toNumber(std::string_view text) {
    NumberReader reader;
    reader.feed(text);
    return reader.result();
}

std::size_t NumberReader::feed(std::string_view bytes) {
    std::size_t i = 0;
    for (; i < bytes.size() && state_ != State::Digits; ++i)
        if (!advance(bytes[i])) return i;
    // The digits, in one tight loop.
    const std::size_t first = i;
    for (; i < bytes.size(); ++i) {
        unsigned d = hexDigit(bytes[i]);
        if (d >= 16) {
            state_ = State::Done;
            break;
        }
        over_ |= magnitude_ > 0x0FFFFFFFu;
        magnitude_ = magnitude_ * 16 + d;
    }
    used_ += i - first;
    return i;
}

// Space, then a sign, then "0x" only before a digit (otherwise its "0" is the
// number), then hex digits up to the first other byte.
inline bool NumberReader::advance(char c) {
    switch (state_) {
        case State::Space:
            if (isSpace(c)) return ++used_, true;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = State::Sign;
                return ++used_, true;
            }
            [[fallthrough]];
        case State::Sign:
            if (c == '0') {
                digits_ = true;
                state_ = State::Zero;
                return ++used_, true;
            }
            break;
        case State::Zero:
            if (c == 'x' || c == 'X') {
                state_ = State::ZeroX;  // the "x" counts once a digit follows
                x_ = c;
                return true;
            }
            break;
        case State::ZeroX:
            if (hexDigit(c) < 16) ++used_;
            else unusedX_ = x_;
            break;
        case State::Digits:
            break;
        case State::Done:
            return false;
    }
    unsigned d = hexDigit(c);
    if (d >= 16) {
        state_ = State::Done;
        return false;
    }
    digits_ = true;
    ++used_;
    over_ |= magnitude_ > 0x0FFFFFFFu;  // more than 32 bits of digits
    magnitude_ = magnitude_ * 16 + d;
    state_ = State::Digits;
    return true;
}

Number NumberReader::result() const {
    Number n;
    n.digits = digits_;
    n.used = used_;
    std::uint32_t magnitude = magnitude_;
    if (negative_) {
        if (over_ || magnitude > 0x80000000u) {
            n.clamped = true;
            magnitude = 0x80000000u;
        }
        n.value = static_cast<std::int32_t>(0u - magnitude);
    } else {
        if (over_ || magnitude > 0x7FFFFFFFu) {
            n.clamped = true;
            magnitude = 0x7FFFFFFFu;
        }
        n.value = static_cast<std::int32_t>(magnitude);
    }
    return n;
}

// ---- LineScanner ----------------------------------------------------------

void LineScanner::Kept::take(std::string_view piece, std::uint64_t pieceStart) {
    if (from == npos || bytes.size() >= room || from >= pieceStart + piece.size()) return;
    std::size_t skip = from > pieceStart ? static_cast<std::size_t>(from - pieceStart) : 0;
    bytes.append(piece.data() + skip, std::min(piece.size() - skip, room - bytes.size()));
}

std::string_view LineScanner::Kept::view(std::uint64_t start, std::uint64_t size) const {
    std::uint64_t at = start - from;
    if (from == npos || start < from || at >= bytes.size()) return std::string_view();
    return std::string_view(bytes).substr(static_cast<std::size_t>(at),
                                          static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - at)));
}

void LineScanner::restart() {
    finished_ = false;
    size_ = 0;
    first_ = 0;
    slash_ = scanned_ = false;
    slashes_ = cut_ = close_ = open_ = firstComma_ = lastComma_ = npos;
    for (Kept* k : {&line_, &opened_, &value_, &tail_, &afterAddress_, &afterValue_}) {
        k->bytes.clear();
        k->from = npos;
        k->room = keep_;
    }
    line_.from = 0;
    opened_.room = std::max(keep_, kLongestHeader);  // a header is matched whole
    addressNumber_ = valueNumber_ = NumberReader();
    parts_ = Parts();
}

void LineScanner::add(std::string_view piece) {
    if (finished_) restart();
    if (piece.empty()) return;
    if (size_ == 0) first_ = piece.front();
    scan(piece);
    read(addressNumber_, afterAddress_, piece, size_, 0);
    read(valueNumber_, afterValue_, piece, size_, value_.from);
    for (Kept* k : {&line_, &opened_, &value_, &tail_, &afterAddress_, &afterValue_}) k->take(piece, size_);
    size_ += piece.size();
}

void LineScanner::scan(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && !scanned_; ++i) {
        char c = piece[i];
        if (kMarks.mark[static_cast<unsigned char>(c)]) {
            mark(c, size_ + i);
        } else {
            slash_ = false;
        }
    }
}

// classify()'s scan a byte at a time; a "//" is seen at its second "/", so
// one split across pieces counts.
void LineScanner::mark(char c, std::uint64_t at) {
    if (c == '/') {
        if (slash_) {
            slashes_ = at - 1;
            if (close_ == npos) cut_ = slashes_;
            scanned_ = true;
        }
        slash_ = true;
        return;
    }
    slash_ = false;
    if (close_ != npos) return;  // a "]" first: only the "//" that ends its text counts
    if (c == ']') {
        close_ = at;
        scanned_ = at > 0;
    } else if (c == '[') {
        if (open_ == npos) opened_.from = open_ = at;
    } else {
        if (firstComma_ == npos) {
            firstComma_ = at;
            value_.from = at + 1;
        }
        lastComma_ = at;
        tail_.bytes.clear();
        tail_.from = at + 1;
    }
}

// Numbers end at a comma, "/" or "]": fed from their start, they stop in
// their part. `after` keeps what follows where the number ended.
void LineScanner::read(NumberReader& number, Kept& after, std::string_view piece, std::uint64_t pieceStart,
                       std::uint64_t from) {
    if (from == npos || !number.reading() || from >= pieceStart + piece.size()) return;
    std::size_t i = from > pieceStart ? static_cast<std::size_t>(from - pieceStart) : 0;
    i += number.feed(piece.substr(i));
    if (i == piece.size()) return;
    after.from = pieceStart + i;
    if (!number.unusedX()) return;
    --after.from;                                       // the "x" before
    if (i == 0) after.bytes.push_back(number.unusedX());  // in the piece before
}

Line LineScanner::readWhole(std::string_view line, bool explained) {
    finished_ = true;
    text_ = line;
    Line r = classify(line);
    parts_.line = line.size();
    parts_.text = r.text.size();
    if (r.kind == LineKind::Pair) {
        parts_.address = r.address.size();
        parts_.value = r.value.size();
        parts_.addressNumber = toNumber(r.address);
        parts_.valueNumber = toNumber(r.value);
    }
    if (!explained) return r;
    parts_.commaBeforeText = false;
    parts_.afterAddressNumber = parts_.afterValueNumber = parts_.afterLastComma = std::string_view();
    parts_.afterLastCommaSize = 0;
    if (r.kind == LineKind::Header || r.kind == LineKind::OtherSection)
        parts_.commaBeforeText = line.substr(0, static_cast<std::size_t>(r.text.data() - line.data())).find(',') != std::string_view::npos;
    if (r.kind != LineKind::Pair) {
        parts_.address = parts_.value = 0;
        parts_.addressNumber = parts_.valueNumber = Number();
        return r;
    }
    parts_.afterAddressNumber = r.address.substr(static_cast<std::size_t>(parts_.addressNumber.used));
    parts_.afterValueNumber = r.value.substr(static_cast<std::size_t>(parts_.valueNumber.used));
    std::size_t last = r.text.rfind(',');
    if (last > r.address.size()) {
        parts_.afterLastComma = r.text.substr(last + 1);
        parts_.afterLastCommaSize = parts_.afterLastComma.size();
    }
    return r;
}

Line LineScanner::finish() {
    if (finished_) restart();
    finished_ = true;
    parts_.line = parts_.text = size_;
    Line r;
    r.text = text_ = line_.view(0, size_);
    if (cut_ == 0 && size_ > 0) {
        r.kind = LineKind::Comment;
        return r;
    }
    if (close_ == 0) {
        parts_.text = slashes_ == npos ? size_ : slashes_;
        r.text = line_.view(0, parts_.text);
        r.kind = LineKind::BracketFirst;
        return r;
    }
    std::uint64_t end = close_ != npos ? close_ + 1 : cut_ != npos ? cut_ : size_;
    return keptPart(r, open_ != npos ? open_ : 0, end);
}

// The kept part [start, end) read as classify() reads it.
Line LineScanner::keptPart(Line r, std::uint64_t start, std::uint64_t end) {
    parts_.text = end - start;
    r.text = (open_ != npos ? opened_ : line_).view(start, parts_.text);
    r.kind = keptKind(r, parts_.text, open_ != npos ? '[' : first_, firstComma_ != npos);
    parts_.commaBeforeText = open_ != npos && firstComma_ < open_;
    if (r.kind != LineKind::Pair) return r;
    std::uint64_t valueEnd = lastComma_ > firstComma_ ? lastComma_ : end;
    parts_.address = firstComma_;
    parts_.value = valueEnd - firstComma_ - 1;
    r.address = line_.view(0, parts_.address);
    r.value = value_.view(firstComma_ + 1, parts_.value);
    parts_.addressNumber = addressNumber_.result();
    parts_.valueNumber = valueNumber_.result();
    if (valueNumber_.reading() && valueNumber_.unusedX()) {  // the line ended after "0x"
        afterValue_.bytes.assign(1, valueNumber_.unusedX());
        afterValue_.from = valueEnd - 1;
    }
    parts_.afterAddressNumber = afterAddress_.view(afterAddress_.from, parts_.address - parts_.addressNumber.used);
    parts_.afterValueNumber = afterValue_.view(afterValue_.from, parts_.value - parts_.valueNumber.used);
    if (lastComma_ > firstComma_) {
        parts_.afterLastCommaSize = end - lastComma_ - 1;
        parts_.afterLastComma = tail_.view(lastComma_ + 1, parts_.afterLastCommaSize);
    }
    return r;
}

namespace {

// The lists as the lines fill them.
class Reader {
public:
    Reader(const Targets& lists, Observer* observer) : lists_(lists), observer_(observer) {}

    // Bytes of a line; `ends`: its LF follows, and the line started at `offset`.
    // A CR at a piece's end is held back until it is known not to end the line.
    void take(std::string_view bytes, bool ends, std::uint64_t offset) {
        if (ends && !started_) return whole(bytes, offset);
        started_ = started_ || !bytes.empty();
        if (heldCr_) {
            heldCr_ = false;
            if (!ends || !bytes.empty()) feed(std::string_view("\r", 1));
        }
        bool cr = !bytes.empty() && bytes.back() == '\r';
        if (cr) bytes.remove_suffix(1);
        feed(bytes);
        if (!ends) {
            heldCr_ = cr;
            return;
        }
        started_ = false;
        done(scanner_.finish(), offset);
    }
    // Some byte of a line not yet ended has come.
    bool inLine() const { return started_; }

private:
    // A line in one piece, the common case: read whole, with no copy.
    void whole(std::string_view line, std::uint64_t offset) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (observer_ && !line.empty()) observer_->piece(line);
        done(scanner_.readWhole(line, observer_ != nullptr), offset);
    }

    void done(const Line& line, std::uint64_t offset) {
        // One step reused: clearing a fresh one costs more than most lines.
        Step& step = step_;
        step.line = line;
        step.action = Step::Nothing;
        step.list = List::None;
        step.index = 0;
        step.address = step.value = 0;
        apply(step);
        if (observer_) {
            step.parts = scanner_.parts();
            step.offset = offset;
            step.text = scanner_.text();
            observer_->step(step);
        }
    }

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
                step.address = static_cast<std::uint32_t>(scanner_.parts().addressNumber.value);
                step.value = static_cast<std::uint32_t>(scanner_.parts().valueNumber.value);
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

    void feed(std::string_view bytes) {
        if (bytes.empty()) return;
        scanner_.add(bytes);
        if (observer_) observer_->piece(bytes);
    }

    const Targets& lists_;
    Observer* observer_;
    List current_ = List::None;
    LineScanner scanner_;
    Step step_;
    bool started_ = false;
    bool heldCr_ = false;
};

}  // namespace

// Reads in large blocks and cuts lines inside them; a line that runs across
// blocks goes to the scanner a piece at a time and is never held whole.
void readLists(std::istream& in, const Targets& lists, Observer* observer) {
    constexpr std::size_t kBlock = 1 << 16;
    static_assert(kBlock <= LineScanner::kKept, "a line read whole in its block is kept whole");
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    if (!block) {
        in.setstate(std::ios::badbit);  // nothing read: the caller hears of it
        return;
    }
    Reader reader(lists, observer);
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
                reader.take(std::string_view(p, static_cast<std::size_t>(end - p)), false, lineStart);
                break;
            }
            reader.take(std::string_view(p, static_cast<std::size_t>(lf - p)), true, lineStart);
            p = lf + 1;
            lineStart = offset + static_cast<std::uint64_t>(p - first);
        }
        offset += static_cast<std::uint64_t>(end - first);
    }
    if (reader.inLine()) reader.take(std::string_view(), true, lineStart);  // the last line, without a line end
    if (observer) observer->end(offset, ctrlZ);
}

}  // namespace zorv::paralist
