// Programming a module's one-time memory with the image a plan's [otp]
// layout gives one unit, so that it cannot go wrong silently: the memory is
// read first, and a memory that already holds the image is left alone, one
// that holds other data (or bits the image would need cleared) is refused
// without a write, and otherwise only the pages that differ are written,
// each read back, then the whole bank read and checked. A failure on the
// way says what the memory holds then.
#ifndef ZORVCAP_MODULETEST_OTP_PROGRAM_H
#define ZORVCAP_MODULETEST_OTP_PROGRAM_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "moduletest/bench.h"
#include "moduletest/otp_layout.h"
#include "results/run_record.h"

namespace zorvcap::moduletest {

constexpr int kOtpPageBytes = 64;
constexpr int kOtpPages = 32;

// The values to encode for one unit: every layout field without a plan
// value from `calibration` by its name, `serial` (the run's) for a field
// so named. Throws OtpEncodeError naming the first field with none.
OtpValues otpValuesFor(const OtpLayout& layout, const OtpValues& calibration, const std::string& serial);

struct OtpProgramResult {
    results::OtpBank bank;          // for the record
    results::Outcome outcome = results::Outcome::Pass;  // PASS, FAIL (refused) or ERROR
    std::string why;                // FAIL and ERROR: what happened and what the memory holds
    std::optional<int> errorCode;   // ERROR from a board call: its code
    std::optional<int> bytesDiffering;  // of the memory as last read against the image
};

// Programs `image` (layout.bankSize bytes, encodeOtp's) into the bench's
// memory under the rules above; `phase` names the record's entry. After a
// failure the memory is read again; when that fails too (a sensor that lost
// its power answers nothing) the module is powered off and on once and read
// a last time, and if that fails the record says the memory could not be read.
OtpProgramResult programOtp(Bench& bench, const OtpLayout& layout, const std::vector<std::uint8_t>& image,
                            const std::string& phase);

// The field, checksum or version byte `offset` lies in by the layout
// ("lsc_r", "checksum crc_cal", "version"), or "unused byte 0x012".
std::string otpFieldAt(const OtpLayout& layout, std::size_t offset);

}  // namespace zorvcap::moduletest

#endif
