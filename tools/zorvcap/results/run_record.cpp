/*
 * Holds the basic rules of a run record: the names of outcomes, the verdict on a measured value,
 * the accepted forms of time text, and new run ids. The two public time checks share one parser,
 * which is strict for records and lenient for what a user types. No state is kept between calls;
 * newRunId and utcNow read the clock each time.
 */
#include "results/run_record.h"

#include "os/files.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

namespace zorvcap::results {

namespace {
// The order must match the values of Outcome: outcomeName uses the value as index and parseOutcome
// casts the index back, so "FAIL" at index 2 is Outcome 2. A new outcome needs its name at the
// same position.
constexpr std::array<std::string_view, 8> kOutcomeNames{"PASS",    "MARGINAL",   "FAIL",      "ERROR",
                                                        "ABORTED", "INCOMPLETE", "UNMEASURED", "SKIPPED"};
}

std::string_view outcomeName(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

std::optional<Outcome> parseOutcome(std::string_view name) {
    // Names must match exactly, so "pass" gives nothing.
    for (size_t i = 0; i < kOutcomeNames.size(); ++i)
        if (kOutcomeNames[i] == name) return static_cast<Outcome>(i);
    return std::nullopt;
}

Outcome judge(const Measurement& m) {
    // Limits are inclusive and a missing one does not bind. The fail limits come first, as a value
    // beyond them is usually beyond the marginal ones too. With low 4.5 and marginalLow 4.75, 4.25
    // fails, 4.5 is marginal and 4.75 passes. NaN compares false with each limit and would come
    // out as Pass, so results of unmeasured must keep the outcome set there.
    if ((m.low && m.value < *m.low) || (m.high && m.value > *m.high)) return Outcome::Fail;
    if ((m.marginalLow && m.value < *m.marginalLow) || (m.marginalHigh && m.value > *m.marginalHigh))
        return Outcome::Marginal;
    return Outcome::Pass;
}

namespace {

bool digitsAt(std::string_view text, size_t at, size_t n) {
    // Too short a text is simply no match, which lets callers probe without checking the length
    // first.
    if (text.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Does no checks of its own: call it after digitsAt has accepted the same range.
int numberAt(std::string_view text, size_t at, size_t n) {
    int value = 0;
    for (size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, 1900 is not. The month must be 1 to 12, as it indexes the
    // table.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "YYYY-MM-DD", then "THH:MM", ":SS" and ".m" to ".mmm", then "Z", each
// part optional after the one before; `record` asks for all of them with
// three digits of milliseconds. Every field on the calendar and the clock.
bool isUtcTimeOf(std::string_view text, bool record) {
    // The order of the tests matters: the length is checked before single characters are read.
    if (!digitsAt(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digitsAt(text, 5, 2) || text[7] != '-' ||
        !digitsAt(text, 8, 2))
        return false;
    int year = numberAt(text, 0, 4), month = numberAt(text, 5, 2), day = numberAt(text, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    std::string_view rest = text.substr(10);
    if (rest.empty()) return !record;
    // `rest` is now like "T08:30", with the hour at 1, the colon at 3 and the minutes at 4. Hour
    // 24 is refused, and so is second 60 further down.
    if (rest[0] != 'T' || !digitsAt(rest, 1, 2) || rest.size() < 6 || rest[3] != ':' || !digitsAt(rest, 4, 2) ||
        numberAt(rest, 1, 2) > 23 || numberAt(rest, 4, 2) > 59)
        return false;
    rest = rest.substr(6);
    if (!rest.empty() && rest[0] == ':') {
        if (!digitsAt(rest, 1, 2) || numberAt(rest, 1, 2) > 59) return false;
        rest = rest.substr(3);
        if (!rest.empty() && rest[0] == '.') {
            // Counts at most three digits. A fourth stays in `rest` and fails the last test:
            // ".1234Z" leaves "4Z".
            size_t n = 0;
            while (n < 3 && digitsAt(rest, 1 + n, 1)) ++n;
            if (n == 0 || (record && n != 3)) return false;
            rest = rest.substr(1 + n);
        } else if (record) {
            return false;
        }
    } else if (record) {
        return false;
    }
    // Anything left over but a final Z is refused; a record must have the Z.
    return rest == "Z" || (!record && rest.empty());
}

}  // namespace

bool isRecordTime(std::string_view text) { return isUtcTimeOf(text, true); }
bool isUtcDateOrTime(std::string_view text) { return isUtcTimeOf(text, false); }

Measurement unmeasured(std::string name, std::string units, std::string reason) {
    Measurement m;
    m.name = std::move(name);
    m.value = std::numeric_limits<double>::quiet_NaN();
    m.units = std::move(units);
    m.outcome = Outcome::Unmeasured;
    m.reason = std::move(reason);
    return m;
}

std::string newRunId() {
    // Seeded per call from the device and the clock: runs started at once in
    // several processes still get different ids.
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    std::mt19937_64 gen(seed);
    // Version 7: the milliseconds of the clock first, so a line's new runs
    // land at the end of the id indices instead of all over them.
    auto ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
    // The clock fills the top 48 bits, then come the version digit 7 and 12 random bits.
    unsigned long long hi = (ms << 16) | 0x7000ULL | (gen() & 0xFFFULL), lo = gen();
    // Clears the top two bits and sets them to binary 10: a leading byte of 0x12 becomes 0x92,
    // 0xFF becomes 0xBF.
    lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);      // variant 1
    char text[64];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", hi >> 32, (hi >> 16) & 0xFFFF,
                  hi & 0xFFFF, lo >> 48, lo & 0xFFFFFFFFFFFFULL);
    return text;
}

// Takes the end of the id because the start is clock time: the first eight digits change once in
// 65536 milliseconds, so runs made close together share them. A shorter id comes back whole.
std::string shortRunId(const std::string& id) { return id.size() > 8 ? id.substr(id.size() - 8) : id; }

std::string utcNow() {
    using namespace std::chrono;
    // Read once, so that the seconds and the milliseconds belong to the same instant.
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return files::utcText(system_clock::to_time_t(now), static_cast<int>(ms));
}

}  // namespace zorvcap::results
