/*
 * Carries out the register read, dump and write commands. Each first turns its arguments into a
 * RegTarget, whose mode sets the limits for addresses and values, so a usage error is thrown
 * before a board is opened. The bench then lives in an inner block: it is opened, the sensor is
 * started if there are settings, and the registers are accessed. Once the block has closed the
 * bench, the remaining trace is flushed and the report printed. Failures leave as Error, with the
 * board's result put into words by refusal.
 */
#include "board/board_commands.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "board/bench.h"
#include "check/register_modes.h"
#include "os/files.h"
#include "check/settings_report.h"
#include "settings/paralist.h"
#include "settings/vocabulary.h"

namespace zorvcap {
namespace {

// A register access mode with its address and data widths on the bus (as
// register_modes.h knows them); 0 for the widths of a mode it does not
// define, which goes to the board as it is.
struct Mode {
    // Handed to the board unchanged, whether or not the widths below are known.
    int number;
    int addressBits;
    int dataBits;
    std::string name;  // "a16d8"; empty when the widths are unknown
};

Mode modeOf(int number) {
    const RegisterMode* m = registerMode(number);
    if (!m) return Mode{number, 0, 0, ""};
    return Mode{number, m->addressBits, m->dataBits, m->name};
}

// Takes a mode by name in either letter case or by number. Text that starts with a letter but
// matches no name gets an error listing the choices; the rest must parse as a number, and one that
// the mode table lacks is accepted with unknown widths.
Mode parseMode(const std::string& text) {
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which non-ASCII bytes can be.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& m : kRegisterModes)
        if (lower == m.name) return modeOf(m.number);
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
        throw Error(kUsage, noneOf("mode", printable(text, 100),
                                   "0 to " + std::to_string(kRegisterModeCount - 1) + ", " + registerModeNames()));
    return modeOf(static_cast<int>(parseNumber(text, "mode", 0, 0x7fffffff)));
}

// The largest number `bits` bits hold, 255 for 8 and 65535 for 16; zero bits means the width is
// unknown and gives the caller's own limit.
long long widest(int bits, long long unknown) { return bits ? (1LL << bits) - 1 : unknown; }

struct RegTarget {
    int chip = 0;
    Mode mode = modeOf(3);

