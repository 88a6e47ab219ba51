/*
 * Supplies the basics of a run record: outcome names in both directions, the verdict on a
 * measurement, a fresh run id and the current UTC time. The functions share no state apart from
 * the constant table of names, which ties each Outcome to its text.
 */
#include "results/run_record.h"

#include "os/files.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace zorvcap::results {

namespace {
// The order must match the Outcome enumerators, because position and value are cast into each
// other below.
constexpr std::array<std::string_view, 6> kOutcomeNames{"PASS", "MARGINAL", "FAIL",
                                                        "ERROR", "ABORTED", "INCOMPLETE"};
}

std::string_view outcomeName(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

std::optional<Outcome> parseOutcome(std::string_view name) {
    for (size_t i = 0; i < kOutcomeNames.size(); ++i)
        if (kOutcomeNames[i] == name) return static_cast<Outcome>(i);
    return std::nullopt;
}

Outcome judge(const Measurement& m) {
    // Limits are inclusive, and the outer ones are tested first. With low 1.0 and marginalLow 1.2,
    // a value of 0.9 fails, 1.0 and 1.1 are marginal and 1.2 passes. An absent limit is skipped.
    if ((m.low && m.value < *m.low) || (m.high && m.value > *m.high)) return Outcome::Fail;
    if ((m.marginalLow && m.value < *m.marginalLow) || (m.marginalHigh && m.value > *m.marginalHigh))
        return Outcome::Marginal;
    return Outcome::Pass;
}

std::string newRunId() {
    // Seeded per call from the device and the clock: runs started at once in
    // several processes still get different ids.
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
    std::mt19937_64 gen(seed);
    unsigned long long hi = gen(), lo = gen();
    // This sets the first digit of the third group to 4.
    hi = (hi & ~0xF000ULL) | 0x4000ULL;                  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
    lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);      // variant 1
    char text[64];
    // The pieces print as 8-4-4-4-12 hex digits, 36 characters with the dashes.
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", hi >> 32, (hi >> 16) & 0xFFFF,
                  hi & 0xFFFF, lo >> 48, lo & 0xFFFFFFFFFFFFULL);
    return text;
}

std::string utcNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    // The remainder is the part within the second: 1234567 ms leaves 567.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return files::utcText(system_clock::to_time_t(now), static_cast<int>(ms));
}

}  // namespace zorvcap::results
