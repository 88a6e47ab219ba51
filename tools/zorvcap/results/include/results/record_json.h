// A run record as JSON: the spool's file format and what the test driver
// and scripts read. Field names follow the database's columns.
#ifndef ZORVCAP_RESULTS_RECORD_JSON_H
#define ZORVCAP_RESULTS_RECORD_JSON_H

#include "results/run_record.h"

#include <nlohmann/json.hpp>

namespace zorvcap::results {

nlohmann::ordered_json toJson(const RunRecord& run);
// Throws nlohmann::json::exception or std::invalid_argument for a document that is no record.
RunRecord recordFromJson(const nlohmann::json& doc);

// A one-time memory field's value as the record writes it (a number, an
// array of numbers, an ASCII field's text), in JSON text, for the store's
// rows; and back (the name left empty).
std::string otpValueText(const OtpFieldValue& value);
OtpFieldValue otpValueOf(const std::string& json);

}  // namespace zorvcap::results

#endif