    long long maxAddress() const { return widest(mode.addressBits, 0x7fffffff); }
    // With unknown widths a value may use all 32 bits, which is more than a positive int holds;
    // runRegWrite converts it with that in mind.
    long long maxValue() const { return widest(mode.dataBits, 0xffffffffLL); }
    // One hex digit for four bits: 2 for 8-bit data, 4 for 16-bit data. printDump also chooses its
    // row layout by this number.
    int digits() const { return mode.dataBits ? mode.dataBits / 4 : 2; }
    int addressDigits() const { return mode.addressBits == 8 ? 2 : 4; }
};

// Chip address and mode; `mode` empty takes the settings file's, else 3.
RegTarget parseTarget(const RegOptions& o, const std::string& chip, const std::string& mode) {
    RegTarget t;
    t.chip = static_cast<int>(parseNumber(chip, "chip address", 0, 0x3ff));
    if (!mode.empty()) {
        t.mode = parseMode(mode);
    } else if (!o.board.settings.empty()) {
        // The settings file is checked here because the mode is taken from it before the bench is
        // opened with the same file.
        requireReadable(o.board.settings, "settings file");
        t.mode = modeOf(static_cast<int>(keyValue(readSensorKeys(o.board.settings), zorv::vocabulary::Key::Mode)));
    }
    return t;
}

int parseAddress(const RegTarget& t, const std::string& text, const char* what = "register address") {
    // The limit comes from the mode, so the target must be complete before an address is parsed.
    // It is at most 0x7fffffff, which keeps the cast to int exact.
    return static_cast<int>(parseNumber(text, what, 0, t.maxAddress()));
}

std::string where(const RegTarget& t, int address) {
    return "register " + hex(static_cast<std::uint32_t>(address), t.addressDigits()) + " of chip " +
           hex(static_cast<std::uint32_t>(t.chip));
}

// Why a register call failed: the board's code, its text, and what helps.
std::string refusal(const BoardOptions& o, int rc) {
    std::string why = "the board library answered " + simHooks().describe(rc);
    // The hint appears only without settings, as powerUp has not started the sensor in that case.
    if (o.settings.empty()) why += "; power the sensor first with -s SETTINGS";
    return why;
}

// The board opened with the settings, if any, and the sensor started from
// them: a real sensor answers only once powered and started.
BenchSettings benchSettings(const BoardOptions& o) {
    BenchSettings s;
    s.path = o.settings;
    return s;
}

void powerUp(BoardBench& bench, const BoardOptions& o) {
    if (!o.settings.empty()) bench.startCamera();
}

int readRegister(const BoardBench& bench, const RegTarget& t, int address, int& value) {
    value = 0;
    return bench.readRegisterAt(t.chip, static_cast<unsigned>(address), t.mode.number, value);
}

std::string shownValue(const RegTarget& t, int value) {
    return hex(static_cast<std::uint32_t>(value), t.digits());
}

void printJson(const nlohmann::json& j) { std::printf("%s\n", j.dump(2).c_str()); }

nlohmann::json targetJson(const RegTarget& t) {
    return {{"chip", t.chip}, {"mode", t.mode.number}, {"mode_name", t.mode.name}};
}

int runRegRead(const RegOptions& o) {
    if (o.args.size() < 2 || o.args.size() > 3)
        throw Error(kUsage, "reg read takes CHIP-ADDRESS DATA-ADDRESS [MODE] (see zorvcap reg read --help)");
    RegTarget t = parseTarget(o, o.args[0], o.args.size() > 2 ? o.args[2] : "");
    int address = parseAddress(t, o.args[1]);
    // Declared outside the block so that it outlives the bench: the flush after the block can
    // still print calls made while the bench closes.
    Tracing tracing(o.board.trace);
    int value = 0;
    {
        BoardBench bench(benchSettings(o.board), o.board.board);
        powerUp(bench, o.board);
        int rc = readRegister(bench, t, address, value);
        // Thrown inside the block, so unwinding closes the bench first and then the Tracing, whose
        // destructor prints what is left of the trace.
        if (rc != 0) throw Error(kBoardCall, "reading " + where(t, address) + " failed: " + refusal(o.board, rc));
    }
    tracing.flush();
    if (o.board.json) {
        nlohmann::json j = targetJson(t);
        j["register"] = address;
        j["value"] = value;
        printJson(j);
    } else {
        std::printf("%s\n", shownValue(t, value).c_str());
    }
    return kOk;
}

// One register of a dump; `value` counts only when `result` is 0.
struct Cell {
    int address;
    int value;
    int result;
};

// As i2cdump prints: 16 registers a row with their characters for 8-bit
// data, 8 words a row for 16-bit data; XX for a register that did not read.
void printDump(const RegTarget& t, const std::vector<Cell>& cells) {
    const bool words = t.digits() > 2;
    const int perRow = words ? 8 : 16;
    const int width = t.digits();
    const int labelDigits = t.addressDigits();
    const char* digit = "0123456789abcdef";
    // Cuts off the leading 0x, as the table shows bare digits.
    auto hexDigits = [](unsigned v, int n) { return hex(v, n).substr(2); };
    // Trims trailing blanks, which columns past the last register would otherwise leave on the
    // line.
    auto put = [&](std::string line) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    // The heading starts with blanks as wide as the row label and its colon. Each column is then
    // as wide as a cell: two blanks and a digit over " 3f", or two blanks and a pair such as "0,8"
    // over " 12ab".
    std::string head(static_cast<std::size_t>(labelDigits + 1), ' ');
    for (int c = 0; c < perRow; ++c) {
        head += std::string(static_cast<std::size_t>(words ? width - 2 : width), ' ') + digit[c];
        // A row of eight words starts at an address ending in 0 or 8, so each column is headed by
        // both last digits it can stand for.
        if (words) head += std::string(",") + digit[c + 8];
    }
    put(words ? head : head + "    0123456789abcdef");
    std::size_t i = 0;
    while (i < cells.size()) {
        // Rounds down to the start of the row: a dump from 0x3005 gets the label 3000 and five
        // empty columns. The cells must be in ascending address order, since each is used up when
        // its column comes by.
        int row = cells[i].address & ~(perRow - 1);
        std::string line = hexDigits(static_cast<unsigned>(row), labelDigits) + ":", text;
        for (int c = 0; c < perRow; ++c) {
            if (i >= cells.size() || cells[i].address != row + c) {
                line += std::string(static_cast<std::size_t>(width + 1), ' ');
                // The character column gets a blank as well, to stay in step with the hex columns.
                text += ' ';
                continue;
            }
            const Cell& cell = cells[i++];
            if (cell.result != 0) {
                line += " " + std::string(static_cast<std::size_t>(width), 'X');
                text += 'X';
                continue;
            }
            line += " " + hexDigits(static_cast<unsigned>(cell.value), width);
            int v = cell.value & 0xff;
            // 0x00 and 0xff show as '.', printable ASCII as itself and other bytes as '?': 0x41
            // gives 'A', 0x0a gives '?'.
            text += v == 0 || v == 0xff ? '.' : v < 32 || v >= 127 ? '?' : static_cast<char>(v);
        }
        put(words ? line : line + "    " + text);
    }
}

int runRegDump(const RegOptions& o) {
    if (o.args.size() < 3 || o.args.size() > 4)
        throw Error(kUsage, "reg dump takes CHIP-ADDRESS FIRST LAST [MODE] (see zorvcap reg dump --help)");
    RegTarget t = parseTarget(o, o.args[0], o.args.size() > 3 ? o.args[3] : "");
    int first = parseAddress(t, o.args[1], "first register");
    int last = parseAddress(t, o.args[2], "last register");
    if (last < first) throw Error(kUsage, "last register " + o.args[2] + " comes before first " + o.args[1]);
    // The difference is one less than the count: 0 to 0xffff differs by 0xffff and passes with
    // 65536 registers.
    if (static_cast<long long>(last) - first >= 0x10000)
        throw Error(kUsage, "reg dump reads at most 65536 registers at a time");
    Tracing tracing(o.board.trace);
    std::vector<Cell> cells;
    std::size_t unreadable = 0;
    const Cell* firstFailure = nullptr;
    {
        BoardBench bench(benchSettings(o.board), o.board.board);
        powerUp(bench, o.board);
        // The counter is wider than int because `last` may be 0x7fffffff in a mode of unknown
        // width, where stepping an int past it would overflow.
        for (long long a = first; a <= last; ++a) {
            Cell c{static_cast<int>(a), 0, 0};
            c.result = readRegister(bench, t, c.address, c.value);
            cells.push_back(c);
            tracing.flush();
        }
        // Runs only after all cells are in, because push_back may move them and leave firstFailure
        // dangling. The vector does not change after this, so the pointer still holds for the note
        // at the end.
        for (const Cell& c : cells)
            if (c.result != 0 && ++unreadable == 1) firstFailure = &c;
        // Only a dump without a single readable register is an error. There is at least one cell,
        // as last is not below first, so firstFailure is set here.
        if (unreadable == cells.size())
            throw Error(kBoardCall, "no register of chip " + hex(static_cast<std::uint32_t>(t.chip)) +
                                        " could be read: " + refusal(o.board, firstFailure->result));
    }
    tracing.flush();
    if (o.board.json) {
        nlohmann::json regs = nlohmann::json::array();
        // An unreadable register gets a null value, which keeps it apart from one that reads 0,
        // and its board result.
        for (const Cell& c : cells)
            regs.push_back({{"register", c.address},
                            {"value", c.result == 0 ? nlohmann::json(c.value) : nlohmann::json()},
                            {"result", c.result}});
        nlohmann::json j = targetJson(t);
        j["registers"] = regs;
        printJson(j);
    } else {
        printDump(t, cells);
    }
    // Goes to stderr so that the table or JSON on stdout stays whole.
    if (unreadable)
        std::fprintf(stderr, "zorvcap: note: %zu of %zu registers unreadable (XX), the first %s: %s\n", unreadable,
                     cells.size(), hex(static_cast<std::uint32_t>(firstFailure->address), t.addressDigits()).c_str(),
                     simHooks().describe(firstFailure->result).c_str());
    return kOk;
}

// Writes one register and, if asked, reads it back and compares. `at` goes in front of each error:
// "FILE:LINE: " for a pair from a file, empty for a single write.
void writeOne(const BoardBench& bench, const RegOptions& o, const RegTarget& t, int address, int value,
              const std::string& at) {
    int rc = bench.writeRegisterAt(t.chip, static_cast<unsigned>(address), static_cast<unsigned>(value), t.mode.number);
    if (rc != 0)
        throw Error(kBoardCall, at + "writing " + shownValue(t, value) + " to " + where(t, address) +
                                    " failed: " + refusal(o.board, rc));
    if (!o.readBack) return;
    int back = 0;
    rc = readRegister(bench, t, address, back);
    if (rc != 0) throw Error(kBoardCall, at + "reading back " + where(t, address) + " failed: " + refusal(o.board, rc));
    // The write itself succeeded here, so the register may already have changed when this is
    // thrown.
    if (back != value)
        throw Error(kBoardCall, at + "data mismatch at " + where(t, address) + ": wrote " + shownValue(t, value) +
                                    ", read back " + shownValue(t, back));
}

struct FilePair {
    int line;
    int address;
    int value;
};

// The pairs the library's list reader finds, in file order: those before
// any section (which the library drops as outside any list) and those it
// stores in the main list; the exposure and gain lists and other sections
// are skipped.
class PairCollector : public zorv::paralist::Observer {
public:
    std::vector<FilePair> pairs;

