// The plan reader's part that ties calibrate and verify phases to the rest
// of the plan (plan_calibration.cpp): the [otp] fields that store their
// figures, the golden modules, the focus phase the best code comes from.
#ifndef ZORVCAP_MODULETEST_PLAN_CALIBRATION_H
#define ZORVCAP_MODULETEST_PLAN_CALIBRATION_H

#include <string>
#include <vector>

#include "moduletest/plan.h"

namespace zorvcap::moduletest {

// Checks the calibrate and verify phases against the plan's layout and
// tables, each error added to `errors` as "PATH:LINE: what"; fills in what
// the layout decides (the gains' format, the defect map's length, a verify
// phase's grid).
void checkCalibration(Plan& plan, std::vector<std::string>& errors);

// The calibration figures by the names a layout field takes them under,
// with the number of elements each has (0: rows * columns of the grid, -1:
// twice the defect map's length, -2: text).
struct CalibrationName {
    const char* name;
    int count;
};
const std::vector<CalibrationName>& calibrationNames();

// "lsc_r", "lsc_gr", "lsc_gb", "lsc_b": the grid of each channel in report order.
const std::vector<std::string>& shadingFieldNames();

}  // namespace zorvcap::moduletest

#endif
