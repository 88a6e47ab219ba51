// A decoded OTP bank shown to a person (one line per field and checksum)
// or handed to a script as JSON, as `zorvcap otp decode` prints it.
#ifndef ZORVCAP_MODULETEST_OTP_REPORT_H
#define ZORVCAP_MODULETEST_OTP_REPORT_H

#include <string>

#include <nlohmann/json.hpp>

#include "moduletest/otp_layout.h"

namespace zorvcap::moduletest {

// The version, each field with its encoding, offset and value, each
// checksum stored and computed, and `ok`: every checksum good and the
// version the layout's.
nlohmann::json otpDecodedJson(const OtpLayout& layout, const OtpDecoded& decoded);

// The same as aligned lines of text, a checksum that fails marked BAD.
std::string otpDecodedText(const OtpLayout& layout, const OtpDecoded& decoded);

// What is wrong with the bank in one line ("checksum crc_cal fails: stored
// 0x0000, computed 0x1D0F"); empty when nothing is.
std::string otpProblem(const OtpLayout& layout, const OtpDecoded& decoded);

}  // namespace zorvcap::moduletest

#endif