    void step(const zorv::paralist::Step& s) override {
        namespace pl = zorv::paralist;
        ++line_;
        // Stays set for the rest of the file: a pair the reader reports as outside any list is
        // taken before the first section, but not after one.
        if (s.line.kind == pl::LineKind::Header || s.line.kind == pl::LineKind::OtherSection) sectioned_ = true;
        if (s.action == pl::Step::Stored && s.list == pl::List::Main)
            pairs.push_back({line_, static_cast<int>(s.address), static_cast<int>(s.value)});
        else if (s.action == pl::Step::Outside && !sectioned_)
            pairs.push_back({line_, s.parts.addressNumber.value, s.parts.valueNumber.value});
    }
    void end(std::uint64_t, bool) override {}

private:
    int line_ = 0;
    bool sectioned_ = false;
};

std::vector<FilePair> readPairs(const std::string& path) {
    namespace pl = zorv::paralist;
    namespace voc = zorv::vocabulary;
    requireReadable(path, "register file");
    std::ifstream in(path, std::ios::binary);
    const unsigned capacity = voc::listSpec(voc::List::Main).capacity;
    std::vector<unsigned int> addr(capacity), value(capacity);
    unsigned int count = 0;
    pl::Targets lists;
    // The reader needs arrays to store into, but they are dropped on return; the result is what
    // the collector saw, with the line numbers that the arrays lack.
    lists.main = {addr.data(), value.data(), &count, capacity};
    PairCollector collector;
    pl::readLists(in, lists, &collector);
    // A member of a local object is not moved by a plain return, so without std::move the vector
    // would be copied.
    return std::move(collector.pairs);
}

int runRegWriteFile(const RegOptions& o) {
    if (o.args.empty() || o.args.size() > 2)
        throw Error(kUsage, "reg write -f FILE takes CHIP-ADDRESS [MODE] (see zorvcap reg write --help)");
    RegTarget t = parseTarget(o, o.args[0], o.args.size() > 1 ? o.args[1] : "");
    // Read before the bench is opened, so a file that cannot be read fails without touching the
    // board.
    std::vector<FilePair> pairs = readPairs(o.file);
    const std::string file = printable(o.file, 300);
    Tracing tracing(o.board.trace);
    {
        BoardBench bench(benchSettings(o.board), o.board.board);
        powerUp(bench, o.board);
        std::size_t done = 0;
        for (const FilePair& p : pairs) {
            try {
                writeOne(bench, o, t, p.address, p.value, file + ":" + std::to_string(p.line) + ": ");
            } catch (const Error& e) {
                // Adds how far the file got, keeping the error's status. Earlier writes are not
                // undone: if the third pair fails, the message says that two were written before
                // it.
                throw Error(e.status(), std::string(e.what()) + " (" + plural(done, "pair", "pairs") +
                                            " written before it)");
            }
            ++done;
            tracing.flush();
        }
    }
    tracing.flush();
    std::printf("%s written from %s%s\n", plural(pairs.size(), "register", "registers").c_str(), file.c_str(),
                o.readBack ? ", readback matched" : "");
    return kOk;
}

int runRegWrite(const RegOptions& o) {
    if (!o.file.empty()) return runRegWriteFile(o);
    if (o.args.size() < 3 || o.args.size() > 4)
        throw Error(kUsage,
                    "reg write takes CHIP-ADDRESS DATA-ADDRESS VALUE [MODE], or -f FILE CHIP-ADDRESS [MODE] "
                    "(see zorvcap reg write --help)");
    RegTarget t = parseTarget(o, o.args[0], o.args.size() > 3 ? o.args[3] : "");
    int address = parseAddress(t, o.args[1]);
    // Goes through uint32_t so that all 32 bits survive: in a mode of unknown width 0xffffffff
    // becomes -1 here, and writeOne turns it back into 0xffffffff for the board.
    int value = static_cast<int>(static_cast<std::uint32_t>(parseNumber(o.args[2], "value", 0, t.maxValue())));
    Tracing tracing(o.board.trace);
    {
        BoardBench bench(benchSettings(o.board), o.board.board);
        powerUp(bench, o.board);
        writeOne(bench, o, t, address, value, "");
    }
    tracing.flush();
    // Without a readback a successful write prints nothing on stdout; failures have already been
    // thrown.
    if (o.readBack) std::printf("Value %s written, readback matched\n", shownValue(t, value).c_str());
    return kOk;
}

}  // namespace

int runRegReadCommand(const RegOptions& options) { return runRegRead(options); }
int runRegDumpCommand(const RegOptions& options) { return runRegDump(options); }
int runRegWriteCommand(const RegOptions& options) { return runRegWrite(options); }

}  // namespace zorvcap
