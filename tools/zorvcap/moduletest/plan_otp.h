// The plan reader's part for the [otp] section (plan_otp.cpp).
#ifndef ZORVCAP_MODULETEST_PLAN_OTP_H
#define ZORVCAP_MODULETEST_PLAN_OTP_H

#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "moduletest/otp_layout.h"

namespace zorvcap::moduletest {

// The layout in the plan's [otp] table; nullopt, with every error added to
// `errors` as "PATH:LINE: what", when it has any.
std::optional<OtpLayout> readOtpSection(const toml::node& otp, const std::string& path,
                                        std::vector<std::string>& errors);

}  // namespace zorvcap::moduletest

#endif
