// The record of one module test run, as `zorvcap test` produces it and the
// results store keeps it: the unit, where and by which plan it was tested,
// its phases and their measurements against limits, and the files it left.
#ifndef ZORVCAP_RESULTS_RUN_RECORD_H
#define ZORVCAP_RESULTS_RUN_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcap::results {

// PASS, MARGINAL and FAIL judge a measurement; UNMEASURED is one that could
// not be made from what the board gave (no edge in a region), with its
// reason: the unit is not judged on it, and no board failed. A phase is
// PASS, FAIL, UNMEASURED, ERROR (the board failed) or SKIPPED (not run, with
// the reason); a run is PASS, FAIL, UNMEASURED, ERROR or ABORTED, and
// INCOMPLETE from its start until it is completed (a run killed mid-way
// stays so).
enum class Outcome { Pass, Marginal, Fail, Error, Aborted, Incomplete, Unmeasured, Skipped };

// "PASS", "MARGINAL", "FAIL", "ERROR", "ABORTED", "INCOMPLETE", "UNMEASURED", "SKIPPED".
std::string_view outcomeName(Outcome outcome);
// The outcome of a name above; nothing for any other text.
std::optional<Outcome> parseOutcome(std::string_view name);

struct Measurement {
    std::string name;
    double value = 0;  // NaN when UNMEASURED (null in JSON and in the database)
    std::string units;
    std::optional<double> low, high;                  // pass limits (inclusive); absent: open
    std::optional<double> marginalLow, marginalHigh;  // inside these the value is clearly good
    Outcome outcome = Outcome::Pass;
    std::string reason;  // why it could not be made, when UNMEASURED
    bool hex = false;    // the plan writes its limits in hexadecimal: shown so
};

// PASS inside the marginal band (or inside the limits when there is none),
// MARGINAL inside the limits but outside the band, FAIL outside the limits.
Outcome judge(const Measurement& m);

// A measurement that could not be made: UNMEASURED, no value, and why.
Measurement unmeasured(std::string name, std::string units, std::string reason);

struct Phase {
    std::string name;
    Outcome outcome = Outcome::Pass;
    std::optional<int> errorCode;  // the board's code when the phase is ERROR
    std::string errorText;         // why it is ERROR, UNMEASURED or SKIPPED
    std::vector<Measurement> measurements;
    std::string startedAt{}, endedAt{};  // record times; empty for a phase not run
    // A phase run again by its rule: the attempts before this, the last, in
    // order, each as complete as this one (without attempts of its own).
    std::vector<Phase> earlierAttempts{};
};

// A program or library that had a part in a run; an empty version is unknown.
struct Software {
    std::string name;
    std::string version;
};

// A file the run was made from: its path relative to the record, with '/'.
struct SourceFile {
    std::string path;
    std::string sha256;  // lower-case hex
};

// A defect pixel of the module: where, its class, and the phase that found it.
struct Defect {
    int x = 0, y = 0;
    std::string kind;
    std::string phase;
};

struct Attachment {
    std::string path;
    std::string sha256;  // lower-case hex
};

// A through-focus curve of one focus phase: each region's MTF50 at each
// code tried, in the order tried (NaN where a region had no value), and
// each region's best code fitted between codes (NaN when not found).
struct FocusCurve {
    std::string phase;
    std::vector<std::string> regions;
    struct Point {
        double code = 0;
        std::vector<double> mtf50;  // one per region
    };
    std::vector<Point> points;
    std::vector<double> peakCodes;  // one per region
};

// One field of a one-time memory's layout, as encoded: its numbers (one
// for a scalar) or the text of an ASCII field.
struct OtpFieldValue {
    std::string name;
    std::vector<double> numbers;
    std::string text;
    bool ascii = false;
};

// A checksum of the layout: the value this run's image carries, and the one
// the memory holds beside the one computed over the memory's bytes (absent
// when the memory could not be read).
struct OtpChecksumValue {
    std::string name;
    std::uint32_t image = 0;
    std::optional<std::uint32_t> stored, computed;
};

// What a program phase did to the module's one-time memory and what the
// memory holds after it.
struct OtpBank {
    std::string phase;
    // "programmed" (pages written, read back equal), "unchanged" (the same
    // image was there: nothing written), "refused" (other data or bits to
    // clear: nothing written), "interrupted" (a write or read failed or
    // read back otherwise: the memory is as `memory` shows), "unread" (the
    // memory could not be read before writing: nothing written).
    std::string state;
    std::string image;                    // hex, the image the plan's layout gave this unit
    std::optional<std::string> memory;    // hex, the memory as last read; absent: it could not be read
    std::vector<int> pagesWritten;        // in order; the one a failure cut short included
    std::optional<long long> firstDifference;  // byte of `memory` first unlike `image`
    std::string differingField;           // the field, checksum or version that byte lies in
    std::string detail;                   // what happened, for a person
    std::vector<OtpFieldValue> fields;        // decoded from `image`
    std::vector<OtpFieldValue> memoryFields;  // decoded from `memory`, when read
    std::vector<OtpChecksumValue> checksums;
};

struct RunRecord {
    std::string id;  // unique, made at start (newRunId): syncing a record twice keeps one run
    std::string serial;
    std::string station;
    std::string planName;
    std::string planHash;
    std::string startedAt;  // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ" (utcNow)
    std::string endedAt;    // empty until completed
    Outcome outcome = Outcome::Incomplete;
    std::vector<Phase> phases;
    std::vector<Attachment> attachments;  // paths relative to the record, with '/'
    // What made the run, and where.
    Software tool{}, library{}, boardLibrary{};
    SourceFile plan{}, settings{};
    std::string boardName{};  // as the board library names it
    int slot = 0;           // the side-by-side slot, 0 to 3
    // The defect pixels found, the first kDefectsListed in the order found,
    // and how many there were in all.
    std::vector<Defect> defects{};
    long long defectsFound = 0;
    std::string study{};  // the gauge study this run is a trial of; empty: none
    std::vector<FocusCurve> focusCurves{};  // one per focus phase run
    std::vector<OtpBank> otp{};             // one per program phase run
    SourceFile golden{};  // the golden reference the calibration compared with; empty path: none
};

constexpr std::size_t kDefectsListed = 1000;

// A UUID, lower case: version 7, the time of the clock in milliseconds and
// 74 random bits, so ids made later sort later.
std::string newRunId();
// What tells one id from others made at the same moment, for file names and
// tokens: its last 8 hex digits, random (its start is the clock).
std::string shortRunId(const std::string& id);
// The current time in the records' format.
std::string utcNow();
// Whether `text` is a time in the records' format that names a real
// moment: a day its month has, hours to 23, minutes and seconds to 59.
bool isRecordTime(std::string_view text);
// The same for a date ("2026-12-01") or a time without seconds, fractions
// or the Z ("2026-12-01T08:00"), as a filter takes it.
bool isUtcDateOrTime(std::string_view text);

}  // namespace zorvcap::results

#endif
