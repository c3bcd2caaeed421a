/*
 * Turns the violation counters into plain text by pairing each one with a fixed label in a local
 * table and printing the table row by row.
 */
#include "qvio32/sim/sim_violations.h"

#include <utility>

namespace qvio32::sim {

std::string ViolationReport(const Violations& v) {
    // The labels are tied to the counters by hand, so a counter added to the struct stays out of
    // the report until it gets a row here.
    const std::pair<const char*, uint64_t> rows[] = {
        {"frame while an answer is pending", v.FrameWhileAnswerPending},
        {"answer never read", v.AnswerNeverRead},
        {"read with nothing pending", v.ReadWithNothingPending},
        {"write outside the write-enable bracket", v.WriteOutsideBracket},
        {"settle time too short", v.SettleTooShort},
        {"pause between status reads too short", v.PauseTooShort},
        {"traffic to an unreachable device", v.UnreachableDevice},
        {"malformed frame", v.BadFrame},
        {"write-enable bracket left open", v.BracketLeftOpen},
        {"bracket opened changing other bits of 08H", v.BracketChangedOtherBits},
        {"went on after a refused chip write", v.WentOnAfterRefusal},
    };
    std::string text;
    for (const auto& [name, count] : rows) text += std::string(name) + ": " + std::to_string(count) + "\n";
    return text;
}

}  // namespace qvio32::sim
