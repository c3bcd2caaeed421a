/*
 * Filters the fake board's trace down to the lines that begin with a prefix, in recorded order.
 */
#include "tests/pages/calibration/calibration_rig.h"

namespace kelvaro::testing {

std::vector<std::string> CalibrationRig::Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : board.io.Trace())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace kelvaro::testing
